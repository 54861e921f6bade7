/*
 * Each writer checks the length against its layout, builds a template file from pointers into the
 * caller's buffer, stamps the product and saves. A refusal returns before the save, so the path is
 * not touched. A failed save still has code 0, so callers must look at saveResult too.
 */
#include "drivers/q2/common/Q2PanelTemplateWriters.h"

#include <limits>

#include "framework/files/CommonTemplateFile.h"
#include "framework/files/DefectTemplateFile.h"
#include "framework/files/FpdFileBase.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

namespace {

constexpr int64_t kDefectHead = 8;
constexpr int64_t kLagHead = 128;

void StampProduct(CFpdFileBase& file, std::optional<uint16_t> productNo)
{
    if (productNo) WriteLe16(file.HeaderImage().data() + kTemplateProductOffset, *productNo);
}

} // namespace

PanelTemplateWrite WritePanelDefectTemplate(const std::string& path, const uint8_t* data, int64_t length, int width,
                                            int height, std::optional<uint16_t> productNo)
{
    const int64_t w = width;
    const int64_t h = height;
    // A 4 x 3 panel needs 8 + 12 + 3 + 4 = 27 bytes; bytes beyond that are ignored.
    if (data == nullptr || length < kDefectHead + w * h + h + w) return {-20, 0, {}};
    if (w <= 0 || h <= 0) return {-21, 0, {}};
    CDefectTemplateFile file;
    const uint8_t* pixels = data + kDefectHead;
    // For 4 x 3 the maps start at bytes 8, 20 and 23.
    if (file.Create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), pixels, pixels + w * h, pixels + w * h + h,
                    nullptr) != 0)
        return {-21, 0, {}};
    StampProduct(file, productNo);
    const int saved = file.Save(path, true);
    return {0, saved, file.SaveError()};
}

PanelTemplateWrite WritePanelLagTemplate(const std::string& path, const uint8_t* data, int64_t length, int width,
                                         int height, std::optional<uint16_t> productNo)
{
    if (data == nullptr || length <= kLagHead) return {-30, 0, {}};
    // The image length is passed on in 32 bits; a longer one would be cut by the cast.
    if (length - kLagHead > std::numeric_limits<uint32_t>::max()) return {-31, 0, {}};
    CCommonTemplateFile file;
    if (file.SetImage(width, height, data + kLagHead, static_cast<uint32_t>(length - kLagHead)) != 0) return {-31, 0, {}};
    file.SetFileType("lag");
    StampProduct(file, productNo);
    const int saved = file.Save(path, true);
    return {0, saved, file.SaveError()};
}

} // namespace q2
