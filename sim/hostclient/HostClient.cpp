/*
 * Starts a host process for a work directory and talks to it through a named mailbox block that
 * both sides map. Start waits until the host serves, then runs two threads: one keeps the
 * heartbeat changing, the other copies events out of the block into a list guarded by m_mutex. The
 * request methods fill a slot, raise its flag and wait for the host to set it back to 0, so Start
 * must have succeeded before they are used. WaitEvent walks the event list with a cursor. The
 * destructor asks the host to end, stops the threads and kills what still runs.
 */
#include "sim/hostclient/HostClient.h"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "fpd/DetServiceWake.h"

namespace {

/// How often the client looks at a flag it waits for.
constexpr auto kPollStep = std::chrono::microseconds(200);
/// The event pump's sleep on the pending flag, which the host's announce
/// and the client's own end cut short.
constexpr uint32_t kPumpSleepUs = 20000;
/// How long the destructor gives a host that is asked to end.
constexpr uint32_t kEndTimeoutMs = 10000;

// Decides whether TakeEvent reads the payload as an image descriptor with pixels and properties or
// as plain bytes.
bool IsImageEvent(int32_t eventId) { return eventId == ids::Evt_Image || eventId == ids::Evt_PreviewImage || eventId == ids::Evt_RetransferredImage; }

/// Waits until `done` holds or `timeoutMs` have passed; answers `done()`.
template <class Done>
bool PollUntil(uint32_t timeoutMs, Done done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        // Looks once more after the deadline, so a change made during the last sleep still counts.
        // With a timeout of 0 the condition is still tested.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

} // namespace

InvokeParam InvokeParam::Value(const FpdAttrValue& value)
{
    InvokeParam param;
    param.kind = FpdParamKind_Value;
    param.value = value;
    return param;
}

InvokeParam InvokeParam::Block(std::vector<uint8_t> bytes)
{
    InvokeParam param;
    param.kind = FpdParamKind_Block;
    param.block = std::move(bytes);
    return param;
}

// The name is built from m_workDir because the parameter has already been moved from. This needs
// m_workDir to be declared before m_name.
HostClient::HostClient(std::string workDir) : m_workDir(std::move(workDir)), m_name(ClientMappingName(m_workDir)) {}

HostClient::~HostClient()
{
    // The threads still run while the host is asked to end, so its heartbeat does not stop during
    // the shutdown.
    if (m_process.IsRunning() && m_view.IsOpen()) {
        MailboxStore(Block().destroyRequest, 1);
        m_process.WaitExit(kEndTimeoutMs);
    }
    // Both threads use the mapped block, so they must be joined before the view is closed.
    StopThreads();
    if (m_process.Signal(SIGKILL)) m_process.WaitExit(kEndTimeoutMs);
    m_view.Close();
    // A killed host leaves its name behind; no other host serves this work
    // directory, which belongs to the test.
    if (m_started && !m_process.IsRunning() && MailboxView::Exists(m_name)) MailboxView::Remove(m_name);
}

bool HostClient::Start(int32_t detectorId, uint32_t timeoutMs)
{
    if (!m_process.Start({m_workDir, std::to_string(detectorId)})) return false;
    m_started = true;
    // The host presets `clientHeartbeat` to 1 once it serves; before that
    // the block is zero.
    const bool serving = PollUntil(timeoutMs, [this] {
        // A host that has died ends the wait at once. That is why the process is checked again
        // below, although the wait reported success.
        if (!m_process.IsRunning()) return true;
        // Tried again at each look, because the host creates the mapping only some time after its
        // start.
        if (!m_view.IsOpen()) m_view.Open(m_name);
        return m_view.IsOpen() && MailboxLoad(Block().clientHeartbeat) != 0;
    });
    if (!serving || !m_process.IsRunning() || !m_view.IsOpen()) return false;
    // Set before the threads start; their loops would otherwise end at once.
    m_run = true;
    m_beatThread = std::thread([this] { BeatLoop(); });
    m_pumpThread = std::thread([this] { PumpLoop(); });
    return true;
}

void HostClient::StopThreads()
{
    m_run = false;
    // Cuts short the pump's sleep on the pending flag. A joinable pump also implies that Start
    // opened the view, so Block() can be used. Should the wake come too early, the sleep ends by
    // itself after 20 ms.
    if (m_pumpThread.joinable()) MailboxWake(Block().event.pending);
    if (m_beatThread.joinable()) m_beatThread.join();
    if (m_pumpThread.joinable()) m_pumpThread.join();
}

void HostClient::SetBeating(bool beating) { m_beating = beating; }

void HostClient::SetSlow(bool slow) { m_slow = slow; }

int HostClient::Destroy(uint32_t timeoutMs)
{
    // Without a view there is nowhere to put the request, so this only waits for the process to
    // end.
    if (!m_view.IsOpen()) return m_process.WaitExit(timeoutMs);
    MailboxStore(Block().destroyRequest, 1);
    return m_process.WaitExit(timeoutMs);
}

void HostClient::BeatLoop()
{
    // The host presets 1, so the first value stored is 2 and already counts as a change.
    int32_t beat = 1;
    while (m_run) {
        // While beating is off the thread goes on and leaves the last value in place, so beating
        // can be resumed.
        if (m_beating) {
            // Any change counts; 0 would suspend the host's timeout.
            if (++beat == 0) beat = 1;
            MailboxStore(Block().clientHeartbeat, beat);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kBeatPeriodMs));
    }
}

