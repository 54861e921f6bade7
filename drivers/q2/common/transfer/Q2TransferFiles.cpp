#include "drivers/q2/common/transfer/Q2TransferFiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/log/Log.h"

namespace q2 {

void Q2TransferFiles::Add(const std::string& path)
{
    if (!path.empty() && std::find(m_paths.begin(), m_paths.end(), path) == m_paths.end()) m_paths.push_back(path);
}

void Q2TransferFiles::RemoveAll(CLog* log)
{
    for (const std::string& path : m_paths) {
        std::error_code error;
        // symlink_status: what stands at the name itself, never what a link
        // there points to.
        if (std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::regular) continue;
        if (std::filesystem::remove(path, error)) {
            if (log != nullptr) log->info("CDetectorQ2::Removed %s of the failed transfer", path.c_str());
        } else if (error && log != nullptr) {
            log->warn("CDetectorQ2::Cannot remove %s of the failed transfer: %s", path.c_str(), error.message().c_str());
        }
    }
    m_paths.clear();
}

} // namespace q2
