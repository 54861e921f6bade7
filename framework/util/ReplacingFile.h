// Writes a file so that its readers see either the whole old content or the
// whole new one: the bytes go to a temporary file beside the target, which is
// flushed to disk, closed and renamed over the target. A crash or a full disk
// leaves the old file as it was. Only a regular file is ever replaced: a
// symbolic link (dangling or not), a FIFO, a device or a folder found at the
// target's name is refused and left as it is, and the refusal names the file
// and the reason. Every file the kit writes (logs aside) goes through here.
//
// What the user set on a file stays: the file that replaces a regular file
// takes its permission bits, owner and group, and a file the process may not
// write (by its mode, as access(W_OK) says; one without any write permission
// also for root) is refused and left as it is.
//
// Each write has a temporary file of its own: its name is the given stem
// followed by "." and six random characters ("/w/config.ini.bak.k3Xz9Q"),
// created exclusively. So two writers of one file, in one process or in two,
// never meet at one name: each renames a complete file over the target, and
// the last one to commit wins. No writer removes a name it did not create.
//
// A file under a work directory is written in its folder reached from the
// work directory down: each folder below it is opened without following a
// symbolic link (and created when missing, the same way), so a link planted
// at a folder inside the work directory is refused and named, and nothing is
// written through it. The work directory itself may be a link: the user chose
// it. The "Below" forms take the work directory as `root` and a path that
// begins with it; the plain forms (for paths a client gives) check only the
// last name. A calibration subset, which may itself be a link that stays
// inside the work directory, is resolved once to its real folder
// (OpenFolderInside) and written below with the forms that take that open
// folder in place of `root`: no link is followed below it.
//
// Ownership: the object owns the temporary file until Commit; destroying it
// without a successful Commit removes the temporary file. One thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "framework/util/OpenFolder.h"

class CReplacingFile {
public:
    /// Refuses (IsOpen false, Error naming the target and why) when something
    /// other than a regular file stands at `targetPath`, or a regular file
    /// the process may not write (see above). Otherwise creates the temporary
    /// file, `temporaryStem` + "." + six random characters (in the target's
    /// folder), exclusively and without following a link. A new file gets
    /// `mode` minus the umask, or exactly `mode` with `enforceMode`; a file
    /// that replaces one is owner-only until Commit gives it the replaced
    /// file's permission bits, owner and group.
    CReplacingFile(std::string targetPath, std::string temporaryStem, mode_t mode, bool enforceMode);
    /// As above for a target under the work directory `root`: `targetPath`
    /// begins with `root`, `temporaryStem` names a file in the target's
    /// folder. The folders below `root` are opened (missing ones created)
    /// without following a link; a link, or something other than a folder,
    /// on the way is refused and named, e.g. "refused to write
    /// /w/update/a.img: /w/update is a symbolic link", and nothing is
    /// created. `root` itself is never created: a work directory that is
    /// gone stays gone ("refused to write /w/config.ini: cannot open /w: No
    /// such file or directory").
    CReplacingFile(const std::string& root, std::string targetPath, std::string temporaryStem, mode_t mode,
                   bool enforceMode);
    /// As above below the open folder `base` (a subset's folder that
    /// OpenFolderInside resolved): `targetPath` begins with base.Path(), and
    /// the walk starts from the open folder, never from its name.
    CReplacingFile(const COpenFolder& base, std::string targetPath, std::string temporaryStem, mode_t mode,
                   bool enforceMode);
    ~CReplacingFile();
    CReplacingFile(const CReplacingFile&) = delete;
    CReplacingFile& operator=(const CReplacingFile&) = delete;

    /// False when the target was refused or the temporary file could not be
    /// created.
    bool IsOpen() const { return m_fd >= 0; }
    /// Appends bytes; false once any write has failed.
    bool Write(const void* data, size_t length);
    /// Gives the file the permission bits, owner and group of the regular
    /// file that stands at the target now (refused as the constructor says
    /// when it has become one the process may not write), flushes, closes
    /// and renames it over the target, then makes the rename durable. An
    /// owner the process may not give (it is not root) becomes the process's
    /// user; a group it may not give takes the group's permissions with it,
    /// so that no other group gains them. False (temporary file removed,
    /// target untouched) when any write or one of these steps failed.
    bool Commit();
    /// What failed first and the system's reason, e.g. "cannot create
    /// /w/config.ini.bak.k3Xz9Q: Permission denied", "refused to write
    /// /w/config.ini: /w/config.ini is read-only (mode 0444)"; "" while
    /// nothing failed.
    const std::string& Error() const { return m_error; }
    /// The system's error number of that failure (ENOSPC for a full disk),
    /// or 0 while nothing failed or for a refusal, which is no system error.
    int ErrorNumber() const { return m_errorNumber; }
    /// The open folder the file is written in (AT_FDCWD for the plain form,
    /// whose names are whole paths), and the target's name in it.
    int Folder() const { return m_dir; }
    const std::string& TargetName() const { return m_targetName; }
    /// The temporary file while it is there ("" before it is created and
    /// once it is renamed or removed).
    const std::string& TemporaryPath() const { return m_temporary; }

private:
    /// The rooted forms: the target's folder reached by `reach` (an open
    /// folder, or -1 with the reason), then Open.
    void OpenBelow(const std::function<int(const std::string& folder, std::string& why)>& reach,
                   const std::string& temporaryStem, mode_t mode, bool enforceMode);
    /// Refuses what stands at the target and creates the temporary file in
    /// the folder taken by the constructor.
    void Open(const std::string& stemName, mode_t mode, bool enforceMode);
    /// Gives the temporary file what the user set on the target as it
    /// stands now; records a refusal when the target has become one that
    /// may not be written.
    void TakeTargetsAttributes();
    void Refuse(const std::string& why);
    void Discard();
    /// Records the first failure with errno's text.
    void Failed(const std::string& step);

