/*
 * Simulates the panel end of a detector connection: it parses the driver's bytes, answers
 * commands, streams image frames and can inject loss, faults and link breaks. Received command
 * frames go through triage to an exchange and its handler, whose answers and steps run later on
 * m_scheduler. Image frames go out in StreamNext, which can wait for the driver's acknowledgement
 * before the next one. Shared state is guarded by the recursive m_mutex, so methods that hold it
 * may call each other. Queued work carries the link generation it was made for and does nothing
 * once that has changed.
 */
#include "sim/q2panel/SimQ2Panel.h"
#include "sim/q2panel/SimQ2DeepSleep.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "fpd/FpdResult.h"
#include "framework/util/ByteOrder.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimConnectionControl.h"
#include "sim/connection/SimPanelRegistry.h"
#include "sim/q2panel/SimQ2Handlers.h"
#include "sim/q2panel/SimQ2Wire.h"
#include "sim/common/SimStatusItems.h"

namespace simq2 {

using namespace simq2;

namespace {

// Size of the pieces a frame is pushed in: large enough to stream fast,
// small enough that the driver starts composing before a frame is whole.
constexpr size_t kStreamChunkBytes = 256 * 1024;
// The Wi-Fi settings record of a new panel.
constexpr size_t kWifiRecordSize = 718;
constexpr uint8_t kCmdHeartbeat = 0x30;
constexpr uint8_t kCmdSleep = 0x0A;
constexpr uint8_t kSleepAccepted = 0x1A;
constexpr uint8_t kSleepDone = 0xA1;

// Turns a block selector into an index of m_blocks. A value other than UserRom and FactoryRom
// lands on 0, so the result is in range even for a combined selector; SetBlockBytes reads the same
// enum as a bit mask instead.
size_t IndexOf(SimQ2Block block)
{
    switch (block) {
    case SimQ2Block::UserRom: return 1;
    case SimQ2Block::FactoryRom: return 2;
    default: return 0;
    }
}

// The heartbeat item of the power record.
std::vector<uint8_t> PowerItem(const std::array<uint8_t, 6>& record)
{
    // The item kind goes first and the six record bytes follow, so the payload is 7 bytes long.
    std::vector<uint8_t> payload;
    payload.reserve(record.size() + 1);
    payload.push_back(simcommon::kItemPower);
    for (uint8_t b : record) payload.push_back(b);
    return payload;
}

// Command 0 with the two zero bytes of an empty payload: the driver gives
// the panel up.
bool IsControlRelease(const simcore::SimParsedFrame& frame)
{
    // The size test comes first: the payload bytes may be read only once it is known that they
    // exist.
    return frame.command == kCmdSyncSeqNo && frame.payload.size() == kMinRequestPayload && frame.payload[0] == 0 &&
           frame.payload[1] == 0;
}

// Only the current link's work goes on.
void CancelIfAny(std::weak_ptr<CSimQ2Exchange>& active)
{
    // The reference is weak, so the exchange may already be gone; then only the pointer is
    // cleared.
    if (auto exchange = active.lock()) exchange->Cancel();
    active.reset();
}

} // namespace

// State of one image stream, shared by the scheduled calls of StreamNext. Each queued call holds a
// shared pointer to it, so it lives until the last of them has run or been discarded.
struct CSimQ2Panel::StreamRun {
    uint32_t linkGeneration = 0;
    std::shared_ptr<CSimQ2Exchange> exchange; // null for a frame the test asked for
    std::vector<SimQ2FrameJob> frames; // the last one repeats up to `total`
    uint64_t total = 0;
    // Index of the frame to send next; the run is over when it reaches total.
    uint64_t next = 0;
    uint32_t intervalMs = 0;
    // Runs once after the last frame, and only if the run has an exchange that is not cancelled.
    CSimQ2Exchange::Step then;
};

namespace {

// Runs during static initialisation and hands the registry a factory for this panel name, so
// nothing has to call it explicitly.
const SimPanelRegistration kQ2(kSimQ2PanelName, [](const std::string& address) {
    return std::unique_ptr<ISimPanel>(new CSimQ2Panel(address));
});

} // namespace

// Finds the panel at an address, or gives null if it belongs to another family. The kind is the
// text before the first colon, or the whole address if there is no colon. It is compared before
// ReachSimPanel is called, so an address of a foreign kind does not reach the registry at all.
CSimQ2Panel* CSimQ2Panel::Reach(const std::string& address, const SimQ2PanelFamily& family)
{
    // Only the family's factory makes devices of its kind.
    const std::string kind = address.substr(0, address.find(':'));
    if (kind != family.name) return nullptr;
    auto* panel = dynamic_cast<CSimQ2Panel*>(ReachSimPanel(address).get());
    // The cast alone is not enough, because one class serves several families; the names are
    // compared as text, not as pointers.
    return panel != nullptr && std::string(panel->Family().name) == family.name ? panel : nullptr;
}

// Builds both command parsers with the family's frame format, then lets ResetLocked set the
// starting state, so a new panel and a reset one begin alike.
CSimQ2Panel::CSimQ2Panel(std::string address, const SimQ2PanelFamily& family)
    : m_commandParser(family.frames), m_broadcastParser(family.frames), m_address(std::move(address)),
      m_family(family)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ResetLocked();
}

// Queued work captures this and uses the members, so the scheduler has to stop before they are
// destroyed.
CSimQ2Panel::~CSimQ2Panel() { m_scheduler.Stop(); }

// ---------------------------------------------------------------------------
// State

void CSimQ2Panel::ResetLocked()
{
    m_link.Renew(); // whatever was queued before goes nowhere
    m_scheduler.Clear();
    m_settings = SimQ2Settings{};
    m_identity = SimQ2Identity{};
    // Must follow the new settings, since the seed comes from them; the same seed gives the same
    // losses after each reset.
    m_lossRng.seed(m_settings.lossSeed);
    m_held = SimQ2HeldFrame{};
    // The default blocks are built from the identity, so m_identity has to be renewed first.
    for (ConfigBlock& block : m_blocks) block = DefaultConfigBlock(m_identity);
    m_deviceInfo.clear();
    m_deviceInfo[simcommon::kItemWifiSettings] = std::vector<uint8_t>(kWifiRecordSize, 0);
    for (HwTemplates& templates : m_hwTemplates) templates = HwTemplates{};
    m_wifiNetworks.clear();
    m_wifiDeclaredCount = -1;
    m_faults.Clear();
    m_sequence.Reset();
    m_commandParser.Reset();
    m_broadcastParser.Reset();
    m_imageParser.Reset();
    m_log.Clear();
    m_acks.clear();
    m_streamed.clear();
    m_ackWaiters.clear();
    CancelIfAny(m_activeAcquisition);
    m_extensions.clear();
    m_nextFrameNo[0] = m_nextFrameNo[1] = 0;
    m_nextImageId = 1;
    m_pushSeqNo = 0;
    m_lastRequestSeqNo = 0;
    m_links = 0;
    m_streamsRunning = 0;
    m_resetTick = platform::GetTickCount();
    m_asleep = false;
    m_controlReleased = false;
    // Geometry depends on both identity and settings, so it is worked out after they have their
    // defaults.
    RefreshGeometryLocked();
    // Comes last because the beat captures the link generation that Renew has set, and because the
    // scheduler was cleared above.
    ScheduleHeartbeatLocked();
}

