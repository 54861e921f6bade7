// A scratch folder for tests, removed with everything in it when the object
// goes, and small whole-file helpers. One thread per object.
#pragma once

#include <string>
#include <vector>

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    /// Path() + "/" + name.
    std::string File(const std::string& name) const;

private:
    std::string m_path;
};

/// Writes the bytes as the whole file (created or truncated).
void WriteFileBytes(const std::string& path, const std::string& bytes);
/// The whole file, or "<missing>" when it cannot be read.
std::string ReadFileBytes(const std::string& path);
/// The file's lines (split at LF, nothing else removed); none when it cannot
/// be read.
std::vector<std::string> ReadFileLines(const std::string& path);
/// The names in the folder of `stem` that begin with its last name, sorted:
/// NamesBeginningWith("/t/config.ini.bak") lists the temporary files a write
/// of "/t/config.ini" left ("config.ini.bak.k3Xz9Q"). None when the folder
/// cannot be read.
std::vector<std::string> NamesBeginningWith(const std::string& stem);
/// `text` with the six random characters that end each temporary file name
/// of the kit's writer (after ".bak.", ".tmp." or ".part.") written as
/// "??????", so that a message naming one can be compared whole.
std::string WithTemporaryEndingsMasked(std::string text);
