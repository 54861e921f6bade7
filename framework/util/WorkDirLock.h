// The guard of a work directory between the kit's programs: a flock on the
// folder itself, held for as long as the object holds it. A host (Tarnhost)
// serves a folder alone and holds it exclusively; detctl, which makes its
// detector in its own process, holds it shared, so that detctl runs share a
// folder with each other but never with a host. A host's block name is made
// from the path's text, so "/a/th", "/a//th", "/a/./th" and a link to the
// folder name three blocks; the lock is on the folder, and any spelling of
// it finds the lock taken. The system lets go of the lock with the last
// descriptor, so with the process however it ends (a killed holder's guard
// goes with it). Nothing is written into the folder.
//
// Ownership: owned by the program's object that serves or uses the folder.
// Not thread-safe.
#pragma once

#include <string>

class CWorkDirLock {
public:
    CWorkDirLock() = default;
    ~CWorkDirLock();
    CWorkDirLock(const CWorkDirLock&) = delete;
    CWorkDirLock& operator=(const CWorkDirLock&) = delete;

    /// Opens the folder `workDir` (read-only, as a folder, the link the user
    /// may have given followed) and takes the lock without waiting, Take
    /// exclusively (a host), TakeShared shared (detctl): 0, or the system's
    /// error number: EWOULDBLOCK when a holder that excludes this one holds
    /// it (for Take any holder, for TakeShared a host), ENOENT or ENOTDIR when
    /// there is no such folder, another when the folder cannot be opened or
    /// locked (Error() says which call and why). Releases what it held
    /// before.
    int Take(const std::string& workDir);
    int TakeShared(const std::string& workDir);
    bool Held() const { return m_fd >= 0; }
    /// After a Take that failed with EWOULDBLOCK: true when the folder was
    /// held only shared (by detctl runs), false when a host held it.
    bool HeldSharedOnly() const { return m_heldSharedOnly; }
    /// The call and the system's reason of the last failed Take, as
    /// "open: Permission denied"; "" after a success.
    const std::string& Error() const { return m_error; }
    /// Lets go of the lock and the folder. Harmless when nothing is held.
    void Release();

private:
    int TakeAs(const std::string& workDir, int operation);

    int m_fd = -1;
    bool m_heldSharedOnly = false;
    std::string m_error;
};

/// The folder `path` with every link, "." and ".." resolved and its
/// separators single, as the system names it; `path` as it is when that
/// fails. Names the one folder behind every spelling in a message.
std::string ResolvedFolder(const std::string& path);