void CSimQ2Panel::RefreshGeometryLocked() const
{
    // A family with a model of its own is asked for its product; reading it
    // may make the model, which the const view of the panel allows here.
    auto& self = const_cast<CSimQ2Panel&>(*this);
    const int32_t product = m_family.productNo != nullptr ? m_family.productNo(self) : m_identity.productNo;
    // A positive setting wins, then the family's choice for the product; without either, the value
    // of zero or less goes on to GeometryOf.
    int32_t divisor = m_settings.previewDivisor;
    if (divisor <= 0 && m_family.previewDivisor != nullptr) divisor = m_family.previewDivisor(product);
    GeometryOf(product, divisor, m_geometry);
}

const SimQ2Geometry& CSimQ2Panel::CurrentGeometry() const
{
    // Worked out afresh on each call, because a family's own model can change its product without
    // this class being told.
    RefreshGeometryLocked();
    return m_geometry;
}

ConfigBlock& CSimQ2Panel::BlockRef(SimQ2Block block) { return m_blocks[IndexOf(block)]; }

const std::vector<uint8_t>* CSimQ2Panel::DeviceInfo(uint8_t kind) const
{
    // The pointer leads into the panel's own map, so use it while m_mutex is held; null means that
    // no record of this kind exists.
    const auto found = m_deviceInfo.find(kind);
    return found != m_deviceInfo.end() ? &found->second : nullptr;
}

std::vector<uint8_t> CSimQ2Panel::HwTemplateList(uint8_t kind) const
{
    // Kind 4 has the second slot and any other kind the first. SwitchHwTemplate, SelectHwTemplate
    // and SetHwTemplates choose the slot in the same way and have to stay in step.
    const HwTemplates& templates = m_hwTemplates[kind == 4 ? 1 : 0];
    // Five header bytes, then 33 bytes per entry: two entries give 5 + 66 = 71 bytes. The count is
    // a single byte, so both it and the loop below stop at 255.
    std::vector<uint8_t> answer = {1, kind, templates.enable, templates.validIndex,
                                   static_cast<uint8_t>(std::min<size_t>(templates.entries.size(), 255))};
    for (size_t i = 0; i < templates.entries.size() && i < 255; ++i) {
        const SimQ2TemplateEntry& entry = templates.entries[i];
        // Names fill a fixed 32 bytes: shorter ones are padded with zeros, longer ones cut. A name
        // of 32 characters or more therefore has no zero at its end.
        for (size_t c = 0; c < 32; ++c) answer.push_back(c < entry.name.size() ? static_cast<uint8_t>(entry.name[c]) : 0);
        answer.push_back(entry.index);
    }
    return answer;
}

std::vector<uint8_t> CSimQ2Panel::WifiScanListPush() const
{
    // A declared count of zero or more replaces the real one, so a test can announce a number that
    // differs from the networks that follow. Negative means the real count.
    const uint32_t count = m_wifiDeclaredCount >= 0 ? static_cast<uint32_t>(m_wifiDeclaredCount)
                                                    : static_cast<uint32_t>(m_wifiNetworks.size());
    std::vector<uint8_t> payload = {kCmdReadWifiScanList, kResultOk};
    // The count goes lowest byte first: 300 is sent as 2C 01 00 00.
    for (int shift = 0; shift < 32; shift += 8) payload.push_back(static_cast<uint8_t>(count >> shift));
    for (const SimQ2WifiNetwork& network : m_wifiNetworks) {
        // Each network takes 36 bytes: 32 of name, one of level and three zeros. With the 6 bytes
        // before them, two networks make a payload of 78 bytes.
        for (size_t c = 0; c < 32; ++c) payload.push_back(c < network.ssid.size() ? static_cast<uint8_t>(network.ssid[c]) : 0);
        payload.push_back(network.level);
        payload.insert(payload.end(), 3, 0);
    }
    return payload;
}

// Stores the enable byte as it came and gives back the index in force, which the switch itself
// leaves alone.
uint8_t CSimQ2Panel::SwitchHwTemplate(uint8_t kind, uint8_t enable)
{
    HwTemplates& templates = m_hwTemplates[kind == 4 ? 1 : 0];
    templates.enable = enable;
    return templates.validIndex;
}

// Only an index found among the slot's entries is taken; otherwise the earlier choice stays and
// the caller gets false.
bool CSimQ2Panel::SelectHwTemplate(uint8_t kind, uint8_t index)
{
    HwTemplates& templates = m_hwTemplates[kind == 4 ? 1 : 0];
    for (const SimQ2TemplateEntry& entry : templates.entries) {
        if (entry.index != index) continue;
        templates.validIndex = index;
        return true;
    }
    return false;
}

uint32_t CSimQ2Panel::UpTimeMs() const { return platform::TicksSince(m_resetTick); }

void CSimQ2Panel::SetActiveAcquisition(const std::shared_ptr<CSimQ2Exchange>& exchange)
{
    // Registering the same exchange again must not cancel it, hence the comparison. A different
    // one that is still alive is cancelled, so at most one acquisition goes on.
    if (auto earlier = m_activeAcquisition.lock(); earlier && earlier != exchange) earlier->Cancel();
    m_activeAcquisition = exchange;
}

// True only if a live, uncancelled acquisition was stopped here. The reference is cleared in
// either case, so a second call returns false.
bool CSimQ2Panel::StopActiveAcquisition()
{
    auto active = m_activeAcquisition.lock();
    m_activeAcquisition.reset();
    if (!active || active->Cancelled()) return false;
    active->Cancel();
    return true;
}

void CSimQ2Panel::AddViolation(const std::string& text) { m_log.AddViolation(text); }

void CSimQ2Panel::AppendLog(SimQ2LogEntry entry) { m_log.Append(std::move(entry), m_settings.maxLogEntries); }

