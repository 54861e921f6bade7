/*
 * Joins a driver's sink to a simulated panel inside one process. What the driver sends is recorded
 * and handed to the panel on the sending thread, while bytes, images and state reports for the
 * driver are queued on a receive thread, which cuts the bytes into packets with the sink's help.
 * Queued work carries an epoch number, so closing, reconnecting or resetting makes older work
 * void. The connection's lock guards its state, scripts and records and is released before the
 * panel or the sink is called, because both may call back.
 */
#include "sim/connection/SimConnection.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/AttrValue.h"
#include "sim/connection/SimPanelRegistry.h"

namespace {

// Guards the list and the sum below. FindLinkedTo takes a connection's own lock while holding this
// one, so this mutex must never be taken with a connection's lock held.
std::mutex g_liveMutex;
std::vector<CSimConnection*> g_live; // in creation order
// CPU seconds of receive threads that have ended (under g_liveMutex).
double g_endedReceiveSeconds = 0.0;

size_t IndexOf(SimChannel channel) { return static_cast<size_t>(channel); }

} // namespace

CSimConnection::CSimConnection()
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.push_back(this);
}

CSimConnection::~CSimConnection()
{
    {
        // The object leaves the list before it is torn down, so a lookup can no longer hand it
        // out.
        std::lock_guard<std::mutex> lock(g_liveMutex);
        g_live.erase(std::remove(g_live.begin(), g_live.end(), this), g_live.end());
    }
    CloseLink(false);
    StopReceiver();
}

void CSimConnection::StopReceiver()
{
    // Its CPU clock goes with the thread: kept first, so that the sum over
    // all receive threads never shrinks.
    const double seconds = m_receiver.CpuSeconds();
    m_receiver.Stop();
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_endedReceiveSeconds += seconds;
}

double CSimConnection::ReceiveCpuSeconds()
{
    // One lock covers both parts of the sum: the time kept from ended threads and the running
    // clocks of the live connections.
    std::lock_guard<std::mutex> lock(g_liveMutex);
    double seconds = g_endedReceiveSeconds;
    for (const CSimConnection* live : g_live) seconds += live->m_receiver.CpuSeconds();
    return seconds;
}

CSimConnection* CSimConnection::Find(IFpdConnection* connection)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    // Null asks for the connection created last. Any other pointer is only compared, so one that
    // belongs to a different kind of connection gives null. The result is used after the lock is
    // gone, so the caller must know that the object lives on.
    if (connection == nullptr) return g_live.empty() ? nullptr : g_live.back();
    for (CSimConnection* live : g_live)
        if (static_cast<IFpdConnection*>(live) == connection) return live;
    return nullptr;
}

CSimConnection* CSimConnection::FindLinkedTo(const std::string& address)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    // Searched from the newest, so of two connections linked to one address the later created
    // wins. An empty address matches nothing, although unlinked connections store an empty one.
    for (auto it = g_live.rbegin(); it != g_live.rend(); ++it)
        if (!address.empty() && (*it)->PanelAddress() == address) return *it;
    return nullptr;
}

// ---------------------------------------------------------------------------
// IFpdConnection

int32_t CSimConnection::Connect(const FpdConnParams* params, IFpdConnDataSink* sink)
{
    // The object connects the same way whether it was open before or not.
    CloseLink(false);

    std::vector<FpdAttrEntry> entries;
    if (params != nullptr && params->count > 0) {
        if (params->entries == nullptr || params->count > kMaxParams) {
            // This refusal is counted but leaves the stored parameters as they were. The former
            // link is closed by now in any case.
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_stats.connectCalls;
            return fpd::kInvalidParamValue;
        }
        entries.assign(params->entries, params->entries + params->count);
    }

    // The loop does not stop at a match, so the last text entry with this id decides. With no
    // address the connection opens without a panel.
    std::string address;
    for (const FpdAttrEntry& entry : entries)
        if (entry.id == ids::Cfg_USBConnStr && entry.value.type == FpdValueType_Text)
            address = ReadTextField(entry.value.text);

    // The device is reached before the connection's lock is taken: the
    // bench locks a new device while making it, and a device's thread calls
    // into this connection (BreakLink) holding its own lock.
    const std::shared_ptr<ISimPanel> panel = address.empty() ? nullptr : ReachSimPanel(address);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stats.connectCalls;
        // Stored before the checks, so ConnectParams also shows the entries of an attempt refused
        // below. The checks go from missing sink to scripted result to unknown device, and each
        // return leaves the link closed.
        m_params = entries;
        if (sink == nullptr) return fpd::kInvalidParamValue;
        if (m_connectResult != 0) return m_connectResult;
        if (!address.empty() && panel == nullptr) return fpd::kDeviceNotFound;
        m_sink = sink;
        m_state = FpdConnState_OK;
        m_panel = panel;
        m_panelAddress = panel != nullptr ? address : std::string();
        // Work tagged since the close above still carries the old numbers and is dropped when its
        // turn comes.
        ++m_linkEpoch;
        ++m_rxEpoch;
    }
    // Started before the panel hears of the connection, so that what it pushes from OnConnect
    // finds a running thread.
    m_receiver.Start();

    if (panel != nullptr) {
        // Points into the local vector, so the panel may use these entries only during the call.
        FpdConnParams copy{static_cast<int32_t>(entries.size()), entries.data()};
        const int32_t result = panel->OnConnect(*this, copy);
        if (result != 0) {
            // The panel is already attached here, so a panel that refuses also gets OnClose. The
            // close is not counted as one made by the driver.
            CloseLink(false);
            return result;
        }
    }
    return 0;
}

