// The stand-in of the local file-transfer service (SimTransferServiceControl.h).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/interprocess/mapped_region.hpp>
#include <boost/interprocess/permissions.hpp>
#include <boost/interprocess/shared_memory_object.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock/TickClock.h"
#include "sim/transferframe/SimTransferFrame.h"
#include "sim/transferservice/SimTransferServiceControl.h"

namespace simtransfer {

namespace {

namespace bip = boost::interprocess;

constexpr uint32_t kSharedSize = 4096;
// The longest single poll of the accept thread, and so roughly how long Stop waits for it to
// notice the flag.
constexpr int kPollMs = 20;
/// A connection that sends nothing more is given up after this much real time.
constexpr int kConnectionRealMs = 20000;
constexpr int kSettleRealMs = 2000;

// Start and Stop own the listener, the accept thread and the shared memory. The accept thread
// serves one connection at a time and adds to the registrations, which callers read as copies
// under m_lock. The flag, the listener and the busy mark are atomics because they are read without
// that lock.
class SimTransferServiceImpl final : public ISimTransferServiceControl {
public:
    ~SimTransferServiceImpl() { Stop(); }

    bool Start(const SimTransferSettings& settings) override
    {
        // Stop takes m_startLock itself and the mutex is not recursive, so this call has to come
        // before the lock below.
        Stop();
        std::lock_guard<std::mutex> startLock(m_startLock);
        m_settings = settings;
        // Stop leaves the registrations in place, so a test can still read them after stopping;
        // they go here or by an explicit clear.
        ClearRegistrations();
        if (settings.sharedMemory && !CreateShared(settings.presetCount)) return false;
        // The shared memory exists by now, but m_listener stays -1 and no thread runs, so Settle
        // returns at once.
        if (settings.fault == SimTransferFault::NotListening) return true;
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) return FailStart(listener);
        // Lets bind succeed while connections of an earlier run still linger on the port in
        // TIME_WAIT.
        const int on = 1;
        ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kSimTransferPort);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener, 8) != 0)
            return FailStart(listener);
        // Both values must be set before the thread starts: its loop reads them straight away, and
        // the flag is still true from the Stop above.
        m_listener = listener;
        m_stop = false;
        m_thread = std::thread([this] { AcceptLoop(); });
        return true;
    }

    void Stop() override
    {
        std::lock_guard<std::mutex> startLock(m_startLock);
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // descriptor closed, since the thread polls it until its end. m_lock is taken after the
        // join because Serve needs it to finish; holding it earlier would deadlock.
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        const int listener = m_listener.exchange(-1);
        if (listener >= 0) ::close(listener);
        std::lock_guard<std::mutex> lock(m_lock);
        m_region.reset();
        if (m_created) bip::shared_memory_object::remove(kSimTransferSharedName);
        m_created = false;
    }

    std::vector<SimFtpRegistration> Registrations() const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_registrations;
    }

    bool WaitClosed(size_t count, uint32_t realTimeoutMs) const override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The condition is checked again after each notification, and a count of 0 is met at once.
        // Connections reset on accept are never recorded, so they do not count here.
        return m_changed.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] {
            size_t closed = 0;
            for (const SimFtpRegistration& r : m_registrations) closed += r.closed ? 1 : 0;
            return closed >= count;
        });
    }

    void ClearRegistrations() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_registrations.clear();
    }

    bool FindAccount(const std::string& account, SimFtpRegistration& out) const override
    {
        // Called without m_lock, which the accept thread needs to record what is being waited for.
        Settle();
        std::lock_guard<std::mutex> lock(m_lock);
        // Newest first, passing over entries with problems, so an older sound entry can still be
        // the answer. `out` is left untouched when none matches.
        for (auto it = m_registrations.rbegin(); it != m_registrations.rend(); ++it)
            if (it->problems.empty() && it->account == account) {
                out = *it;
                return true;
            }
        return false;
    }

    bool UserCount(int32_t& count) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_region) return false;
        // The count sits at offset 0 of the mapping, which is page-aligned and so fits an int32.
        // Atomic access is needed because others who map the same name can change it at any
        // moment.
        count = std::atomic_ref<int32_t>(*static_cast<int32_t*>(m_region->get_address())).load();
        return true;
    }

    bool SetUserCount(int32_t count) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_region) return false;
        std::atomic_ref<int32_t>(*static_cast<int32_t*>(m_region->get_address())).store(count);
        return true;
    }

