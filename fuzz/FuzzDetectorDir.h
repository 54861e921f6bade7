// A detector made for a fuzz target the way a client makes one: on a scratch
// work directory of its own whose configuration names the simulated
// connection (never connected) and the simulated calibration. The detector
// lives for the whole run and is never destroyed; its folder goes at the
// process's exit (a save the detector tries after that fails: the writer
// makes no work directory that is gone). One thread.
#pragma once

#include <deque>
#include <fstream>
#include <string>

#include "detector/DetectorExports.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchFolder.h"

namespace fuzzdetector {

/// A fresh folder under TMPDIR (or /tmp) holding the configuration, removed
/// at exit with what the detector wrote there.
inline std::string MakeWorkDir()
{
    static std::deque<FuzzScratchFolder> folders;
    const std::string& folder = folders.emplace_back("fpdfuzz").Path();
    std::ofstream(folder + "/config.ini") << "[System]\r\nCfg_ProductNo=12\r\nCfg_ConnImp=SimConnection\r\n"
                                             "Cfg_CaliImp=SimCalibration\r\nCfg_LogLevel=4\r\n";
    return folder;
}

/// A detector of type `Made` on a fresh work directory, seen as `Seen`.
template <class Made, class Seen = Made>
Seen* MakeDetector()
{
    const std::string folder = MakeWorkDir();
    auto* d = static_cast<Seen*>(CreateDetectorT<Made>(folder.c_str(), nullptr, 1));
    FUZZ_CHECK(d != nullptr);
    return d;
}

} // namespace fuzzdetector
