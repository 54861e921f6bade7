// CSimQ2Panel: one simulated panel that speaks Q2 command frames, a device
// on SimConnection's bench under the kind of its family (SimQ2Family.h):
// "q2" for Brisa's panels, "corvo" for Corvo's (SimPanel.h): made the first
// time a connection or a test reaches its address ("q2", "q2:<unit>"), and
// kept with its state (identity, configuration blocks, records, settings,
// faults, its handler groups' state) while the library stays loaded, so
// that a driver that reconnects finds it as it left it. A connection
// attaches it from Connect until Close; a second connection that reaches it
// takes the link over.
//
// The core, one for both families: per-channel frame parsing, sequence
// checking, the fault plan, the handler dispatch by family and command code,
// timed sending through its clock thread, image streaming with
// acknowledgement tracking, link loss, and the log. What each command does
// is in the family's handlers (SimQ2Handlers.h), which use the "handler
// side" below with the panel's lock held; a handler family that keeps state
// of its own keeps it in the panel (Ext, Group). The configuration blocks,
// records and identity of this class are Brisa's layout; another family
// keeps its own model in Ext.
//
// Threads: the ISimPanel calls come on the driver's threads (several at
// once, also the connection's receive thread); the control operations on
// any thread; timed work on the panel's clock thread. One re-entrant lock
// guards the state; a second lock guards the link pointer around each push,
// so a large frame is built without the first. Lock order: state lock, then
// link lock. Nothing waits for the driver under either lock. No exception
// leaves the ISimPanel calls: they come from the connection's operations,
// which must not throw.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <typeindex>
#include <vector>

#include "sim/common/SimCommandParser.h"
#include "sim/common/SimFault.h"
#include "sim/common/SimPanelLog.h"
#include "sim/common/SimRequestTriage.h"
#include "sim/common/SimSequenceCheck.h"
#include "sim/common/SimTaskThread.h"
#include "sim/connection/SimPanelLink.h"
#include "sim/q2panel/SimQ2ConfigBlock.h"
#include "sim/q2panel/SimQ2Exchange.h"
#include "sim/q2panel/SimQ2Family.h"
#include "sim/q2panel/SimQ2ImageChannelParser.h"
#include "sim/q2panel/SimQ2ImageStreamer.h"
#include "sim/q2panel/SimQ2PanelControl.h"
#include "sim/q2panel/SimQ2Wire.h"

namespace simq2 {

class CSimQ2Panel final : public ISimPanel, public ISimQ2PanelControl {
public:
    /// The panel at `address` of the bench ("q2" or "q2:<unit>" for
    /// `family` q2), made on first use; null when the address is not one of
    /// the family's.
    static CSimQ2Panel* Reach(const std::string& address, const SimQ2PanelFamily& family = kQ2Family);

    explicit CSimQ2Panel(std::string address, const SimQ2PanelFamily& family = kQ2Family);
    ~CSimQ2Panel() override;
    CSimQ2Panel(const CSimQ2Panel&) = delete;
    CSimQ2Panel& operator=(const CSimQ2Panel&) = delete;

    // --- ISimPanel: the connections' side -------------------------------
    int32_t OnConnect(ISimPanelLink& link, const FpdConnParams& params) override;
    void OnReceive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length,
                   uint8_t flag) override;
    void OnClose(ISimPanelLink& link) override;