bool CSimConnection::IsConnected()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == FpdConnState_OK;
}

void CSimConnection::Close() { CloseLink(true); }

// Shared by Close, Connect and the destructor; only Close counts as a call. The order matters:
// first the epochs void what is queued, then the receive thread stops, then the panel is told, and
// the sink is forgotten last.
void CSimConnection::CloseLink(bool countCall)
{
    std::shared_ptr<ISimPanel> panel;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (countCall) ++m_stats.closeCalls;
        ++m_linkEpoch;
        ++m_rxEpoch;
        m_state = FpdConnState_Unknown;
        // Taking the panel out under the lock gives each link one OnClose at most, since a second
        // close finds none. The local pointer also keeps the panel alive for the call made after
        // the lock is released.
        panel = std::move(m_panel);
        m_panel.reset();
        m_panelAddress.clear();
    }
    // After this no sink call runs (on the receive thread itself the running
    // delivery sees the new epoch and stops).
    StopReceiver();
    if (panel != nullptr) panel->OnClose(*this);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = nullptr;
}

bool CSimConnection::SetImageParam(int32_t, int32_t, int32_t, int32_t) { return true; }

bool CSimConnection::HasAcquireControl()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_acquireControl;
}

int32_t CSimConnection::GetState()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

bool CSimConnection::StartAcquire(int32_t mode)
{
    // Only the call and its mode are recorded; the panel is not told.
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stats.startAcquireCalls;
    m_stats.lastAcquireMode = mode;
    return true;
}

void CSimConnection::AbortAcquire()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_stats.abortAcquireCalls;
}

int32_t CSimConnection::Send(const uint8_t* data, uint16_t length, uint8_t flag)
{
    return Transfer(SimChannel::Command, data, length, flag);
}

int32_t CSimConnection::Broadcast(const uint8_t* data, uint16_t length)
{
    return Transfer(SimChannel::Broadcast, data, length, 0);
}

int32_t CSimConnection::SendImageChannel(const uint8_t* data, uint16_t length)
{
    return Transfer(SimChannel::Image, data, length, 0);
}

// Common path of the three send calls. A negative result is an error and nothing reaches the
// panel; otherwise the result is the number of bytes taken, never more than offered. With 10 bytes
// offered and a script of 4, the record and the panel get 4 bytes, and the caller has to offer the
// other 6 again.
int32_t CSimConnection::Transfer(SimChannel channel, const uint8_t* data, uint16_t length, uint8_t flag)
{
    const size_t c = IndexOf(channel);
    std::shared_ptr<ISimPanel> panel;
    std::vector<uint8_t> answer;
    bool answered = false;
    int32_t taken = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        SimSentRecord record;
        record.channel = channel;
        record.flag = flag;
        record.offered = length;
        int32_t result = length;
        // A link that is not open takes nothing and leaves the scripts untouched, so they wait for
        // the next send on an open link.
        if (m_state != FpdConnState_OK || (data == nullptr && length > 0)) {
            result = 0;
        } else if (!m_scripts[c].empty()) {
            SendScript& script = m_scripts[c].front();
            // Read before the script may be popped, which would leave the reference dangling. A
            // negative call count is never counted down, so such a script stays in force and hides
            // those queued after it.
            result = script.result;
            if (script.calls > 0 && --script.calls == 0) m_scripts[c].pop_front();
        }
        if (result >= 0) {
            taken = std::min<int32_t>(result, length);
            record.bytes.assign(data, data + taken);
            result = taken;
        }
        record.result = result;
        // Refused and failed sends are recorded too, with the bytes taken, if any.
        m_sent.push_back(std::move(record));
        if (result < 0) return result;

        // An answer is used up only when a call's bytes are taken whole. If 4 of 10 bytes are
        // taken, it stays queued; the next call, with 6 of 6 taken, releases it.
        if (taken > 0 && taken == length && !m_answers[c].empty()) {
            answer = std::move(m_answers[c].front());
            m_answers[c].pop_front();
            answered = true;
        }
        panel = m_panel;
    }
    // Called without the lock, as the panel may push or break the link from here. What it pushes
    // during this call is queued ahead of the scripted answer.
    if (panel != nullptr && taken > 0) panel->OnReceive(*this, channel, data, static_cast<size_t>(taken), flag);
    if (answered) PostBytes(std::move(answer));
    return taken;
}

