// The work-directory data files over any bytes: CFpdFileBase::ParseBuffer,
// and each typed file's load with its own checks and the readers that work
// on what it loaded (firmware slots, defect maps, header texts).
//
// Input: the file's bytes. The typed files load from a path, so the bytes
// are put into an anonymous memory file and loaded through /proc/self/fd.
//
// Properties: a parse that succeeds leaves blocks whose lengths add up to
// the header's data size or less; a firmware image lies inside its slot.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fpd/FpdResult.h"
#include "framework/files/CommonTemplateFile.h"
#include "framework/files/DefectTemplateFile.h"
#include "framework/files/FirmwarePackFile.h"
#include "framework/files/FpdFileBase.h"
#include "framework/files/GainTemplateFile.h"
#include "framework/files/VtMapFile.h"
#include "fuzz/FuzzCheck.h"

namespace {

volatile size_t g_sink;

/// One anonymous in-memory file for the whole run, refilled with each input.
class MemoryFile {
public:
    MemoryFile() : m_fd(::memfd_create("fpd_file_fuzz", MFD_CLOEXEC)) {}
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    /// The file's content becomes the input; false when it cannot.
    bool Fill(const uint8_t* data, size_t size)
    {
        if (m_fd < 0 || ::ftruncate(m_fd, 0) != 0) return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(m_fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(m_fd); }

private:
    int m_fd; // lives as long as the process
};

void TouchHeader(const CFpdFileBase& file)
{
    size_t s = file.GetFileType().size() + file.GetShortText().size() + file.GetLongText().size();
    s += file.GetTimeStamp().year + file.GetWidth() + file.GetHeight() + file.GetMagic();
    for (const CDataBlock& block : file.GetBlocks()) s += block.Length();
    g_sink = s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CFpdFileBase base;
    if (base.ParseBuffer(data, static_cast<uint32_t>(size)) == fpd::kOk) {
        uint64_t total = 0;
        for (const CDataBlock& block : base.GetBlocks()) total += kBlockHeadSize + uint64_t{block.Length()};
        FUZZ_CHECK(total <= size - kFileHeaderSize);
    }
    TouchHeader(base);

    static MemoryFile memory;
    if (!memory.Fill(data, size)) return 0;
    const std::string path = memory.Path();

    CVtMapFile vtMap;
    (void)vtMap.Load(path);
    TouchHeader(vtMap);

    CGainTemplateFile gain;
    (void)gain.Load(path);
    g_sink = gain.GetPlanes();

    CDefectTemplateFile defect;
    (void)defect.LoadMap(path, true);
    TouchHeader(defect);

    CFirmwarePackFile pack;
    if (pack.Load(path) == fpd::kOk) {
        g_sink = pack.GetDescription().size();
        for (uint32_t slot = 0; slot <= CFirmwarePackFile::kSlotCount; ++slot) {
            const uint8_t* image = nullptr;
            uint32_t length = 0;
            if (pack.GetImage(slot, image, length) != fpd::kOk) continue;
            const CDataBlock& block = pack.GetBlocks()[slot];
            FUZZ_CHECK(image >= block.Data() && image + length <= block.Data() + block.Length());
            if (length > 0) g_sink = image[length - 1];
        }
    }

    CCommonTemplateFile common;
    (void)common.Load(path);
    TouchHeader(common);
    return 0;
}
