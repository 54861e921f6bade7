// Correction files a client may name for Cmd_DownloadCaliFile that are
// refused: no file to read (nothing there or a dangling link, a folder, a
// FIFO, an endless device), gain and defect templates that are not of the
// panel's image size, and gain templates whose data does not fill their own
// size. Every driver of Q2 frames refuses each before it stages or announces
// anything: 12 for nothing there, 11 for the other files that cannot be
// read, 15 for a template that does not fit, and its log names the file and
// the reason. Also the panel's own gain file, whose conversion a driver
// sends again as it sends any whole template.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fpd/FpdResult.h"
#include "framework/files/DefectTemplateFile.h"
#include "framework/files/GainTemplateFile.h"
#include "testing/TempFolder.h"

namespace fpdtest {

struct CorrectionSourceRow {
    const char* name;
    /// Makes the source under `folder`; its path.
    std::function<std::string(const TempFolder& folder)> make;
    int32_t code;
    /// The reason the log gives after the path.
    const char* reason;
};

inline const CorrectionSourceRow kUnreadableCorrectionSources[] = {
    {"Missing", [](const TempFolder& f) { return f.File("missing.tpl"); }, fpd::kFileNotExist, " does not exist"},
    {"DanglingLink",
     [](const TempFolder& f) {
         std::filesystem::create_symlink(f.File("nowhere.tpl"), f.File("dangling.tpl"));
         return f.File("dangling.tpl");
     },
     fpd::kFileNotExist, " does not exist"},
    {"Folder",
     [](const TempFolder& f) {
         std::filesystem::create_directories(f.File("folder.tpl"));
         return f.File("folder.tpl");
     },
     fpd::kOpenFileFailed, " is not a regular file (a folder)"},
    {"Fifo",
     [](const TempFolder& f) {
         ::mkfifo(f.File("fifo.tpl").c_str(), 0600);
         return f.File("fifo.tpl");
     },
     fpd::kOpenFileFailed, " is not a regular file (a FIFO)"},
    {"EndlessDevice", [](const TempFolder&) { return std::string("/dev/zero"); }, fpd::kOpenFileFailed,
     " is not a regular file (a character device)"},
};

/// A template of `fileType` (2 gain, 4 defect) that does not fit: its size
/// is not the panel's, `panelWidth` x `panelHeight`, or (gain) its block 0
/// holds less than one plane of its own size.
struct UnfitTemplateRow {
    const char* name;
    int32_t fileType;
    /// The template's size for the panel's.
    uint16_t (*width)(uint16_t panelWidth);
    uint16_t (*height)(uint16_t panelHeight);
    /// Gain: block 0's length in bytes for the header's size; null: one
    /// whole plane.
    uint32_t (*gainBlock)(uint32_t width, uint32_t height) = nullptr;
};

inline uint16_t PanelSide(uint16_t side) { return side; }

inline const UnfitTemplateRow kUnfitTemplates[] = {
    {"GainOfHalfTheSize", 2, [](uint16_t w) { return static_cast<uint16_t>(w / 2); },
     [](uint16_t h) { return static_cast<uint16_t>(h / 2); }},
    {"GainOfNoSize", 2, [](uint16_t) { return uint16_t{0}; }, [](uint16_t) { return uint16_t{0}; }},
    {"GainOneRowShort", 2, [](uint16_t w) { return w; }, [](uint16_t h) { return static_cast<uint16_t>(h - 1); }},
    // The panel's size in the header, a quarter of one plane in the block
    // (1024 x 1024 over 512 x 512 x 2 bytes).
    {"GainBlockOfAQuarterPlane", 2, PanelSide, PanelSide, [](uint32_t w, uint32_t h) { return w / 2 * (h / 2) * 2; }},
    {"GainBlockOneByteShort", 2, PanelSide, PanelSide, [](uint32_t w, uint32_t h) { return w * h * 2 - 1; }},
    {"DefectOfHalfTheSize", 4, [](uint16_t w) { return static_cast<uint16_t>(w / 2); },
     [](uint16_t h) { return static_cast<uint16_t>(h / 2); }},
    {"DefectOfNoSize", 4, [](uint16_t) { return uint16_t{0}; }, [](uint16_t) { return uint16_t{0}; }},
};

/// Writes `row`'s template for a panel of `panelWidth` x `panelHeight` under
/// `folder` with the framework's template files: whole blocks for its
/// header's size (a size of 0 in the header over blocks of one pixel), or
/// the row's gain block. Its path.
inline std::string WriteUnfitTemplate(const TempFolder& folder, const UnfitTemplateRow& row, uint16_t panelWidth,
                                      uint16_t panelHeight)
{
    const uint16_t w = row.width(panelWidth);
    const uint16_t h = row.height(panelHeight);
    const uint32_t blockW = w != 0 ? w : 1;
    const uint32_t blockH = h != 0 ? h : 1;
    const std::string path = folder.File(std::string(row.name) + ".tpl");
    if (row.fileType == 2) {
        CGainTemplateFile gain;
        gain.Create(blockW, blockH, row.gainBlock != nullptr ? row.gainBlock(blockW, blockH) : 0);
        gain.SetWidth(w);
        gain.SetHeight(h);
        gain.Save(path, true);
    } else {
        const std::vector<uint8_t> maps(size_t{blockW} * blockH + blockH + blockW, 0);
        CDefectTemplateFile defect;
        defect.Create(blockW, blockH, maps.data(), maps.data() + size_t{blockW} * blockH,
                      maps.data() + size_t{blockW} * blockH + blockH, nullptr);
        defect.SetWidth(w);
        defect.SetHeight(h);
        defect.SaveAs(path);
    }
    return path;
}

/// The reason the log gives for `row`'s template at `path`: its size
/// against the panel's, else its gain data against its size.
inline std::string UnfitTemplateReason(const std::string& path, const UnfitTemplateRow& row, uint16_t panelWidth,
                                       uint16_t panelHeight)
{
    const uint16_t w = row.width(panelWidth);
    const uint16_t h = row.height(panelHeight);
    const std::string size = std::to_string(w) + " x " + std::to_string(h);
    if (w != panelWidth || h != panelHeight)
        return path + " is a " + size + " template, the panel's images are " + std::to_string(panelWidth) + " x " +
               std::to_string(panelHeight);
    const uint64_t onePlane = uint64_t{w} * h * 2;
    const uint64_t block = row.gainBlock != nullptr ? row.gainBlock(w, h) : onePlane;
    return path + " is a " + size + " gain template whose block 0 holds " + std::to_string(block) +
           " bytes, fewer than one plane's " + std::to_string(onePlane);
}

/// The panel's own gain correction file of one plane for `width` x
/// `height` images, as a Q2 panel hands it back in an upload: 8 bytes not
/// read, the plane count 1, the value 77 (header offset 408 of the
/// template), the plane's pair 11 and 22, then the plane's pixels.
inline std::vector<uint8_t> PanelGainFile(int32_t width, int32_t height)
{
    std::vector<uint8_t> data(12, 0);
    data[8] = 1;
    data[10] = 77;
    for (uint8_t v : {uint8_t{11}, uint8_t{22}}) data.insert(data.end(), {v, 0});
    for (int64_t i = 0; i < int64_t{width} * height * 2; ++i) data.push_back(static_cast<uint8_t>(i));
    return data;
}

} // namespace fpdtest
