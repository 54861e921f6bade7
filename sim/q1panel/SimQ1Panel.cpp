/*
 * Plays the panel's end of the connection: bytes from the driver are parsed into frames, triaged
 * for sequence and planned faults, and passed to a command handler whose answers are queued for a
 * due tick. The panel's own thread later sends them through SendLocked, which also moves the
 * sequence expectation. Each queued frame carries the link generation it was made for, so it dies
 * with that link. Test controls change the same state under the same lock and use the same queue.
 */
#include "sim/q1panel/SimQ1Panel.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimPanelRegistry.h"

namespace simq1 {

namespace {

const SimPanelRegistration kQ1(kSimQ1PanelName, [](const std::string& address) {
    return std::unique_ptr<ISimPanel>(new CSimQ1Panel(address));
});

} // namespace

// Only the part before the first colon is compared, so "q1" and "q1:2" pass while "q10" gives
// null.
CSimQ1Panel* CSimQ1Panel::Reach(const std::string& address)
{
    // Only this library's factory makes devices of the kind "q1".
    if (address.substr(0, address.find(':')) != kSimQ1PanelName) return nullptr;
    // The caller gets a plain pointer and owns nothing; the bench keeps the panel.
    return dynamic_cast<CSimQ1Panel*>(ReachSimPanel(address).get());
}

CSimQ1Panel::CSimQ1Panel(std::string address) : m_address(std::move(address))
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ResetLocked();
}

CSimQ1Panel::~CSimQ1Panel() { m_scheduler.Stop(); }

// ---------------------------------------------------------------------------
// State

void CSimQ1Panel::ResetLocked()
{
    m_link.Renew(); // whatever was queued before goes nowhere
    // This removes tasks still waiting for their tick. One that has already started and waits for
    // the lock is stopped by the generation check in QueueFrame.
    m_scheduler.Clear();
    m_settings = SimQ1Settings{};
    for (ConfigBlock& block : m_blocks) block = DefaultConfigBlock(SimQ1Identity{});
    m_faults.Clear();
    m_sequence.Reset();
    m_commandParser.Reset();
    m_broadcastParser.Reset();
    m_log.Clear();
    m_lastRequestSeqNo = 0;
    m_links = 0;
    m_imagePlan = SimQ1ImagePlan{};
    // m_framesBegun and m_callersWaiting are left out of the reset on purpose: a call inside
    // CallerLock may be relying on them at this moment, and zeroing them would upset its
    // difference or its decrement.
    m_imageCounts = SimQ1ImageCounts{};
    // Must follow the new plan above, whose seed it takes; each reset so starts the same random
    // sequence again.
    m_random.seed(m_imagePlan.seed);
    m_kept.clear();
    m_nextFrameNo = 1;
    m_continuous = false;
    m_restarting = false;
    m_restartUntil = 0;
    // -1 means the switch has not been set since the reset; SetOuterExposure stores 0 or 1.
    m_outerExposure = -1;
    m_sensorWords = {};
    m_firmware = SimQ1FirmwareState{};
}

// Any value other than Factory gives the user block. The reference is good only while the caller
// holds the lock.
ConfigBlock& CSimQ1Panel::BlockRef(SimQ1Block block) { return m_blocks[block == SimQ1Block::Factory ? 1 : 0]; }

void CSimQ1Panel::AddViolation(const std::string& text) { m_log.AddViolation(text); }

// ---------------------------------------------------------------------------
// The connections' side

int32_t CSimQ1Panel::OnConnect(ISimPanelLink& link, const FpdConnParams&)
{
    // A failure in Attach reaches the driver as an error code in place of the usual 0.
    try {
        return Attach(link);
    } catch (...) {
        return fpd::kUnknownError;
    }
}

void CSimQ1Panel::OnReceive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length, uint8_t flag)
{
    try {
        Receive(link, channel, data, length, flag);
    } catch (...) {
        // The bytes are lost, as on a panel that could not take them.
    }
}

void CSimQ1Panel::OnClose(ISimPanelLink& link)
{
    try {
        Detach(link);
    } catch (...) {
    }
}

int32_t CSimQ1Panel::Attach(ISimPanelLink& link)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_link.Attach(link);
    // Half a frame left by the previous connection would otherwise be joined to the first bytes of
    // this one. Settings, blocks and the sequence expectation stay as they were.
    m_commandParser.Reset();
    m_broadcastParser.Reset();
    ++m_links;
    m_scheduler.Start();
    link.ReportCommandChannel(true);
    link.ReportConnectionState(m_settings.connectionState);
    return 0;
}

