// A detector made for a fuzz target the way a client makes one: on a scratch
// work directory of its own whose configuration names the simulated
// connection (never connected) and the simulated calibration. The folder and
// the detector live for the whole run. One thread.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "detector/DetectorExports.h"
#include "fuzz/FuzzCheck.h"

namespace fuzzdetector {

/// A fresh folder under TMPDIR (or /tmp) holding the configuration.
inline std::string MakeWorkDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fpdfuzz-XXXXXX";
    FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr);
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
