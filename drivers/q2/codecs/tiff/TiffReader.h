// CTiffReader: reads back an image file that the panel produced and the
// driver stored: a TIFF file (Intel "II" or Motorola "MM" byte order) whose
// first image directory describes one uncompressed strip, with the panel's
// own property records right after the 8-byte header.
//
// The file is hostile input: every offset, count and size is checked against
// the file's length before a seek or an allocation, and a file that fails
// leaves the descriptor as it was. A failure of the header or of the
// directory chain sticks: later reads fill nothing either.
//
// Ownership: the reader owns the file once given (it closes it), its pixel
// buffer and its property buffer (36 FpdAttrEntry records); the pointers it
// hands out stay valid until the next read or its destruction.
// Thread safety: one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "fpd/FpdImageDesc.h"

class CLog;

namespace q2 {

class CTiffReader {
public:
    /// Room of the property buffer, in records.
    static constexpr int kMaxProperties = 36;

    /// `log` (may be null) receives the reader's warnings; not owned.
    explicit CTiffReader(CLog* log = nullptr);
    /// Frees the buffers and flushes and closes the file when one is set.
    ~CTiffReader();
    CTiffReader(const CTiffReader&) = delete;
    CTiffReader& operator=(const CTiffReader&) = delete;

    /// Gives the reader the file its user opened for reading ("rb"); the
    /// reader never opens one itself. Call once, before the first read.
    void SetFile(std::FILE* file);

    /// Reads the next image directory and fills width, height, bytes per
    /// pixel, the property count and pointer, and (only while `desc.pixels`
    /// is null) the pixel pointer. The first call also reads the header, the
    /// directory chain and the panel's property block. Pixels are set only
    /// when the strip lies inside the file and holds width x height x bytes
    /// per pixel bytes. Raises nothing.
    void ReadImage(FpdImageDesc& desc);

private:
    struct DirEntry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint32_t value; // value or offset, in host order
    };

    bool ReadAt(uint64_t offset, void* buffer, size_t size);
    uint16_t Host16(const uint8_t* p) const;
    uint32_t Host32(const uint8_t* p) const;
    bool ReadHeader();
    bool WalkChain(uint32_t first);
    void ReadPropertyBlock();
    bool ReadDirectory();
    void AppendTagEntries(std::vector<FpdAttrEntry>& out);
    void ReadPixels(FpdImageDesc& desc);
    void AddProperty(std::vector<FpdAttrEntry>& list, const FpdAttrEntry& entry);

    CLog* m_log;
    std::FILE* m_file = nullptr;
    uint32_t m_dirOffset = 0;     // next directory to read; 0 = none
    uint32_t m_dirOffsetCopy = 0;
    int32_t m_width = 0;
    int32_t m_height = 0;
    int32_t m_bitsPerSample = 0;
    bool m_parsed = false;        // the header and the property block have been read
    bool m_failed = false;        // the header or the chain was refused
    uint8_t m_header[8] = {};
    bool m_bigEndian = false;
    uint64_t m_fileSize = 0;
    std::vector<uint32_t> m_directories;
    std::map<uint16_t, DirEntry> m_tags;
    uint32_t m_stripOffset = 0;
    uint32_t m_stripBytes = 0;
    uint32_t m_prevStripBytes = 0;
    std::vector<uint16_t> m_pixels;
    std::unique_ptr<FpdAttrEntry[]> m_properties;
    std::vector<FpdAttrEntry> m_panelProperties;
    bool m_overflowLogged = false;
};

} // namespace q2
