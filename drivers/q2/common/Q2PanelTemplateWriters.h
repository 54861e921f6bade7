// The panel's raw defect and lag correction files turned into the kit's
// template files: the writers both Q2 drivers use when a panel hands such a
// file back. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace q2 {

/// Header offset of the product number a driver may stamp into a template.
inline constexpr uint32_t kTemplateProductOffset = 398;

/// What a writer did: 0 written; its layout code when the data was refused;
/// `saveResult` the template save's own result (0 when saved, else the
/// file's error: the old file at the path is then as it was) and
/// `saveError` why the save failed, with the file.
struct PanelTemplateWrite {
    int code = 0;
    int saveResult = 0;
    std::string saveError;
};

/// The defect layout: 8 bytes not read, the pixel map (width x height
/// bytes), the row map (height), the column map (width). -20 for data
/// shorter than that (64-bit arithmetic), -21 when the maps are refused (a
/// zero or too large size). `productNo`, when given, goes to offset 398.
PanelTemplateWrite WritePanelDefectTemplate(const std::string& path, const uint8_t* data, int64_t length, int width,
                                            int height, std::optional<uint16_t> productNo);

/// The lag layout: 128 bytes not read, then the image (all the rest). -30
/// for 128 bytes or less, -31 when the image is refused.
PanelTemplateWrite WritePanelLagTemplate(const std::string& path, const uint8_t* data, int64_t length, int width,
                                         int height, std::optional<uint16_t> productNo);

} // namespace q2
