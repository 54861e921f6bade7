// A work directory of its own for one host under test: a fresh temporary
// folder (so that parallel tests never share a block name), its
// "config.ini", and the host's "Service.Log" read back. Removed with
// everything in it when the object goes.
//
// Thread safety: none; one test thread uses it.
#pragma once

#include <string>

/// A "config.ini" for StubDetector of product `productNo` on the simulated
/// plug-ins; `connImp` names the connection plug-in (a missing one makes
/// StubDetector's creation fail).
std::string StubConfigText(int productNo = 12, const std::string& connImp = "SimConnection");

/// Ways to spell the path of one folder otherwise.
enum class PathSpelling {
    DoubleSeparator, ///< "/a//th"
    DotComponent,    ///< "/a/./th"
    SymbolicLink,    ///< a link to the folder, made inside it ("/a/th/here")
};

class HostWorkDir {
public:
    /// A new empty folder under the system's temporary folder.
    HostWorkDir();
    ~HostWorkDir();
    HostWorkDir(const HostWorkDir&) = delete;
    HostWorkDir& operator=(const HostWorkDir&) = delete;

    /// The folder, without a trailing separator.
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    /// Path() spelled another way (the link is made on first use): another
    /// text, the same folder.
    std::string Spelled(PathSpelling spelling) const;
    /// The folder as the system names it, every link resolved.
    std::string ResolvedPath() const;

    /// Writes (or replaces) a file of the folder.
    void Write(const std::string& name, const std::string& bytes) const;
    /// A file of the folder; "" when it does not exist.
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;
    /// "Service.Log" as it is now.
    std::string ServiceLog() const { return Read("Service.Log"); }

private:
    std::string m_path;
};
