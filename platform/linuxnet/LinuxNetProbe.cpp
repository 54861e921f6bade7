/*
 * Asks the kernel about the host's IPv4 addresses, links and neighbours, partly through files
 * under the sysfs root and partly through netlink sockets opened for one call. The wireless query
 * is a chain in which each step needs the one before: family id, interface index, SSID, then
 * signal. The neighbour flush collects entries first and deletes them afterwards over the same
 * socket. The probe itself keeps only its two folder paths; a held lock lives in the object that
 * TryLock hands out.
 */
#include "platform/linuxnet/LinuxNetProbe.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/genetlink.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linuxnet/Netlink.h"
#include "platform/linuxnet/Nl80211Answers.h"

namespace platform {

namespace {

// Holds an flock'ed file (or nothing, for an unguarded check).
class FileLock : public NetCheckLock {
public:
    // Takes over `fd` and closes it on destruction; -1 stands for a check that runs without a
    // lock.
    explicit FileLock(int fd) : m_fd(fd) {}
    ~FileLock() override
    {
        if (m_fd >= 0) ::close(m_fd); // closing releases the flock
    }

private:
    int m_fd;
};

// A device name as sysfs and the kernel take it: no path characters.
bool IsPlainName(const std::string& name)
{
    // IFNAMSIZ is 16 and counts the terminating zero, so a name of 15 characters passes and one of
    // 16 does not.
    return !name.empty() && name.size() < IFNAMSIZ && name != "." && name != ".." &&
           name.find('/') == std::string::npos;
}

bool Exists(const std::string& path)
{
    // stat follows links, so an entry that is a link counts only when its target exists.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// The device of an address label ("eth0:1" -> "eth0").
std::string DeviceOfLabel(const char* label)
{
    // A null label becomes an empty name, because a std::string must not be built from a null
    // pointer.
    std::string name = label != nullptr ? label : "";
    const size_t colon = name.find(':');
    if (colon != std::string::npos) name.resize(colon);
    return name;
}

} // namespace

LinuxNetProbe::LinuxNetProbe(std::string sysfsNetRoot, std::string lockFolder)
    : m_sysfsNetRoot(std::move(sysfsNetRoot)), m_lockFolder(std::move(lockFolder))
{
}

std::string LinuxNetProbe::DevicePath(const std::string& interfaceName) const
{
    return m_sysfsNetRoot + "/" + interfaceName;
}

std::unique_ptr<NetCheckLock> LinuxNetProbe::TryLock(const std::string& name)
{
    // A name that is no plain file name cannot become a lock file: unguarded.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::make_unique<FileLock>(-1);
    const std::string path = m_lockFolder + "/" + name;
    // The lock is the flock, not the file's existence, so a file left behind blocks nobody.
    // O_CLOEXEC keeps a program started by exec from inheriting the descriptor, which would hold
    // the lock beyond the FileLock's life.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::make_unique<FileLock>(-1);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        // A flock belongs to the open file, not to the process, so a second TryLock of the same
        // name within this process gets null too.
        if (error == EWOULDBLOCK) return nullptr;
        return std::make_unique<FileLock>(-1);
    }
    return std::make_unique<FileLock>(fd);
}

bool LinuxNetProbe::ListIPv4Addresses(std::vector<NetAddress>& out, int& error)
{
    out.clear();
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        error = errno;
        return false;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        // An interface without an address is listed with a null ifa_addr, so that test has to come
        // before the family is read.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
        NetAddress entry;
        entry.interfaceName = DeviceOfLabel(a->ifa_name);
        // Looked up by the device name, not the label. The index is 0 when the interface has
        // vanished since the list was taken.
        entry.interfaceIndex = ::if_nametoindex(entry.interfaceName.c_str());
        entry.address = text;
        out.push_back(std::move(entry));
    }
    ::freeifaddrs(list);
    error = 0;
    return true;
}

bool LinuxNetProbe::IsWireless(const std::string& interfaceName)
{
    if (!IsPlainName(interfaceName)) return false;
    const std::string device = DevicePath(interfaceName);
    return Exists(device + "/wireless") || Exists(device + "/phy80211");
}

bool LinuxNetProbe::HasCarrier(const std::string& interfaceName)
{
    if (!IsPlainName(interfaceName)) return false;
    // Reading "carrier" of a device that is down fails: not connected.
    std::ifstream file(DevicePath(interfaceName) + "/carrier");
    char value = 0;
    return file.get(value) && value == '1';
}

