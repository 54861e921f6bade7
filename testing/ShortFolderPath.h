// A short path to a folder of the test's own: "/proc/self/fd/N", the folder
// held open by this object. A test that needs a path of an exact length (or
// of at most some length) builds it from here, not from the folder's own
// path: that one begins with TMPDIR, whose length is the machine's, and a
// long TMPDIR would make the path too long before the test adds a byte. The
// files made through it are the folder's, and go with it.
//
// Thread safety: none; one test thread uses it. Lifetime: the path works
// while the object lives.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

class ShortFolderPath {
public:
    explicit ShortFolderPath(const std::string& folder)
        : m_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
        if (m_fd < 0) return;
        const std::string path = "/proc/self/fd/" + std::to_string(m_fd);
        struct stat viaLink {};
        struct stat direct {};
        if (::stat(path.c_str(), &viaLink) == 0 && ::fstat(m_fd, &direct) == 0 && viaLink.st_dev == direct.st_dev &&
            viaLink.st_ino == direct.st_ino)
            m_path = path;
    }
    ~ShortFolderPath()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    ShortFolderPath(const ShortFolderPath&) = delete;
    ShortFolderPath& operator=(const ShortFolderPath&) = delete;

    /// The short path, or "" when the system has no such links (no /proc
    /// mounted): the test then skips, saying so.
    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};