// ---------------------------------------------------------------------------
// The connections' side

int32_t CSimQ2Panel::OnConnect(ISimPanelLink& link, const FpdConnParams& params)
{
    // Exceptions end here and become an error code, so none passes through the link interface to
    // the caller.
    try {
        return Attach(link, params);
    } catch (...) {
        return fpd::kUnknownError;
    }
}

void CSimQ2Panel::OnReceive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length, uint8_t flag)
{
    try {
        Receive(link, channel, data, length, flag);
    } catch (...) {
        // The bytes are lost, as on a panel that could not take them.
    }
}

void CSimQ2Panel::OnClose(ISimPanelLink& link)
{
    try {
        Detach(link);
    } catch (...) {
    }
}

int32_t CSimQ2Panel::Attach(ISimPanelLink& link, const FpdConnParams&)
{
    // Starts a connection from clean parsers, waiters and streams, but keeps settings, identity,
    // blocks and faults; those change back only in ResetLocked.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_link.Attach(link);
    // Half a frame left from an earlier link must not be joined to the first bytes of the new one.
    m_commandParser.Reset();
    m_broadcastParser.Reset();
    m_imageParser.Reset();
    m_ackWaiters.clear();
    CancelIfAny(m_activeAcquisition);
    m_streamsRunning = 0;
    ++m_links;
    // Started before the reports below, so that work the driver's first reaction queues finds a
    // running scheduler.
    m_scheduler.Start();
    link.ReportCommandChannel(true);
    link.ReportConnectionState(m_settings.imageChannelState);
    ScheduleHeartbeatLocked();
    return 0;
}

void CSimQ2Panel::Detach(ISimPanelLink& link)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A link that m_link does not let go of, such as one already replaced, must not tear down the
    // state of its successor.
    if (!m_link.Detach(link)) return;
    m_scheduler.Clear();
    m_ackWaiters.clear();
    CancelIfAny(m_activeAcquisition);
    m_streamsRunning = 0;
    m_commandParser.Reset();
    m_broadcastParser.Reset();
    m_imageParser.Reset();
}

void CSimQ2Panel::Receive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length, uint8_t flag)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Bytes from a link other than the current one are ignored, as are empty calls. The parsers
    // keep unfinished frames between calls, so foreign bytes would spoil them.
    if (!m_link.Is(link) || data == nullptr || length == 0) return;
    if (channel == SimChannel::Image) {
        std::vector<SimQ2ImageFrame> frames;
        m_imageParser.Feed(data, length, frames);
        for (SimQ2ImageFrame& frame : frames) HandleImageFrame(std::move(frame));
        return;
    }
    // Has to come before the parsers: traffic taken here is not in line for Feed, and bytes once
    // fed could not be taken back.
    if (m_family.deepSleep && SimQ2TakeDeepSleepTraffic(*this, channel, data, length)) return;
    // Each channel has its own parser, so a frame split over several calls on one is not mixed
    // with bytes from the other.
    simcore::CSimCommandParser& parser = channel == SimChannel::Broadcast ? m_broadcastParser : m_commandParser;
    std::vector<simcore::SimParsedFrame> frames;
    parser.Feed(data, length, frames);
    // One call can complete several frames, or none; they are handled in order of arrival.
    for (simcore::SimParsedFrame& frame : frames) HandleCommandFrame(channel, flag, std::move(frame));
}

void CSimQ2Panel::HandleCommandFrame(SimChannel channel, uint8_t flag, simcore::SimParsedFrame frame)
{
    const uint32_t now = platform::GetTickCount();
    // Only a well-formed frame with the exact sync payload size counts as a sync; the same command
    // also serves as the control release, told apart by its payload.
    const bool isSync = !frame.malformed && frame.command == kCmdSyncSeqNo && frame.payload.size() == kSyncPayload;
    // In families that set releaseUnnumbered, the control release takes no part in the sequence
    // numbering. A malformed frame stays numbered, as its content cannot be relied on to say what
    // it is.
    const bool numbered = !(m_family.releaseUnnumbered && !frame.malformed && IsControlRelease(frame));
    simcore::SimTriage triage =
        simcore::TriageFrame(std::move(frame), channel, flag, now, isSync, {},
                             {m_sequence, m_faults, m_log, m_settings.maxLogEntries, m_settings.strict}, numbered);
    if (triage.outcome == simcore::SimTriageOutcome::Skipped) return;
    // Remembered for PushResponse and PushSleepNotice, which use it when they answer without a
    // request of their own.
    m_lastRequestSeqNo = triage.request.seqNo;

    // The exchange's base time is the arrival time plus the configured latency. Request and faults
    // are moved into it, so from here on read them through the exchange, not through triage.
    auto exchange = std::make_shared<CSimQ2Exchange>(*this, std::move(triage.request), std::move(triage.faults),
                                                     now + m_settings.latencyMs, m_link.Generation());
    switch (triage.outcome) {
    case simcore::SimTriageOutcome::OutOfSequence:
    case simcore::SimTriageOutcome::PlannedRefusal: exchange->Answer(kResultOutOfSequence); return;
    // A refused frame is still answered, but without running its handler, so it has no effect on
    // the panel's state.
    case simcore::SimTriageOutcome::Refused: exchange->Answer(kResultOk); return;
    default: break;
    }
    // A command without a handler in this family gets a plain OK, so the driver is not left
    // waiting.
    if (SimQ2CommandHandler handler = FindSimQ2Handler(m_family.name, exchange->Request().command))
        handler(*exchange);
    else
        exchange->Answer(kResultOk);
}