void CSimQ1Panel::Detach(ISimPanelLink& link)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A connection whose link was taken over may close late; it must not clear the queue and the
    // parsers that now serve its successor.
    if (!m_link.Detach(link)) return;
    m_scheduler.Clear();
    m_commandParser.Reset();
    m_broadcastParser.Reset();
}

void CSimQ1Panel::Receive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length, uint8_t flag)
{
    const auto lock = CallerLock();
    // Checked under the lock, since another connection may have taken the link over while this
    // call waited.
    if (!m_link.Is(link) || data == nullptr || length == 0) return;
    // Bytes on this channel are logged and counted as a violation, but reach no parser and leave
    // the sequence count alone.
    if (channel == SimChannel::Image) {
        SimQ1LogEntry entry;
        entry.tick = platform::GetTickCount();
        entry.channel = channel;
        entry.payload = simcore::LoggedHead(std::vector<uint8_t>(data, data + length));
        entry.verdict = SimQ1Verdict::Unhandled;
        entry.note = "a Q1 panel takes no image-channel frames";
        AddViolation("image channel: " + std::to_string(length) + " bytes sent to a Q1 panel");
        m_log.Append(std::move(entry), m_settings.maxLogEntries);
        return;
    }
    // Each channel has its own parser, so that pieces of frames arriving in turn on both channels
    // do not mix.
    simcore::CSimCommandParser& parser = channel == SimChannel::Broadcast ? m_broadcastParser : m_commandParser;
    std::vector<simcore::SimParsedFrame> frames;
    parser.Feed(data, length, frames);
    // One delivery may complete no frame or several; they are handled in the order they arrived.
    for (simcore::SimParsedFrame& frame : frames) HandleFrame(channel, flag, std::move(frame));
}

void CSimQ1Panel::HandleFrame(SimChannel channel, uint8_t flag, simcore::SimParsedFrame frame)
{
    const uint32_t now = platform::GetTickCount();
    // The handshake restarts the count whatever it carries; the driver numbers it 0.
    const bool isHandshake = !frame.malformed && frame.command == kCmdHandshake;
    std::vector<std::string> notes;
    if (isHandshake && frame.seqNo != 0 && m_settings.strict)
        notes.push_back("handshake numbered " + std::to_string(frame.seqNo) + ", not 0");
    // A restarting panel's count stays where the restart put it: each
    // request then must carry 1.
    if (m_restarting && static_cast<int32_t>(now - m_restartUntil) >= 0) m_restarting = false;
    // A handshake goes to its handler even during a restart, but does not end the restart.
    const bool restarting = m_restarting && !isHandshake;
    // Set before the triage, which checks the frame's number against it.
    if (restarting) m_sequence.Expect(1);
    simcore::SimTriage triage =
        simcore::TriageFrame(std::move(frame), channel, flag, now, isHandshake, notes,
                             {m_sequence, m_faults, m_log, m_settings.maxLogEntries, m_settings.strict});
    if (triage.outcome == simcore::SimTriageOutcome::Skipped) return;
    // Skipped frames do not get here, so unasked frames sent later borrow the number of the last
    // request that was taken up.
    m_lastRequestSeqNo = triage.request.seqNo;

    const uint32_t base = now + m_settings.latencyMs;
    // The generation is taken now, at the request, so an answer that falls due after the link has
    // changed is not sent to the new one.
    CSimQ1Exchange exchange(*this, std::move(triage.request), std::move(triage.faults), base, m_link.Generation());
    // These outcomes come before the restart check: a wrongly numbered request is told so even
    // while the panel restarts, and a refused one gets a plain OK without its handler running.
    switch (triage.outcome) {
    case simcore::SimTriageOutcome::OutOfSequence:
    case simcore::SimTriageOutcome::PlannedRefusal: exchange.Answer(kAckOutOfSequence); return;
    case simcore::SimTriageOutcome::Refused: exchange.Answer(kAckOk); return;
    default: break;
    }
    if (restarting) {
        // Without this setting a restarting panel stays silent and the driver gets no answer at
        // all.
        if (m_settings.busyWhileRestarting) exchange.Answer(kAckBusy);
        // The triage or the answer may have moved the expectation, so it is put back to 1.
        m_sequence.Expect(1);
        return;
    }
    // A command without a handler is still answered, with a plain OK and no data.
    if (SimQ1Handler handler = FindSimQ1Handler(exchange.Request().command))
        handler(exchange);
    else
        exchange.Answer(kAckOk);
}