    std::string m_target;    ///< as shown in errors
    std::string m_temporary; ///< as shown in errors; empty when nothing of ours is there
    int m_dir;               ///< the folder, or AT_FDCWD with whole paths as names
    std::string m_targetName;
    std::string m_temporaryName; ///< the temporary file's name in m_dir
    int m_fd = -1;
    bool m_failed = false;
    std::string m_error;
    int m_errorNumber = 0;
};

/// Why a file may not be written at `path`: "" when nothing or a regular file
/// this process may replace stands there, otherwise the path and the reason,
/// e.g. "/w/ShockLog.txt is a symbolic link" (dangling or not), "... is not a
/// regular file" (a FIFO, device, socket or folder), "... is read-only (mode
/// 0444)". Never opens nor follows what it finds.
std::string WriteRefusalOf(const std::string& path);

/// Opens the folder `folder` (a path that begins with the work directory
/// `root`) from `root` down, every folder below `root` without following a
/// symbolic link; with `create`, missing folders (and a missing `root`) are
/// created on the way, mode 0777 minus the umask. The open folder (close it),
/// or -1 with the reason in `error`, e.g. "/w/update is a symbolic link",
/// "/w/update is not a folder", "/x is not under the work directory /w".
int OpenFolderBelow(const std::string& root, const std::string& folder, bool create, std::string& error);
/// OpenFolderBelow from the open folder `base` down: `folder` begins with
/// base.Path(); the walk starts from the open folder, never from its name.
int OpenFolderBelow(const COpenFolder& base, const std::string& folder, bool create, std::string& error);

/// The folder `folder` (a path that begins with the work directory `root`)
/// resolved once to its real folder, for a calibration subset that may be a
/// link staying inside the work directory: each folder below `root` is
/// opened as found, a symbolic link followed, and then judged by the folder
/// that was opened (its parents walked up to the work directory's folder,
/// never by a second lookup of a name), so that a link that leads out, or
/// is swapped to lead out meanwhile, is refused ("/w/inlink leads out of the
/// work directory /w/") and nothing is created past it. With `create`,
/// missing folders (and a missing `root`) are created on the way, mode 0777
/// minus the umask, and opened without following a link. The open folder,
/// shown as `folder`; write below it with the forms that take a COpenFolder,
/// which follow no further link. Not open, with the reason in `error`, when
/// refused or failed (also "/w/x is a symbolic link that leads to no
/// folder", "/w/x is not a folder").
COpenFolder OpenFolderInside(const std::string& root, const std::string& folder, bool create, std::string& error);

/// Writes `length` bytes as the whole new content of `target` through a
/// temporary file named `target + temporarySuffix` and a unique ending (a
/// CReplacingFile; a new file gets mode 0666 minus the umask).
/// False, with the file and the reason in `error`, when refused or failed;
/// the target is then as it was.
bool WriteFileReplacing(const std::string& target, const void* data, size_t length, std::string& error,
                        const char* temporarySuffix = ".tmp");

/// As WriteFileReplacing with the target's current content (none when it is
/// missing) before the bytes: an append that never writes into anything but a
/// regular file of the kit's own. The old content is read without following a
/// link or waiting on a FIFO, up to 64 MiB (more is refused).
bool AppendFileReplacing(const std::string& target, const void* data, size_t length, std::string& error,
                         const char* temporarySuffix = ".tmp");

/// WriteFileReplacing and AppendFileReplacing for a target under the work
/// directory `root` (see the rooted CReplacingFile): missing folders are
/// created, a link on the way is refused and named.
bool WriteFileReplacingBelow(const std::string& root, const std::string& target, const void* data, size_t length,
                             std::string& error, const char* temporarySuffix = ".tmp");
bool AppendFileReplacingBelow(const std::string& root, const std::string& target, const void* data, size_t length,
                              std::string& error, const char* temporarySuffix = ".tmp");

/// A file written piece by piece and read back before it is complete (a
/// transfer's staging file): refused as WriteRefusalOf says; a regular file at
/// the name is removed and the file created anew, exclusively, without
/// following a link, for reading and writing with `mode` minus the umask. The
/// open stream, or null with the file and the reason in `error`.
std::FILE* CreateFileAnew(const std::string& path, std::string& error, mode_t mode = 0666);
/// CreateFileAnew for a file under the work directory `root`: its folder is
/// reached (missing folders created) as OpenFolderBelow says.
std::FILE* CreateFileAnewBelow(const std::string& root, const std::string& path, std::string& error,
                               mode_t mode = 0666);

/// Removes the regular file `path` under the work directory `root`, its
/// folder reached as OpenFolderBelow says (nothing created): a link at the
/// name or on the way, or anything but a regular file, is left alone. True
/// when a file was removed; false when nothing was there (`error` empty) or
/// with the reason in `error` when something else stands there or the
/// removal failed.
bool RemoveFileBelow(const std::string& root, const std::string& path, std::string& error);
