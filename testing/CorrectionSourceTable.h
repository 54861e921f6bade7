// Correction files a client may name for Cmd_DownloadCaliFile that are
// refused: no file to read (nothing there or a dangling link, a folder, a
// FIFO, an endless device), and gain and defect templates that are not of
// the panel's image size. Every driver of Q2 frames refuses each before it
// stages or announces anything: 12 for nothing there, 11 for the other files
// that cannot be read, 15 for a template of another size, and its log names
// the file and the reason.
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

/// A template of `fileType` (2 gain, 4 defect) whose size is not the
/// panel's, `panelWidth` x `panelHeight`.
struct TemplateSizeRow {
    const char* name;
    int32_t fileType;
    /// The template's size for the panel's.
    uint16_t (*width)(uint16_t panelWidth);
    uint16_t (*height)(uint16_t panelHeight);
};

inline const TemplateSizeRow kTemplatesOfAnotherSize[] = {
    {"GainOfHalfTheSize", 2, [](uint16_t w) { return static_cast<uint16_t>(w / 2); },
     [](uint16_t h) { return static_cast<uint16_t>(h / 2); }},
    {"GainOfNoSize", 2, [](uint16_t) { return uint16_t{0}; }, [](uint16_t) { return uint16_t{0}; }},
    {"GainOneRowShort", 2, [](uint16_t w) { return w; }, [](uint16_t h) { return static_cast<uint16_t>(h - 1); }},
    {"DefectOfHalfTheSize", 4, [](uint16_t w) { return static_cast<uint16_t>(w / 2); },
     [](uint16_t h) { return static_cast<uint16_t>(h / 2); }},
    {"DefectOfNoSize", 4, [](uint16_t) { return uint16_t{0}; }, [](uint16_t) { return uint16_t{0}; }},
};

/// Writes `row`'s template for a panel of `panelWidth` x `panelHeight` under
/// `folder`: whole blocks for its header's size (a size of 0 in the header
/// over blocks of one pixel). Its path.
inline std::string WriteTemplateOfAnotherSize(const TempFolder& folder, const TemplateSizeRow& row,
                                              uint16_t panelWidth, uint16_t panelHeight)
{
    const uint16_t w = row.width(panelWidth);
    const uint16_t h = row.height(panelHeight);
    const uint32_t blockW = w != 0 ? w : 1;
    const uint32_t blockH = h != 0 ? h : 1;
    const std::string path = folder.File(std::string(row.name) + ".tpl");
    if (row.fileType == 2) {
        CGainTemplateFile gain;
        gain.Create(blockW, blockH, 0);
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

/// The reason the log gives for `row`'s template at `path`.
inline std::string TemplateSizeReason(const std::string& path, const TemplateSizeRow& row, uint16_t panelWidth,
                                      uint16_t panelHeight)
{
    return path + " is a " + std::to_string(row.width(panelWidth)) + " x " + std::to_string(row.height(panelHeight)) +
           " template, the panel's images are " + std::to_string(panelWidth) + " x " + std::to_string(panelHeight);
}

} // namespace fpdtest