void HostClient::PumpLoop()
{
    int32_t& pending = Block().event.pending;
    while (m_run) {
        // A slow client leaves a waiting event in the block with its flag still 1 and only looks
        // again after each poll step.
        if (m_slow)
            std::this_thread::sleep_for(kPollStep);
        else if (const int32_t value = MailboxLoad(pending); value == 1)
            TakeEvent();
        else
            MailboxWaitWhile(pending, value, kPumpSleepUs);
    }
}

// Copies everything out before the flag is cleared, because from then on the host may overwrite
// the event with the next one.
void HostClient::TakeEvent()
{
    MailboxEvent& event = Block().event;
    ReceivedEvent taken;
    taken.detectorId = event.detectorId;
    taken.eventId = event.eventId;
    taken.level = event.level;
    taken.param1 = event.param1;
    taken.param2 = event.param2;
    taken.dataLength = event.dataLength;
    // The length is bounded by the field, so a text that fills it without a terminating zero is
    // still read correctly.
    taken.text.assign(event.text, strnlen(event.text, sizeof(event.text)));
    // For an image, dataLength covers the descriptor only; the pixels and then the properties
    // follow it in the payload.
    if (IsImageEvent(taken.eventId) && taken.dataLength == static_cast<int32_t>(sizeof(FpdImageDesc))) {
        FpdImageDesc& desc = taken.descriptor;
        std::memcpy(&desc, event.payload, sizeof(desc));
        const bool sized = desc.width >= 0 && desc.height >= 0 && desc.propertyCount >= 0;
        // Two bytes per pixel: 4 by 3 gives 24 bytes and 12 entries in pixels. The 64-bit
        // arithmetic keeps large dimensions from wrapping before the size check.
        const uint64_t pixelBytes = sized ? uint64_t(desc.width) * uint64_t(desc.height) * 2 : 0;
        const uint64_t propertyBytes = sized ? uint64_t(desc.propertyCount) * sizeof(FpdAttrEntry) : 0;
        // An image that does not fit the area is still delivered as an event with its descriptor,
        // but its pixels are not copied.
        if (sized && sizeof(FpdImageDesc) + pixelBytes + propertyBytes <= kMailboxAreaSize) {
            taken.hasImage = true;
            taken.pixels.resize(pixelBytes / 2);
            std::memcpy(taken.pixels.data(), event.payload + sizeof(FpdImageDesc), pixelBytes);
            taken.properties.resize(static_cast<size_t>(desc.propertyCount));
            std::memcpy(static_cast<void*>(taken.properties.data()),
                        event.payload + sizeof(FpdImageDesc) + pixelBytes, propertyBytes);
        }
    } else if (taken.dataLength > 0) {
        // Limits the copy to the area; taken.dataLength keeps the length the host announced.
        const size_t length = std::min<size_t>(size_t(taken.dataLength), kMailboxAreaSize);
        taken.data.assign(event.payload, event.payload + length);
    }
    {
        // The event is in the list before the flag is cleared, so once the host sees it taken,
        // Events already shows it.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(taken));
    }
    m_eventTaken.notify_all();
    MailboxStore(event.pending, 0);
    MailboxWake(event.pending);
}

