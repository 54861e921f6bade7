// A folder of the fuzz target's own under TMPDIR (or /tmp), named
// PREFIX-XXXXXX, removed with everything in it when the object goes: a
// target keeps one in a static for the whole run, so that it goes at the
// process's exit, whatever the code under test wrote into it. One thread.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/FuzzCheck.h"

class FuzzScratchFolder {
public:
    explicit FuzzScratchFolder(const char* prefix)
    {
        const char* base = std::getenv("TMPDIR");
        m_path = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "-XXXXXX";
        FUZZ_CHECK(::mkdtemp(m_path.data()) != nullptr);
    }
    ~FuzzScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    FuzzScratchFolder(const FuzzScratchFolder&) = delete;
    FuzzScratchFolder& operator=(const FuzzScratchFolder&) = delete;

    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
