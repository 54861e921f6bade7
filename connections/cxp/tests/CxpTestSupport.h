// What the FennlinkCXP tests share: a detector side whose packets are
// length-prefixed, the plug-in on a small ring with its workers under the
// test's control, and helpers for parameters, the log file and packets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "connections/cxp/FennlinkCXPImpl.h"
#include "framework/attributes/AttrValue.h"
#include "KyfgSimControl.h"
#include "testing/TempFolder.h"

namespace cxptest {

using Bytes = std::vector<uint8_t>;

/// 4 packets of 1472 bytes: 5888 bytes.
using SmallRing = CRecvBuffer<1472, 4>;

/// The plug-in on the small ring. StopWorkers lets a test run the receive
/// poll and the delivery pass itself, one step at a time.
class TestCxp : public FennlinkCXPT<SmallRing> {
public:
    void StopWorkers()
    {
        m_deliverJob.Stop();
        m_deliverJob.Join();
        m_recvJob.Stop();
        m_recvJob.Join();
    }
    /// The periods the two workers are bound with (receive poll, delivery).
    std::pair<uint32_t, uint32_t> WorkerPeriods() const { return {m_recvJob.Period(), m_deliverJob.Period()}; }
};

/// A packet: a 2-byte big-endian total length, then bytes (tag + i).
inline Bytes MakePacket(uint16_t length, uint8_t tag)
{
    Bytes packet(length);
    if (length >= 1) packet[0] = static_cast<uint8_t>(length >> 8);
    if (length >= 2) packet[1] = static_cast<uint8_t>(length);
    for (size_t i = 2; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(tag + i);
    return packet;
}

/// The detector side. A packet begins with its 2-byte big-endian length
/// (0xFF as the first byte cannot begin one). It records every call with
/// its thread, and can report a length of its choosing.
class CxpSink final : public IFpdConnDataSink {
public:
    bool CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        offered.push_back(length);
        checkThreads.push_back(std::this_thread::get_id());
        // Looks at every byte offered, as a scanning sink may.
        uint32_t sum = 0;
        for (int32_t i = 0; i < length; ++i) sum += data[i];
        checksum += sum;
        *complete = false;
        if (length >= 1 && data[0] == 0xFF) return false;
        if (reportLength.has_value()) {
            *complete = true;
            *packetLength = *reportLength;
            return true;
        }
        if (length < 2) return true;
        const int32_t size = (data[0] << 8) | data[1];
        if (size <= length) {
            *complete = true;
            *packetLength = size;
        }
        return true;
    }
    void OnPacket(const uint8_t* data, int32_t length, int32_t reserved) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        packets.emplace_back(data, data + length);
        reserveds.push_back(reserved);
        packetThreads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    void OnImage(const uint16_t* pixels, int32_t pixelCount, int32_t bytesPerPixel) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        images.emplace_back(pixels, pixels + pixelCount);
        imagePointers.push_back(pixels);
        imageBytesPerPixel = bytesPerPixel;
        imageThreads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }
    void OnCommandChannelState(bool, int32_t) override {}
    void OnConnectionState(int32_t state, int32_t reserved) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        states.emplace_back(state, reserved);
        stateThreads.push_back(std::this_thread::get_id());
        changed.notify_all();
    }

    /// Waits (real time, bounded) until `done` holds under the sink's lock.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), done);
    }
    std::vector<Bytes> Packets()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return packets;
    }
    size_t ImageCount()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return images.size();
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::optional<int32_t> reportLength;
    std::vector<int32_t> offered;
    uint32_t checksum = 0;
    std::vector<Bytes> packets;
    std::vector<int32_t> reserveds;
    std::vector<std::vector<uint16_t>> images;
    std::vector<const uint16_t*> imagePointers;
    int32_t imageBytesPerPixel = 0;
    std::vector<std::pair<int32_t, int32_t>> states;
    std::vector<std::thread::id> checkThreads, packetThreads, imageThreads, stateThreads;
};

/// Connection parameters as a driver fills them.
struct Params {
    std::vector<FpdAttrEntry> entries;
    FpdConnParams list{};

    Params& Int(int32_t id, int32_t value)
    {
        entries.push_back({id, MakeIntValue(value)});
        return *this;
    }
    Params& Text(int32_t id, const std::string& value)
    {
        entries.push_back({id, MakeTextValue(value)});
        return *this;
    }
    const FpdConnParams* Get()
    {
        list = {static_cast<int32_t>(entries.size()), entries.data()};
        return &list;
    }
};

/// The lines of a log file without their stamp ("... LEVEL  [tid] text"
/// gives "text"); empty when the file does not exist.
inline std::vector<std::string> LogTexts(const std::string& path)
{
    std::vector<std::string> texts;
    const std::string all = ReadFileBytes(path);
    if (all == "<missing>") return texts;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        const size_t bracket = line.find("] ");
        texts.push_back(bracket == std::string::npos ? line : line.substr(bracket + 2));
        start = end + 1;
    }
    return texts;
}

/// One line of a log file: its level word ("ALWAYS", "ALARM", "WARN",
/// "INFO", "DEBUG") and its text.
struct LogLine {
    std::string level;
    std::string text;
    bool operator==(const LogLine&) const = default;
};

inline void PrintTo(const LogLine& line, std::ostream* os) { *os << line.level << " \"" << line.text << '"'; }

/// The lines of a log file with their levels ("date time LEVEL [tid] text").
inline std::vector<LogLine> LogLines(const std::string& path)
{
    std::vector<LogLine> lines;
    const std::string all = ReadFileBytes(path);
    if (all == "<missing>") return lines;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        start = end + 1;
        // The level is the third word, after the date and the time.
        const size_t time = line.find(' ');
        const size_t level = time == std::string::npos ? time : line.find(' ', time + 1);
        const size_t levelEnd = level == std::string::npos ? level : line.find(' ', level + 1);
        const size_t bracket = line.find("] ");
        if (levelEnd == std::string::npos || bracket == std::string::npos) {
            lines.push_back({"", line});
            continue;
        }
        lines.push_back({line.substr(level + 1, levelEnd - level - 1), line.substr(bracket + 2)});
    }
    return lines;
}

/// Success when `lines` hold `wanted`; else lists the lines.
inline ::testing::AssertionResult HasLine(const std::vector<LogLine>& lines, const LogLine& wanted)
{
    for (const LogLine& line : lines)
        if (line == wanted) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "no line " << wanted.level << " \"" << wanted.text << "\" among:";
    for (const LogLine& line : lines) failure << "\n  " << line.level << " \"" << line.text << '"';
    return failure;
}

inline bool Contains(const std::vector<std::string>& texts, const std::string& text)
{
    for (const auto& t : texts)
        if (t == text) return true;
    return false;
}

/// Waits in real time (bounded) until `done` holds.
inline bool Eventually(const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

/// The port accesses logged so far as (function, address, bytes written).
struct PortAccess {
    bool write;
    int64_t address;
    Bytes bytes;
    bool operator==(const PortAccess&) const = default;
};

inline std::vector<PortAccess> PortAccesses(IKyfgSimControl& control)
{
    std::vector<PortAccess> out;
    for (const KyfgCall& call : control.Calls()) {
        if (call.function == "KYFG_WritePortBlock") out.push_back({true, call.args[2], call.bytes});
        if (call.function == "KYFG_ReadPortBlock") out.push_back({false, call.args[2], {}});
    }
    return out;
}

} // namespace cxptest
