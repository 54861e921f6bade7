/*
 * Converts between the bytes of a data file and an object that holds its header image and plain
 * payloads. Header fields have no members of their own: the accessors decode and encode m_header
 * in place, and a save writes that same image. File and memory input share the parser
 * ReadContainer and differ only in the callback that fetches bytes, while Save and SaveAs share
 * WriteContainer. Payloads pass through the virtual Scramble and Unscramble only inside those two.
 * DataFileRefusal works on a path alone and turns a failed load into text for a log.
 */
#include "framework/files/FpdFileBase.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/endian/conversion.hpp>

#include "fpd/FpdResult.h"
#include "framework/files/Scrambler.h"
#include "framework/util/ReplacingFile.h"
#include "framework/util/TextConvert.h"

namespace {

constexpr uint16_t kMagicII = 0x4949;

/// A file descriptor closed when the guard goes out of scope.
class FileDescriptor {
public:
    // Takes the result of open as it is, even a negative one, which the destructor then skips.
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// Loops because pread may deliver less than asked: if 60 of 100 bytes arrive, the next round asks
// for 40 at an offset 60 higher. Reaching the end of the file before the count is met is a
// failure, and a count of 0 succeeds without a call.
bool ReadAt(int fd, uint64_t offset, uint8_t* destination, uint32_t count)
{
    while (count > 0) {
        const ssize_t got = ::pread(fd, destination, count, static_cast<off_t>(offset));
        // A signal arrived before any byte was read, so the same range is asked for again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        destination += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<uint32_t>(got);
    }
    return true;
}

} // namespace

// The property lambdas go through the accessors, so a property and its accessor see the same
// header bytes. The lambda for Blocks spells out its reference return type because a deduced one
// would be a vector by value, and changes made through the property would miss m_blocks.
CFpdFileBase::CFpdFileBase()
    : Magic([this] { return GetMagic(); }, [this](uint16_t v) { SetMagic(v); }),
      TimeStamp([this] { return GetTimeStamp(); }, [this](DBTimeStamp v) { SetTimeStamp(v); }),
      FileType([this] { return GetFileType(); }, [this](std::string v) { SetFileType(v); }),
      ShortText([this] { return GetShortText(); }, [this](std::string v) { SetShortText(v); }),
      LongText([this] { return GetLongText(); }, [this](std::string v) { SetLongText(v); }),
      Word98([this] { return GetWord98(); }, [this](uint16_t v) { SetWord98(v); }),
      HeaderSize([this] { return GetHeaderSize(); }, [this](uint32_t v) { SetHeaderSize(v); }),
      DataSize([this] { return GetDataSize(); }, [this](uint32_t v) { SetDataSize(v); }),
      Word398([this] { return GetWord398(); }, [this](uint16_t v) { SetWord398(v); }),
      Word400([this] { return GetWord400(); }, [this](uint16_t v) { SetWord400(v); }),
      Width([this] { return GetWidth(); }, [this](uint16_t v) { SetWidth(v); }),
      Height([this] { return GetHeight(); }, [this](uint16_t v) { SetHeight(v); }),
      Scrambled([this] { return GetScrambled(); }, [this](uint16_t v) { SetScrambled(v); }),
      Blocks([this]() -> std::vector<CDataBlock>& { return m_blocks; })
{
    SetHeaderU16(FileHeader::kMagic, kMagicII);
    SetHeaderU32(FileHeader::kHeaderSize, kFileHeaderSize);
}

CFpdFileBase::~CFpdFileBase() = default;

// ---- header fields ----

uint16_t CFpdFileBase::HeaderU16(uint32_t offset) const
{
    // Decoding byte by byte makes the result independent of the host: 00 04 reads as 1024
    // everywhere. The offset is not checked, so callers must keep the offset plus the field's
    // width within the 1024-byte image; the same holds for the helpers below.
    return boost::endian::load_little_u16(m_header.data() + offset);
}

void CFpdFileBase::SetHeaderU16(uint32_t offset, uint16_t value)
{
    boost::endian::store_little_u16(m_header.data() + offset, value);
}

uint32_t CFpdFileBase::HeaderU32(uint32_t offset) const
{
    return boost::endian::load_little_u32(m_header.data() + offset);
}

void CFpdFileBase::SetHeaderU32(uint32_t offset, uint32_t value)
{
    boost::endian::store_little_u32(m_header.data() + offset, value);
}

std::string CFpdFileBase::HeaderText(uint32_t offset, uint32_t width) const
{
    const uint8_t* first = m_header.data() + offset;
    const uint8_t* end = std::find(first, first + width, uint8_t{0});
    return std::string(reinterpret_cast<const char*>(first), static_cast<size_t>(end - first));
}

void CFpdFileBase::SetHeaderText(uint32_t offset, uint32_t width, const std::string& value)
{
    uint8_t* first = m_header.data() + offset;
    // Clearing the whole field first removes the tail of a longer old text: "ab" written over
    // "defect" would otherwise read back as "abfect".
    std::memset(first, 0, width);
    std::memcpy(first, value.data(), std::min<size_t>(width, value.size()));
}

uint16_t CFpdFileBase::GetMagic() const { return HeaderU16(FileHeader::kMagic); }
void CFpdFileBase::SetMagic(uint16_t value) { SetHeaderU16(FileHeader::kMagic, value); }

DBTimeStamp CFpdFileBase::GetTimeStamp() const
{
    DBTimeStamp stamp;
    stamp.Parse(HeaderText(FileHeader::kTimeStamp, FileHeader::kTimeStampWidth));
    return stamp;
}

void CFpdFileBase::SetTimeStamp(const DBTimeStamp& value)
{
    SetHeaderText(FileHeader::kTimeStamp, FileHeader::kTimeStampWidth, value.Format());
}

std::string CFpdFileBase::GetFileType() const
{
    return NarrowStrToWide(HeaderText(FileHeader::kFileType, FileHeader::kFileTypeWidth));
}

void CFpdFileBase::SetFileType(const std::string& value)
{
    // The limit of 64 bytes applies to the converted text, not to the string passed in.
    SetHeaderText(FileHeader::kFileType, FileHeader::kFileTypeWidth, WideToNarrow(value));
}

std::string CFpdFileBase::GetShortText() const
{
    return NarrowStrToWide(HeaderText(FileHeader::kShortText, FileHeader::kShortTextWidth));
}

void CFpdFileBase::SetShortText(const std::string& value)
{
    SetHeaderText(FileHeader::kShortText, FileHeader::kShortTextWidth, WideToNarrow(value));
}

std::string CFpdFileBase::GetLongText() const
{
    return NarrowStrToWide(HeaderText(FileHeader::kLongText, FileHeader::kLongTextWidth));
}

void CFpdFileBase::SetLongText(const std::string& value)
{
    SetHeaderText(FileHeader::kLongText, FileHeader::kLongTextWidth, WideToNarrow(value));
}

uint16_t CFpdFileBase::GetWord98() const { return HeaderU16(FileHeader::kWord98); }
void CFpdFileBase::SetWord98(uint16_t value) { SetHeaderU16(FileHeader::kWord98, value); }
uint32_t CFpdFileBase::GetHeaderSize() const { return HeaderU32(FileHeader::kHeaderSize); }
void CFpdFileBase::SetHeaderSize(uint32_t value) { SetHeaderU32(FileHeader::kHeaderSize, value); }
uint32_t CFpdFileBase::GetDataSize() const { return HeaderU32(FileHeader::kDataSize); }
// A value set here or with SetHeaderSize does not last: WriteContainer overwrites both fields
// before it writes the header.
void CFpdFileBase::SetDataSize(uint32_t value) { SetHeaderU32(FileHeader::kDataSize, value); }
uint16_t CFpdFileBase::GetWord398() const { return HeaderU16(FileHeader::kWord398); }
void CFpdFileBase::SetWord398(uint16_t value) { SetHeaderU16(FileHeader::kWord398, value); }
uint16_t CFpdFileBase::GetWord400() const { return HeaderU16(FileHeader::kWord400); }
void CFpdFileBase::SetWord400(uint16_t value) { SetHeaderU16(FileHeader::kWord400, value); }
uint16_t CFpdFileBase::GetWidth() const { return HeaderU16(FileHeader::kWidth); }
void CFpdFileBase::SetWidth(uint16_t value) { SetHeaderU16(FileHeader::kWidth, value); }
uint16_t CFpdFileBase::GetHeight() const { return HeaderU16(FileHeader::kHeight); }
void CFpdFileBase::SetHeight(uint16_t value) { SetHeaderU16(FileHeader::kHeight, value); }
uint16_t CFpdFileBase::GetScrambled() const { return HeaderU16(FileHeader::kScrambled); }
// Setting the flag converts no block; it decides how the next save encodes the payloads.
void CFpdFileBase::SetScrambled(uint16_t value) { SetHeaderU16(FileHeader::kScrambled, value); }

// ---- scrambler ----

void CFpdFileBase::Scramble(const uint8_t* source, uint8_t* destination, int length)
{
    // An override must keep the length and stay the inverse of Unscramble, because the block head
    // records the plain length and ReadContainer allots exactly that many bytes for the result.
    ScramblePayload(source, destination, length);
}

void CFpdFileBase::Unscramble(const uint8_t* source, uint8_t* destination, int length)
{
    UnscramblePayload(source, destination, length);
}

// ---- reading ----

int CFpdFileBase::ReadContainer(uint64_t size, const Reader& read)
{
    if (size < kFileHeaderSize)
        return fpd::kInvalidFileFormat;
    // Read into a local first, so that a failed read leaves the object's header as it was.
    std::array<uint8_t, kFileHeaderSize> header;
    if (!read(0, header.data(), kFileHeaderSize))
        return fpd::kInvalidFileFormat;
    m_header = header;

    // GetDataSize reads the header just stored. The sum needs 64 bits: 1024 + 0xFFFFFFFF would
    // wrap to 1023 in 32 bits and pass. The field is only a lower bound here, so extra bytes at
    // the end are accepted and it is not compared with the block lengths.
    if (size < uint64_t{kFileHeaderSize} + GetDataSize())
        return fpd::kInvalidFileFormat;

    m_blocks.clear();
    const uint32_t count = HeaderU16(FileHeader::kBlockCount);
    const bool scrambled = GetScrambled() != 0;
    uint64_t offset = kFileHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t head[kBlockHeadSize];
        if (offset + kBlockHeadSize > size || !read(offset, head, kBlockHeadSize))
            return fpd::kInvalidFileFormat;
        // Only the first four bytes of the head are used; the reserved ones are not checked.
        const uint32_t length = boost::endian::load_little_u32(head);
        offset += kBlockHeadSize;
        // Tested before the block is allocated, so a wrong length cannot ask for more memory than
        // the input has bytes. In an input of 1140 bytes the first block can hold at most 1140 -
        // 1024 - 16 = 100.
        if (offset + length > size)
            return fpd::kInvalidFileFormat;
        // The scrambler counts in int; no real payload comes near 2 GiB.
        if (scrambled && length > static_cast<uint32_t>(INT_MAX))
            return fpd::kInvalidFileFormat;

        CDataBlock block(length);
        // An empty block skips the read but is still added, so that a block's index remains its
        // position in the file.
        if (length != 0) {
            if (scrambled) {
                std::vector<uint8_t> raw(length);
                if (!read(offset, raw.data(), length))
                    return fpd::kInvalidFileFormat;
                Unscramble(raw.data(), block.Data(), static_cast<int>(length));
            } else if (!read(offset, block.Data(), length)) {
                return fpd::kInvalidFileFormat;
            }
        }
        m_blocks.push_back(std::move(block));
        offset += length;
    }
    return fpd::kOk;
}