// Only the byte epoch moves on, so images and state reports already queued are still delivered.
int32_t CSimConnection::ResetRecvBuffer()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_stats.resetRecvBufferCalls;
    }
    // Bytes queued before now are dropped when their turn comes, and the
    // buffer is emptied by the next delivery of the new epoch.
    ++m_rxEpoch;
    return 0;
}

int32_t CSimConnection::SetLogLevel(int32_t level)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stats.logLevel = level;
    return 0;
}

int32_t CSimConnection::Scan(FpdScanEntry* entries, int32_t* count)
{
    if (count == nullptr) return fpd::kInvalidParamType;
    // One simulated device, index 0.
    constexpr int32_t kFound = 1;
    if (entries == nullptr) {
        *count = kFound;
        return 0;
    }
    // With a list given, the count is its capacity on entry and the number filled on return: 5
    // becomes 1, and 0 or a negative count becomes 0.
    const int32_t filled = std::clamp(*count, 0, kFound);
    for (int32_t i = 0; i < filled; ++i) {
        entries[i].index = MakeIntValue(i);
        entries[i].description = MakeTextValue("SimConnection");
    }
    *count = filled;
    return 0;
}

// ---------------------------------------------------------------------------
// The panel's side

void CSimConnection::Push(const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0) return;
    // The bytes are copied, so the caller may reuse its buffer at once.
    PostBytes(std::vector<uint8_t>(data, data + length));
}

void CSimConnection::PushImage(const uint16_t* pixels, size_t pixelCount)
{
    if (pixels == nullptr || pixelCount == 0 || pixelCount > static_cast<size_t>(INT32_MAX)) return;
    // Held by a shared pointer so that copying the queued task does not copy the pixels. The size
    // check above keeps the cast to int32_t from overflowing.
    auto frame = std::make_shared<std::vector<uint16_t>>(pixels, pixels + pixelCount);
    PostEvent([frame](IFpdConnDataSink& sink) {
        sink.OnImage(frame->data(), static_cast<int32_t>(frame->size()), 2);
    });
}

void CSimConnection::ReportConnectionState(int32_t state)
{
    PostEvent([state](IFpdConnDataSink& sink) { sink.OnConnectionState(state, 0); });
}

void CSimConnection::ReportCommandChannel(bool connected)
{
    PostEvent([connected](IFpdConnDataSink& sink) { sink.OnCommandChannelState(connected, 0); });
}

void CSimConnection::PostEvent(std::function<void(IFpdConnDataSink&)> call)
{
    // The epoch is taken when the event is queued and compared when it runs, so an event of a
    // closed link never reaches the sink of the next one.
    const uint32_t epoch = m_linkEpoch.load();
    m_receiver.Post([this, epoch, call = std::move(call)] {
        IFpdConnDataSink* sink = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (epoch != m_linkEpoch.load()) return;
            sink = m_sink;
        }
        // The lock is released by now, so the sink may call back into the connection.
        if (sink != nullptr) call(*sink);
    });
}

void CSimConnection::PostBytes(std::vector<uint8_t> bytes)
{
    const uint32_t epoch = m_rxEpoch.load();
    // Bytes go through the same queue as images and reports, so the sink sees them all in the
    // order they were queued.
    m_receiver.Post([this, epoch, bytes = std::move(bytes)] { DeliverBytes(bytes, epoch); });
}

