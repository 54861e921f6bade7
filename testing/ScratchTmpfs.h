// A small tmpfs mounted on a scratch folder, for tests that need a second
// file system (a copy between two of them cannot be a rename or a link).
// Mounting needs root rights; where the mount fails, Available() is false and
// WhyNot() says why, for the test to skip with. The file system is unmounted
// (lazily, so an open file does not keep it) when the object goes.
//
// One thread per object. The mount is visible to the whole machine while it
// lasts, under the scratch folder's unique name.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "testing/TempFolder.h"

class ScratchTmpfs {
public:
    ScratchTmpfs()
    {
        if (::mount("tmpfs", m_folder.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0755") == 0)
            m_mounted = true;
        else
            m_whyNot = std::string("no tmpfs could be mounted here (root rights needed): ") + std::strerror(errno);
    }
    ~ScratchTmpfs()
    {
        if (m_mounted) ::umount2(m_folder.Path().c_str(), MNT_DETACH);
    }
    ScratchTmpfs(const ScratchTmpfs&) = delete;
    ScratchTmpfs& operator=(const ScratchTmpfs&) = delete;

    bool Available() const { return m_mounted; }
    const std::string& WhyNot() const { return m_whyNot; }
    /// The mounted folder, without a trailing separator.
    const std::string& Path() const { return m_folder.Path(); }
    std::string File(const std::string& name) const { return m_folder.File(name); }

private:
    TempFolder m_folder;
    bool m_mounted = false;
    std::string m_whyNot;
};