int CFpdFileBase::ParseBuffer(const uint8_t* buffer, uint32_t length)
{
    // The signed comparison refuses lengths of 2 GiB and more along with the short ones, since
    // 0x80000000 becomes negative.
    if (static_cast<int32_t>(length) < static_cast<int32_t>(kFileHeaderSize) || buffer == nullptr)
        return fpd::kInvalidFileFormat;
    // The callback runs only during this call and copies the bytes out, so the caller may release
    // the buffer afterwards.
    return ReadContainer(length, [buffer, length](uint64_t offset, uint8_t* destination, uint32_t count) {
        if (offset + count > length)
            return false;
        std::memcpy(destination, buffer + offset, count);
        return true;
    });
}

int CFpdFileBase::Load(const std::string& path)
{
    if (path.empty())
        return fpd::kOpenFileFailed;
    // Without blocking: a FIFO without a writer would hold the open up; the
    // type is checked once the file is open.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0)
        return fpd::kOpenFileFailed;
    struct stat info {};
    // Asking the open descriptor rather than the path makes sure that the file examined is the one
    // being read.
    if (::fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return fpd::kOpenFileFailed;
    const int fd = file.Get();
    // The size is taken once. If the file shrinks during the load, ReadAt meets its end and the
    // load returns the invalid-format code.
    return ReadContainer(static_cast<uint64_t>(info.st_size), [fd](uint64_t offset, uint8_t* destination,
                                                                    uint32_t count) {
        return ReadAt(fd, offset, destination, count);
    });
}

// ---- writing ----

int CFpdFileBase::WriteContainer(const std::string& path, bool stamp)
{
    // Cleared first, so that no reason from an earlier save survives. The refusals below set only
    // the text and leave the number 0.
    m_saveError.clear();
    m_saveErrorNumber = 0;
    if (path.empty()) {
        m_saveError = "no file name to save to";
        return fpd::kOpenFileFailed;
    }
    const bool scrambled = GetScrambled() != 0;
    // Refuse what the header cannot express before anything changes.
    const std::string unfit = "cannot save " + path + ": its blocks do not fit the file's header";
    if (m_blocks.size() > kMaxFileBlocks) {
        m_saveError = unfit;
        return fpd::kInvalidFileFormat;
    }
    uint64_t dataSize = 0;
    for (const CDataBlock& block : m_blocks) {
        // Scramble takes its length as an int, so this limit applies only when the flag is set.
        if (scrambled && block.Length() > static_cast<uint32_t>(INT_MAX)) {
            m_saveError = unfit;
            return fpd::kInvalidFileFormat;
        }
        // Added up in 64 bits so that the check below sees the true total: two plain blocks of
        // 0x80000000 bytes give 4294967328, which would appear as 32 in 32 bits.
        dataSize += kBlockHeadSize + uint64_t{block.Length()};
    }
    if (dataSize > UINT32_MAX) {
        m_saveError = unfit;
        return fpd::kInvalidFileFormat;
    }

    // The old file is replaced only once the new one is complete on disk.
    std::optional<CReplacingFile> writer;
    // An open folder takes precedence over a root given as text. The optional lets one of three
    // constructors be chosen here while the writer lives until the function returns.
    if (m_saveFolder.IsOpen())
        writer.emplace(m_saveFolder, path, path + ".tmp", 0666, false);
    else if (!m_saveRoot.empty())
        writer.emplace(m_saveRoot, path, path + ".tmp", 0666, false);
    else
        writer.emplace(path, path + ".tmp", 0666, false);
    CReplacingFile& file = *writer;
    if (!file.IsOpen()) {
        m_saveError = file.Error();
        m_saveErrorNumber = file.ErrorNumber();
        return fpd::kOpenFileFailed;
    }

    // The object changes only from here on, after the last refusal. The header goes out first, so
    // its fields must be final before the first write; the count fits 16 bits because of the check
    // above.
    SetHeaderU32(FileHeader::kHeaderSize, kFileHeaderSize);
    SetHeaderU16(FileHeader::kBlockCount, static_cast<uint16_t>(m_blocks.size()));
    if (stamp) {
        DBTimeStamp now;
        now.Now();
        SetTimeStamp(now);
    }
    // Blocks of 100 and 0 bytes give 116 + 16 = 132, and a file of 1156 bytes.
    SetDataSize(static_cast<uint32_t>(dataSize));

    bool written = file.Write(m_header.data(), m_header.size());
    // Declared outside the loop so that its storage can be reused from block to block.
    std::vector<uint8_t> scrambledPayload;
    for (size_t i = 0; written && i < m_blocks.size(); ++i) {
        const CDataBlock& block = m_blocks[i];
        uint8_t head[kBlockHeadSize] = {};
        boost::endian::store_little_u32(head, block.Length());
        written = file.Write(head, sizeof head);
        // An empty block consists of its head alone.
        if (!written || block.Empty())
            continue;
        if (scrambled) {
            scrambledPayload.resize(block.Length());
            Scramble(block.Data(), scrambledPayload.data(), static_cast<int>(block.Length()));
            written = file.Write(scrambledPayload.data(), scrambledPayload.size());
        } else {
            written = file.Write(block.Data(), block.Length());
        }
    }
    // Commit is reached only when every write succeeded, so a partial file does not replace the
    // old one.
    if (written && file.Commit())
        return fpd::kOk;
    m_saveError = file.Error();
    m_saveErrorNumber = file.ErrorNumber();
    return fpd::kNoDiskSpace;
}

int CFpdFileBase::Save(const std::string& path, bool stamp)
{
    return WriteContainer(path, stamp);
}

int CFpdFileBase::SaveAs(const std::string& path)
{
    // Calls WriteContainer and not the virtual Save, so work that a derived class adds in its
    // Save, such as the map rebuild of CDefectTemplateFile, is not done here.
    return WriteContainer(path, false);
}

// Examines the path anew after the load, so it describes the file as it is now. The tests run from
// the specific to the general, and the first that applies gives the text.
std::string DataFileRefusal(const std::string& path, int loadResult)
{
    if (loadResult == fpd::kOk) return std::string();
    char buffer[128];
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // ENOTDIR means that a folder on the way is no folder, so nothing can exist at the path
        // either.
        if (errno == ENOENT || errno == ENOTDIR) return std::string();
        // The GNU strerror_r: thread-safe, and it returns the text.
        return std::string("cannot be examined: ") + ::strerror_r(errno, buffer, sizeof buffer);
    }
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    // access judges by the real user and group, while open uses the effective ones.
    if (::access(path.c_str(), R_OK) != 0)
        return std::string("cannot be opened: ") + ::strerror_r(errno, buffer, sizeof buffer);
    // Load gives an empty file the same code as a malformed one, so the size has to tell them
    // apart.
    if (info.st_size == 0) return "empty";
    // The file looks readable, yet the load could not open it, for instance because the process
    // had no descriptor left.
    if (loadResult == fpd::kOpenFileFailed) return "cannot be read";
    return "not a valid file of its kind";
}