// Runs only as a task of the receive thread, which is why the receive buffer and its epoch need no
// lock. With packets of 10 bytes, a push of 14 delivers one packet and keeps 4 bytes; a following
// push of 6 completes the second and leaves the buffer empty.
void CSimConnection::DeliverBytes(const std::vector<uint8_t>& bytes, uint32_t rxEpoch)
{
    IFpdConnDataSink* sink = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (rxEpoch != m_rxEpoch.load()) return;
        sink = m_sink;
    }
    if (sink == nullptr) return;
    // A reset only changes the epoch number; the leftover bytes are dropped here, on the thread
    // that owns the buffer.
    if (m_bufferEpoch != rxEpoch) {
        m_rxBuffer.clear();
        m_bufferEpoch = rxEpoch;
    }
    // The packets are read where they lie: from the bytes themselves when
    // nothing is left over from before (as a panel sends whole packets), so
    // only a packet cut between two pushes is copied.
    const bool direct = m_rxBuffer.empty();
    if (!direct) m_rxBuffer.insert(m_rxBuffer.end(), bytes.begin(), bytes.end());
    const uint8_t* const data = direct ? bytes.data() : m_rxBuffer.data();
    const size_t size = direct ? bytes.size() : m_rxBuffer.size();

    size_t offset = 0;
    auto stale = [&] { return rxEpoch != m_rxEpoch.load(); };
    while (offset < size) {
        const size_t left = size - offset;
        const int32_t available = static_cast<int32_t>(std::min<size_t>(left, INT32_MAX));
        bool complete = false;
        int32_t packetLength = 0;
        const bool begins = sink->CheckPacket(data + offset, available, &complete, &packetLength);
        // The sink may close or reset the connection from inside either call, so the epoch is
        // checked after each before going on.
        if (stale()) break;
        // A refusal, and a complete packet without bytes (which would never
        // move on), drop everything buffered; reception goes on with the next
        // bytes.
        if (!begins || (complete && packetLength <= 0)) {
            m_rxBuffer.clear();
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_stats.discardedBuffers;
            return;
        }
        // A packet longer than what is buffered is not whole yet.
        if (!complete || packetLength > available) break;
        // The pointer leads into the queued bytes or the receive buffer and holds only for the
        // duration of the call.
        sink->OnPacket(data + offset, packetLength, 0);
        if (stale()) break;
        offset += static_cast<size_t>(packetLength);
    }
    if (stale()) {
        m_rxBuffer.clear();
        return;
    }
    // The incomplete tail is kept for the next push. When the data already lies in the receive
    // buffer, the used front is erased instead, since a vector must not be assigned from its own
    // elements.
    if (direct) m_rxBuffer.assign(data + offset, data + size);
    else m_rxBuffer.erase(m_rxBuffer.begin(), m_rxBuffer.begin() + static_cast<std::ptrdiff_t>(offset));
}

// ---------------------------------------------------------------------------
// ISimConnectionControl

void CSimConnection::QueueAnswer(SimChannel channel, const uint8_t* data, size_t length)
{
    // Answers wait per channel, one for each send taken whole. Closing or reconnecting does not
    // clear them.
    if (data == nullptr || length == 0 || IndexOf(channel) >= kChannels) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answers[IndexOf(channel)].emplace_back(data, data + length);
}

void CSimConnection::ScriptSends(SimChannel channel, int32_t result, int32_t calls)
{
    // A count of 0 is ignored: the countdown in Transfer would never end such a script, just as
    // with a negative count.
    if (calls == 0 || IndexOf(channel) >= kChannels) return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[IndexOf(channel)].push_back(SendScript{result, calls});
}

void CSimConnection::SetConnectResult(int32_t code)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Any value other than 0 makes each later Connect with a sink return it, until it is set back
    // to 0.
    m_connectResult = code;
}

void CSimConnection::SetAcquireControl(bool hasControl)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_acquireControl = hasControl;
}

void CSimConnection::BreakLink()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only an open link can break, so a second break reports nothing. The epochs and the
        // receive thread stay as they are, so pushes and the report still reach the sink while
        // sends take 0 bytes.
        if (m_state != FpdConnState_OK) return;
        m_state = FpdConnState_HardwareBreak;
    }
    ReportConnectionState(FpdConnState_HardwareBreak);
}

void CSimConnection::RestoreLink()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Undoes a break only; a closed link stays closed. Sink and panel are the same as before.
        if (m_state != FpdConnState_HardwareBreak) return;
        m_state = FpdConnState_OK;
    }
    ReportConnectionState(FpdConnState_OK);
}

std::vector<SimSentRecord> CSimConnection::Sent() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sent;
}

void CSimConnection::ClearSent()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sent.clear();
}

SimConnectionStats CSimConnection::Stats() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stats;
}

std::vector<FpdAttrEntry> CSimConnection::ConnectParams() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_params;
}

ISimPanel* CSimConnection::Panel() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A plain pointer that does not keep the panel alive; the connection gives up its share on
    // close.
    return m_panel.get();
}

std::string CSimConnection::PanelAddress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_panelAddress;
}

// Idle means that everything pushed was handled or dropped. The start of an unfinished packet may
// still lie in the receive buffer.
bool CSimConnection::WaitDelivered(uint32_t realTimeoutMs) { return m_receiver.WaitIdle(realTimeoutMs); }
