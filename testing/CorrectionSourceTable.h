// Correction files a client may name for Cmd_DownloadCaliFile that are no
// file to read: nothing there (or a dangling link), a folder, a FIFO, an
// endless device. Every driver of Q2 frames refuses each before it stages or
// announces anything: 12 for nothing there, 11 for the rest, and its log
// names the file and the reason.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "fpd/FpdResult.h"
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

} // namespace fpdtest