void CSimQ2Panel::HandleImageFrame(SimQ2ImageFrame frame)
{
    // Logs each frame from the image channel and acts on it. Control frames are acknowledgements,
    // which release the held frame and wake waiting streams; other words go to the family's
    // handler, if it has one.
    SimQ2LogEntry entry;
    entry.tick = platform::GetTickCount();
    entry.direction = SimQ2Direction::FromDriver;
    entry.channel = SimChannel::Image;
    entry.command = frame.word;
    entry.payload = simcore::LoggedHead(frame.bytes);
    // Must be checked first: the fixed offsets below are read without a length test of their own.
    if (frame.malformed) {
        entry.verdict = SimQ2Verdict::Malformed;
        entry.note = frame.problem;
        AddViolation("image channel: " + std::to_string(frame.bytes.size()) + " bytes skipped (" + frame.problem + ")");
        AppendLog(std::move(entry));
        return;
    }
    if (frame.word == kWordControl) {
        SimQ2Ack ack;
        ack.tick = entry.tick;
        ack.controlType = frame.bytes[kControlTypeOffset];
        ack.imageKind = frame.bytes[kControlKindOffset];
        ack.frameNo = ReadLe16(&frame.bytes[kControlFrameNoOffset]);
        ack.byte23 = frame.bytes[kControlAckOffset];
        ack.byte24 = frame.bytes[kControlIncompleteOffset];
        ack.length = static_cast<int32_t>(frame.bytes.size());
        // Each acknowledgement is recorded, whatever its type and flags, so a test sees those that
        // have no further effect too.
        m_acks.push_back(ack);
        entry.verdict = SimQ2Verdict::Acknowledgement;
        if (ack.byte23 != 1) {
            entry.note = "acknowledgement byte 23 is not 1";
            AddViolation("acknowledgement of frame " + std::to_string(ack.frameNo) + ": byte 23 is not 1");
        }
        AppendLog(std::move(entry));
        // Only an acknowledgement of a frame's end can release the held frame or let a stream go
        // on.
        if (ack.controlType != kControlEnd) return;
        const bool complete = ack.byte24 == 0;
        // The held frame is kept for as long as packets are missing. It is let go only when a
        // complete acknowledgement matches both kind and number, so a late one for an earlier
        // frame does no harm.
        if (complete && m_held.held && m_held.imageKind == ack.imageKind && m_held.frameNo == ack.frameNo)
            m_held.held = false;
        // For such a family, an incomplete acknowledgement leaves the waiters in place, and the
        // stream stands still until a complete one comes or the wait times out.
        if (m_family.pacedByCompleteAck && !complete) return;
        for (auto it = m_ackWaiters.begin(); it != m_ackWaiters.end();) {
            AckWaiter& waiter = **it;
            if (waiter.imageKind != ack.imageKind || waiter.frameNo != ack.frameNo || waiter.acked) {
                ++it;
                continue;
            }
            // The frame may still be on its way out, with its waiter not yet armed. Then only the
            // mark is set, and StreamNext finds it once the frame has been built.
            waiter.acked = true;
            if (waiter.armed) {
                // Erasing may destroy the waiter that the reference points to, so the callback is
                // moved out first and called afterwards.
                auto fire = std::move(waiter.fire);
                it = m_ackWaiters.erase(it);
                if (fire) fire();
                continue;
            }
            ++it;
        }
        return;
    }
    if (SimQ2ImageFrameHandler handler = FindSimQ2ImageFrameHandler(m_family.name, frame.word)) {
        entry.verdict = SimQ2Verdict::Executed;
        // Logged before the handler runs, so that whatever the handler logs comes after the frame
        // that caused it.
        AppendLog(std::move(entry));
        handler(*this, frame.bytes.data(), frame.bytes.size());
        return;
    }
    entry.verdict = SimQ2Verdict::Unhandled;
    AppendLog(std::move(entry));
}

// ---------------------------------------------------------------------------
// Sending

void CSimQ2Panel::SendLocked(uint32_t linkGeneration, const std::vector<uint8_t>& frame, SimQ2LogEntry meta)
{
    meta.tick = platform::GetTickCount();
    // Push fails for an outdated generation or a closed link; the frame is then logged as dropped,
    // and the expected sequence number stays as it was.
    const bool went = m_link.Push(linkGeneration, frame.data(), frame.size());
    meta.verdict = went ? SimQ2Verdict::Sent : SimQ2Verdict::Dropped;
    if (!went) meta.note += (meta.note.empty() ? "" : "; ") + std::string("link lost or closed");
    if (went) {
        // What the driver does with the panel's own answers, the panel expects.
        if (!meta.push && meta.result == kResultOutOfSequence) m_sequence.Expect(2);
        // After a busy answer the driver sends the same request again with its old number: busy on
        // number 7 makes 7 the expected one. A successful reset starts the count at 1, whether it
        // was reported by an answer or by a finish push.
        if (!meta.push && meta.result == kResultBusy && meta.seqNo >= 0) m_sequence.Expect(static_cast<uint8_t>(meta.seqNo));
        if (!meta.push && meta.result == kResultOk && meta.command == kCmdReset) m_sequence.Expect(1);
        if (meta.push && meta.command == kCmdAsyncFinish && !meta.payload.empty() && meta.payload[0] == kCmdReset)
            m_sequence.Expect(1);
    }
    AppendLog(std::move(meta));
}

void CSimQ2Panel::QueueFrame(uint32_t due, uint32_t linkGeneration, std::vector<uint8_t> frame, SimQ2LogEntry meta,
                             int copies)
{
    // Sends the frame at the due time if the link generation is still the same. Each copy is sent
    // and logged separately, so two copies leave two entries.
    m_scheduler.At(due, [this, linkGeneration, frame = std::move(frame), meta = std::move(meta), copies] {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (linkGeneration != m_link.Generation()) return;
        for (int i = 0; i < copies; ++i) SendLocked(linkGeneration, frame, meta);
    });
}

void CSimQ2Panel::LogDropped(SimQ2LogEntry meta, const std::string& why)
{
    meta.tick = platform::GetTickCount();
    meta.verdict = SimQ2Verdict::Dropped;
    meta.note += (meta.note.empty() ? "" : "; ") + why;
    AppendLog(std::move(meta));
}

void CSimQ2Panel::QueueStep(uint32_t due, const std::shared_ptr<CSimQ2Exchange>& exchange, CSimQ2Exchange::Step step)
{
    // The queued step holds the exchange by shared pointer, which keeps it alive between steps;
    // m_activeAcquisition holds it only weakly. A cancelled exchange drops its remaining steps
    // here.
    m_scheduler.At(due, [this, due, exchange, step = std::move(step)] {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (exchange->LinkGeneration() != m_link.Generation() || exchange->Cancelled()) return;
        // The base is the planned time, not the moment the step really ran, so delays of the
        // scheduler do not add up over a chain of steps.
        exchange->SetBase(due);
        step(*exchange);
    });
}

SimQ2LogEntry CSimQ2Panel::MetaOf(const std::vector<uint8_t>& frame, bool push) const
{
    SimQ2LogEntry meta;
    meta.direction = SimQ2Direction::ToDriver;
    meta.push = push;
    // Reads the log fields back from the finished frame, so the log shows what really goes out. A
    // push has its command at byte 9 and its payload from byte 10; a response has result at 9,
    // command at 10 and payload from 12. The last two bytes are left out of both: a push of 15
    // bytes has 3 bytes of payload.
    if (frame.size() >= kRequestOverhead && ReadLe16(frame.data()) == kWordCommand) {
        meta.seqNo = frame[7];
        if (push) {
            meta.command = frame[9];
            meta.payload.assign(frame.begin() + 10, frame.end() - 2);
        } else if (frame.size() >= kResponseOverhead) {
            meta.result = frame[9];
            meta.command = frame[10];
            meta.payload.assign(frame.begin() + 12, frame.end() - 2);
        }
    } else {
        meta.payload = simcore::LoggedHead(frame);
        meta.note = "raw bytes";
    }
    return meta;
}