    // --- Handler side: call with the lock held (in a handler or step) -------
    std::recursive_mutex& Mutex() { return m_mutex; }
    const SimQ2PanelFamily& Family() const { return m_family; }
    const SimQ2Settings& CurrentSettings() const { return m_settings; }
    const SimQ2Identity& CurrentIdentity() const { return m_identity; }
    /// The geometry of the product the panel streams now (its family may
    /// read the product from a model of its own).
    const SimQ2Geometry& CurrentGeometry() const;
    /// The frame held for re-sends (SimQ2HeldFrame).
    const SimQ2HeldFrame& HeldFrame() const { return m_held; }
    /// The driver asked for part or all of frame `frameNo` again: an
    /// ack-paced stream waits ackTimeoutMs from now for its acknowledgement
    /// (any thread).
    void ExtendAckWait(uint16_t frameNo);
    /// A frame held as if streamed and never acknowledged complete, e.g. one
    /// a panel kept from before a break; kept across Attach.
    void SetHeldFrame(const SimQ2HeldFrame& held)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_held = held;
    }
    /// One block (Ram, UserRom or FactoryRom).
    simq2::ConfigBlock& BlockRef(SimQ2Block block);
    /// The stored READ_DEV_INFO record of `kind`, or null.
    const std::vector<uint8_t>* DeviceInfo(uint8_t kind) const;
    /// The 0xE6 file-list answer of `kind` (2 or 4).
    std::vector<uint8_t> HwTemplateList(uint8_t kind) const;
    /// The payload of READ_WIFI_SCAN_LIST's finish push (0xEB).
    std::vector<uint8_t> WifiScanListPush() const;
    /// MANAGE_FILE operation 4: the correction of `kind` on or off; the
    /// index in use.
    uint8_t SwitchHwTemplate(uint8_t kind, uint8_t enable);
    /// MANAGE_FILE operation 3: file `index` of `kind` in use; false when
    /// the list has no such file.
    bool SelectHwTemplate(uint8_t kind, uint8_t index);
    bool Asleep() const { return m_asleep; }
    void SetAsleep(bool asleep) { m_asleep = asleep; }
    void SetControlReleased(bool released) { m_controlReleased = released; }
    /// Ticks since the panel was reset (its power-on).
    uint32_t UpTimeMs() const;
    /// The acquisition that a STOP ends; replaces (and cancels) an earlier one.
    void SetActiveAcquisition(const std::shared_ptr<CSimQ2Exchange>& exchange);
    /// Cancels the active acquisition; false when none runs.
    bool StopActiveAcquisition();
    /// A new image id (preview and full frame of one exposure share one).
    uint32_t NextImageId() { return m_nextImageId++; }
    /// State of a later handler family, kept until Reset: Ext<MyState>().
    template <class T>
    T& Ext()
    {
        auto& slot = m_extensions[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }
    /// A handler group of this panel: made as T(*this) on first use and kept
    /// as long as the panel (Reset leaves it; the group resets itself through
    /// its own control). What a group's control export hands a test. Takes
    /// the panel's lock; any thread.
    template <class T>
    T& Group()
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto& slot = m_groups[std::type_index(typeid(T))];
        if (!slot) slot = std::make_shared<T>(*this);
        return *static_cast<T*>(slot.get());
    }
    void AddViolation(const std::string& text);
    /// Reports the image channel's state to the driver (the command channel
    /// stays) and waits, up to `realWaitMs`, until the report was delivered.
    void ReportImageChannel(int32_t state, uint32_t realWaitMs);
    /// Reports the command channel's state to the driver (the image channel
    /// stays) and waits, up to `realWaitMs`, until the report was delivered.
    void ReportCommandChannel(bool connected, uint32_t realWaitMs);
    /// Adds an entry to the log as it stands (a handler family's own traffic).
    void Record(SimQ2LogEntry entry) { AppendLog(std::move(entry)); }

    // --- Exchange side -------------------------------------------------------
    /// Sends a command frame at `due` (twice when `copies` is 2); `meta` is
    /// its log entry (tick and verdict filled in when it goes).
    void QueueFrame(uint32_t due, uint32_t linkGeneration, std::vector<uint8_t> frame, SimQ2LogEntry meta,
                    int copies = 1);
    /// Logs a frame that a fault kept from going.
    void LogDropped(SimQ2LogEntry meta, const std::string& why);
    /// Runs `step` on the exchange at `due`, unless it was cancelled or its link closed.
    void QueueStep(uint32_t due, const std::shared_ptr<CSimQ2Exchange>& exchange, CSimQ2Exchange::Step step);
    /// Streams `frames` from `due` on (see CSimQ2Exchange::Stream), the last
    /// one repeated until `total` frames went; `exchange` may be null.
    void QueueStream(uint32_t due, uint32_t linkGeneration, const std::shared_ptr<CSimQ2Exchange>& exchange,
                     std::vector<SimQ2FrameJob> frames, uint32_t intervalMs, CSimQ2Exchange::Step then,
                     uint64_t total = 0);
    uint8_t NextPushSeqNo() { return m_pushSeqNo++; }
    uint32_t LinkGeneration() const { return m_link.Generation(); }

    // --- ISimQ2PanelControl ---------------------------------------------------
    std::string Address() const override { return m_address; }
    void Reset() override;
    SimQ2Settings Settings() const override;
    void SetSettings(const SimQ2Settings& settings) override;
    SimQ2Identity Identity() const override;
    bool SetIdentity(const SimQ2Identity& identity) override;
    SimQ2Geometry Geometry() const override;
    SimQ2Status Status() const override;
    bool WaitIdle(uint32_t realTimeoutMs) override;
    double ThreadCpuSeconds() const override { return m_scheduler.CpuSeconds(); }
    std::vector<uint8_t> Block(SimQ2Block block) const override;
    bool SetBlockBytes(SimQ2Block block, size_t offset, const std::vector<uint8_t>& bytes) override;
    void SetDeviceInfo(uint8_t kind, const std::vector<uint8_t>& record) override;
    void SetHwTemplates(uint8_t kind, uint8_t enable, uint8_t validIndex,
                        const std::vector<SimQ2TemplateEntry>& entries) override;
    void SetWifiScanList(const std::vector<SimQ2WifiNetwork>& networks, int32_t declaredCount) override;
    void PushWifiScanList() override;
    void AddFault(const SimQ2Fault& fault) override;
    void ClearFaults() override;
    void Push(uint8_t command, const std::vector<uint8_t>& payload) override;
    void PushResponse(uint8_t command, uint8_t result, const std::vector<uint8_t>& payload, uint8_t subStatus,
                      int32_t seqNo) override;
    void PushRaw(const std::vector<uint8_t>& bytes) override;
    void PushSleepNotice(bool withAnswers) override;
    void PushPowerRecord(const std::array<uint8_t, 6>& record) override;
    void LoseLink() override;
    void RestoreLink() override;
    void StreamFrame(const SimQ2FrameJob& job) override;
    std::vector<uint16_t> FramePixels(SimQ2Stream stream, uint16_t frameNo) const override;
    void SetNextFrameNumber(SimQ2Stream stream, uint16_t frameNo) override;
    void SetNextImageId(uint32_t imageId) override;
    std::vector<SimQ2StreamedFrame> StreamedFrames() const override;
    std::vector<SimQ2Ack> Acks() const override;
    std::vector<SimQ2LogEntry> Log() const override;
    std::vector<std::string> Violations() const override;
    void ClearLog() override;

