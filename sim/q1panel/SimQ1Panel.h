// CSimQ1Panel: one simulated Q1 panel, a device on SimConnection's bench
// under the kind "q1" (SimPanel.h): made the first time a connection or a
// test reaches its address ("q1", "q1:<unit>"), and kept with its state
// (blocks, settings, faults, sequence expectation, log) while the library
// stays loaded, so that a driver that reconnects finds it as it left it. A
// connection attaches it from Connect until Close; a second connection that
// reaches it takes the link over.
//
// The core: per-channel frame parsing and sequence checking (the shared
// simulator core, keyed by the Q1 family), the fault plan, the dispatch by
// command code (SimQ1Handlers.cpp), timed sending through its own thread on
// the process tick, link loss, and the log.
//
// Threads: the ISimPanel calls come on the driver's threads (several at
// once, also the connection's receive thread); the control operations on
// any thread; timed sending on the panel's own thread. One re-entrant lock
// guards the state; the link has its own lock (SimPanelLink.h). Lock order:
// state lock, then link lock. Nothing waits for the driver
// under either lock. No exception leaves the ISimPanel calls. The panel's
// own thread lets a driver's call that waits for the state lock go first
// (OwnThreadLock): a stream of frames sent back to back would otherwise take
// the lock again at once after each frame, and a command such as the stop of
// the stream would wait for it without end.
#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "sim/common/SimCommandParser.h"
#include "sim/common/SimFault.h"
#include "sim/common/SimPanelLog.h"
#include "sim/common/SimRequestTriage.h"
#include "sim/common/SimSequenceCheck.h"
#include "sim/common/SimTaskThread.h"
#include "sim/connection/SimPanelLink.h"
#include "sim/q1panel/SimQ1ConfigBlock.h"
#include "sim/q1panel/SimQ1Exchange.h"
#include "sim/q1panel/SimQ1FirmwareState.h"
#include "sim/q1panel/SimQ1PanelControl.h"
#include "sim/q1panel/SimQ1Wire.h"

namespace simq1 {

class CSimQ1Panel final : public ISimPanel, public ISimQ1PanelControl {
public:
    /// The panel at `address` of the bench ("q1" or "q1:<unit>"), made on
    /// first use; null when the address is not a Q1 panel's.
    static CSimQ1Panel* Reach(const std::string& address);

    explicit CSimQ1Panel(std::string address);
    ~CSimQ1Panel() override;
    CSimQ1Panel(const CSimQ1Panel&) = delete;
    CSimQ1Panel& operator=(const CSimQ1Panel&) = delete;

    // --- ISimPanel: the connections' side -------------------------------
    int32_t OnConnect(ISimPanelLink& link, const FpdConnParams& params) override;
    void OnReceive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length,
                   uint8_t flag) override;
    void OnClose(ISimPanelLink& link) override;

    // --- Handler and exchange side: call with the lock held ---------------
    /// One block (User or Factory).
    ConfigBlock& BlockRef(SimQ1Block block);
    void AddViolation(const std::string& text);
    /// Sends `frame` at `due` (`copies` times) unless the link changed;
    /// `meta` is its log entry (tick and verdict filled in when it goes).
    void QueueFrame(uint32_t due, uint32_t linkGeneration, std::vector<uint8_t> frame, SimQ1LogEntry meta,
                    int copies = 1);
    /// Logs a frame that a fault kept from going.
    void LogDropped(SimQ1LogEntry meta, const std::string& why);
    /// The image side (SimQ1ImageSender.cpp): one image (a frame of the
    /// panel's product, numbered next) at `due`; the continuous stream from
    /// `due` until StopContinuous; the packets `first` .. `last` of a kept
    /// frame again.
    const SimQ1ImagePlan& ImagePlan() const { return m_imagePlan; }
    uint8_t TriggerMode() const;
    void QueueImage(uint32_t due, uint16_t prefix, uint8_t subFrame);
    void StartContinuous(uint32_t due);
    void StopContinuous() { m_continuous = false; }
    void Resend(uint16_t frameNo, int32_t first, int32_t last);
    /// The restart after an executed reset or recover, from tick `base`.
    void BeginRestart(uint32_t base);
    /// The exposure switch's setting, and the sensor words of 0x78 or 0x79.
    void SetOuterExposure(bool enabled) { m_outerExposure = enabled ? 1 : 0; }
    std::vector<uint8_t> SensorAnswer(uint8_t command) const;
    /// The firmware side (SimQ1Firmware.cpp): its plan and what it took.
    SimQ1FirmwareState& FirmwareRef() { return m_firmware; }
    /// The link is lost at `due`, on the panel's own thread.
    void QueueLinkLoss(uint32_t due);

