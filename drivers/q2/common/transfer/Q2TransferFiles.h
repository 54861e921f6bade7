// Q2TransferFiles: the files one transfer wrote under the work directory -
// staged there for the panel, or received from it - so that a transfer that
// fails removes what it made and nothing else (a file an earlier transfer
// left, or one the user put there, stays). Owned by whoever runs the
// transfer; one thread at a time.
#pragma once

#include <string>
#include <vector>

class CLog;

namespace q2 {

class Q2TransferFiles {
public:
    /// A new transfer, or one that succeeded: its files are kept.
    void Forget() { m_files.clear(); }
    /// `path`, under the work directory `root`, was written by the running
    /// transfer.
    void Add(const std::string& root, const std::string& path);
    /// The transfer failed: each of its files that is still a regular file
    /// is removed, its folder reached from the work directory down without
    /// following a link (a link or anything else put there since is left
    /// alone), each removal logged at info level; then forgotten.
    void RemoveAll(CLog* log);

private:
    struct File {
        std::string root;
        std::string path;
    };
    std::vector<File> m_files;
};

} // namespace q2
