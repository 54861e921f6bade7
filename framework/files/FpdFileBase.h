// A work-directory data file: the 1024-byte header and the block list, read
// from a file or a memory buffer and written to a file. When the header's
// scrambled flag is set, payloads are scrambled on the way out and
// unscrambled on the way in; the block list always holds plain payloads.
// One thread at a time; the object holds no open file between calls. The
// file kinds (VtMap, templates, firmware packs) derive from it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "framework/files/DataBlock.h"
#include "framework/files/FileLayout.h"
#include "framework/attributes/PropertyT.h"
#include "framework/files/TimeStamp.h"
#include "framework/util/OpenFolder.h"

class CFpdFileBase {
public:
    /// A zero header with magic 0x4949 and header size 1024, and no blocks.
    CFpdFileBase();
    virtual ~CFpdFileBase();
    // The properties are bound to this object: copies would read the wrong one.
    CFpdFileBase(const CFpdFileBase&) = delete;
    CFpdFileBase& operator=(const CFpdFileBase&) = delete;

    /// Reads the header and blocks from `length` bytes at `buffer`. Returns 0,
    /// or 16 when the buffer is shorter than 1024 bytes (object unchanged), or
    /// when the header's data size or a block runs past its end (header
    /// replaced, the blocks read before the fault kept).
    virtual int ParseBuffer(const uint8_t* buffer, uint32_t length);
    /// Reads the file at `path` like ParseBuffer; 11 when it cannot be opened
    /// or is not a regular file (object unchanged).
    virtual int Load(const std::string& path);
    /// Writes the header and blocks to `path`, through a temporary file in the
    /// same folder that is flushed and renamed over the old file, which stays
    /// whole on any failure. With `stamp`, the time stamp becomes now. Returns
    /// 0; 11 when the temporary file cannot be created (object unchanged); 16
    /// when the blocks cannot be expressed (more than 65535, or a data size
    /// beyond 32 bits; object unchanged, nothing written); 37 when a write,
    /// flush, close or the rename fails (the header's size, count, data size
    /// and stamp were already updated).
    virtual int Save(const std::string& path, bool stamp);
    /// Save without touching the time stamp.
    virtual int SaveAs(const std::string& path);
    /// Makes every later save reach its file from the work directory `root`
    /// down, as the rooted CReplacingFile does: the path saved to begins
    /// with `root`, each folder below it is opened (missing ones created)
    /// without following a symbolic link, and a link on the way is refused
    /// and named in SaveError, with 11 and nothing written. "" (the
    /// default) checks the file's own name only.
    void SetSaveRoot(std::string root) { m_saveRoot = std::move(root); }
    /// As SetSaveRoot from the open folder `folder` down (a calibration
    /// subset's folder that OpenFolderInside resolved): the path saved to
    /// begins with folder.Path(), and no link is followed from the open
    /// folder down. The object keeps a descriptor of its own of the folder.
    void SetSaveRoot(const COpenFolder& folder) { m_saveFolder = folder.Duplicate(); }
    /// Why the last Save or SaveAs failed, with the file and the reason (e.g.
    /// "cannot create /w/gain.tpl.tmp: Permission denied", "refused to write
    /// /w/gain.tpl: ... is not a regular file"); "" after one that succeeded.
    const std::string& SaveError() const { return m_saveError; }
    /// The system's error number behind SaveError (ENOSPC for a full disk);
    /// 0 after a success, or for a refusal, which is no system error.
    int SaveErrorNumber() const { return m_saveErrorNumber; }
    /// The keyed scrambler; `length` bytes, nothing for 0 or below.
    virtual void Scramble(const uint8_t* source, uint8_t* destination, int length);
    virtual void Unscramble(const uint8_t* source, uint8_t* destination, int length);

