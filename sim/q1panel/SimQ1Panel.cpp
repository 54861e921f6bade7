#include "sim/q1panel/SimQ1Panel.h"

#include <algorithm>
#include <cstdio>

#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "sim/connection/SimConnectionControl.h"

namespace simq1 {

namespace {

// Bytes of a malformed piece or raw push kept in the log.
constexpr size_t kLoggedBytes = 64;
constexpr size_t kMaxViolations = 10000;

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string Join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

std::vector<uint8_t> Head(const std::vector<uint8_t>& bytes)
{
    return std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kLoggedBytes)));
}

const SimPanelRegistration kQ1(kSimQ1PanelName, [](const std::string& address) {
    return std::unique_ptr<ISimPanel>(new CSimQ1Panel(address));
});

} // namespace

CSimQ1Panel* CSimQ1Panel::Reach(const std::string& address)
{
    // Only this library's factory makes devices of the kind "q1".
    if (address.substr(0, address.find(':')) != kSimQ1PanelName) return nullptr;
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
    {
        std::lock_guard<std::mutex> link(m_linkMutex);
        ++m_linkGeneration; // whatever was queued before goes nowhere
        m_linkLost = false;
    }
    m_scheduler.Clear();
    m_settings = SimQ1Settings{};
    for (ConfigBlock& block : m_blocks) block = DefaultConfigBlock(SimQ1Identity{});
    m_faults.Clear();
    m_sequence.Reset();
    m_commandParser.Reset();
    m_broadcastParser.Reset();
    m_log.clear();
    m_violations.clear();
    m_lastRequestSeqNo = 0;
    m_links = 0;
}

ConfigBlock& CSimQ1Panel::BlockRef(SimQ1Block block) { return m_blocks[block == SimQ1Block::Factory ? 1 : 0]; }

void CSimQ1Panel::AddViolation(const std::string& text)
{
    if (m_violations.size() < kMaxViolations) m_violations.push_back(text);
}

void CSimQ1Panel::AppendLog(SimQ1LogEntry entry)
{
    m_log.push_back(std::move(entry));
    while (m_log.size() > std::max<size_t>(m_settings.maxLogEntries, 1)) m_log.pop_front();
}

// ---------------------------------------------------------------------------
// The connections' side

int32_t CSimQ1Panel::OnConnect(ISimPanelLink& link, const FpdConnParams&)
{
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
    {
        std::lock_guard<std::mutex> guard(m_linkMutex);
        m_link = &link;
        ++m_linkGeneration;
        m_linkLost = false;
    }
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
    if (m_link != &link) return;
    {
        std::lock_guard<std::mutex> guard(m_linkMutex);
        m_link = nullptr;
        ++m_linkGeneration;
        m_linkLost = false;
    }
    m_scheduler.Clear();
    m_commandParser.Reset();
    m_broadcastParser.Reset();
}

void CSimQ1Panel::Receive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length, uint8_t flag)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_link != &link || data == nullptr || length == 0) return;
    if (channel == SimChannel::Image) {
        SimQ1LogEntry entry;
        entry.tick = platform::GetTickCount();
        entry.channel = channel;
        entry.payload = Head(std::vector<uint8_t>(data, data + length));
        entry.verdict = SimQ1Verdict::Unhandled;
        entry.note = "a Q1 panel takes no image-channel frames";
        AddViolation("image channel: " + std::to_string(length) + " bytes sent to a Q1 panel");
        AppendLog(std::move(entry));
        return;
    }
    simcore::CSimCommandParser& parser = channel == SimChannel::Broadcast ? m_broadcastParser : m_commandParser;
    std::vector<simcore::SimParsedFrame> frames;
    parser.Feed(data, length, frames);
    for (simcore::SimParsedFrame& frame : frames) HandleFrame(channel, flag, std::move(frame));
}

