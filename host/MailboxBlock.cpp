#include "host/MailboxBlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include <boost/interprocess/errors.hpp>
#include <boost/interprocess/exceptions.hpp>
#include <boost/interprocess/permissions.hpp>

namespace bip = boost::interprocess;

namespace {

constexpr unsigned kOwnerOnly = 0600;

std::string Reason(const char* call, int error)
{
    char buffer[128];
    // The GNU strerror_r: thread-safe, and it returns the text.
    return std::string(call) + ": " + ::strerror_r(error, buffer, sizeof buffer);
}

std::string Reason(const char* call, const bip::interprocess_exception& e)
{
    return e.get_native_error() != 0 ? Reason(call, e.get_native_error()) : std::string(call) + ": " + e.what();
}

/// The object under `name` exists but no live host holds it: its lock is
/// free and it has its size (a host between its creation and its lock has
/// not set the size yet, and is taken for live). Opened without creating.
bool IsStale(const std::string& name)
{
    const std::string path = name.front() == '/' ? name : "/" + name;
    const int fd = ::shm_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    bool stale = false;
    struct stat info {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        stale = ::fstat(fd, &info) == 0 && info.st_size > 0;
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return stale;
}

} // namespace

CMailboxBlock::~CMailboxBlock() { Release(); }

int CMailboxBlock::Create(const std::string& name, size_t size)
{
    Release();
    m_error.clear();
    m_tookOver = false;
    int code = CreateOnce(name, size);
    if (code == bip::already_exists_error && !name.empty() && IsStale(name)) {
        bip::shared_memory_object::remove(name.c_str());
        code = CreateOnce(name, size);
        m_tookOver = code == 0;
    }
    return code;
}

int CMailboxBlock::CreateOnce(const std::string& name, size_t size)
{
    m_error.clear();
    try {
        bip::permissions access;
        access.set_permissions(kOwnerOnly);
        bip::shared_memory_object object(bip::create_only, name.c_str(), bip::read_write, access);
        m_name = name;
        m_created = true;
        m_object.swap(object);
    } catch (const bip::interprocess_exception& e) {
        m_error = Reason("shm_open", e);
        // The system's answer to an overlong name (EINVAL here) does not say
        // that the work directory's path is what to shorten.
        if (name.size() > NAME_MAX)
            m_error += ", the name is " + std::to_string(name.size()) + " bytes long, at most " +
                       std::to_string(NAME_MAX) + " are allowed";
        return e.get_error_code() != bip::no_error ? e.get_error_code() : bip::other_error;
    } catch (...) {
        m_error = "shm_open: unknown error";
        return bip::other_error;
    }
    // The lock says "a live host holds this block" to a host that finds the
    // name taken; it is taken before the size is set (see IsStale) and goes
    // with the last descriptor, so with the process.
    const int fd = m_object.get_mapping_handle().handle;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        m_error = Reason("flock", errno);
        Release();
        return bip::other_error;
    }
    // posix_fallocate answers the error number itself; it allocates every
    // page of the tmpfs file and sets the size in one step.
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (error != 0) {
        m_error = Reason("posix_fallocate", error);
        Release();
        const int code = bip::error_info(error).get_error_code();
        return code != bip::no_error ? code : bip::other_error;
    }
    return 0;
}

std::string CMailboxBlock::CodeMeaning(int code)
{
    switch (code) {
    case bip::no_error: return "no error";
    case bip::system_error: return "an error of the system";
    case bip::other_error: return "another error";
    case bip::security_error: return "no permission";
    case bip::read_only_error: return "the file system is read-only";
    case bip::io_error: return "an input or output error";
    case bip::path_error: return "the name is too long";
    case bip::not_found_error: return "not found";
    case bip::busy_error: return "busy";
    case bip::already_exists_error: return "the name exists already";
    case bip::is_directory_error: return "the name is a folder";
    case bip::out_of_space_error: return "no room left in the shared-memory file system";
    case bip::out_of_memory_error: return "out of memory";
    case bip::out_of_resource_error: return "out of system resources";
    case bip::size_error: return "the size is not possible";
    case bip::not_such_file_or_directory: return "not found";
    case bip::invalid_argument: return "an invalid argument (for a name: empty or too long)";
    default: return "error " + std::to_string(code) + " of Boost.Interprocess";
    }
}

bool CMailboxBlock::Exists(const std::string& name)
{
    if (name.empty()) return false;
    const std::string path = name.front() == '/' ? name : "/" + name;
    const int fd = ::shm_open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    // Another user's object (mode 0600) exists as well.
    if (fd < 0) return errno == EACCES;
    ::close(fd);
    return true;
}

int CMailboxBlock::Map()
{
    m_error.clear();
    try {
        bip::mapped_region view(m_object, bip::read_write);
        m_view.swap(view);
        return 0;
    } catch (const bip::interprocess_exception& e) {
        m_error = Reason("mmap", e);
        return e.get_error_code() != bip::no_error ? e.get_error_code() : bip::other_error;
    } catch (...) {
        m_error = "mmap: unknown error";
        return bip::other_error;
    }
}

void CMailboxBlock::Release()
{
    bip::mapped_region().swap(m_view);
    bip::shared_memory_object().swap(m_object);
    if (m_created) bip::shared_memory_object::remove(m_name.c_str());
    m_created = false;
}