// ---------------------------------------------------------------------------
// Image streams

void CSimQ2Panel::QueueStream(uint32_t due, uint32_t linkGeneration, const std::shared_ptr<CSimQ2Exchange>& exchange,
                              std::vector<SimQ2FrameJob> frames, uint32_t intervalMs, CSimQ2Exchange::Step then,
                              uint64_t total)
{
    // Prepares a run and queues its first frame. Two jobs with a total of 5 send the first job
    // once and the second four times; a total below the number of jobs is raised to it.
    auto run = std::make_shared<StreamRun>();
    run->linkGeneration = linkGeneration;
    run->exchange = exchange;
    // Without jobs the total is 0 whatever was asked, so StreamNext goes straight to the closing
    // step and does not index an empty list.
    run->total = frames.empty() ? 0 : std::max<uint64_t>(total, frames.size());
    run->frames = std::move(frames);
    run->intervalMs = intervalMs;
    run->then = std::move(then);
    // Counted from the moment of queueing, so that Status reports an acquisition even before the
    // first frame is due.
    ++m_streamsRunning;
    m_scheduler.At(due, [this, run, due] { StreamNext(run, due); });
}

// Sends one frame and arranges the next, in three parts: choose and number the frame under the
// lock, build and push it without the lock, then record it and schedule under the lock again.
// After the last frame one more call comes here, only to end the run.
void CSimQ2Panel::StreamNext(const std::shared_ptr<StreamRun>& run, uint32_t due)
{
    simq2::FrameOnWire frame;
    SimQ2Geometry geometry;
    std::shared_ptr<AckWaiter> waiter;
    int32_t lost = 0;
    bool breakLink = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const bool gone = run->linkGeneration != m_link.Generation() || (run->exchange && run->exchange->Cancelled());
        if (gone || run->next >= run->total) {
            // A run from an earlier link must not lower the count: Attach, Detach and ResetLocked
            // have set it to zero, and it may by now count new streams.
            if (run->linkGeneration == m_link.Generation()) m_streamsRunning = std::max(m_streamsRunning - 1, 0);
            if (!gone && run->exchange && run->then) {
                run->exchange->SetBase(due);
                run->then(*run->exchange);
            }
            return;
        }
        // Past the end of the list the last job is used again. A copy is taken, because the losses
        // drawn below belong to this one frame.
        frame.job = run->frames[static_cast<size_t>(std::min<uint64_t>(run->next, run->frames.size() - 1))];
        frame.stream = StreamOfKind(frame.job.imageKind);
        uint16_t& next = m_nextFrameNo[frame.stream == SimQ2Stream::Preview ? 1 : 0];
        frame.frameNo = frame.job.frameNo >= 0 ? static_cast<uint16_t>(frame.job.frameNo) : next;
        // The counter goes on from the number used, even one given by the job: after a fixed 7
        // comes 8, and after 65535 comes 0. Main and preview streams count separately.
        next = static_cast<uint16_t>(frame.frameNo + 1);
        frame.imageId = frame.job.imageId >= 0 ? static_cast<uint32_t>(frame.job.imageId) : NextImageId();
        geometry = CurrentGeometry();
        // Only a complete frame from packet 0 replaces the held one. A job for part of a frame
        // leaves it alone, so a resend does not make the panel forget the frame it belongs to.
        if (frame.job.sendBegin && frame.job.firstPacket == 0 && frame.job.packetCount < 0) {
            // A new frame begins: the one held before is given up.
            m_held.held = m_held.any = true;
            m_held.imageKind = frame.job.imageKind;
            m_held.frameNo = frame.frameNo;
            m_held.imageId = frame.imageId;
            m_held.exposureLine = frame.job.exposureLine;
        }
        // Drawn under the lock because all streams share the generator m_lossRng.
        lost = DrawLossLocked(frame.job, geometry, frame.stream);
        if (m_settings.loseLinkMidFrame && frame.stream == SimQ2Stream::Main && frame.job.imageKind != kKindNoImage &&
            frame.job.sendBegin && frame.job.firstPacket == 0 && frame.job.packetCount < 0) {
            // Works for one frame only, so the flag is cleared at once. Half of the packets go and
            // no end follows: of 1001 packets 500 are sent, then the link is broken below.
            m_settings.loseLinkMidFrame = false;
            frame.job.packetCount = geometry.packetCount / 2;
            frame.job.sendEnd = false;
            breakLink = true;
        }
        if (m_settings.ackPaced && frame.job.sendEnd) {
            // Waiting from before the frame goes: its acknowledgement may
            // come back before the frame is built to its end here.
            waiter = std::make_shared<AckWaiter>();
            waiter->imageKind = frame.job.imageKind;
            waiter->frameNo = frame.frameNo;
            m_ackWaiters.push_back(waiter);
        }
    }

    bool allWent = true;
    // Runs without m_mutex, so that the driver's acknowledgements and commands can be received
    // while a large frame is still going out. A failed push does not stop the building; it is only
    // remembered for the log.
    const int32_t packets = BuildFrame(geometry, frame, kStreamChunkBytes, [&](const uint8_t* data, size_t length) {
        if (!m_link.Push(run->linkGeneration, data, length)) allWent = false;
    });

    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimQ2StreamedFrame record;
    record.tick = platform::GetTickCount();
    record.stream = frame.stream;
    record.imageKind = frame.job.imageKind;
    record.frameNo = frame.frameNo;
    record.imageId = frame.imageId;
    record.packetsSent = packets;
    record.packetsLost = lost;
    record.intact = IsIntact(frame.job);
    m_streamed.push_back(record);

    SimQ2LogEntry entry;
    entry.tick = record.tick;
    entry.direction = SimQ2Direction::ToDriver;
    entry.channel = SimChannel::Image;
    entry.command = kWordControl;
    entry.verdict = allWent ? SimQ2Verdict::Sent : SimQ2Verdict::Dropped;
    entry.note = "image frame kind " + simcore::HexText(frame.job.imageKind) + " number " + std::to_string(frame.frameNo) +
                 " id " + std::to_string(frame.imageId) + ", " + std::to_string(packets) + " packets" +
                 (record.intact ? "" : " (knobs used)") + (allWent ? "" : "; link lost or closed");
    AppendLog(std::move(entry));

    // The break comes after the frame has been recorded and logged, so the log shows the part that
    // was sent before the loss.
    if (breakLink) LoseLink();
    if (run->linkGeneration != m_link.Generation()) return;
    ++run->next;
    // The interval separates frames; what follows the last one comes at once.
    const uint32_t nextDue = run->next < run->total ? due + run->intervalMs : due;
    auto scheduleNext = [this, run, nextDue] {
        const uint32_t now = platform::GetTickCount();
        // The signed difference stays right when the tick counter wraps: with now at 0xFFFFFFF0
        // and nextDue at 0x10 it is 32, still ahead. If the acknowledgement came later than the
        // interval, the next frame goes at once.
        const uint32_t at = static_cast<int32_t>(nextDue - now) > 0 ? nextDue : now;
        m_scheduler.At(at, [this, run, at] { StreamNext(run, at); });
    };
    if (!waiter) {
        m_scheduler.At(nextDue, [this, run, nextDue] { StreamNext(run, nextDue); });
        return;
    }
    // Nothing to wait for: either the acknowledgement came while the frame was being built, or
    // part of the frame did not go. The waiter has to leave the list, or it would stay there
    // unarmed.
    if (waiter->acked || !allWent) {
        m_ackWaiters.erase(std::remove(m_ackWaiters.begin(), m_ackWaiters.end(), waiter), m_ackWaiters.end());
        scheduleNext();
        return;
    }
    // Callback and deadline are set under the same lock as this flag, so HandleImageFrame cannot
    // see an armed waiter that is only half filled in.
    waiter->armed = true;
    waiter->fire = scheduleNext;
    waiter->deadline = platform::GetTickCount() + m_settings.ackTimeoutMs;
    AwaitAck(waiter, run->linkGeneration);
}

