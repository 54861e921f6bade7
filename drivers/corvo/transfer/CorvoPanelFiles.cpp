/*
 * Turns correction data read from a panel into template files and bounds how large such data can
 * be. Gain data is unpacked here, its header values and pixels copied into a new template, while
 * defect and lag data go to the shared q2 writers. Both entry points choose by file type and keep
 * no state between calls.
 */
#include "drivers/corvo/transfer/CorvoPanelFiles.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2PanelTemplateWriters.h"
#include "framework/files/GainTemplateFile.h"
#include "framework/util/ByteOrder.h"

namespace corvo {

namespace {

constexpr int64_t kGainHead = 12;
constexpr int64_t kGainMinimum = 20;
constexpr uint16_t kMaxGainPlanes = 64;
constexpr uint32_t kGainValueOffset = 408;
// Each plane takes four header bytes, its first value and then its second, so 64 planes fill bytes
// 422 to 677.
constexpr uint32_t kGainPairsOffset = 422;
constexpr int64_t kLagHead = 128;
constexpr int64_t kLagPixelBytes = 4;

void PutHeaderU16(CFpdFileBase& file, uint32_t offset, uint16_t value)
{
    WriteLe16(file.HeaderImage().data() + offset, value);
}

// The data holds the plane count at byte 8, one value at 10, then m first values, m second values
// and the 16-bit pixels. With 2 planes the second values start at 16 and the pixels at 20.
int ConvertGain(const std::string& path, const uint8_t* data, int64_t length, int width, int height,
                std::string* why)
{
    if (length < kGainMinimum) return -10;
    const uint16_t planes = std::min(ReadLe16(data + 8), kMaxGainPlanes);
    CGainTemplateFile file;
    file.SetPlanes(planes);
    PutHeaderU16(file, kGainValueOffset, ReadLe16(data + 10));
    if (width <= 0 || height <= 0 || file.Create(static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0) != 0)
        return -11;
    const int64_t m = planes;
    const int64_t secondStart = kGainHead + 2 * m;
    const int64_t pixelStart = secondStart + 2 * m;
    if (secondStart > length) return -12;
    if (pixelStart > length) return -13;
    // Widened before multiplying: 4096 x 4096 with 64 planes is 2^31 bytes, too many for a 32-bit
    // int.
    const int64_t pixelBytes = static_cast<int64_t>(width) * height * m * 2;
    if (length - pixelStart < pixelBytes) return -14;
    for (int64_t j = 0; j < m; ++j) {
        PutHeaderU16(file, static_cast<uint32_t>(kGainPairsOffset + 4 * j), ReadLe16(data + kGainHead + 2 * j));
        PutHeaderU16(file, static_cast<uint32_t>(kGainPairsOffset + 4 * j + 2), ReadLe16(data + secondStart + 2 * j));
    }
    CDataBlock& block = file.GetBlocks()[0];
    // The copy below writes pixelBytes into the block, so the lengths must match exactly.
    if (static_cast<int64_t>(block.Length()) != pixelBytes) return -11;
    std::copy(data + pixelStart, data + pixelStart + pixelBytes, block.Data());
    const int saved = file.Save(path, true);
    if (saved != 0 && why != nullptr) *why = file.SaveError();
    return saved;
}

} // namespace

int ConvertPanelCorrectionFile(int32_t fileType, const std::string& path, const uint8_t* data, int64_t length,
                               int width, int height, std::string* why)
{
    if (data == nullptr) return -1;
    // A negative length counts as empty, so gain data then ends with -10.
    length = std::max<int64_t>(length, 0);
    q2::PanelTemplateWrite written;
    switch (fileType) {
    case ids::Enm_File_Gain: return ConvertGain(path, data, length, width, height, why);
    case ids::Enm_File_Defect: written = q2::WritePanelDefectTemplate(path, data, length, width, height, std::nullopt); break;
    case ids::Enm_File_Lag: written = q2::WritePanelLagTemplate(path, data, length, width, height, std::nullopt); break;
    default: return 0;
    }
    // A refused layout takes precedence over a save error, and only the save error fills why.
    if (written.code != 0) return written.code;
    if (written.saveResult != 0 && why != nullptr) *why = written.saveError;
    return written.saveResult;
}

// Negative dimensions count as 0. A 100 x 50 defect file comes to 8 + 5000 + 50 + 100 = 5158
// bytes.
int64_t LargestPanelFile(int32_t fileType, int width, int height)
{
    const int64_t w = std::max(width, 0);
    const int64_t h = std::max(height, 0);
    switch (fileType) {
    case ids::Enm_File_Gain: return kGainHead + 4 * kMaxGainPlanes + w * h * kMaxGainPlanes * 2;
    case ids::Enm_File_Defect: return 8 + w * h + h + w;
    case ids::Enm_File_Lag: return kLagHead + w * h * kLagPixelBytes;
    default: return -1;
    }
}

} // namespace corvo
