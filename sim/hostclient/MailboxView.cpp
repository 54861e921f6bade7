/*
 * Finds a host's block by name and maps it. The name functions work on the shared memory name
 * alone, while Open and Close manage the one mapping in m_view. Open can be repeated until the
 * block is ready.
 */
#include "sim/hostclient/MailboxView.h"

#include <sys/stat.h>

#include <boost/interprocess/shared_memory_object.hpp>

namespace bip = boost::interprocess;

namespace {
/// Where this platform keeps the named shared memory objects.
constexpr const char* kShmFolder = "/dev/shm/";
} // namespace

// "/tmp/th" becomes "/tmp/th/" and then "_tmp_th_"; "/tmp/th/" gives the same name. An empty path
// stays empty.
std::string ClientMappingName(const std::string& workDir)
{
    std::string name = workDir;
    if (!name.empty() && name.back() != '/' && name.back() != '\\') name += '/';
    for (char& c : name)
        if (c == ':' || c == '/' || c == '\\') c = '_';
    return name;
}

bool MailboxView::Exists(const std::string& name) { return Mode(name) >= 0; }

bool MailboxView::Remove(const std::string& name) { return bip::shared_memory_object::remove(name.c_str()); }

int MailboxView::Mode(const std::string& name)
{
    struct stat info {};
    if (::stat((kShmFolder + name).c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 07777);
}

bool MailboxView::Open(const std::string& name)
{
    Close();
    try {
        bip::shared_memory_object object(bip::open_only, name.c_str(), bip::read_write);
        bip::offset_t size = 0;
        // A block that exists but has not reached its full size is refused, since touching pages
        // beyond its end would raise SIGBUS.
        if (!object.get_size(size) || size != static_cast<bip::offset_t>(sizeof(DetServiceMailbox))) return false;
        bip::mapped_region view(object, bip::read_write);
        // The mapping stays valid after `object` closes its descriptor. Close has already emptied
        // m_view, so the swap leaves `view` with nothing to unmap.
        m_view.swap(view);
        return true;
    } catch (const bip::interprocess_exception&) {
        return false;
    }
}

void MailboxView::Close() { bip::mapped_region().swap(m_view); }