    // Accessors of the header fields, which the properties below are bound to.
    uint16_t GetMagic() const;
    void SetMagic(uint16_t value);
    /// The time-stamp text read with DBTimeStamp::Parse.
    DBTimeStamp GetTimeStamp() const;
    /// Formats the value into the 32-byte field (cut at 32 characters).
    void SetTimeStamp(const DBTimeStamp& value);
    /// Text fields are read up to the first zero byte and never beyond the
    /// field; a text set longer than its field keeps its first bytes, with no
    /// terminating zero.
    std::string GetFileType() const;
    void SetFileType(const std::string& value);
    std::string GetShortText() const;
    void SetShortText(const std::string& value);
    std::string GetLongText() const;
    void SetLongText(const std::string& value);
    uint16_t GetWord98() const;
    void SetWord98(uint16_t value);
    uint32_t GetHeaderSize() const;
    void SetHeaderSize(uint32_t value);
    uint32_t GetDataSize() const;
    void SetDataSize(uint32_t value);
    uint16_t GetWord398() const;
    void SetWord398(uint16_t value);
    uint16_t GetWord400() const;
    void SetWord400(uint16_t value);
    uint16_t GetWidth() const;
    void SetWidth(uint16_t value);
    uint16_t GetHeight() const;
    void SetHeight(uint16_t value);
    uint16_t GetScrambled() const;
    void SetScrambled(uint16_t value);
    /// The block list, in file order, for callers to add, replace and resize.
    std::vector<CDataBlock>& GetBlocks() { return m_blocks; }
    const std::vector<CDataBlock>& GetBlocks() const { return m_blocks; }

    /// The 1024-byte header image, for the fields of a file kind's area and
    /// those whose meaning belongs to a driver.
    std::span<uint8_t, kFileHeaderSize> HeaderImage() { return m_header; }
    std::span<const uint8_t, kFileHeaderSize> HeaderImage() const { return m_header; }

    CPropertyT<uint16_t> Magic;
    CPropertyT<DBTimeStamp> TimeStamp;
    CPropertyT<std::string> FileType;
    CPropertyT<std::string> ShortText;
    CPropertyT<std::string> LongText;
    CPropertyT<uint16_t> Word98;
    CPropertyT<uint32_t> HeaderSize;
    CPropertyT<uint32_t> DataSize;
    CPropertyT<uint16_t> Word398;
    CPropertyT<uint16_t> Word400;
    CPropertyT<uint16_t> Width;
    CPropertyT<uint16_t> Height;
    CPropertyT<uint16_t> Scrambled;
    CPropertyT<std::vector<CDataBlock>&> Blocks;

protected:
    uint8_t HeaderByte(uint32_t offset) const { return m_header[offset]; }
    void SetHeaderByte(uint32_t offset, uint8_t value) { m_header[offset] = value; }
    uint16_t HeaderU16(uint32_t offset) const;
    void SetHeaderU16(uint32_t offset, uint16_t value);
    uint32_t HeaderU32(uint32_t offset) const;
    void SetHeaderU32(uint32_t offset, uint32_t value);
    /// The text of a header field: up to its first zero byte, at most `width` bytes.
    std::string HeaderText(uint32_t offset, uint32_t width) const;
    /// Zeroes the field and copies at most `width` bytes of the narrow text.
    void SetHeaderText(uint32_t offset, uint32_t width, const std::string& value);

private:
    /// Reads `count` bytes at `offset` of the input; false when they are not all there.
    using Reader = std::function<bool(uint64_t offset, uint8_t* destination, uint32_t count)>;
    int ReadContainer(uint64_t size, const Reader& read);
    int WriteContainer(const std::string& path, bool stamp);

    std::array<uint8_t, kFileHeaderSize> m_header{};
    std::vector<CDataBlock> m_blocks;
    std::string m_saveError;
    int m_saveErrorNumber = 0;
    std::string m_saveRoot;
    COpenFolder m_saveFolder;
};

/// Why a data file (a map, a template, a firmware pack) at `path` was refused
/// by a Load that returned `loadResult`, for a log line: "" when nothing is
/// there (a missing file is for the caller to judge) or the load succeeded;
/// otherwise "not a regular file", "cannot be opened: <reason>", "empty" or
/// "not a valid file of its kind". Looks at the file without opening it.
std::string DataFileRefusal(const std::string& path, int loadResult);