void CSimQ2Panel::AwaitAck(const std::shared_ptr<AckWaiter>& waiter, uint32_t generation)
{
    // Queues a check for the deadline. If the waiter has left the list by then, its
    // acknowledgement came or the link changed, and there is nothing to do.
    m_scheduler.At(waiter->deadline, [this, waiter, generation] {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        const auto found = std::find(m_ackWaiters.begin(), m_ackWaiters.end(), waiter);
        if (found == m_ackWaiters.end() || generation != m_link.Generation()) return;
        // A re-request since moved the wait on.
        if (static_cast<int32_t>(waiter->deadline - platform::GetTickCount()) > 0) {
            AwaitAck(waiter, generation);
            return;
        }
        m_ackWaiters.erase(found);
        AddViolation("no acknowledgement of frame " + std::to_string(waiter->frameNo) + " in time");
        // A missing acknowledgement is noted as a violation but does not end the stream; the next
        // frame follows as if it had come.
        if (waiter->fire) waiter->fire();
    });
}

void CSimQ2Panel::ExtendAckWait(uint16_t frameNo)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Moves only the deadline; the check already queued notices and queues itself again. With a
    // timeout of 1000, a wait begun at 5000 and extended at 5600 is checked at 6000, found to run
    // until 6600, and checked again then.
    const uint32_t deadline = platform::GetTickCount() + m_settings.ackTimeoutMs;
    for (const std::shared_ptr<AckWaiter>& waiter : m_ackWaiters)
        if (waiter->frameNo == frameNo && !waiter->acked && waiter->armed) waiter->deadline = deadline;
}

// Fills the job's lists of dropped, doubled, swapped and shortened packets from the settings and
// returns how many are lost. The result depends on the seed and on the order of the draws, so
// rearranging them changes what a given seed produces.
int32_t CSimQ2Panel::DrawLossLocked(SimQ2FrameJob& job, const SimQ2Geometry& geometry, SimQ2Stream stream)
{
    const double rate = m_settings.lossRate;
    if (job.imageKind == kKindNoImage) return 0;
    const int64_t packets = stream == SimQ2Stream::Preview ? geometry.previewPacketCount : geometry.packetCount;
    // Limits the range to packets that exist: with 100 packets, a job from 90 for 20 covers 90 to
    // 99. A negative count means up to the last packet.
    const int64_t first = std::clamp<int64_t>(job.firstPacket, 0, packets);
    const int64_t end = job.packetCount < 0 ? packets : std::min<int64_t>(packets, first + job.packetCount);
    int32_t lost = 0;
    for (int32_t index : m_settings.lostAlways)
        if (index >= first && index < end) {
            job.drop.push_back(index);
            ++lost;
        }
    // At full loss the whole range is dropped and counted directly. Nothing is drawn, and with no
    // packet left there is nothing to double, swap or shorten.
    if (rate >= 1.0) {
        for (int64_t index = first; index < end; ++index) job.drop.push_back(static_cast<int32_t>(index));
        return static_cast<int32_t>(std::max<int64_t>(end - first, 0));
    }
    // The packets a share picks: the gaps between them drawn at once rather
    // than per packet.
    const auto drawn = [&](double share) {
        std::vector<int32_t> picked;
        // Written this way so that a rate that is not a number picks nothing either. A rate of
        // zero takes no value from the generator, so it leaves the other draws unchanged.
        if (!(share > 0.0)) return picked;
        std::geometric_distribution<int64_t> gap(std::min(share, 1.0));
        // Each gap is the number of packets passed over before the next pick. From packet 0, gaps
        // of 3, 0 and 5 pick packets 3, 4 and 10.
        for (int64_t index = first + gap(m_lossRng); index < end; index += 1 + gap(m_lossRng))
            picked.push_back(static_cast<int32_t>(index));
        return picked;
    };
    for (int32_t index : drawn(rate)) {
        const std::vector<int32_t>& always = m_settings.lostAlways;
        // Already dropped above; a second entry would count the same packet as lost twice.
        if (std::find(always.begin(), always.end(), index) != always.end()) continue;
        job.drop.push_back(index);
        ++lost;
    }
    // What the link does to the packets that go: doubled, a pair swapped
    // (each packet in one pair at most, neither of them lost), cut short.
    const std::set<int32_t> gone(job.drop.begin(), job.drop.end());
    for (int32_t index : drawn(m_settings.duplicateRate))
        if (gone.count(index) == 0) job.duplicate.push_back(index);
    // Two below the start, so that the very first packet passes the test in the loop.
    int64_t lastSwapped = first - 2;
    for (int32_t index : drawn(m_settings.reorderRate)) {
        // After the pair 4 and 5, picks of 5 and 6 are passed over and 7 is the next that can
        // start a pair. The partner must also lie in the range, so the last packet cannot start
        // one.
        if (index <= lastSwapped + 1 || index + 1 >= end || gone.count(index) != 0 || gone.count(index + 1) != 0)
            continue;
        job.swap.emplace_back(index, index + 1);
        lastSwapped = index + 1;
    }
    const int32_t bytes = stream == SimQ2Stream::Preview ? geometry.previewBytesPerPacket : geometry.bytesPerPacket;
    for (int32_t index : drawn(m_settings.truncateRate))
        if (gone.count(index) == 0) job.lengthDelta.emplace_back(index, -(bytes / 2));
    return lost;
}

