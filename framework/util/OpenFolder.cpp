/*
 * Each descriptor has one owner: a move leaves -1 behind, so that only the new owner closes it,
 * and a duplicate gets its own.
 */
#include "framework/util/OpenFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

COpenFolder::COpenFolder(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}

COpenFolder::~COpenFolder()
{
    if (m_fd >= 0) ::close(m_fd);
}

COpenFolder::COpenFolder(COpenFolder&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path))
{
}

COpenFolder& COpenFolder::operator=(COpenFolder&& other) noexcept
{
    if (this != &other) {
        // The descriptor held so far would leak if it were overwritten while still open.
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
    }
    return *this;
}

COpenFolder COpenFolder::Duplicate() const
{
    if (m_fd < 0) return COpenFolder();
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    return fd >= 0 ? COpenFolder(fd, m_path) : COpenFolder();
}