private:
    int32_t Attach(ISimPanelLink& link, const FpdConnParams& params);
    void Receive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length, uint8_t flag);
    void Detach(ISimPanelLink& link);

    struct HwTemplates {
        uint8_t enable = 0;
        uint8_t validIndex = 0;
        std::vector<SimQ2TemplateEntry> entries;
    };
    // The end acknowledgement an ack-paced stream waits for.
    struct AckWaiter {
        uint8_t imageKind = 0;
        uint16_t frameNo = 0;
        bool acked = false;          // it came
        bool armed = false;          // the stream waits for it: `fire` goes on
        uint32_t deadline = 0;       // the stream goes on without it then
        std::function<void()> fire;  // run with the lock held
    };
    struct StreamRun;
    void AwaitAck(const std::shared_ptr<AckWaiter>& waiter, uint32_t generation);

    void ResetLocked();
    void AppendLog(SimQ2LogEntry entry);
    void HandleCommandFrame(SimChannel channel, uint8_t flag, simcore::SimParsedFrame frame);
    void HandleImageFrame(SimQ2ImageFrame frame);
    /// Sends now (lock held): pushes through the link, logs, and applies the
    /// expectation changes that the panel's own answers cause.
    void SendLocked(uint32_t linkGeneration, const std::vector<uint8_t>& frame, SimQ2LogEntry meta);
    /// Pushes bytes to the driver unless the link changed or is lost; false when they did not go.
    void StreamNext(const std::shared_ptr<StreamRun>& run, uint32_t due);
    void ScheduleHeartbeatLocked();
    void HeartbeatAt(uint32_t due, uint32_t generation);
    SimQ2LogEntry MetaOf(const std::vector<uint8_t>& frame, bool push) const;
    /// Recomputes m_geometry from the product and the preview divisor (lock held).
    void RefreshGeometryLocked() const;
    /// Adds the packets the random loss takes to `job` (lock held); how many.
    int32_t DrawLossLocked(SimQ2FrameJob& job, const SimQ2Geometry& geometry, SimQ2Stream stream);

    mutable std::recursive_mutex m_mutex;

    // State (m_mutex).
    SimQ2Settings m_settings;
    SimQ2Identity m_identity;
    mutable SimQ2Geometry m_geometry; // follows the product (RefreshGeometryLocked)
    simq2::ConfigBlock m_blocks[3];
    std::map<uint8_t, std::vector<uint8_t>> m_deviceInfo;
    HwTemplates m_hwTemplates[2]; // gain, defect
    std::vector<SimQ2WifiNetwork> m_wifiNetworks;
    int32_t m_wifiDeclaredCount = -1;
    simcore::CSimFaultPlan m_faults;
    simcore::CSimSequenceCheck m_sequence;
    simcore::CSimCommandParser m_commandParser{kQ2Frames};
    simcore::CSimCommandParser m_broadcastParser{kQ2Frames};
    CSimQ2ImageChannelParser m_imageParser;
    simcore::CSimPanelLog m_log;
    std::vector<SimQ2Ack> m_acks;
    std::vector<SimQ2StreamedFrame> m_streamed;
    std::vector<std::shared_ptr<AckWaiter>> m_ackWaiters;
    SimQ2HeldFrame m_held;
    std::mt19937 m_lossRng;
    std::weak_ptr<CSimQ2Exchange> m_activeAcquisition;
    std::map<std::type_index, std::shared_ptr<void>> m_extensions;
    std::map<std::type_index, std::shared_ptr<void>> m_groups; // kept by Reset
    const std::string m_address;
    const SimQ2PanelFamily m_family;
    uint16_t m_nextFrameNo[2] = {0, 0};
    uint32_t m_nextImageId = 1;
    uint8_t m_pushSeqNo = 0;
    int32_t m_lastRequestSeqNo = 0;
    int32_t m_links = 0;
    int32_t m_streamsRunning = 0;
    uint32_t m_resetTick = 0;
    uint32_t m_heartbeatGeneration = 0;
    bool m_asleep = false;
    bool m_controlReleased = false;

    // The link (its own lock, taken after the state lock).
    simcore::CSimPanelLink m_link;

    // The panel's clock: what it sends runs here at its due tick. Last
    // member: stopped first, before anything its tasks use goes.
    CSimTaskThread m_scheduler;
};

/// The handler group T of the panel at `address` (the group and the panel
/// made on first use), as a group's control export hands it out; null when
/// the address is not a Q2 panel's. Any thread.
template <class T>
T* GroupAt(const char* address)
{
    CSimQ2Panel* panel = address != nullptr ? CSimQ2Panel::Reach(address) : nullptr;
    return panel != nullptr ? &panel->Group<T>() : nullptr;
}

} // namespace simq2