private:
    // Undoes a start that failed after the shared memory was made. Start still holds m_startLock,
    // so Stop cannot be called here. A negative `listener` means there is no socket to close.
    bool FailStart(int listener)
    {
        if (listener >= 0) ::close(listener);
        std::lock_guard<std::mutex> lock(m_lock);
        m_region.reset();
        if (m_created) bip::shared_memory_object::remove(kSimTransferSharedName);
        m_created = false;
        return false;
    }

    bool CreateShared(int32_t preset)
    {
        try {
            // A name left by a stand-in that did not stop is this bench's own.
            bip::shared_memory_object::remove(kSimTransferSharedName);
            bip::permissions mode(0600);
            bip::shared_memory_object memory(bip::create_only, kSimTransferSharedName, bip::read_write, mode);
            memory.truncate(kSharedSize);
            // The mapping outlives the `memory` object, so only the region is kept. It is filled
            // before it is published under m_lock, so UserCount cannot see it without its preset.
            auto region = std::make_unique<bip::mapped_region>(memory, bip::read_write, 0, kSharedSize);
            std::memset(region->get_address(), 0, kSharedSize);
            *static_cast<int32_t*>(region->get_address()) = preset;
            std::lock_guard<std::mutex> lock(m_lock);
            m_region = std::move(region);
            m_created = true;
            return true;
        } catch (...) {
            return false;
        }
    }

    bool Stopping() const { return m_stop.load(); }

    /// Waits (at most kSettleRealMs of real time) until the connections
    /// already made have been read: a driver's pause before its next step
    /// may run on the fake tick, faster than this thread reads.
    void Settle() const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleRealMs);
        while (std::chrono::steady_clock::now() < until) {
            const int listener = m_listener.load();
            if (listener < 0) return;
            pollfd entry{listener, POLLIN, 0};
            // A poll with no timeout only looks at the backlog and takes nothing from it. m_busy
            // stays set until the connection is closed, so a driver that keeps its connection open
            // can hold the caller for the full limit.
            if (!m_busy.load() && ::poll(&entry, 1, 0) <= 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    void AcceptLoop()
    {
        while (!Stopping()) {
            // The kernel completes the handshake from the backlog, so the driver's connect can
            // succeed during this delay. Sleeping in slices of 5 ms lets Stop cut it short.
            if (m_settings.fault == SimTransferFault::LateAccept) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.lateAcceptMs);
                while (!Stopping() && std::chrono::steady_clock::now() < until)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            pollfd entry{m_listener.load(), POLLIN, 0};
            if (::poll(&entry, 1, kPollMs) <= 0) continue;
            // Busy before the connection leaves the backlog: Settle sees one or the other.
            m_busy = true;
            const int connection = ::accept4(m_listener.load(), nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                m_busy = false;
                continue;
            }
            if (m_settings.fault == SimTransferFault::ResetAfterAccept) {
                // Lingering for zero seconds makes close send a reset instead of an orderly end.
                const linger reset{1, 0};
                ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ::close(connection);
                m_busy = false;
                continue;
            }
            Serve(connection);
            ::close(connection);
            m_busy = false;
        }
    }

    /// Reads the frame (short reads looped), records it, then waits for the
    /// close; anything sent after the frame is a problem.
    void Serve(int connection)
    {
        uint8_t frame[kSimFtpFrameSize];
        size_t got = 0;
        bool closed = false;
        size_t extra = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectionRealMs);
        while (!Stopping() && std::chrono::steady_clock::now() < deadline) {
            pollfd entry{connection, POLLIN, 0};
            if (::poll(&entry, 1, kPollMs) <= 0) continue;
            uint8_t buffer[kSimFtpFrameSize];
            // Never asks for more than the frame still lacks, so the copy below cannot run past
            // it: with 1000 bytes read, 24 are wanted. Of 1030 bytes sent, the last 6 arrive in a
            // later read and count as extra.
            const size_t want = got < kSimFtpFrameSize ? kSimFtpFrameSize - got : sizeof buffer;
            const ssize_t n = ::recv(connection, buffer, want, 0);
            // Zero is the driver's orderly close and a negative result an error such as a reset;
            // both count as closed.
            if (n <= 0) {
                closed = true;
                break;
            }
            if (got < kSimFtpFrameSize) {
                std::memcpy(frame + got, buffer, static_cast<size_t>(n));
                got += static_cast<size_t>(n);
                // Recorded as soon as it is complete, so the entry can be seen while the
                // connection is still open.
                if (got == kSimFtpFrameSize) Record(frame, got);
            } else {
                extra += static_cast<size_t>(n);
            }
        }
        std::lock_guard<std::mutex> lock(m_lock);
        // Record runs only for a full frame, so a shorter one gets its entry here with empty
        // texts, even when no byte came.
        if (got < kSimFtpFrameSize) {
            SimFtpRegistration partial;
            partial.tick = platform::GetTickCount();
            partial.problems.push_back("connection closed after " + std::to_string(got) + " bytes");
            m_registrations.push_back(partial);
        }
        SimFtpRegistration& last = m_registrations.back();
        last.bytes = static_cast<uint32_t>(got + extra);
        if (extra > 0) last.problems.push_back("bytes after the frame");
        // Stays false when the loop ended by Stop or by the deadline, and WaitClosed then leaves
        // this entry out.
        last.closed = closed;
        last.closeTick = platform::GetTickCount();
        m_changed.notify_all();
    }

    void Record(const uint8_t* frame, size_t length)
    {
        // Parsed before the lock is taken, so readers wait only for the append.
        SimFtpFrame parsed = ParseSimFtpFrame(frame, length);
        SimFtpRegistration registration;
        registration.account = std::move(parsed.account);
        registration.password = std::move(parsed.password);
        registration.folder = std::move(parsed.folder);
        registration.problems = std::move(parsed.problems);
        registration.tick = platform::GetTickCount();
        std::lock_guard<std::mutex> lock(m_lock);
        m_registrations.push_back(std::move(registration));
        m_changed.notify_all();
    }

    // Held by Start and Stop for their whole work, including the join, and taken before m_lock.
    // The accept thread must never take it.
    std::mutex m_startLock;
    // Guards the region, m_created and the registrations.
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    // Written by Start before the thread exists and read by the thread without a lock, so it must
    // not change while the thread runs.
    SimTransferSettings m_settings;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_listener{-1};
    std::atomic<bool> m_busy{false};
    std::thread m_thread;
    std::unique_ptr<bip::mapped_region> m_region;
    // True while the shared name is one this object made; only then is it removed.
    bool m_created = false;
    std::vector<SimFtpRegistration> m_registrations;
};

} // namespace

ISimTransferServiceControl& SimTransferService()
{
    // Built on the first call; its destructor stops the service at process exit.
    static SimTransferServiceImpl service;
    return service;
}

} // namespace simtransfer