std::unique_lock<std::recursive_mutex> CSimQ1Panel::CallerLock()
{
    // Announced before the lock is asked for, so that the panel's own thread
    // lets this call in before it begins its next frame.
    struct Waiting {
        explicit Waiting(std::atomic<int32_t>& count) : callers(count) { callers.fetch_add(1); }
        // Runs even if taking the lock throws, so the count cannot stay raised and hold up
        // OwnThreadLock for good.
        ~Waiting() { callers.fetch_sub(1); }
        std::atomic<int32_t>& callers;
    };
    int32_t framesBefore = 0;
    std::unique_lock<std::recursive_mutex> lock(m_mutex, std::defer_lock);
    {
        // The scope ends only after the lock is held; lowering the count earlier would let the
        // panel's thread slip in between.
        const Waiting waiting(m_callersWaiting);
        // Read after the announcement, so only frames begun during the wait count: 7 here and 8
        // once locked gives 1.
        framesBefore = m_framesBegun.load();
        lock.lock();
    }
    m_imageCounts.mostFramesBegunWhileCommandWaited =
        std::max(m_imageCounts.mostFramesBegunWhileCommandWaited, m_framesBegun.load() - framesBefore);
    return lock;
}

// Call without the state lock held: the lock is re-entrant, so a thread already holding it would
// wait here for callers that can never get in.
std::unique_lock<std::recursive_mutex> CSimQ1Panel::OwnThreadLock()
{
    for (;;) {
        // A short sleep rather than a yield: a thread that only yields never
        // shows as waiting, and a test's tick pump would wait for it.
        while (m_callersWaiting.load() > 0) std::this_thread::sleep_for(std::chrono::microseconds(20));
        std::unique_lock<std::recursive_mutex> lock(m_mutex);
        // A call may have announced itself between the wait above and the lock. The lock is then
        // released at the end of this pass and the wait starts again.
        if (m_callersWaiting.load() == 0) return lock;
    }
}

// ---------------------------------------------------------------------------
// Sending

void CSimQ1Panel::SendLocked(uint32_t linkGeneration, const std::vector<uint8_t>& frame, SimQ1LogEntry meta)
{
    meta.tick = platform::GetTickCount();
    // A failed push is logged as dropped and leaves the sequence expectation alone, because the
    // driver never saw that answer.
    const bool went = m_link.Push(linkGeneration, frame.data(), frame.size());
    meta.verdict = went ? SimQ1Verdict::Sent : SimQ1Verdict::Dropped;
    if (!went) meta.note += (meta.note.empty() ? "" : "; ") + std::string("link lost or closed");
    // What the driver does with the panel's answers, the panel expects: a
    // resend numbered 2 after 0x85, the busy answer's number after 0x86,
    // 1 after an accepted restart.
    if (went && meta.seqNo >= 0) {
        if (meta.result == kAckOutOfSequence) m_sequence.Expect(2);
        // After a busy answer to request 7, for example, 7 is expected again. Frames pushed
        // through PushResponse come this way too, so a pushed busy or out-of-sequence answer also
        // moves the count.
        if (meta.result == kAckBusy) m_sequence.Expect(static_cast<uint8_t>(meta.seqNo));
        if (meta.result == kAckOk && meta.command == kCmdReset) m_sequence.Expect(1);
    }
    m_log.Append(std::move(meta), m_settings.maxLogEntries);
}

void CSimQ1Panel::QueueFrame(uint32_t due, uint32_t linkGeneration, std::vector<uint8_t> frame, SimQ1LogEntry meta,
                             int copies)
{
    m_scheduler.At(due, [this, linkGeneration, frame = std::move(frame), meta = std::move(meta), copies] {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Looked at under the lock, as the link can change up to that point. A frame of an older
        // link leaves no log entry, unlike one whose push fails.
        if (linkGeneration != m_link.Generation()) return;
        // Each copy is a sending of its own, with its own tick, verdict and log entry.
        for (int i = 0; i < copies; ++i) SendLocked(linkGeneration, frame, meta);
    });
}

void CSimQ1Panel::LogDropped(SimQ1LogEntry meta, const std::string& why)
{
    meta.tick = platform::GetTickCount();
    meta.verdict = SimQ1Verdict::Dropped;
    // Reasons are joined: a note "a" and the reason "b" become "a; b".
    meta.note += (meta.note.empty() ? "" : "; ") + why;
    m_log.Append(std::move(meta), m_settings.maxLogEntries);
}

void CSimQ1Panel::QueueUnasked(uint8_t command, uint8_t ack, const std::vector<uint8_t>& data, int32_t seqNo,
                               const std::string& note, uint32_t due)
{
    // A negative seqNo stands for the last request's number, which is 0 after a reset.
    const uint8_t number = static_cast<uint8_t>(seqNo >= 0 ? seqNo : m_lastRequestSeqNo);
    SimQ1LogEntry meta;
    meta.direction = SimQ1Direction::ToDriver;
    meta.seqNo = number;
    meta.command = command;
    meta.result = ack;
    meta.payload = data;
    meta.note = note;
    // A due tick of 0 means now, so tick 0 itself cannot be asked for.
    QueueFrame(due != 0 ? due : platform::GetTickCount(), m_link.Generation(),
               simcore::BuildResponse(number, ack, command, 0, data), std::move(meta));
}

