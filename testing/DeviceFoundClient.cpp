/*
 * Counts a detector's scan requests and answers each on its own thread, which runs the scan,
 * builds the record and calls OnDeviceFound. One mutex guards the counters, the last host text and
 * the thread list; the scan and the detector call run outside it.
 */
#include "testing/DeviceFoundClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace fpdtest {

namespace {

template <size_t N>
void PutText(char (&field)[N], const std::string& text)
{
    // One byte stays free for the zero; bytes after it keep the zeros of MakeDeviceInfo's
    // `info{}`.
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

} // namespace

FpdDeviceInfo MakeDeviceInfo(const FoundDevice& device)
{
    FpdDeviceInfo info{};
    info.productNo = device.productNo;
    PutText(info.serialNumber, device.serial);
    PutText(info.remoteIp, device.remoteIp);
    std::copy_n(device.config.begin(), std::min(device.config.size(), sizeof info.config), info.config);
    return info;
}

DeviceFoundClient::DeviceFoundClient(IDetector* detector, Scan scan) : m_detector(detector), m_scan(std::move(scan)) {}

DeviceFoundClient::~DeviceFoundClient()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Joining under the lock would deadlock, as an answering thread takes m_mutex to count its
        // answer. OnEvent must not run any more: nobody would join a thread added after the swap.
        threads.swap(m_threads);
    }
    for (std::thread& thread : threads) thread.join();
}

void DeviceFoundClient::OnEvent(int32_t eventId, int32_t dataLength, const void* data)
{
    constexpr int32_t kScanRequest = 8;
    if (eventId != kScanRequest) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_requests;
    m_lastHost = data != nullptr && dataLength > 0
                     ? std::string(static_cast<const char*>(data), static_cast<size_t>(dataLength))
                     : std::string();
    m_threads.emplace_back([this] {
        const std::optional<FoundDevice> found = m_scan ? m_scan() : std::nullopt;
        if (!found) return;
        const FpdDeviceInfo info = MakeDeviceInfo(*found);
        m_detector->OnDeviceFound(&info);
        // Counted only after OnDeviceFound returned, so a waiter knows that call is over.
        std::lock_guard<std::mutex> guard(m_mutex);
        ++m_answers;
        m_answered.notify_all();
    });
}

int32_t DeviceFoundClient::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

int32_t DeviceFoundClient::Answers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers;
}

std::string DeviceFoundClient::LastHostAddress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastHost;
}

bool DeviceFoundClient::WaitAnswers(int32_t count, uint32_t realTimeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // `count` is a total since construction: after two answers, waiting for 2 returns at once, and
    // the next wait needs 3.
    return m_answered.wait_for(lock, std::chrono::milliseconds(realTimeoutMs), [&] { return m_answers >= count; });
}

} // namespace fpdtest
