// A folder held open, with the path it is shown by. A write below it starts
// from the open folder itself (the rooted writers of ReplacingFile.h take
// one), so whatever stands at its name later, a link swapped in or the
// folder moved away, changes nothing about where the write goes.
//
// Ownership: owns its descriptor, closed when the object goes; movable, not
// copyable (Duplicate gives a second one of its own). One thread at a time.
#pragma once

#include <string>

class COpenFolder {
public:
    /// Nothing open.
    COpenFolder() = default;
    /// Takes over `fd`, an open folder, shown as `path`.
    COpenFolder(int fd, std::string path);
    ~COpenFolder();
    COpenFolder(COpenFolder&& other) noexcept;
    COpenFolder& operator=(COpenFolder&& other) noexcept;
    COpenFolder(const COpenFolder&) = delete;
    COpenFolder& operator=(const COpenFolder&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    /// The open folder, or -1; it stays the object's.
    int Fd() const { return m_fd; }
    /// The path shown in errors, which the paths written below it begin with.
    const std::string& Path() const { return m_path; }
    /// A second object on the same open folder, with a descriptor of its own
    /// (nothing open when this one is not, or the system refuses one).
    COpenFolder Duplicate() const;

private:
    int m_fd = -1;
    std::string m_path;
};