// ---------------------------------------------------------------------------
// ISimQ1PanelControl

void CSimQ1Panel::Reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ResetLocked();
}

SimQ1Settings CSimQ1Panel::Settings() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_settings;
}

void CSimQ1Panel::SetSettings(const SimQ1Settings& settings)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_settings = settings;
    // Trimmed at once, so a lower limit also applies to entries already logged. Frames already
    // queued keep the due tick they were given.
    m_log.Trim(m_settings.maxLogEntries);
}

SimQ1Identity CSimQ1Panel::Identity() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Read from the user block alone, so a SetBlockBytes on that block can change the identity
    // reported here.
    return IdentityOf(m_blocks[0]);
}

bool CSimQ1Panel::SetIdentity(const SimQ1Identity& identity)
{
    // An invalid identity changes neither block.
    if (!ValidIdentity(identity)) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (ConfigBlock& block : m_blocks) WriteIdentity(block, identity);
    return true;
}

SimQ1Status CSimQ1Panel::Status() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimQ1Status status;
    status.linked = m_link.Linked();
    status.linkLost = m_link.Lost();
    status.links = m_links;
    status.expectedSeqNo = m_sequence.Expected();
    // The signed difference holds across the tick's wrap: now 5 and end 0xFFFFFFFE differ by 7, so
    // the restart is over. The flag itself is cleared only when the next frame arrives, hence the
    // second test here.
    status.restarting = m_restarting && static_cast<int32_t>(platform::GetTickCount() - m_restartUntil) < 0;
    status.outerExposure = m_outerExposure;
    return status;
}

std::vector<uint8_t> CSimQ1Panel::Block(SimQ1Block block) const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const ConfigBlock& b = m_blocks[block == SimQ1Block::Factory ? 1 : 0];
    return std::vector<uint8_t>(b.begin(), b.end());
}

bool CSimQ1Panel::SetBlockBytes(SimQ1Block block, size_t offset, const std::vector<uint8_t>& bytes)
{
    // Testing the offset first keeps the subtraction from wrapping. At offset kBlockSize only an
    // empty write passes.
    if (offset > kBlockSize || bytes.size() > kBlockSize - offset) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int32_t mask = static_cast<int32_t>(block);
    // The block value serves as a bit mask: bit 0 is the user block, bit 1 the factory block, so 3
    // would write both.
    for (size_t i = 0; i < 2; ++i)
        if (mask & (1 << i)) std::copy(bytes.begin(), bytes.end(), m_blocks[i].begin() + static_cast<std::ptrdiff_t>(offset));
    return true;
}

void CSimQ1Panel::AddFault(const SimQ1Fault& fault)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_faults.Add(fault);
}

void CSimQ1Panel::ClearFaults()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_faults.Clear();
}

void CSimQ1Panel::PushNotice(const std::vector<uint8_t>& data)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QueueUnasked(kCmdNotice, kAckOk, data, -1, "notice");
}

void CSimQ1Panel::PushResponse(uint8_t command, uint8_t ack, const std::vector<uint8_t>& data, int32_t seqNo)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    QueueUnasked(command, ack, data, seqNo, "unasked");
}

void CSimQ1Panel::PushRaw(const std::vector<uint8_t>& bytes)
{
    // Nothing is queued or logged for an empty push.
    if (bytes.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimQ1LogEntry meta;
    meta.direction = SimQ1Direction::ToDriver;
    meta.payload = simcore::LoggedHead(bytes);
    meta.note = "raw bytes";
    // The bytes go out as given, without BuildResponse, so a test can send broken or partial
    // frames.
    QueueFrame(platform::GetTickCount(), m_link.Generation(), bytes, std::move(meta));
}

void CSimQ1Panel::LoseLink()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Only the link changes; unlike in Detach, the queue and the parsers are kept.
    m_link.Lose();
}

void CSimQ1Panel::RestoreLink()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Passes the connection state set now, which may differ from the one reported at Attach.
    m_link.Restore(m_settings.connectionState);
}

std::vector<SimQ1LogEntry> CSimQ1Panel::Log() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Returned by value, so the caller reads a snapshot while the panel goes on logging.
    return m_log.Entries();
}

std::vector<std::string> CSimQ1Panel::Violations() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_log.Violations();
}

void CSimQ1Panel::ClearLog()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_log.Clear();
}

} // namespace simq1
