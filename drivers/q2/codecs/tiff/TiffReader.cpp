/*
 * Delivers one TIFF image directory per ReadImage call, as a property list plus image size and
 * 16-bit pixels. The first call measures the file, settles the byte order, checks the whole
 * directory chain and collects the panel's records from offset 8; later calls go straight to the
 * directory that m_dirOffset names. ReadDirectory loads that directory's entries into m_tags and
 * moves m_dirOffset on, AppendTagEntries turns them into properties and sets the size and strip
 * members, and ReadPixels relies on those members. File reads go through ReadAt, which holds them
 * within m_fileSize.
 */
#include "drivers/q2/codecs/tiff/TiffReader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "framework/util/ByteOrder.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

constexpr uint16_t kIntel = 0x4949;
constexpr uint16_t kMotorola = 0x4D4D;
constexpr uint16_t kIntelMagic = 42;
// The magic is read little-endian before the order is known, so the bytes 00 2A of a Motorola file
// come out as 0x2A00.
constexpr uint16_t kMotorolaMagicAsRead = 0x2A00;
constexpr uint64_t kPropertyBlockStart = 8;
constexpr size_t kPropertyHeader = 6;
constexpr size_t kEntrySize = 12;
constexpr size_t kTagTextMax = kFpdAttrTextSize;
constexpr size_t kPropertyTextMax = kFpdAttrTextSize - 1;

constexpr uint16_t kTagWidth = 256;
constexpr uint16_t kTagHeight = 257;
constexpr uint16_t kTagBitsPerSample = 258;
constexpr uint16_t kTagStripOffset = 273;
constexpr uint16_t kTagStripBytes = 279;

} // namespace

CTiffReader::CTiffReader(CLog* log) : m_log(log) {}

CTiffReader::~CTiffReader()
{
    if (m_file != nullptr) {
        std::fflush(m_file);
        std::fclose(m_file);
    }
}

void CTiffReader::SetFile(std::FILE* file) { m_file = file; }

bool CTiffReader::ReadAt(uint64_t offset, void* buffer, size_t size)
{
    // The offset is tested first so that the subtraction cannot wrap. With a 100-byte file, offset
    // 96 and size 8, only 4 bytes remain and the read is refused.
    if (m_file == nullptr || offset > m_fileSize || size > m_fileSize - offset) return false;
    if (std::fseek(m_file, static_cast<long>(offset), SEEK_SET) != 0) return false;
    return std::fread(buffer, 1, size, m_file) == size;
}

uint16_t CTiffReader::Host16(const uint8_t* p) const
{
    return m_bigEndian ? ReadBe16(p) : ReadLe16(p);
}

uint32_t CTiffReader::Host32(const uint8_t* p) const
{
    return m_bigEndian ? ReadBe32(p) : ReadLe32(p);
}

