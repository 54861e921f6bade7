#include "tools/detctl/TiffWriter.h"

#include "fpd/FpdImageTag.h"
#include "framework/util/ReplacingFile.h"

#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

enum : uint16_t {
    kTypeAscii = 2,
    kTypeShort = 3,
    kTypeLong = 4,
    kTypeRational = 5,
};

/// A TIFF tag number (the image tags 256 to 306 are TIFF's own).
constexpr uint16_t Tag(int32_t imageTag) { return static_cast<uint16_t>(imageTag); }

struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value; ///< the value itself (a short in its low half, a short text's bytes), or an offset
};

class ByteWriter {
public:
    explicit ByteWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void U16(uint16_t v)
    {
        m_out.push_back(static_cast<uint8_t>(v));
        m_out.push_back(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v)
    {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Bytes(const void* data, size_t n)
    {
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_out.insert(m_out.end(), bytes, bytes + n);
    }
    /// Pads to an even offset: values and strips start on a word boundary.
    void Align()
    {
        if (m_out.size() % 2 != 0) m_out.push_back(0);
    }
    uint32_t Offset() const { return static_cast<uint32_t>(m_out.size()); }

private:
    std::vector<uint8_t>& m_out;
};

} // namespace

std::vector<uint8_t> EncodeTiff16(const TiffImage16& image)
{
    // The text tags in the directory's (ascending) order; an empty one is
    // left out.
    struct TextTag {
        uint16_t tag;
        const std::string* text;
    };
    const TextTag textTags[] = {
        {Tag(fpd::kImageTagMaker), &image.make},
        {Tag(fpd::kImageTagModel), &image.model},
        {Tag(fpd::kImageTagSoftware), &image.software},
        {Tag(fpd::kImageTagDateTime), &image.dateTime},
    };
    uint64_t textBytes = 0;
    uint16_t textCount = 0;
    for (const TextTag& t : textTags) {
        textBytes += t.text->size();
        textCount = static_cast<uint16_t>(textCount + (t.text->empty() ? 0 : 1));
    }
    const uint64_t pixelBytes = uint64_t{image.width} * image.height * 2;
    const uint64_t limit = std::numeric_limits<uint32_t>::max() - 4096 - textBytes;
    if (image.pixels == nullptr || image.width == 0 || image.height == 0 || textBytes > (uint64_t{1} << 20) ||
        pixelBytes > limit)
        return {};

    const uint16_t entryCount = static_cast<uint16_t>(12 + textCount);

    // Layout: header, the directory, then the values that do not fit an
    // entry (two resolutions, the texts), then the strip.
    const uint32_t ifdOffset = 8;
    uint32_t next = ifdOffset + 2 + 12u * entryCount + 4;
    const uint32_t xResolution = next;
    const uint32_t yResolution = xResolution + 8;
    next = yResolution + 8;
    // A text that fits the entry's 4 value bytes with its zero sits there;
    // a longer one gets a slot of its own.
    const auto fitsEntry = [](const std::string& text) { return text.size() + 1 <= 4; };
    std::vector<uint32_t> textAt;
    for (const TextTag& t : textTags) {
        if (t.text->empty() || fitsEntry(*t.text)) {
            textAt.push_back(0);
            continue;
        }
        textAt.push_back(next);
        next += static_cast<uint32_t>(t.text->size() + 1);
        next += next % 2;
    }
    const uint32_t stripAt = next;
    const auto textEntry = [&](uint16_t tag, const std::string& text, uint32_t at) {
        uint32_t value = at;
        if (fitsEntry(text)) {
            value = 0;
            for (size_t i = 0; i < text.size(); ++i) value |= uint32_t{static_cast<uint8_t>(text[i])} << (8 * i);
        }
        return Entry{tag, kTypeAscii, static_cast<uint32_t>(text.size() + 1), value};
    };
    const auto addTexts = [&](std::vector<Entry>& entries, uint16_t fromTag, uint16_t toTag) {
        for (size_t i = 0; i < std::size(textTags); ++i)
            if (!textTags[i].text->empty() && textTags[i].tag >= fromTag && textTags[i].tag <= toTag)
                entries.push_back(textEntry(textTags[i].tag, *textTags[i].text, textAt[i]));
    };

    std::vector<Entry> entries = {
        {Tag(fpd::kImageTagWidth), kTypeLong, 1, image.width},
        {Tag(fpd::kImageTagHeight), kTypeLong, 1, image.height},
        {Tag(fpd::kImageTagBitsPerSample), kTypeShort, 1, 16},
        {Tag(fpd::kImageTagCompression), kTypeShort, 1, 1}, // no compression
        {Tag(fpd::kImageTagPhotoMetric), kTypeShort, 1, 1}, // black is zero
    };
    addTexts(entries, Tag(fpd::kImageTagMaker), Tag(fpd::kImageTagModel));
    entries.push_back({Tag(fpd::kImageTagStripOffsets), kTypeLong, 1, stripAt});
    entries.push_back({Tag(fpd::kImageTagSamplePerPixel), kTypeShort, 1, 1});
    entries.push_back({Tag(fpd::kImageTagRowsPerStrip), kTypeLong, 1, image.height});
    entries.push_back({Tag(fpd::kImageTagStripByteCounts), kTypeLong, 1, static_cast<uint32_t>(pixelBytes)});
    entries.push_back({Tag(fpd::kImageTagXResolution), kTypeRational, 1, xResolution});
    entries.push_back({Tag(fpd::kImageTagYResolution), kTypeRational, 1, yResolution});
    entries.push_back({Tag(fpd::kImageTagResolutionUnit), kTypeShort, 1, 2}); // inch
    addTexts(entries, Tag(fpd::kImageTagSoftware), Tag(fpd::kImageTagDateTime));

    std::vector<uint8_t> out;
    out.reserve(stripAt + pixelBytes);
    ByteWriter w(out);
    w.Bytes("II", 2);
    w.U16(42);
    w.U32(ifdOffset);
    w.U16(entryCount);
    for (const Entry& e : entries) {
        w.U16(e.tag);
        w.U16(e.type);
        w.U32(e.count);
        if (e.type == kTypeShort) {
            w.U16(static_cast<uint16_t>(e.value));
            w.U16(0);
        } else {
            w.U32(e.value);
        }
    }
    w.U32(0); // no further directory
    for (int i = 0; i < 2; ++i) {
        w.U32(72);
        w.U32(1);
    }
    for (const TextTag& t : textTags) {
        if (t.text->empty() || fitsEntry(*t.text)) continue; // in its entry, or left out
        w.Bytes(t.text->c_str(), t.text->size() + 1);
        w.Align();
    }
    const size_t pixelCount = size_t{image.width} * image.height;
    for (size_t i = 0; i < pixelCount; ++i) w.U16(image.pixels[i]);
    return out;
}

bool WriteTiff16(const std::string& path, const TiffImage16& image, std::string& error)
{
    const std::vector<uint8_t> bytes = EncodeTiff16(image);
    if (bytes.empty()) {
        error = "the image cannot be written as TIFF";
        return false;
    }
    CReplacingFile file(path, path + ".part", 0666, false);
    // The safe writer names what it refused or what failed, and why (a link,
    // a folder, a full disk); errno may no longer hold the reason.
    if (!file.IsOpen()) {
        error = !file.Error().empty() ? file.Error() : std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    if (!file.Write(bytes.data(), bytes.size()) || !file.Commit()) {
        error = !file.Error().empty() ? file.Error() : std::strerror(errno != 0 ? errno : EIO);
        return false;
    }
    return true;
}
