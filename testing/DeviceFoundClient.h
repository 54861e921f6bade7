// A client's side of the broadcast scan for the tests: a device as a scan
// finds it, the FpdDeviceInfo record a client hands to
// IDetector::OnDeviceFound, and a client that answers each scan request
// (event 8) of a detector with the device its scan function finds.
//
// DeviceFoundClient: OnEvent is called from the test's event callback (any
// thread); the answer goes to the detector on a thread of the client's own
// after the callback returned, as a scanner answers later, so the detector
// is never re-entered from its own event delivery. The destructor waits for
// the answers under way; destroy the client before the detector.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fpd/FpdDeviceInfo.h"
#include "fpd/IDetector.h"

namespace fpdtest {

/// What a broadcast scan learns of one device.
struct FoundDevice {
    int32_t productNo = 0;
    std::string serial;
    std::string remoteIp;        ///< the device's dotted address
    std::vector<uint8_t> config; ///< its configuration block as it answers the scan
};

/// The record of `device`: texts cut to 63 bytes and zero-terminated, the
/// first 512 configuration bytes, everything else zero.
FpdDeviceInfo MakeDeviceInfo(const FoundDevice& device);

class DeviceFoundClient {
public:
    /// The scan: the device found now, or nothing (the request stays unanswered).
    using Scan = std::function<std::optional<FoundDevice>()>;

    /// `detector` must outlive the client.
    DeviceFoundClient(IDetector* detector, Scan scan);
    ~DeviceFoundClient();
    DeviceFoundClient(const DeviceFoundClient&) = delete;
    DeviceFoundClient& operator=(const DeviceFoundClient&) = delete;

    /// One event of the detector; event 8 (a scan request, its data the
    /// host's address text without a zero) is answered.
    void OnEvent(int32_t eventId, int32_t dataLength, const void* data);
    /// Scan requests seen so far.
    int32_t Requests() const;
    /// Answers handed to the detector so far.
    int32_t Answers() const;
    /// The host address that the last scan request carried.
    std::string LastHostAddress() const;
    /// Waits up to `realTimeoutMs` of real time until `count` answers went.
    bool WaitAnswers(int32_t count, uint32_t realTimeoutMs);

private:
    IDetector* const m_detector;
    const Scan m_scan;
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    std::vector<std::thread> m_threads;
    int32_t m_requests = 0;
    int32_t m_answers = 0;
    std::string m_lastHost;
};

} // namespace fpdtest