void CSimQ1Panel::HandleFrame(SimChannel channel, uint8_t flag, simcore::SimParsedFrame frame)
{
    const uint32_t now = platform::GetTickCount();
    SimQ1LogEntry entry;
    entry.tick = now;
    entry.direction = SimQ1Direction::FromDriver;
    entry.channel = channel;
    entry.flag = flag;
    const char* channelName = channel == SimChannel::Broadcast ? "broadcast" : "command";
    if (frame.malformed) {
        entry.payload = Head(frame.bytes);
        entry.verdict = SimQ1Verdict::Malformed;
        entry.note = Join(frame.violations);
        AddViolation(std::string(channelName) + " channel: " + std::to_string(frame.bytes.size()) + " bytes skipped (" +
                     entry.note + ")");
        AppendLog(std::move(entry));
        return;
    }
    entry.seqNo = frame.seqNo;
    entry.command = frame.command;
    entry.payload = frame.payload;
    std::vector<std::string> notes = frame.violations;
    const bool isHandshake = frame.command == kCmdHandshake;
    if (isHandshake && frame.seqNo != 0 && m_settings.strict) notes.push_back("handshake numbered " + std::to_string(frame.seqNo) + ", not 0");
    for (const std::string& rule : notes)
        AddViolation("frame " + std::to_string(frame.seqNo) + " cmd " + Hex(frame.command) + ": " + rule);

    const int32_t wanted = m_sequence.Expected();
    bool inSequence = true;
    if (m_settings.strict)
        inSequence = m_sequence.Check(frame.seqNo, isHandshake);
    else
        m_sequence.Accept(frame.seqNo, isHandshake);
    m_lastRequestSeqNo = frame.seqNo;

    SimQ1Request request;
    request.channel = channel;
    request.flag = flag;
    request.seqNo = frame.seqNo;
    request.command = frame.command;
    request.payload = std::move(frame.payload);
    request.tick = now;
    const uint32_t base = now + m_settings.latencyMs;

    if (!inSequence) {
        const std::string rule =
            "sequence number " + std::to_string(request.seqNo) + " where " + std::to_string(wanted) + " was wanted";
        notes.push_back(rule);
        AddViolation("frame cmd " + Hex(request.command) + ": " + rule);
        entry.verdict = SimQ1Verdict::OutOfSequence;
        entry.note = Join(notes);
        AppendLog(std::move(entry));
        CSimQ1Exchange(*this, std::move(request), {}, base, m_linkGeneration).Answer(kAckOutOfSequence);
        return;
    }

    std::vector<SimQ1Fault> faults = m_faults.Take(request.command);
    const auto has = [&faults](auto predicate) { return std::any_of(faults.begin(), faults.end(), predicate); };
    if (has([](const SimQ1Fault& f) { return f.kind == SimQ1FaultKind::OutOfSequence; })) {
        notes.push_back("answered 0x85 by the fault plan");
        entry.verdict = SimQ1Verdict::Refused;
        entry.note = Join(notes);
        AppendLog(std::move(entry));
        // The 0x85 itself may be late, doubled, cut...; it is not replaced.
        faults.erase(std::remove_if(faults.begin(), faults.end(),
                                    [](const SimQ1Fault& f) {
                                        return f.kind == SimQ1FaultKind::OutOfSequence || f.kind == SimQ1FaultKind::Result;
                                    }),
                     faults.end());
        CSimQ1Exchange(*this, std::move(request), std::move(faults), base, m_linkGeneration).Answer(kAckOutOfSequence);
        return;
    }
    const bool refused =
        has([](const SimQ1Fault& f) { return f.kind == SimQ1FaultKind::Result && simcore::FaultCoversAnswer(f, 0); });
    CSimQ1Exchange exchange(*this, std::move(request), std::move(faults), base, m_linkGeneration);
    entry.verdict = refused ? SimQ1Verdict::Refused : SimQ1Verdict::Executed;
    if (refused) notes.push_back("answered by the fault plan");
    entry.note = Join(notes);
    AppendLog(std::move(entry));
    if (refused) {
        exchange.Answer(kAckOk);
        return;
    }
    if (SimQ1Handler handler = FindSimQ1Handler(exchange.Request().command))
        handler(exchange);
    else
        exchange.Answer(kAckOk);
}

// ---------------------------------------------------------------------------
// Sending

bool CSimQ1Panel::PushToLink(uint32_t linkGeneration, const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> guard(m_linkMutex);
    if (m_link == nullptr || linkGeneration != m_linkGeneration || m_linkLost) return false;
    m_link->Push(data, length);
    return true;
}

void CSimQ1Panel::SendLocked(uint32_t linkGeneration, const std::vector<uint8_t>& frame, SimQ1LogEntry meta)
{
    meta.tick = platform::GetTickCount();
    const bool went = PushToLink(linkGeneration, frame.data(), frame.size());
    meta.verdict = went ? SimQ1Verdict::Sent : SimQ1Verdict::Dropped;
    if (!went) meta.note += (meta.note.empty() ? "" : "; ") + std::string("link lost or closed");
    // What the driver does with the panel's answers, the panel expects: a
    // resend numbered 2 after 0x85, the busy answer's number after 0x86,
    // 1 after an accepted restart.
    if (went && meta.seqNo >= 0) {
        if (meta.result == kAckOutOfSequence) m_sequence.Expect(2);
        if (meta.result == kAckBusy) m_sequence.Expect(static_cast<uint8_t>(meta.seqNo));
        if (meta.result == kAckOk && meta.command == kCmdReset) m_sequence.Expect(1);
    }
    AppendLog(std::move(meta));
}