bool HostClient::WaitEvent(int32_t eventId, uint32_t timeoutMs, ReceivedEvent& out)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    size_t found = 0;
    const bool got = m_eventTaken.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // The search starts behind the last event returned, and an eventId of 0 accepts whichever
        // comes next.
        for (size_t i = m_seen; i < m_events.size(); ++i) {
            if (eventId == 0 || m_events[i].eventId == eventId) {
                found = i;
                return true;
            }
        }
        return false;
    });
    if (!got) return false;
    out = m_events[found];
    // Events skipped on the way are passed for good. With 5, 7, 5 in the list, waiting for 7 moves
    // the cursor to 2, so a later wait for 5 returns the last one. A timeout leaves the cursor
    // where it was.
    m_seen = found + 1;
    return true;
}

// Copies the whole history, including events that WaitEvent has already returned or passed.
std::vector<ReceivedEvent> HostClient::Events()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

bool HostClient::Request(int32_t& flag, uint32_t timeoutMs)
{
    // The arguments must already be in the slot, since the raised flag hands it to the host.
    // Results are read only after the flag is back at 0.
    MailboxStore(flag, 1);
    return PollUntil(timeoutMs, [&flag] { return MailboxLoad(flag) == 0; });
}

int32_t HostClient::GetAttr(int32_t attrId, FpdAttrValue& value, uint32_t timeoutMs)
{
    GetAttrSlot& slot = Block().getAttr;
    slot.attrId = attrId;
    // Without an answer the caller's value stays untouched; the other getters here do the same.
    if (!Request(slot.flag, timeoutMs)) return kNoAnswer;
    value = slot.value;
    return slot.result;
}

int32_t HostClient::SetAttr(int32_t attrId, const FpdAttrValue& value, uint32_t timeoutMs)
{
    SetAttrSlot& slot = Block().setAttr;
    slot.attrId = attrId;
    slot.value = value;
    return Request(slot.flag, timeoutMs) ? slot.result : kNoAnswer;
}

int32_t HostClient::Invoke(int32_t cmdId, const std::vector<InvokeParam>& params, uint32_t timeoutMs)
{
    InvokeSlot& slot = Block().invoke;
    // The records come first and the blocks follow them in parameter order. This first pass only
    // adds up the size, so an oversized call returns before anything is written.
    uint64_t cursor = uint64_t(params.size()) * sizeof(FpdParam);
    for (const InvokeParam& param : params) cursor += param.block.size();
    if (cursor > kMailboxAreaSize) return kNoAnswer;
    cursor = uint64_t(params.size()) * sizeof(FpdParam);
    for (size_t i = 0; i < params.size(); ++i) {
        FpdParam record{};
        record.kind = params[i].kind;
        record.value = params[i].value;
        record.blockLength = static_cast<int32_t>(params[i].block.size());
        // An address of this process would mean nothing to the host, which has to find the block
        // by its length and position. With two blocks of 10 and 6 bytes, the second starts 10
        // bytes after the end of the records.
        record.block = nullptr;
        std::memcpy(slot.params + i * sizeof(FpdParam), &record, sizeof(record));
        if (params[i].kind == FpdParamKind_Block && !params[i].block.empty()) {
            std::memcpy(slot.params + cursor, params[i].block.data(), params[i].block.size());
            cursor += params[i].block.size();
        }
    }
    slot.cmdId = cmdId;
    slot.paramCount = static_cast<int32_t>(params.size());
    // Kept so that InvokeBlock can work out the block positions again.
    m_lastInvoke = params;
    return Request(slot.flag, timeoutMs) ? slot.result : kNoAnswer;
}

