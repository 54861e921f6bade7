// Test-only control of the stand-in of the local file-transfer service that
// SimConnection.so carries: a listener on 127.0.0.1:20999 that takes one
// registration frame per connection and records it, and the service's named
// shared memory "VANTOR_FTP_SERVER" whose first int32 the Corvo plug-ins
// count themselves in. Not part of any plug-in contract; only tests include
// this header. Programs that start it run in a network and mount namespace
// of their own (fpd_add_test ISOLATED), where the port and the name are not
// the machine's.
//
// The stand-in reads 1024 bytes per connection (short reads looped), checks
// every field (SimTransferFrame.h), records the account, password, folder,
// the tick and the problems, then the tick of the driver's close; it replies
// nothing. The simulated Corvo panel looks the accounts up here.
//
// Threads: every operation from any thread; one accept thread while started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace simtransfer {

/// How the listener misbehaves.
enum class SimTransferFault : int32_t {
    None = 0,
    NotListening = 1,     ///< Start binds nothing: connections are refused
    ResetAfterAccept = 2, ///< each connection is accepted and reset at once
    LateAccept = 3,       ///< each connection waits lateAcceptMs of real time first
};

struct SimTransferSettings {
    SimTransferFault fault = SimTransferFault::None;
    uint32_t lateAcceptMs = 0;
    /// Create the shared memory (4096 bytes, mode 0600) with this count.
    bool sharedMemory = true;
    int32_t presetCount = 0;
};

struct SimFtpRegistration {
    std::string account;
    std::string password;
    std::string folder;
    uint32_t tick = 0;           ///< the process tick when the frame was read
    std::vector<std::string> problems;
    uint32_t bytes = 0;          ///< bytes read before the close
    bool closed = false;         ///< the driver closed the connection
    uint32_t closeTick = 0;
};

class ISimTransferServiceControl {
public:
    /// Binds 127.0.0.1:20999 (address reuse, no port sharing) with its accept
    /// thread and creates the shared memory, as `settings` say; false when
    /// either cannot be had (nothing left started). Stops a running one
    /// first and forgets its registrations.
    virtual bool Start(const SimTransferSettings& settings) = 0;
    /// Closes the listener and the shared memory and removes its name.
    virtual void Stop() = 0;
    /// The connections served so far, oldest first.
    virtual std::vector<SimFtpRegistration> Registrations() const = 0;
    /// Waits up to `realTimeoutMs` until `count` connections were closed.
    virtual bool WaitClosed(size_t count, uint32_t realTimeoutMs) const = 0;
    virtual void ClearRegistrations() = 0;
    /// The last sound registration of `account`; false when none. The
    /// connections already made are read first (at most 2 s of real time).
    virtual bool FindAccount(const std::string& account, SimFtpRegistration& out) const = 0;
    /// The shared count; false when there is no shared memory.
    virtual bool UserCount(int32_t& count) const = 0;
    virtual bool SetUserCount(int32_t count) = 0;

protected:
    ~ISimTransferServiceControl() = default;
};

extern "C" {
typedef ISimTransferServiceControl* (*SimTransferServiceControlFn)();
}

constexpr const char* kSimTransferServiceControlExport = "SimTransferServiceControl";
constexpr const char* kSimTransferSharedName = "VANTOR_FTP_SERVER";
constexpr uint16_t kSimTransferPort = 20999;

/// The stand-in of this library (for the panel simulators linked beside it).
ISimTransferServiceControl& SimTransferService();

} // namespace simtransfer
