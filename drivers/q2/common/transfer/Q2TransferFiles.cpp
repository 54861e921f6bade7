/*
 * Records each path once, in the order the transfer wrote them, and on failure deletes them one by
 * one below the root stored with each.
 */
#include "drivers/q2/common/transfer/Q2TransferFiles.h"

#include <algorithm>

#include "framework/util/ReplacingFile.h"
#include "platform/log/Log.h"

namespace q2 {

void Q2TransferFiles::Add(const std::string& root, const std::string& path)
{
    if (path.empty()) return;
    // Compared by path alone: a repeated path keeps the root it was first added with.
    if (std::none_of(m_files.begin(), m_files.end(), [&](const File& file) { return file.path == path; }))
        m_files.push_back({root, path});
}

void Q2TransferFiles::RemoveAll(CLog* log)
{
    for (const File& file : m_files) {
        std::string error;
        // A false result with an empty error text is passed over without a log line.
        if (RemoveFileBelow(file.root, file.path, error)) {
            if (log != nullptr) log->info("CDetectorQ2::Removed %s of the failed transfer", file.path.c_str());
        } else if (!error.empty() && log != nullptr) {
            log->warn("CDetectorQ2::Cannot remove %s of the failed transfer: %s", file.path.c_str(), error.c_str());
        }
    }
    m_files.clear();
}

} // namespace q2