    // --- ISimQ1PanelControl ---------------------------------------------------
    std::string Address() const override { return m_address; }
    void Reset() override;
    SimQ1Settings Settings() const override;
    void SetSettings(const SimQ1Settings& settings) override;
    SimQ1Identity Identity() const override;
    bool SetIdentity(const SimQ1Identity& identity) override;
    SimQ1Status Status() const override;
    bool WaitIdle(uint32_t realTimeoutMs) override { return m_scheduler.WaitIdle(realTimeoutMs); }
    std::vector<uint8_t> Block(SimQ1Block block) const override;
    bool SetBlockBytes(SimQ1Block block, size_t offset, const std::vector<uint8_t>& bytes) override;
    void AddFault(const SimQ1Fault& fault) override;
    void ClearFaults() override;
    void PushNotice(const std::vector<uint8_t>& data) override;
    void PushResponse(uint8_t command, uint8_t ack, const std::vector<uint8_t>& data, int32_t seqNo) override;
    void PushRaw(const std::vector<uint8_t>& bytes) override;
    void LoseLink() override;
    void RestoreLink() override;
    void SetImagePlan(const SimQ1ImagePlan& plan) override;
    SimQ1ImageCounts ImageCounts() const override;
    void Expose() override;
    bool SetSensorWords(uint8_t command, const std::array<uint16_t, 5>& words) override;
    void SetFirmwarePlan(const SimQ1FirmwarePlan& plan) override;
    SimQ1Firmware Firmware() const override;
    std::vector<SimQ1LogEntry> Log() const override;
    std::vector<std::string> Violations() const override;
    void ClearLog() override;
    double ThreadCpuSeconds() const override { return m_scheduler.CpuSeconds(); }

private:
    int32_t Attach(ISimPanelLink& link);
    void Receive(ISimPanelLink& link, SimChannel channel, const uint8_t* data, size_t length, uint8_t flag);
    void Detach(ISimPanelLink& link);
    void ResetLocked();
    void HandleFrame(SimChannel channel, uint8_t flag, simcore::SimParsedFrame frame);
    /// Sends now (lock held), logs, and moves the sequence expectation as
    /// the panel's own answers do.
    void SendLocked(uint32_t linkGeneration, const std::vector<uint8_t>& frame, SimQ1LogEntry meta);
    /// An unasked frame in answer layout, at `due` (now when 0).
    void QueueUnasked(uint8_t command, uint8_t ack, const std::vector<uint8_t>& data, int32_t seqNo,
                      const std::string& note, uint32_t due = 0);

    /// A frame sent, kept for retransfer requests.
    struct KeptFrame {
        uint16_t frameNo = 0;
        uint16_t prefix = 0;
        uint8_t subFrame = 0;
    };
    void SendImageLocked(uint32_t linkGeneration, uint16_t prefix, uint8_t subFrame);
    void SendFrameLocked(uint32_t linkGeneration, const KeptFrame& frame, bool first);
    /// One packet, unless the plan drops it, into the chunk being gathered
    /// (pushed once it is full); false once the link is gone.
    bool SendPacketLocked(uint32_t linkGeneration, const KeptFrame& frame, int32_t packet, bool firstSending);
    /// Pushes the gathered packets as one piece of the byte stream, as a
    /// link delivers many packets per read; false once the link is gone.
    bool FlushPacketsLocked(uint32_t linkGeneration);
    bool Dropped(int32_t packet, bool firstSending);
    bool Geometry(SimQ1Geometry& geometry) const;
    void ContinueStream(uint32_t due, uint32_t linkGeneration);
    /// The state lock for a task of the panel's own thread, taken once no
    /// driver's call waits for it.
    std::unique_lock<std::recursive_mutex> OwnThreadLock();
    /// The state lock for a driver's call, which the panel's own thread lets
    /// go first; records the frames begun while the call waited.
    std::unique_lock<std::recursive_mutex> CallerLock();

    mutable std::recursive_mutex m_mutex;
    /// Driver's calls waiting for the state lock, and the frames begun so
    /// far (read without the lock by those calls).
    std::atomic<int32_t> m_callersWaiting{0};
    std::atomic<int32_t> m_framesBegun{0};

    // State (m_mutex).
    SimQ1Settings m_settings;
    ConfigBlock m_blocks[2]; // user, factory
    simcore::CSimFaultPlan m_faults;
    simcore::CSimSequenceCheck m_sequence{0}; // the handshake restarts the count at 0
    simcore::CSimCommandParser m_commandParser{kQ1Frames};
    simcore::CSimCommandParser m_broadcastParser{kQ1Frames};
    simcore::CSimPanelLog m_log;
    const std::string m_address;
    int32_t m_lastRequestSeqNo = 0;
    int32_t m_links = 0;
    // Image side (m_mutex).
    SimQ1ImagePlan m_imagePlan;
    SimQ1ImageCounts m_imageCounts;
    std::mt19937 m_random{1};
    std::deque<KeptFrame> m_kept;
    std::vector<uint16_t> m_grabberPixels;   // the frame-grabber frame being sent, refilled per frame
    uint16_t m_nextFrameNo = 1;
    bool m_continuous = false;
    std::vector<uint8_t> m_packet; // reused for every packet
    std::vector<uint8_t> m_chunk;  // packets gathered for one push
    // Restart, exposure switch and sensors (m_mutex).
    bool m_restarting = false;
    uint32_t m_restartUntil = 0;
    int32_t m_outerExposure = -1;
    std::array<std::array<uint16_t, 5>, 2> m_sensorWords{}; // 0x78, 0x79
    // Firmware side (m_mutex).
    SimQ1FirmwareState m_firmware;

    simcore::CSimPanelLink m_link;

    // The panel's clock: what it sends goes here at its due tick. Last
    // member: stopped first, before anything its tasks use goes.
    CSimTaskThread m_scheduler;
};

} // namespace simq1