// Reads a block back from the shared area, with whatever the host wrote into it. It repeats the
// layout of the last Invoke, so it must be called before the next one. An index past the
// parameters gives an empty result.
std::vector<uint8_t> HostClient::InvokeBlock(size_t index) const
{
    if (index >= m_lastInvoke.size()) return {};
    uint64_t cursor = uint64_t(m_lastInvoke.size()) * sizeof(FpdParam);
    for (size_t i = 0; i < index; ++i)
        if (m_lastInvoke[i].kind == FpdParamKind_Block) cursor += m_lastInvoke[i].block.size();
    const uint8_t* begin = Block().invoke.params + cursor;
    return std::vector<uint8_t>(begin, begin + m_lastInvoke[index].block.size());
}

int32_t HostClient::Abort(uint32_t timeoutMs)
{
    // Has its own slot and flag, so it leaves an Invoke that is still waiting undisturbed.
    AbortSlot& slot = Block().abort;
    return Request(slot.flag, timeoutMs) ? slot.result : kNoAnswer;
}

int32_t HostClient::GetAttrCount(int32_t& count, uint32_t timeoutMs)
{
    AttrCountSlot& slot = Block().attrCount;
    if (!Request(slot.flag, timeoutMs)) return kNoAnswer;
    count = slot.count;
    return slot.result;
}

int32_t HostClient::GetAttrIDList(int32_t capacity, std::vector<int32_t>& ids, uint32_t timeoutMs)
{
    AttrIdListSlot& slot = Block().attrIdList;
    slot.capacity = capacity;
    if (!Request(slot.flag, timeoutMs)) return kNoAnswer;
    // The capacity goes to the host as given, even if negative or too large; only the copy is
    // limited. The list gets that many entries whatever number the host filled in, so the result
    // or GetAttrCount must tell how many count.
    const int32_t shown = std::clamp(capacity, 0, kMailboxMaxAttrIds);
    ids.assign(slot.ids, slot.ids + shown);
    return slot.result;
}

int32_t HostClient::GetAttrInfo(int32_t attrId, FpdAttrInfo& info, uint32_t timeoutMs)
{
    AttrInfoSlot& slot = Block().attrInfo;
    slot.attrId = attrId;
    if (!Request(slot.flag, timeoutMs)) return kNoAnswer;
    info = slot.info;
    return slot.result;
}

int32_t HostClient::GetCmdCount(int32_t& count, uint32_t timeoutMs)
{
    CmdCountSlot& slot = Block().cmdCount;
    if (!Request(slot.flag, timeoutMs)) return kNoAnswer;
    count = slot.count;
    return slot.result;
}

int32_t HostClient::GetCmdList(int32_t capacity, std::vector<FpdCmdInfo>& cmds, uint32_t timeoutMs)
{
    CmdListSlot& slot = Block().cmdList;
    slot.capacity = capacity;
    if (!Request(slot.flag, timeoutMs)) return kNoAnswer;
    // Limited as in GetAttrIDList: a capacity of -1 copies nothing, and one above the maximum
    // copies the maximum.
    const int32_t shown = std::clamp(capacity, 0, kMailboxMaxCmds);
    cmds.assign(slot.cmds, slot.cmds + shown);
    return slot.result;
}

int32_t HostClient::GetCmdParamCount(int32_t cmdId, int32_t& count, uint32_t timeoutMs)
{
    CmdParamCountSlot& slot = Block().cmdParamCount;
    slot.cmdId = cmdId;
    if (!Request(slot.flag, timeoutMs)) return kNoAnswer;
    count = slot.count;
    return slot.result;
}

int32_t HostClient::GetCmdParamInfo(int32_t cmdId, int32_t capacity, std::vector<FpdCmdParamInfo>& params,
                                    uint32_t timeoutMs)
{
    CmdParamInfoSlot& slot = Block().cmdParamInfo;
    slot.cmdId = cmdId;
    slot.capacity = capacity;
    if (!Request(slot.flag, timeoutMs)) return kNoAnswer;
    // The same limit keeps the copy inside the slot's fixed array.
    const int32_t shown = std::clamp(capacity, 0, kMailboxMaxCmdParams);
    params.assign(slot.params, slot.params + shown);
    return slot.result;
}

// The answer is only whether the host took the device in time; this slot's result is not read.
bool HostClient::OnDeviceFound(const FpdDeviceInfo& device, uint32_t timeoutMs)
{
    DeviceFoundSlot& slot = Block().deviceFound;
    slot.device = device;
    return Request(slot.flag, timeoutMs);
}
