// FtpServerUserCount: counts the library it lives in as a user of the local
// file-transfer service, in the first int32 of the service's named shared
// memory. One namespace-scope object per Corvo plug-in: made while the
// library loads (inside dlopen), gone when it unloads. It only opens the
// service's block, never creates or removes it; when the block is missing
// or too small the object stays detached and nothing is counted. Nothing it
// does throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace corvo {

inline constexpr const char* kFtpServerSharedName = "VANTOR_FTP_SERVER";

class FtpServerUserCount {
public:
    /// Opens `name` (the service's block unless a test names another),
    /// maps it and adds 1 to the count.
    explicit FtpServerUserCount(const char* name = kFtpServerSharedName) noexcept;
    /// When attached: a count of 0 or below becomes 0, any other goes down
    /// by 1, in one compare-and-swap loop; then the view and the handle go.
    ~FtpServerUserCount();
    FtpServerUserCount(const FtpServerUserCount&) = delete;
    FtpServerUserCount& operator=(const FtpServerUserCount&) = delete;

private:
    struct Mapping;
    std::unique_ptr<Mapping> m_mapping;
    int32_t* m_count = nullptr;
};

} // namespace corvo