// Works on a local copy and writes `link` only on Ok, so with any other result the caller's value
// stays as it was.
WirelessQuery LinuxNetProbe::QueryWirelessLink(const std::string& interfaceName, WirelessLink& link)
{
    netlink::Socket socket(NETLINK_GENERIC);
    if (socket.OpenError() != 0) return WirelessQuery::ServiceFailure;

    genlmsghdr generic{};
    generic.cmd = CTRL_CMD_GETFAMILY;
    generic.version = 1;
    netlink::Message family(GENL_ID_CTRL, 0);
    family.AppendFixed(&generic, sizeof generic);
    family.PutString(CTRL_ATTR_FAMILY_NAME, NL80211_GENL_NAME);
    uint16_t familyId = 0;
    // Generic netlink hands out family ids at run time, so nl80211's id has to be asked for by
    // name before any of its commands can be sent. The attributes start behind the generic header;
    // the length test keeps the subtraction from wrapping around.
    const int familyError = socket.Transact(family, [&](const uint8_t* payload, size_t length) {
        if (length >= GENL_HDRLEN) familyId = nl80211::ReadFamilyId(payload + GENL_HDRLEN, length - GENL_HDRLEN);
    });
    if (familyError != 0 || familyId == 0) return WirelessQuery::ServiceFailure;

    // 0 is never a valid interface index, so it can stand for a refused name as well as for an
    // unknown one.
    const uint32_t index = IsPlainName(interfaceName) ? ::if_nametoindex(interfaceName.c_str()) : 0;
    if (index == 0) return WirelessQuery::NotFound;

    generic = genlmsghdr{};
    generic.cmd = NL80211_CMD_GET_INTERFACE;
    netlink::Message iface(familyId, 0);
    iface.AppendFixed(&generic, sizeof generic);
    iface.PutU32(NL80211_ATTR_IFINDEX, index);
    WirelessLink found;
    bool answered = false;
    const int ifaceError = socket.Transact(iface, [&](const uint8_t* payload, size_t length) {
        if (length < GENL_HDRLEN) return;
        answered = true;
        found.connected = nl80211::ReadInterfaceSsid(payload + GENL_HDRLEN, length - GENL_HDRLEN, found.ssid);
    });
    if (ifaceError == ENODEV || ifaceError == EINVAL || ifaceError == EOPNOTSUPP) return WirelessQuery::NotFound;
    if (ifaceError != 0) return WirelessQuery::ServiceFailure;
    // The request was acknowledged but no interface message came with it.
    if (!answered) return WirelessQuery::NotFound;

    if (found.connected) {
        generic = genlmsghdr{};
        generic.cmd = NL80211_CMD_GET_STATION;
        // Reading a single station needs its hardware address, which is not known here, so the
        // stations of the interface are dumped instead.
        netlink::Message station(familyId, NLM_F_DUMP);
        station.AppendFixed(&generic, sizeof generic);
        station.PutU32(NL80211_ATTR_IFINDEX, index);
        bool haveSignal = false;
        const int stationError = socket.Transact(station, [&](const uint8_t* payload, size_t length) {
            // A connected client has one station: its access point.
            if (length < GENL_HDRLEN || haveSignal) return;
            haveSignal = nl80211::ReadStationSignal(payload + GENL_HDRLEN, length - GENL_HDRLEN, found.signalDbm);
        });
        // A dump that ends without a signal value is still Ok; found.signalDbm is then simply not
        // written.
        if (stationError != 0) return WirelessQuery::ServiceFailure;
    }
    link = found;
    return WirelessQuery::Ok;
}

int LinuxNetProbe::FlushNeighbours(uint32_t interfaceIndex)
{
    netlink::Socket socket(NETLINK_ROUTE);
    if (socket.OpenError() != 0) return socket.OpenError();

    struct Entry {
        uint8_t address[4];
    };
    std::vector<Entry> dynamic;
    ndmsg query{};
    query.ndm_family = AF_INET;
    netlink::Message dump(RTM_GETNEIGH, NLM_F_DUMP);
    dump.AppendFixed(&query, sizeof query);
    // The request names no interface, so entries of other interfaces can arrive as well and are
    // dropped here.
    const int dumpError = socket.Transact(dump, [&](const uint8_t* payload, size_t length) {
        if (length < NLMSG_ALIGN(sizeof(ndmsg))) return;
        ndmsg neighbour;
        std::memcpy(&neighbour, payload, sizeof neighbour);
        if (neighbour.ndm_family != AF_INET || static_cast<uint32_t>(neighbour.ndm_ifindex) != interfaceIndex) return;
        // Permanent and NOARP entries were not learned by address resolution, so the flush leaves
        // them in place.
        if ((neighbour.ndm_state & (NUD_PERMANENT | NUD_NOARP)) != 0) return;
        const size_t fixed = NLMSG_ALIGN(sizeof(ndmsg));
        netlink::ForEachAttr(payload + fixed, length - fixed, [&](uint16_t type, const uint8_t* value, size_t size) {
            if (type != NDA_DST || size != 4) return;
            Entry entry;
            std::memcpy(entry.address, value, 4);
            dynamic.push_back(entry);
        });
    });
    if (dumpError != 0) return dumpError;

    // Deleting starts only after the dump has ended: a Transact from inside its callback would
    // raise the socket's sequence number, and the dump would no longer recognise its remaining
    // datagrams. A failed deletion does not stop the loop; the first error is kept for the caller.
    int firstError = 0;
    for (const Entry& entry : dynamic) {
        ndmsg target{};
        target.ndm_family = AF_INET;
        target.ndm_ifindex = static_cast<int>(interfaceIndex);
        netlink::Message remove(RTM_DELNEIGH, 0);
        remove.AppendFixed(&target, sizeof target);
        remove.PutAttr(NDA_DST, entry.address, sizeof entry.address);
        const int error = socket.Transact(remove, [](const uint8_t*, size_t) {});
        // An entry that went away meanwhile is no failure.
        if (error != 0 && error != ENOENT && firstError == 0) firstError = error;
    }
    return firstError;
}

std::unique_ptr<INetProbe> CreateSystemNetProbe() { return std::make_unique<LinuxNetProbe>(); }

} // namespace platform
