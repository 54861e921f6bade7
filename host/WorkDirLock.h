// The one-host-per-folder guard of a work directory: an exclusive flock on
// the folder itself, held for as long as the object holds it. The block's
// name is made from the path's text, so "/a/th", "/a//th", "/a/./th" and a
// link to the folder name three blocks; the lock is on the folder, and a
// second host on any spelling of it finds the lock taken. The system lets go
// of the lock with the last descriptor, so with the process however it ends
// (a killed host's guard goes with it). Nothing is written into the folder.
//
// Ownership: owned by the service object. Not thread-safe.
#pragma once

#include <string>

class CWorkDirLock {
public:
    CWorkDirLock() = default;
    ~CWorkDirLock();
    CWorkDirLock(const CWorkDirLock&) = delete;
    CWorkDirLock& operator=(const CWorkDirLock&) = delete;

    /// Opens the folder `workDir` (read-only, as a folder, the link the user
    /// may have given followed) and takes the lock without waiting: 0, or the
    /// system's error number: EWOULDBLOCK when another open of the folder (a
    /// live host) holds it, ENOENT or ENOTDIR when there is no such folder,
    /// another when the folder cannot be opened or locked (Error() says which
    /// call and why). Releases what it held before.
    int Take(const std::string& workDir);
    bool Held() const { return m_fd >= 0; }
    /// The call and the system's reason of the last failed Take, as
    /// "open: Permission denied"; "" after a success.
    const std::string& Error() const { return m_error; }
    /// Lets go of the lock and the folder. Harmless when nothing is held.
    void Release();

private:
    int m_fd = -1;
    std::string m_error;
};

/// The folder `path` with every link, "." and ".." resolved and its
/// separators single, as the system names it; `path` as it is when that
/// fails. Names the one folder behind every spelling in a message.
std::string ResolvedFolder(const std::string& path);
