// The client side of Tarnhost, as a test drives it: starts bin/Tarnhost on a
// work directory, opens the block once it has its full size and the host
// serves, changes `clientHeartbeat` every 100 ms, takes every event on a
// thread of its own (asleep on the pending flag until the host wakes it; the
// take wakes the host in turn; images decoded by the layout, never by the
// pointers the host copied) and sends one request per slot, each with a
// time-out. It ends
// the host through `destroyRequest` and reports the exit code.
//
// Slow mode holds events: the pending event stays in the block until slow
// mode ends, as with a client that is busy elsewhere.
//
// Threads: the test thread calls everything; the heartbeat and the event
// pump run on two threads of the client. Each slot helper serves one request
// at a time, as the block requires. Ownership: the client owns the host
// process; a host still running when the client goes is ended (asked, then
// killed), and a name a killed host left is removed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fpd/DetServiceMailbox.h"
#include "fpd/FpdImageDesc.h"
#include "sim/hostclient/HostProcess.h"
#include "sim/hostclient/MailboxView.h"

/// One event as the client took it from the block.
struct ReceivedEvent {
    int32_t detectorId = 0;
    int32_t eventId = 0;
    int32_t level = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t dataLength = 0;
    std::string text;
    /// Non-image events: the data bytes (at most the payload).
    std::vector<uint8_t> data;
    /// Image events with a descriptor: the image read by the layout.
    bool hasImage = false;
    FpdImageDesc descriptor{}; ///< as copied, pointers included
    std::vector<uint16_t> pixels;
    std::vector<FpdAttrEntry> properties;
};

/// One Invoke parameter as the client writes it.
struct InvokeParam {
    /// A value parameter.
    static InvokeParam Value(const FpdAttrValue& value);
    /// A data parameter (kind 100) with these bytes as its block.
    static InvokeParam Block(std::vector<uint8_t> bytes);

    int32_t kind = FpdParamKind_Value;
    FpdAttrValue value{};
    std::vector<uint8_t> block;
};

class HostClient {
public:
    /// A slot helper's answer when the host did not answer in time.
    static constexpr int32_t kNoAnswer = std::numeric_limits<int32_t>::min();
    static constexpr uint32_t kRequestTimeoutMs = 10000;
    static constexpr uint32_t kStartTimeoutMs = 30000;
    static constexpr uint32_t kBeatPeriodMs = 100;

    /// A client for a host on `workDir` (a folder the test owns).
    explicit HostClient(std::string workDir);
    ~HostClient();
    HostClient(const HostClient&) = delete;
    HostClient& operator=(const HostClient&) = delete;

    /// Starts the host with `detectorId` and waits until it serves; false
    /// when it ended first or did not serve in time. The heartbeat and the
    /// event pump run from then on.
    bool Start(int32_t detectorId = 1, uint32_t timeoutMs = kStartTimeoutMs);

    /// Stops changing `clientHeartbeat` (the host times out) or starts again.
    void SetBeating(bool beating);
    /// Holds events in the block while true.
    void SetSlow(bool slow);

    /// Writes 1 into `destroyRequest` and waits for the host's end: its exit
    /// code, or HostProcess::kStillRunning.
    int Destroy(uint32_t timeoutMs = kStartTimeoutMs);

    // One helper per slot: the result, or kNoAnswer after the time-out.
    int32_t GetAttr(int32_t attrId, FpdAttrValue& value, uint32_t timeoutMs = kRequestTimeoutMs);
    int32_t SetAttr(int32_t attrId, const FpdAttrValue& value, uint32_t timeoutMs = kRequestTimeoutMs);
    int32_t Invoke(int32_t cmdId, const std::vector<InvokeParam>& params, uint32_t timeoutMs = kRequestTimeoutMs);
    int32_t Abort(uint32_t timeoutMs = kRequestTimeoutMs);
    int32_t GetAttrCount(int32_t& count, uint32_t timeoutMs = kRequestTimeoutMs);
    int32_t GetAttrIDList(int32_t capacity, std::vector<int32_t>& ids, uint32_t timeoutMs = kRequestTimeoutMs);
    int32_t GetAttrInfo(int32_t attrId, FpdAttrInfo& info, uint32_t timeoutMs = kRequestTimeoutMs);
    int32_t GetCmdCount(int32_t& count, uint32_t timeoutMs = kRequestTimeoutMs);
    int32_t GetCmdList(int32_t capacity, std::vector<FpdCmdInfo>& cmds, uint32_t timeoutMs = kRequestTimeoutMs);
    int32_t GetCmdParamCount(int32_t cmdId, int32_t& count, uint32_t timeoutMs = kRequestTimeoutMs);
    int32_t GetCmdParamInfo(int32_t cmdId, int32_t capacity, std::vector<FpdCmdParamInfo>& params,
                            uint32_t timeoutMs = kRequestTimeoutMs);
    /// OnDeviceFound has no result: true when the host took the request.
    bool OnDeviceFound(const FpdDeviceInfo& device, uint32_t timeoutMs = kRequestTimeoutMs);

    /// The data block of parameter `index` of the last Invoke, read by the
    /// layout (records, then the blocks in parameter order).
    std::vector<uint8_t> InvokeBlock(size_t index) const;

    /// Sets `flag` (a slot's flag in Block()) to 1 and waits until the host
    /// sets it to 0: true, or false after the time-out. For requests the
    /// test writes itself.
    bool Request(int32_t& flag, uint32_t timeoutMs = kRequestTimeoutMs);

    /// Waits for the next taken event with `eventId` (any when 0) that the
    /// test has not seen yet; false after the time-out.
    bool WaitEvent(int32_t eventId, uint32_t timeoutMs, ReceivedEvent& out);
    /// Every event taken so far.
    std::vector<ReceivedEvent> Events();

    DetServiceMailbox& Block() const { return m_view.Block(); }
    HostProcess& Process() { return m_process; }
    const std::string& WorkDir() const { return m_workDir; }
    const std::string& Name() const { return m_name; }

private:
    void StopThreads();
    void BeatLoop();
    void PumpLoop();
    void TakeEvent();

    const std::string m_workDir;
    const std::string m_name;
    HostProcess m_process;
    MailboxView m_view;
    std::vector<InvokeParam> m_lastInvoke;
    bool m_started = false;

    std::atomic<bool> m_run{false};
    std::atomic<bool> m_beating{true};
    std::atomic<bool> m_slow{false};
    std::thread m_beatThread;
    std::thread m_pumpThread;

    std::mutex m_mutex;
    std::condition_variable m_eventTaken;
    std::vector<ReceivedEvent> m_events;
    size_t m_seen = 0;
};