void CSimQ1Panel::QueueFrame(uint32_t due, uint32_t linkGeneration, std::vector<uint8_t> frame, SimQ1LogEntry meta,
                             int copies)
{
    m_scheduler.At(due, [this, linkGeneration, frame = std::move(frame), meta = std::move(meta), copies] {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (linkGeneration != m_linkGeneration) return;
        for (int i = 0; i < copies; ++i) SendLocked(linkGeneration, frame, meta);
    });
}

void CSimQ1Panel::LogDropped(SimQ1LogEntry meta, const std::string& why)
{
    meta.tick = platform::GetTickCount();
    meta.verdict = SimQ1Verdict::Dropped;
    meta.note += (meta.note.empty() ? "" : "; ") + why;
    AppendLog(std::move(meta));
}

void CSimQ1Panel::QueueUnasked(uint8_t command, uint8_t ack, const std::vector<uint8_t>& data, int32_t seqNo,
                               const std::string& note)
{
    const uint8_t number = static_cast<uint8_t>(seqNo >= 0 ? seqNo : m_lastRequestSeqNo);
    SimQ1LogEntry meta;
    meta.direction = SimQ1Direction::ToDriver;
    meta.seqNo = number;
    meta.command = command;
    meta.result = ack;
    meta.payload = data;
    meta.note = note;
    QueueFrame(platform::GetTickCount(), m_linkGeneration, simcore::BuildResponse(number, ack, command, 0, data),
               std::move(meta));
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
    while (m_log.size() > std::max<size_t>(m_settings.maxLogEntries, 1)) m_log.pop_front();
}

SimQ1Identity CSimQ1Panel::Identity() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return IdentityOf(m_blocks[0]);
}

bool CSimQ1Panel::SetIdentity(const SimQ1Identity& identity)
{
    if (!ValidIdentity(identity)) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (ConfigBlock& block : m_blocks) WriteIdentity(block, identity);
    return true;
}

SimQ1Status CSimQ1Panel::Status() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimQ1Status status;
    {
        std::lock_guard<std::mutex> guard(m_linkMutex);
        status.linked = m_link != nullptr;
        status.linkLost = m_linkLost;
    }
    status.links = m_links;
    status.expectedSeqNo = m_sequence.Expected();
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
    if (offset > kBlockSize || bytes.size() > kBlockSize - offset) return false;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int32_t mask = static_cast<int32_t>(block);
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
    if (bytes.empty()) return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SimQ1LogEntry meta;
    meta.direction = SimQ1Direction::ToDriver;
    meta.payload = Head(bytes);
    meta.note = "raw bytes";
    QueueFrame(platform::GetTickCount(), m_linkGeneration, bytes, std::move(meta));
}

void CSimQ1Panel::LoseLink()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ISimPanelLink* link = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_linkMutex);
        if (m_link == nullptr || m_linkLost) return;
        m_linkLost = true;
        link = m_link;
    }
    link->ReportCommandChannel(false);
    if (auto* connection = dynamic_cast<ISimConnectionControl*>(link))
        connection->BreakLink();
    else
        link->ReportConnectionState(1);
}

void CSimQ1Panel::RestoreLink()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    ISimPanelLink* link = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_linkMutex);
        if (m_link == nullptr || !m_linkLost) return;
        m_linkLost = false;
        link = m_link;
    }
    auto* connection = dynamic_cast<ISimConnectionControl*>(link);
    if (connection != nullptr) connection->RestoreLink(); // reports state 4
    if (connection == nullptr || m_settings.connectionState != 4) link->ReportConnectionState(m_settings.connectionState);
    link->ReportCommandChannel(true);
}

std::vector<SimQ1LogEntry> CSimQ1Panel::Log() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return std::vector<SimQ1LogEntry>(m_log.begin(), m_log.end());
}

std::vector<std::string> CSimQ1Panel::Violations() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_violations;
}

void CSimQ1Panel::ClearLog()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_log.clear();
    m_violations.clear();
}

} // namespace simq1
