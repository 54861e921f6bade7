// fpd_isolated_run <program> [arguments...]: runs a test program in a network
// and mount namespace of its own, so that two test runs on one machine (two
// CI jobs, two engineers) do not meet on the machine's fixed loopback ports
// (the file-transfer service's stand-in listens on 127.0.0.1:20999) or its
// named shared memory (/dev/shm, here a fresh tmpfs). Only `lo` exists in the
// new network namespace; it is brought up. The program then replaces this
// one (same process id, so CTest's timeout and the exit status are its own).
//
// Where namespaces cannot be made (not root, or a container that forbids
// them) it says so in one line on the standard error stream and runs the
// program as it is.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Sets `lo` up in the current network namespace; the reason when it fails.
const char* BringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "socket";
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    const char* failed = nullptr;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
        failed = "SIOCGIFFLAGS";
    } else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) failed = "SIOCSIFFLAGS";
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    return failed;
}

// The network namespace with `lo` up; false (nothing changed, or only the
// namespace made) with the reason in `why`.
bool IsolateNetwork(const char*& why)
{
    if (::unshare(CLONE_NEWNET) != 0) {
        why = "unshare(CLONE_NEWNET)";
        return false;
    }
    why = BringLoopbackUp();
    return why == nullptr;
}

// The mount namespace with a private /dev/shm; false with the reason.
bool IsolateSharedMemory(const char*& why)
{
    if (::unshare(CLONE_NEWNS) != 0) {
        why = "unshare(CLONE_NEWNS)";
        return false;
    }
    // Mounts made here must not reach the machine's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = "mount --make-rprivate /";
        return false;
    }
    if (::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        why = "mount tmpfs /dev/shm";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    const char* why = nullptr;
    if (!IsolateNetwork(why) || !IsolateSharedMemory(why))
        std::fprintf(stderr, "fpd_isolated_run: %s failed (%s); %s runs in the machine's namespaces\n", why,
                     std::strerror(errno), argv[1]);
    ::execv(argv[1], argv + 1);
    std::fprintf(stderr, "fpd_isolated_run: cannot run %s: %s\n", argv[1], std::strerror(errno));
    return 127;
}
