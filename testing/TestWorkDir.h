// A work directory for the detector tests: a scratch folder with a
// "config.ini" naming the simulated plug-ins, and the log read back.
#pragma once

#include <string>

#include "testing/TempFolder.h"

/// A "config.ini" text: product 12, the given plug-ins, log level Debug, the
/// given host port and return policy.
std::string TestConfigText(const std::string& connImp = "SimConnection", const std::string& caliImp = "SimCalibration",
                           int timingOutput = 0);

class TestWorkDir {
public:
    /// A folder holding TestConfigText() as "config.ini" (none when `config`
    /// is null). `subfolder`, when given, is made inside the scratch folder
    /// and becomes the work directory.
    explicit TestWorkDir(const char* config = nullptr, const std::string& subfolder = "");
    TestWorkDir(const TestWorkDir&) = delete;
    TestWorkDir& operator=(const TestWorkDir&) = delete;

    /// The work directory, without a trailing separator.
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    /// "Detector.log" as it is now.
    std::string Log() const { return Read("Detector.log"); }

private:
    TempFolder m_folder;
    std::string m_path;
};

/// The part of `text` after its first `offset` bytes.
std::string After(const std::string& text, size_t offset);