// ---------------------------------------------------------------------------
// Heartbeat

void CSimQ2Panel::ScheduleHeartbeatLocked()
{
    // The new number outdates a beat that is still queued, so there is only one chain of beats at
    // a time. It is raised before the test below, so that switching the heartbeat off ends the old
    // chain as well.
    const uint32_t generation = ++m_heartbeatGeneration;
    if (!m_link.Linked() || m_settings.heartbeatMs == 0) return;
    HeartbeatAt(platform::GetTickCount() + m_settings.heartbeatMs, generation);
}

void CSimQ2Panel::HeartbeatAt(uint32_t due, uint32_t generation)
{
    const uint32_t linkGeneration = m_link.Generation();
    m_scheduler.At(due, [this, due, generation, linkGeneration] {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (generation != m_heartbeatGeneration || linkGeneration != m_link.Generation() || m_settings.heartbeatMs == 0)
            return;
        std::array<uint8_t, 6> record = m_settings.powerRecord;
        // Byte 4 follows the panel's real sleep state, whatever the configured record says there;
        // the change is made on a copy.
        record[4] = m_asleep ? 1 : 0;
        const std::vector<uint8_t> frame = BuildPush(NextPushSeqNo(), kCmdHeartbeat, PowerItem(record));
        SendLocked(linkGeneration, frame, MetaOf(frame, true));
        // Each beat queues the next, counted from its own due time, so the period does not drift
        // with scheduling delays.
        HeartbeatAt(due + m_settings.heartbeatMs, generation);
    });
}

// ---------------------------------------------------------------------------
// ISimQ2PanelControl

void CSimQ2Panel::Reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ResetLocked();
}

SimQ2Settings CSimQ2Panel::Settings() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings;
}

void CSimQ2Panel::SetSettings(const SimQ2Settings& settings)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const bool heartbeatChanged = settings.heartbeatMs != m_settings.heartbeatMs;
    // Must compare before m_settings is replaced. The generator starts again only when a loss
    // setting changes, so altering something else in the middle of a test does not repeat the
    // sequence of losses.
    if (settings.lossSeed != m_settings.lossSeed || settings.lossRate != m_settings.lossRate ||
        settings.duplicateRate != m_settings.duplicateRate || settings.reorderRate != m_settings.reorderRate ||
        settings.truncateRate != m_settings.truncateRate)
        m_lossRng.seed(settings.lossSeed);
    m_settings = settings;
    RefreshGeometryLocked();
    m_log.Trim(m_settings.maxLogEntries);
    // Left alone otherwise, so that an unrelated change does not put off the next beat.
    if (heartbeatChanged) ScheduleHeartbeatLocked();
}

SimQ2Identity CSimQ2Panel::Identity() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_identity;
}

bool CSimQ2Panel::SetIdentity(const SimQ2Identity& identity)
{
    SimQ2Geometry geometry;
    // Everything is checked before the first change: an invalid identity, or a product without a
    // geometry, leaves the panel as it was.
    if (!ValidIdentity(identity) || !GeometryOf(identity.productNo, 0, geometry)) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_identity = identity;
    RefreshGeometryLocked();
    // The blocks hold the identity too and have to follow it, or the driver would read values that
    // contradict m_identity.
    for (ConfigBlock& block : m_blocks) WriteIdentity(block, m_identity);
    return true;
}

SimQ2Geometry CSimQ2Panel::Geometry() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return CurrentGeometry();
}

SimQ2Status CSimQ2Panel::Status() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimQ2Status status;
    status.linked = m_link.Linked();
    status.linkLost = m_link.Lost();
    status.asleep = m_asleep;
    status.controlReleased = m_controlReleased;
    // The exchange is held weakly, so it counts as active while a queued step or a stream still
    // owns it, including the time before its first frame.
    status.acquiring = m_streamsRunning > 0 || !m_activeAcquisition.expired();
    status.links = m_links;
    status.expectedSeqNo = m_sequence.Expected();
    return status;
}

// Does not take m_mutex, since the queued work needs it to finish; do not call it with that mutex
// held.
bool CSimQ2Panel::WaitIdle(uint32_t realTimeoutMs) { return m_scheduler.WaitIdle(realTimeoutMs); }

std::vector<uint8_t> CSimQ2Panel::Block(SimQ2Block block) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const ConfigBlock& b = m_blocks[IndexOf(block)];
    return std::vector<uint8_t>(b.begin(), b.end());
}

bool CSimQ2Panel::SetBlockBytes(SimQ2Block block, size_t offset, const std::vector<uint8_t>& bytes)
{
    // Subtracting instead of adding offset and size avoids an overflow with huge values. An offset
    // equal to the block size passes only with no bytes.
    if (offset > kBlockSize || bytes.size() > kBlockSize - offset) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int32_t mask = static_cast<int32_t>(block);
    // Each bit of the selector stands for one block, so one call can write several: a value of 5
    // writes blocks 0 and 2.
    for (size_t i = 0; i < 3; ++i)
        if (mask & (1 << i)) std::copy(bytes.begin(), bytes.end(), m_blocks[i].begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

void CSimQ2Panel::SetDeviceInfo(uint8_t kind, const std::vector<uint8_t>& record)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_deviceInfo[kind] = record;
}

void CSimQ2Panel::SetHwTemplates(uint8_t kind, uint8_t enable, uint8_t validIndex,
                                 const std::vector<SimQ2TemplateEntry>& entries)
{
    // Other kinds are ignored, because the choice of slot below would otherwise put them in the
    // first one.
    if (kind != 2 && kind != 4) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_hwTemplates[kind == 4 ? 1 : 0] = HwTemplates{enable, validIndex, entries};
}

void CSimQ2Panel::SetWifiScanList(const std::vector<SimQ2WifiNetwork>& networks, int32_t declaredCount)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_wifiNetworks = networks;
    m_wifiDeclaredCount = declaredCount;
}

