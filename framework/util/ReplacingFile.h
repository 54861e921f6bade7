// Writes a file so that its readers see either the whole old content or the
// whole new one: the bytes go to a temporary file beside the target, which is
// flushed to disk, closed and renamed over the target. A crash or a full disk
// leaves the old file as it was.
//
// Ownership: the object owns the temporary file until Commit; destroying it
// without a successful Commit removes the temporary file. One thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

class CReplacingFile {
public:
    /// Removes whatever file or link stands at `temporaryPath` and creates it
    /// anew, exclusively, for writing with `mode` minus the umask (a link is
    /// never written through). With `enforceMode` the mode is set exactly.
    CReplacingFile(std::string targetPath, std::string temporaryPath, mode_t mode, bool enforceMode);
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    /// False when the temporary file could not be created.
    bool IsOpen() const { return m_fd >= 0; }
    /// Appends bytes; false once any write has failed.
    bool Write(const void* data, size_t length);
    /// Flushes, closes and renames over the target, then makes the rename
    /// durable. False (temporary file removed, target untouched) when any
    /// write or one of these steps failed.
    bool Commit();
    /// What failed first and the system's reason, e.g. "cannot create
    /// /w/config.ini.bak: Permission denied"; "" while nothing failed.
    const std::string& Error() const { return m_error; }

private:
    void Discard();
    /// Records the first failure with errno's text.
    void Failed(const std::string& step);

    std::string m_target;
    std::string m_temporary;
    int m_fd = -1;
    bool m_failed = false;
    std::string m_error;
};