bool CTiffReader::ReadHeader()
{
    if (m_file == nullptr) return false;
    if (std::fseek(m_file, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(m_file);
    if (size < 0) return false;
    // Must be set before the first ReadAt: with the initial 0 even the header would count as past
    // the end.
    m_fileSize = static_cast<uint64_t>(size);
    if (!ReadAt(0, m_header, sizeof m_header)) return false;
    const uint16_t order = ReadLe16(m_header);
    const uint16_t magic = ReadLe16(m_header + 2);
    if (order == kIntel) {
        if (magic != kIntelMagic) return false;
        m_bigEndian = false;
    } else if (order == kMotorola) {
        if (magic != kMotorolaMagicAsRead) return false;
        m_bigEndian = true;
    } else {
        return false;
    }
    const uint32_t first = Host32(m_header + 4);
    if (!WalkChain(first)) return false;
    m_dirOffset = m_dirOffsetCopy = first;
    return true;
}

// Records every directory offset of the chain. Fails (list cleared) on an
// offset not above the one before (a loop), an offset past the end, or a
// directory whose entries run past the end.
bool CTiffReader::WalkChain(uint32_t first)
{
    m_directories.clear();
    uint32_t offset = first;
    bool hasPrevious = false;
    uint32_t previous = 0;
    while (offset != 0) {
        uint8_t count[2];
        // ReadAt has to come before the size test, which uses the count it fills. The sum is made
        // in 64 bits: offset 8 with 10 entries ends at 8 + 2 + 120 = 130, and an offset near the
        // 32-bit limit does not wrap.
        if ((hasPrevious && offset <= previous) || !ReadAt(offset, count, sizeof count) ||
            static_cast<uint64_t>(offset) + 2 + uint64_t{Host16(count)} * kEntrySize > m_fileSize) {
            m_directories.clear();
            return false;
        }
        m_directories.push_back(offset);
        uint8_t link[4];
        // A directory without its link ends the chain.
        if (!ReadAt(uint64_t{offset} + 2 + uint64_t{Host16(count)} * kEntrySize, link, sizeof link)) break;
        previous = offset;
        hasPrevious = true;
        offset = Host32(link);
    }
    return true;
}

void CTiffReader::AddProperty(std::vector<FpdAttrEntry>& list, const FpdAttrEntry& entry)
{
    if (list.size() < static_cast<size_t>(kMaxProperties)) {
        list.push_back(entry);
        return;
    }
    if (!m_overflowLogged && m_log != nullptr)
        m_log->warn("CTiffReader::ReadImage: more than %d properties, the rest are dropped", kMaxProperties);
    // Set even without a log, because ReadPropertyBlock also uses the flag to stop its loop.
    m_overflowLogged = true;
}

// The panel's records from offset 8, little-endian whatever the file's
// order: {id, type, size, value}. The block ends at an id or size of 0, a
// type other than 0..2, or a record running past the end of the file.
void CTiffReader::ReadPropertyBlock()
{
    m_panelProperties.clear();
    uint64_t position = kPropertyBlockStart;
    // After 36 records one more is still parsed, so that AddProperty can report the drop; the flag
    // it sets then ends the loop.
    while (m_panelProperties.size() < static_cast<size_t>(kMaxProperties) || !m_overflowLogged) {
        uint8_t head[kPropertyHeader];
        if (!ReadAt(position, head, sizeof head)) break;
        const uint16_t id = ReadLe16(head);
        const uint16_t type = ReadLe16(head + 2);
        const uint16_t size = ReadLe16(head + 4);
        if (id == 0 || size == 0 || type > FpdValueType_Text) break;
        if (position + kPropertyHeader + size > m_fileSize) break;
        FpdAttrEntry entry{};
        entry.id = id;
        entry.value.type = type;
        // The value's own field takes what fits; the rest of the value is skipped.
        uint8_t value[kPropertyTextMax] = {};
        // A number shorter than 4 bytes is padded with zeros, not sign-extended: an integer stored
        // as the two bytes FF FF gives 65535.
        const size_t keep = type == FpdValueType_Text ? std::min<size_t>(size, kPropertyTextMax)
                                                      : std::min<size_t>(size, 4);
        if (!ReadAt(position + kPropertyHeader, value, keep)) break;
        if (type == FpdValueType_Int)
            entry.value.intValue = static_cast<int32_t>(ReadLe32(value));
        else if (type == FpdValueType_Float)
            std::memcpy(&entry.value.floatValue, value, 4);
        else
            std::memcpy(entry.value.text, value, keep);
        AddProperty(m_panelProperties, entry);
        // Advances by the size in the record, not by the bytes kept, so a clipped value does not
        // shift the next record.
        position += kPropertyHeader + size;
    }
}

bool CTiffReader::ReadDirectory()
{
    m_tags.clear();
    uint8_t countBytes[2];
    if (!ReadAt(m_dirOffset, countBytes, sizeof countBytes)) return false;
    const uint16_t count = Host16(countBytes);
    // An empty directory ends the sequence but still counts as read, so ReadImage fills the
    // descriptor with the size members as they stand.
    if (count == 0) {
        m_dirOffset = m_dirOffsetCopy = 0;
        return true;
    }
    std::vector<uint8_t> entries(size_t{count} * kEntrySize);
    if (!ReadAt(uint64_t{m_dirOffset} + 2, entries.data(), entries.size())) return false;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = entries.data() + i * kEntrySize;
        const DirEntry entry{Host16(e), Host16(e + 2), Host32(e + 4), Host32(e + 8)};
        m_tags[entry.tag] = entry;
    }
    uint8_t link[4];
    const uint32_t next = ReadAt(uint64_t{m_dirOffset} + 2 + entries.size(), link, sizeof link) ? Host32(link) : 0;
    // Only a link the chain walk accepted is followed.
    m_dirOffset = std::find(m_directories.begin(), m_directories.end(), next) != m_directories.end() ? next : 0;
    return true;
}

void CTiffReader::AppendTagEntries(std::vector<FpdAttrEntry>& out)
{
    for (const auto& [tag, e] : m_tags) {
        FpdAttrEntry entry{};
        entry.id = tag;
        entry.value.type = FpdValueType_Int;
        switch (e.type) {
        case 1: // BYTE
        case 2: { // ASCII: read at the entry's offset, clipped to the file
            entry.value.type = FpdValueType_Text;
            if (e.value < m_fileSize) {
                const size_t size = static_cast<size_t>(
                    std::min<uint64_t>({uint64_t{e.count}, kTagTextMax, m_fileSize - e.value}));
                if (!ReadAt(e.value, entry.value.text, size)) std::memset(entry.value.text, 0, kTagTextMax);
            }
            break;
        }
        case 3: // SHORT
        case 4: { // LONG
            uint32_t value = e.value;
            // A single SHORT sits in the first two bytes of the 4-byte field. In a Motorola file
            // 00 10 00 00 was read as 0x00100000, so the shift gives 16; in an Intel file 10 00 00
            // 00 needs just the mask.
            if (e.type == 3 && e.count == 1) value = m_bigEndian ? (value >> 16) : (value & 0xFFFF);
            entry.value.intValue = static_cast<int32_t>(value);
            if (tag == kTagWidth) m_width = entry.value.intValue;
            if (tag == kTagHeight) m_height = entry.value.intValue;
            if (tag == kTagBitsPerSample) m_bitsPerSample = entry.value.intValue;
            if (tag == kTagStripOffset) m_stripOffset = value;
            if (tag == kTagStripBytes) {
                m_prevStripBytes = m_stripBytes;
                m_stripBytes = value;
            }
            break;
        }
        case 11: // FLOAT
            entry.value.type = FpdValueType_Float;
            // Host32 has already put the bytes in host order, so copying the bits gives the float.
            std::memcpy(&entry.value.floatValue, &e.value, 4);
            break;
        default: // unknown types: integer 0
            break;
        }
        // Comes after the switch, so size and strip tags take effect even when the list is full
        // and the property itself is dropped.
        AddProperty(out, entry);
    }
}

void CTiffReader::ReadPixels(FpdImageDesc& desc)
{
    const int64_t bytesPerPixel = m_bitsPerSample / 8;
    if (m_width <= 0 || m_height <= 0 || bytesPerPixel <= 0) return;
    // The product is checked for overflow: a wrapped one would let a strip
    // far smaller than width x height pass.
    uint64_t area = 0;
    uint64_t needed = 0;
    if (__builtin_mul_overflow(static_cast<uint64_t>(m_width), static_cast<uint64_t>(m_height), &area) ||
        __builtin_mul_overflow(area, static_cast<uint64_t>(bytesPerPixel), &needed))
        return;
    // A 100 x 50 image at 2 bytes per pixel needs 10000 strip bytes. Passing this test also bounds
    // the allocation below, since area cannot exceed m_stripBytes, which lies within the file.
    if (m_stripBytes < needed || uint64_t{m_stripOffset} + m_stripBytes > m_fileSize) return;
    // The image leaves as width x height 16-bit pixels whatever its sample
    // size, so the buffer holds at least that many (a narrower file's tail
    // stays zero).
    const size_t units = std::max<size_t>((size_t{m_stripBytes} + 1) / 2, static_cast<size_t>(area));
    try {
        if (m_pixels.size() != units) m_pixels.assign(units, 0);
    } catch (const std::bad_alloc&) {
        m_pixels.clear();
        return;
    }
    if (!ReadAt(m_stripOffset, m_pixels.data(), m_stripBytes)) return;
    desc.pixels = m_pixels.data();
}

void CTiffReader::ReadImage(FpdImageDesc& desc)
{
    if (!m_parsed) {
        // Set before the attempt, so a failed header is not tried again; a first call made without
        // a file fails for good too.
        m_parsed = true;
        if (!ReadHeader()) {
            m_failed = true;
            return;
        }
        ReadPropertyBlock();
    }
    if (m_failed || m_file == nullptr || m_dirOffset == 0) return;
    // On failure m_dirOffset stays where it was, so the next call tries the same directory again.
    if (!ReadDirectory()) return;

    std::vector<FpdAttrEntry> list = m_panelProperties;
    AppendTagEntries(list);
    // Runs after AppendTagEntries, which sets the size and strip members it needs.
    if (desc.pixels == nullptr) ReadPixels(desc);

    if (!m_properties) m_properties = std::make_unique<FpdAttrEntry[]>(kMaxProperties);
    // Fits because AddProperty never lets a list grow past kMaxProperties. The buffer is reused,
    // so this overwrites the records handed out by the read before.
    std::copy(list.begin(), list.end(), m_properties.get());
    desc.propertyCount = static_cast<int32_t>(list.size());
    desc.properties = m_properties.get();
    desc.width = m_width;
    desc.height = m_height;
    desc.bytesPerPixel = m_bitsPerSample / 8;
}

} // namespace q2