void CSimQ2Panel::PushWifiScanList()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Push(kCmdAsyncFinish, WifiScanListPush());
}

void CSimQ2Panel::AddFault(const SimQ2Fault& fault)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_faults.Add(fault);
}

void CSimQ2Panel::ClearFaults()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_faults.Clear();
}

void CSimQ2Panel::Push(uint8_t command, const std::vector<uint8_t>& payload)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The number is taken when the push is queued, not when it is sent. The generation is taken
    // here too, so the push is discarded if the link changes before it goes.
    std::vector<uint8_t> frame = BuildPush(NextPushSeqNo(), command, payload);
    SimQ2LogEntry meta = MetaOf(frame, true);
    QueueFrame(platform::GetTickCount(), m_link.Generation(), std::move(frame), std::move(meta));
}

void CSimQ2Panel::PushResponse(uint8_t command, uint8_t result, const std::vector<uint8_t>& payload,
                               uint8_t subStatus, int32_t seqNo)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A negative seqNo means the number of the last request. Only the low byte is sent, so 300
    // goes out as 44.
    const uint8_t number = static_cast<uint8_t>(seqNo >= 0 ? seqNo : m_lastRequestSeqNo);
    std::vector<uint8_t> frame = BuildResponse(number, result, command, subStatus, payload);
    SimQ2LogEntry meta = MetaOf(frame, false);
    meta.note = "unasked";
    QueueFrame(platform::GetTickCount(), m_link.Generation(), std::move(frame), std::move(meta));
}

void CSimQ2Panel::PushRaw(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimQ2LogEntry meta;
    meta.direction = SimQ2Direction::ToDriver;
    meta.payload = simcore::LoggedHead(bytes);
    meta.note = "raw bytes";
    QueueFrame(platform::GetTickCount(), m_link.Generation(), bytes, std::move(meta));
}

void CSimQ2Panel::PushSleepNotice(bool withAnswers)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Announces sleep without a request from the driver. With answers, an accepting response
    // follows at once and the final one after sleepTransitionMs; without them only the notice goes
    // out, and the panel stays awake.
    Push(kCmdSleep, {kSleepAccepted});
    if (!withAnswers) return;
    PushResponse(kCmdSleep, kResultOk, {kSleepAccepted}, 0, -1);
    const uint32_t due = platform::GetTickCount() + m_settings.sleepTransitionMs;
    const uint32_t generation = m_link.Generation();
    // Kept now, because requests that arrive during the transition would change
    // m_lastRequestSeqNo.
    const uint8_t number = static_cast<uint8_t>(m_lastRequestSeqNo);
    m_scheduler.At(due, [this, generation, number] {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        if (generation != m_link.Generation()) return;
        const std::vector<uint8_t> frame = BuildResponse(number, kResultOk, kCmdSleep, 0, {kSleepDone});
        SimQ2LogEntry meta = MetaOf(frame, false);
        meta.note = "unasked";
        SendLocked(generation, frame, meta);
        // Set only when the final answer is due, so heartbeats during the transition still report
        // the panel awake.
        m_asleep = true;
    });
}

void CSimQ2Panel::PushPowerRecord(const std::array<uint8_t, 6>& record)
{
    // Sends the record once exactly as given, including byte 4; m_settings.powerRecord stays
    // unchanged, so later heartbeats do not repeat it.
    Push(kCmdHeartbeat, PowerItem(record));
}

void CSimQ2Panel::LoseLink()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_link.Usable() == nullptr) return;
    // Cancelled before the link goes, so that no further step of the acquisition runs on the lost
    // link.
    CancelIfAny(m_activeAcquisition);
    m_link.Lose();
}

void CSimQ2Panel::ReportImageChannel(int32_t state, uint32_t realWaitMs)
{
    // m_mutex is not taken here, as the call may wait for delivery, and a receiver that answers
    // through OnReceive needs that mutex. ReportCommandChannel works the same way.
    ISimPanelLink* link = m_link.Usable();
    if (link == nullptr) return;
    link->ReportConnectionState(state);
    // Only a connection that offers this interface can be waited for; with another kind the call
    // returns right after the report.
    if (auto* connection = dynamic_cast<ISimConnectionControl*>(link)) connection->WaitDelivered(realWaitMs);
}

void CSimQ2Panel::ReportCommandChannel(bool connected, uint32_t realWaitMs)
{
    ISimPanelLink* link = m_link.Usable();
    if (link == nullptr) return;
    link->ReportCommandChannel(connected);
    if (auto* connection = dynamic_cast<ISimConnectionControl*>(link)) connection->WaitDelivered(realWaitMs);
}

void CSimQ2Panel::RestoreLink()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_link.Restore(m_settings.imageChannelState);
}

void CSimQ2Panel::StreamFrame(const SimQ2FrameJob& job)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Without an exchange the stream cannot be cancelled by StopActiveAcquisition and has no
    // closing step; it ends after its single frame or when the link changes.
    QueueStream(platform::GetTickCount(), m_link.Generation(), nullptr, {job}, 0, {});
}

std::vector<uint16_t> CSimQ2Panel::FramePixels(SimQ2Stream stream, uint16_t frameNo) const
{
    // The geometry is copied under the lock and the pixels are composed outside it, so a large
    // image does not hold up the connection.
    SimQ2Geometry geometry;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        geometry = CurrentGeometry();
    }
    return ComposedPixels(geometry, stream, frameNo);
}

void CSimQ2Panel::SetNextFrameNumber(SimQ2Stream stream, uint16_t frameNo)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Applies to the next frame without a number of its own, and counting goes on from there.
    m_nextFrameNo[stream == SimQ2Stream::Preview ? 1 : 0] = frameNo;
}

void CSimQ2Panel::SetNextImageId(uint32_t imageId)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_nextImageId = imageId;
}

std::vector<SimQ2StreamedFrame> CSimQ2Panel::StreamedFrames() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Returned as a copy, so the caller can read it while frames go on being added.
    return m_streamed;
}

std::vector<SimQ2Ack> CSimQ2Panel::Acks() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_acks;
}

std::vector<SimQ2LogEntry> CSimQ2Panel::Log() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_log.Entries();
}

std::vector<std::string> CSimQ2Panel::Violations() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_log.Violations();
}

void CSimQ2Panel::ClearLog()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Clears only the records. Sequence numbers, planned faults and running streams go on, so a
    // test can start a fresh log in the middle of a session.
    m_log.Clear();
    m_acks.clear();
    m_streamed.clear();
}

} // namespace simq2
