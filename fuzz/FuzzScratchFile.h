// A file of the fuzz target's own that each input is written into, for the
// readers whose entry is a path: in a fresh folder under TMPDIR (or /tmp),
// removed with the file and whatever the reader wrote beside it when the
// object goes (at exit for the run's static one). One thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchFolder.h"

class FuzzScratchFile {
public:
    /// The file `name` in the run's folder.
    explicit FuzzScratchFile(const std::string& name) : m_path(m_folder.Path() + "/" + name) {}
    FuzzScratchFile(const FuzzScratchFile&) = delete;
    FuzzScratchFile& operator=(const FuzzScratchFile&) = delete;

    /// Replaces the file's content with the bytes.
    void Write(const uint8_t* data, size_t size) const
    {
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        FUZZ_CHECK(fd >= 0);
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size - done);
            FUZZ_CHECK(n > 0);
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }

    const std::string& Path() const { return m_path; }

private:
    FuzzScratchFolder m_folder{"fpdfuzz"};
    std::string m_path;
};
