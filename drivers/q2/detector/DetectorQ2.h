// CDetectorQ2: the detector object of the Brisa driver for Q2 panels. It
// implements the protocol driver hooks of CDetectorBase, is the connection
// plug-in's data sink and the calibration plug-in's event sink, binds the
// panel's device attributes to its own records, and runs two state machines:
// Q2_FSM (every panel task; held by CDetectorBase) and Q2_FSM_II (the image
// channel; held here), each on its own job thread.
//
// Life: created and initialised by CreateDetectorObj, deleted through its
// iNotifyOutputImageSink base. Construction talks to nothing.
//
// Teardown (the destructor): the being-destroyed flag is set first, so every
// sink entry and OnDeviceFound return at once; then Q2_FSM_II stops, then
// Q2_FSM, the plug-ins' threads and the image output (StopActivity); then
// the owned objects are deleted; then the framework's teardown runs while the
// members bound to configuration items still exist (it saves them).
//
// Threads: the host's threads enter through IDetector (DoInvoke, DoAbort);
// each machine's actions run on its own thread; the connection plug-in's
// threads through IFpdConnDataSink; the calibration plug-in's threads through
// ICalibrationEventSink. Flags, counters and tick stamps shared by them are
// atomics (relaxed); members bound to attributes are plain aligned words that
// the attributes read and write atomically, and that code here touches
// through std::atomic_ref. No operation lets an exception out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "catalogue/CatalogueIds.h"
#include "detector/DetectorBase.h"
#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "drivers/shared/calibration/CalibrationSinkBase.h"
#include "drivers/q2/common/Q2AcquireModeSlot.h"
#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/common/Q2MachineWaits.h"
#include "drivers/shared/link/ResponseRing.h"
#include "drivers/q2/common/Q2StateRule.h"
#include "drivers/shared/wait/DetectorStepHost.h"
#include "drivers/shared/wait/StepWait.h"
#include "drivers/q2/common/Q2StepWaits.h"
#include "drivers/q2/common/Q2UserReadBack.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/services/Q2ComposerGeometry.h"
#include "drivers/q2/detector/Q2Capabilities.h"
#include "drivers/q2/services/Q2GateHost.h"
#include "drivers/q2/detector/Q2PanelRecords.h"
#include "drivers/q2/services/Q2SharedState.h"
#include "drivers/q2/modes/Q2ModeHost.h"
#include "drivers/q2/proto/DeviceConfigBlock.h"
#include "drivers/q2/proto/Q2Request.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/codecs/status/BatteryInfoRecord.h"
#include "drivers/q2/proto/DeviceConfigMapping.h"
#include "drivers/q2/proto/DeviceConfigRecord.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnDataSink.h"
#include "framework/attributes/PropertyT.h"
#include "framework/fsm/FsmMessageQueue.h"
#include "framework/images/FpdImage.h"
#include "framework/images/RingQueue.h"
#include "platform/clock/TickClock.h"
#include "platform/net/NetProbeSource.h"

class CAttr;
class CFsm;
class CJob;
struct FsmControlBlock;

namespace q2 {

class CImageComposerHelper;
struct Q2HeadFrame;
class CQ2FpdTemplate;
class CQ2CalibrationSetup;
class IQ2CalibrationHost;
class CQ2UpdateFile;
class IQ2UpdateFileHost;
class CQ2FlowSet;
class FileTransferContext;
struct Q2TransferTrees;

/// The scalars of CDetectorQ2's receive side, as references to the
/// detector's own (the receive thread and the machines' threads share them,
/// relaxed; the plain words are attribute storage, touched through
/// std::atomic_ref).
struct Q2ReceiveScalars {
    std::atomic<int32_t>& resendCount;
    std::atomic<uint32_t>& lastReceiveTick;
    std::atomic<int32_t>& lastPushError;
    std::atomic<bool>& coefficientValid;
    std::atomic<uint32_t>& busyTick;
    std::atomic<uint32_t>& heartbeatStateTick;
    std::atomic<uint32_t>& expectedFilePackets;
    std::atomic<uint32_t>& receivedFilePackets;
    std::atomic<bool>& orphanImage;
    std::atomic<bool>& freeSyncAnswer;
    /// One flag per command: a too-short push of it has been logged.
    std::array<std::atomic<bool>, 256>& shortPushLogged;
    std::atomic<int32_t>& waitMs;
    int32_t& progress;           ///< storage of Attr_FWUpdateProgress
    int32_t& totalPacketNumber;  ///< storage of Attr_Prod_TotalPacketNumber
    int32_t& imageTransProgress; ///< storage of Attr_ImageTransProgress
};

class CDetectorQ2 : public CDetectorBase, public IFpdConnDataSink, public drv::CCalibrationSinkBase<CDetectorQ2> {
public:
    /// The detector object is constructed with NormalAcquire as its mode.
    CDetectorQ2();
    ~CDetectorQ2() override;
    CDetectorQ2(const CDetectorQ2&) = delete;
    CDetectorQ2& operator=(const CDetectorQ2&) = delete;

    // The client's attribute read, not the calibration sink's.
    using CDetectorBase::GetAttr;

    // --- IDetector --------------------------------------------------------
    void OnDeviceFound(const FpdDeviceInfo* device) override;

    // --- Protocol driver hooks --------------------------------------------
    /// Binds the records to their attributes and sets the defaults; 0.
    int32_t InitAttributes() override;
    /// Builds and starts Q2_FSM, then Q2_FSM_II, and sets the product's
    /// sizes; 0, or -1 when a machine cannot be built.
    int32_t StartMonitor() override;
    int32_t DoInvoke(int32_t cmdId, FpdParam* params, int32_t count) override;
    /// Aborts by the kind of the current acquisition mode: 1 started, 5
    /// nothing to abort (also an offset run that has begun to make its
    /// template), 7 in kDownloadAcknowledged.
    int32_t DoAbort() override;
    bool IsCorrectionPrepared() override;
    void OnFsmNoTransition(int32_t state, int32_t message) override;

    // --- Own virtual operations -------------------------------------------
    /// Posts kMsgOffsetFramesDone when the current mode is the offset template
    /// mode (kModeOffsetTemplate).
    virtual void OnOffsetFramesDone();

    // --- IFpdConnDataSink (the connection plug-in's threads) ---------------
    bool CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength) override;
    void OnPacket(const uint8_t* data, int32_t length, int32_t reserved) override;
    void OnImage(const uint16_t* pixels, int32_t pixelCount, int32_t bytesPerPixel) override;
    void OnCommandChannelState(bool connected, int32_t reserved) override;
    void OnConnectionState(int32_t state, int32_t reserved) override;

    // --- ICalibrationEventSink (the calibration plug-in's threads) ---------
    /// CorrectFinished, which drv::CCalibrationSinkBase forwards here, during
    /// the teardown too.
    void TakeCorrectedFrame(bool ok, const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo* info);
    void NotifyReserved() override {}
    bool QueryReserved() override { return false; }
    bool RequestDarkImage(int32_t value, int32_t type) override;
    // GetAttr and RequestAttrWrite: drv::CCalibrationSinkBase's.

protected:
    // Seams for the driver's tests, besides CDetectorBase's main machine:
    /// The destructor's first step: the sinks return at once from now on
    /// (but for the corrected frames).
    void BeginDestruction() { m_destroying.store(true); }
    /// Q2_FSM_II, or null before StartMonitor.
    CFsm* ImageFsm() const { return m_imageFsm.get(); }
    /// Stops Q2_FSM_II and its thread and puts `fsm` in its place, without
    /// a thread of its own.
    void ReplaceImageFsm(std::unique_ptr<CFsm> fsm);

public:

    // --- Host network checks -----------------------------------------------
    /// The command gate's check of the Wi-Fi settings to be written (the
    /// write copy); on the client's thread. A country given by its letters
    /// gets the database's id written into the write copy.
    bool CheckWifiChannel();
    /// Removes the dynamic ARP entries of the host adapter(s) holding
    /// Cfg_HostIP; on the main machine's thread. 0, or 8 when the host's
    /// address table cannot be read.
    int32_t FlushHostArpCache();

    // --- Tasks, the detector state and the panel exchange -------------------
    /// Sets Attr_State by the shared state rule (q2::ApplyStateRule): the
    /// driver's own request (`fromPanel` false: a flow's start and end) or
    /// one the panel reports (a status push, its sleep or wake). Any thread.
    void ChangeState(int32_t newState, bool fromPanel);
    /// The progress attributes of transfers and template generation.
    void ResetProgress();
    void AddProgress(int32_t n);
    /// The running tasks; null only once the destructor has begun.
    CQ2TaskTracker* TaskTracker() const { return m_taskTracker.get(); }
    /// A command's name for the log (its number without a command manager).
    std::string CommandName(int32_t cmd) { return m_taskHost.CommandName(cmd); }

    // --- The flows (made by the constructor, destroyed first by the destructor)
    CQ2FlowSet& Flows() { return *m_flows; }

    // --- What the flows share -------------------------------------------------
    /// The panel's records bound to attributes (whole-record copies and
    /// decodes under AttrLock()).
    Q2PanelRecords& Records() { return m_records; }
    /// The scalars the gate, the flows, the receive side and the modes share.
    Q2SharedState& Shared() { return m_shared; }
    /// The detector state to return to when a task ends (m_resumeState's value).
    int32_t ResumeState() { return m_resumeState.Get(); }
    /// The receive side's own scalars (the packet dispatch, the pushes, the
    /// answer decoding).
    Q2ReceiveScalars Receive()
    {
        return {m_resendCount,      m_lastReceiveTick,     m_lastPushError,       m_coefficientValid,
                m_busyTick,         m_heartbeatStateTick,  m_expectedFilePackets, m_receivedFilePackets,
                m_orphanImage,      m_freeSyncAnswer,      m_shortPushLogged,     m_waitMs,
                m_progress,         m_totalPacketNumber,   m_imageTransProgress};
    }
    /// Resends the last request once after an out-of-sequence answer to `cmd`.
    void ResendAfterOutOfSequence(uint8_t cmd);
    /// Parks a copy of an answer; a full ring drops it with a log line.
    void ParkAnswer(const CDataBlock& block);
    /// Runs `use` with the host's network stack as the checks see it (the
    /// running system's, or one a test program installed in its place),
    /// under the lock the checks take. Any thread.
    void WithNetProbe(const std::function<void(std::unique_ptr<platform::INetProbe>&)>& use);
    /// The command link (sends, broadcasts and the reset of the parked answers
    /// and steps), its step waits and the waits that hold Q2_FSM's thread.
    CQ2CommandLink& Link() { return m_link; }
    CQ2StepWaits& StepWaits() { return m_stepWaits; }
    CQ2MachineWaits& MachineWaits() { return m_machineWaits; }
    /// The exposure delay of a timed start and its answer wait (delay + extra).
    void SetExposureDelay(int32_t delay, int32_t extraWaitMs);
    /// The image that a normal or free-sync acquisition announced is pending.
    void MarkPendingImageOfPlainMode();
    /// The detector state: Busy (saving the one to return to), Ready, the
    /// saved one; the running task's result.
    void MarkBusy();
    void MarkReady();
    void RestoreState();
    void FailTask(int32_t code);
    void SucceedTask();
    void CancelTask();
    /// A copy of a record taken under the attribute lock.
    DeviceConfigRecord CopyRecord(const DeviceConfigRecord& record);
    /// The panel's template object (made by its first use).
    CQ2FpdTemplate& FpdTemplate();
    /// The calibration plug-in's set-up and template generations (made by
    /// the constructor).
    CQ2CalibrationSetup& CalibrationSetup() { return *m_calibrationSetup; }
    /// The update-file object (made by the constructor).
    CQ2UpdateFile& UpdateFile() { return *m_updateFile; }
    /// The creation time of the panel's defect template as last read.
    std::string& HwTemplateInfo() { return m_hwTemplateInfo; }
    /// A template generation that a link break or the panel's sleep cancels,
    /// by the current mode's kind.
    void CancelCalibration();
    /// Fires a client event: its text the catalogue's unless `text` is
    /// given, with `data` of `length` bytes (the caller's, read during the
    /// call). The driver's one way to the event manager besides the task
    /// ends. Any thread.
    void FireEvent(int32_t eventId, int32_t param1, int32_t param2 = 0, const char* text = nullptr,
                   const void* data = nullptr, int32_t length = 0);
    using CDetectorBase::AttrLock;
    using CDetectorBase::Calibration;
    using CDetectorBase::CommandLock;
    using CDetectorBase::Connection;
    using CDetectorBase::WorkDir;

    // --- Services for the flows and the modes -----------------------------
    /// Build one machine each (StartMonitor calls them in this order): false
    /// when the machine exists already or cannot be built.
    bool CreateMainFsm();
    bool CreateImageFsm();
    /// What the product and its panel configuration allow (the Acq2 flow,
    /// the offset procedures, continuous exposure).
    const CQ2Capabilities& Capabilities() const { return m_capabilities; }
    /// The current acquisition mode (CQ2AcquireModeSlot: Install by the
    /// slot's rule, Current shared with the caller, CurrentId 0 for none).
    CQ2AcquireModeSlot& Modes() { return m_modes; }
    /// A new mode of type M that reaches this detector through its mode host
    /// (the remaining arguments go to M's constructor after the host).
    template <class M, class... Args>
    std::unique_ptr<M> MakeMode(Args&&... args)
    {
        return std::make_unique<M>(m_modeHost, std::forward<Args>(args)...);
    }
    /// Post to Q2_FSM_II (to Q2_FSM: the base's Post and PostWithData);
    /// dropped while the machine does not run.
    void PostImage(uint32_t message);
    /// An attribute's value as an int, 0 for an id without attribute.
    int32_t ReadAttrInt(int32_t attrId) const;
    /// Sets an attribute's value (its change callback runs); nothing for an
    /// id without attribute.
    void WriteAttrInt(int32_t attrId, int32_t value);
    void WriteAttrDouble(int32_t attrId, double value);
    bool IsBeingDestroyed() const { return m_destroying.load(std::memory_order_relaxed); }

    // --- Acquisition modes, calibration calls ----------------------------------
    /// A new mode of the default kind: FreeSyncAcquire under the free-sync
    /// trigger, else NormalAcquire.
    std::unique_ptr<AcquireImgMode> NewDefaultMode();
    /// A new template mode of id 4 (offset), 5 (gain), 6 (defect) or 14
    /// (grid); null for another id.
    std::unique_ptr<AcquireImgMode> NewTemplateMode(int32_t kind);

    /// Applies a correction option for the acquisition modes; 0 when applied.
    int32_t SetCorrectOption(int32_t option);
    /// One of the plug-in's template paths (kind: 0 offset, 1 gain, 2
    /// defect, 3 grid) as it writes it into a zeroed buffer, read no further
    /// than the buffer; empty without a plug-in.
    std::string CalibrationTemplatePath(int32_t kind);
    /// Post to Q2_FSM_II with data; dropped while it does not run.
    void PostImageWithData(uint32_t message, uint32_t data, uint32_t dataEx = 0);
    /// The message Q2_FSM_II is dispatching (all zero when it does not run),
    /// and its state (0 then); its thread only.
    FsmMessage ImageMessage();
    int32_t ImageState();

    // --- Panel configuration: conflict checks and product capabilities -----
    /// The user-ROM write copy's settings (its _W attributes) against the
    /// panel's rules: 0, or 20 after a warning. Client's thread.
    int32_t CheckUserConfig();
    /// The factory-ROM write copy's settings: 0 (its serial-number length
    /// flag and product configuration code normalised), or 20.
    int32_t CheckFactoryConfig();
    /// The product catalogue's model name of `productNo`, or the number.
    std::string ProductName(int32_t productNo);
    /// A text attribute's value (empty for an id without attribute), and
    /// its change (nothing for an id without attribute).
    std::string ReadAttrText(int32_t attrId) const;
    void WriteAttrText(int32_t attrId, const std::string& value);

    // --- Panel configuration: reading it -----------------------------------
    /// The user configuration block of a read answer (its first 512 payload
    /// bytes): the block image, the user-ROM records, the product and image
    /// sizes, the composer and the calibration plug-in on a first connect,
    /// and what a changed trigger or exposure mode stops. 0, 20 (short
    /// answer, continuous mode, size), 23 (product or serial) or 27.
    int32_t AfterRead(const CQ2Response& response, bool keepCorrection, bool hwOffsetOnly);
    /// The decoding of a successful 0x7E answer: the block as the user block
    /// image too, Attr_UROM_SerialNo, the factory-read flag, AfterReadRom.
    /// 0, or 20 for an answer under 512 payload bytes (nothing changed).
    int32_t DecodeFactoryConfigAnswer(const CQ2Response& answer);
    /// Initialises the calibration plug-in on the first call (the frame size,
    /// the work directory, Cfg_DefaultSubset, Cfg_LogLevel); later calls do
    /// nothing. Always true.
    bool InitCalibrationObj();
    /// The four info lines of the acquisition settings of `record`.
    void LogModeAndParameters(DeviceConfigRecord record);

    // --- Connection and start-up (Q2_FSM actions; OnDeviceFound aside) ------
    /// Sends the control release and closes the link (also after a failed
    /// send); the send under the command lock, the close after it. True.
    bool ReleaseControl();

    /// The panel's free-sync busy answer is parked (for the products and
    /// trigger modes that report it); without it the oldest parked answer
    /// is dropped.
    bool IsFreeSyncBusy();

    // --- The correction option's check and the plain mode of a trigger -----
    /// The correction option against a configuration: 0, 15 or 20.
    int32_t ValidateCorrectOption(DeviceConfigRecord record, int32_t option);
    /// Installs the plain mode of a trigger mode: free-sync for 5, else normal.
    void InstallModeForTrigger(int32_t trigger);

    // --- Command link (the machines' threads; the out-of-sequence resend
    // runs on the connection's receive thread) ------------------------------
    /// Looks for the parked answer to `cmd` without removing it and decodes
    /// it (again on every call): false with result 2 while none is parked,
    /// false with 0 for the free-sync "busy" answer 0x2100; otherwise true
    /// with result 0 or the error code the answer carries.
    bool GetAck(uint8_t cmd, uint32_t& result);
    /// The panel's report `code` on the file transfer of `cmd`: stores the
    /// transfer error and posts kMsgTransferSucceeded (code 0) or
    /// kMsgTransferFailed.
    void MapFileTransferResult(uint8_t code, uint8_t cmd);

    // --- Hand-offs of received bytes to the parts that own them -----------
    // Called from the packet dispatch (receive thread) or the answer decoding
    // (the waiting action's thread) with bytes bounded by the frame, valid
    // during the call.
    /// Status records: the 42-byte Wi-Fi status record of a heartbeat.
    void UpdateWifiLinkStatus(std::span<const uint8_t> record);
    /// Status records: the payload of a device-information answer.
    void DecodeDeviceInfo(std::span<const uint8_t> payload);

    // --- File transfer: the announcing tasks and the in-band transfer -------
    /// The update and upload trees of the work directory and the panel's
    /// serial number (any thread).
    Q2TransferTrees TransferTrees();
    /// The transfer context; never null while the object lives.
    FileTransferContext& TransferContext() const { return *m_transferContext; }
    // --- Correction options: the services of the option and the panel's
    // defect template (the correction flow, the modes and the gate use them) --
    /// Recomputes the three template-validity attributes from the plug-in's
    /// template files and applies the option again.
    void RefreshTemplateStatus();
    /// The software defect template's time stamp against the panel's: 0 or 15.
    int32_t ProofreadDefectTemplate();

    // --- The running task and the detector state, as received frames
    // report them (any thread) --------------------------------------------
    /// The command id of the top task, 0 when none.
    int32_t CurrentTask();

    /// The detector behind a machine's owner pointer (the CDetectorBase the
    /// machines are built with), or null.
    static CDetectorQ2* FromFsmOwner(FsmControlBlock* block);
    /// Logs an exception that a state machine action let out.
    void LogActionFailure(FsmControlBlock* block, const char* what) noexcept;

private:
    /// A template generation stopped by a configuration change: `reason`
    /// logged, the abort mark cleared, the plug-in aborted, kMsgAbortCalibration posted.
    void AbortCalibrationRun(const char* reason);
    /// Binds m_gate to the parts of the driver that answer it.
    void BindGateHooks();
    /// Attr_Width/Height from the product's full size, and the preview size
    /// from it and m_previewDivisor.
    void SetImageSizes();

    // Members: each host before the part that it serves, the flows last (so
    // that they are destroyed first).
    /// The detector's side of its command link.
    class LinkHost final : public IQ2LinkHost {
    public:
        explicit LinkHost(CDetectorQ2& detector) : m_detector(detector) {}
        IFpdConnection* LinkConnection() override;
        CLog* LinkLog() override;
        bool DecodeAnswer(uint8_t cmd, uint32_t& result) override;

    private:
        CDetectorQ2& m_detector;
    };
    /// The flag that goes with a command frame: 0 for ONLINE, else 1.
    static uint8_t SendFlagOf(uint8_t cmd);
    LinkHost m_linkHost{*this};
    /// Sends, numbers and keeps the command frames; the parked answers and
    /// the step tracker of the running exchange. Any thread.
    CQ2CommandLink m_link{m_linkHost, SequenceNumber(), Steps(), ResponseRing(), &SendFlagOf};
    /// The pauses and answer polls that hold Q2_FSM's thread (made by the
    /// constructor); they end once Q2_FSM is asked to stop or the object is
    /// being destroyed.
    CQ2MachineWaits m_machineWaits;
    /// The detector's side of its task tracker; it outlives the tracker.
    class TaskHost final : public IQ2TaskHost {
    public:
        explicit TaskHost(CDetectorQ2& detector) : m_detector(detector) {}
        CLog* TaskLog() override;
        int32_t MachineState() override;
        uint64_t MainPostedCount() override;
        uint64_t MainTakenCount() override;
        void Post(uint32_t message) override;
        void PostWithData(uint32_t message, uint32_t data, uint32_t dataEx) override;
        int32_t ReadAttrInt(int32_t attrId) override;
        void WriteAttrInt(int32_t attrId, int32_t value) override;
        std::string CommandName(int32_t cmd) override;
        CFpdEventManager* TaskEvents() override;
        void RunOutsideCommandLock(std::function<void()> action) override;
        void SetCalibAbortPending(bool pending) override;
        void TaskRegistered() override;
        void CloseToCutTask(int32_t cutter) override;

    private:
        CDetectorQ2& m_detector;
    };
    TaskHost m_taskHost{*this};
    std::unique_ptr<CQ2TaskTracker> m_taskTracker; ///< made by the constructor
    std::atomic<int32_t> m_waitMs{3000};
    std::atomic<int32_t> m_progressBase{0};
    alignas(4) int32_t m_subjoinDelayMs = 0; ///< storage of Cfg_SubjoinDelayTime
    alignas(4) int32_t m_progress = 0; ///< storage of Attr_FWUpdateProgress
    /// The detector's side of its step waits: the shared forwarders, and
    /// the state by ChangeState (drv::kResumeState: RestoreState).
    class StepHost final : public drv::CDetectorStepHost<CDetectorQ2> {
    public:
        using CDetectorStepHost::CDetectorStepHost;
        void StepState(int32_t state) override;
    };
    StepHost m_stepHost{*this};
    /// The detector's side of the state rule that ChangeState runs. Any thread.
    class StateHost final : public CQ2StateHostBase {
    public:
        explicit StateHost(CDetectorQ2& detector);
        int32_t CurrentState() override;
        void SetState(int32_t state) override;

    private:
        int32_t MachineState() override;
        void SucceedConnect() override;
        void PostToMachine(uint32_t message) override;

        CDetectorQ2& m_detector;
    };
    StateHost m_stateHost{*this};
    /// The detector's side of one user configuration read (AfterRead), with
    /// what the read keeps between its steps. Q2_FSM's thread.
    class UserReadHost final : public CQ2DetectorUserReadHost<CDetectorQ2> {
    public:
        UserReadHost(CDetectorQ2& detector, bool keepCorrection, bool hwOffsetOnly)
            : CQ2DetectorUserReadHost(detector), m_keepCorrection(keepCorrection), m_hwOffsetOnly(hwOffsetOnly)
        {
        }
        /// The block image kept before any check.
        void TakeBlock(std::span<const uint8_t> block) override;
        /// The user-ROM record under the attribute lock; the trigger and
        /// exposure modes it replaces kept.
        const Q2DeviceConfigRecordBase& DecodeBlock() override;
        /// Continuous exposure only on the products that have it: 0 or 20.
        int32_t CheckRecord() override;
        /// Cfg_SN, then the factory record, the ROM snapshot and the write
        /// copies (only their offset type for a hardware offset change).
        void AdoptRecord() override;
        /// The preview's sizes by the preview divisor.
        void TakeImageSizes() override;
        /// After a disconnect (the first connect included).
        bool ComposerDue() override;
        bool InitImgComposer() override;
        /// A changed exposure mode switches the subset (the products that
        /// keep templates per exposure mode); a template generation the new
        /// settings spoil is stopped; else the plain mode of the trigger,
        /// and a changed trigger clears the correction option unless it is
        /// kept. 0.
        int32_t AdoptModes(int32_t configuredProduct) override;

    private:
        void SwitchExposureSubset();

        const bool m_keepCorrection;
        const bool m_hwOffsetOnly;
        int32_t m_oldTrigger = 0;
        int32_t m_oldExpMode = 0;
        DeviceConfigRecord m_decoded;
    };
    /// Starts the exchanges and runs their step waits; Q2_FSM's thread.
    CQ2StepWaits m_stepWaits{m_link, m_stepHost, m_waitMs, m_subjoinDelayMs};
    // The flows' other scalar members.
    std::atomic<bool> m_destroying{false};        ///< set first by the destructor
    alignas(4) int32_t m_imageTransProgress = 0;  ///< storage of Attr_ImageTransProgress
    alignas(4) int32_t m_totalPacketNumber = 0;   ///< storage of Attr_Prod_TotalPacketNumber
    alignas(4) int32_t m_correctOption = 0;       ///< storage of Attr_CurrentCorrectOption
    CAttr* m_dataBytesPerPacket = nullptr;        ///< Attr_Prod_DataBytesPerPacket, read per packet

    /// The panel's records bound to attributes.
    Q2PanelRecords m_records;
    /// What the gate, the flows, the receive side and the modes share.
    Q2SharedState m_shared;
    /// The host's network stack as the checks see it: the running system's,
    /// or the fake host a test program installed; replaced by tests under
    /// m_netProbeMutex.
    std::mutex m_netProbeMutex;
    std::unique_ptr<platform::INetProbe> m_netProbe = platform::MakeNetProbe();
    CQ2Capabilities m_capabilities{*this};

public:
    /// Read-only: the detector state to return to when a task ends,
    /// Shared().savedDetectorState while Attr_State is known and Attr_ConnState is above 2,
    /// else Enm_State_Unknown. Any thread.
    CPropertyT<int32_t> m_resumeState;

private:
    /// The detector's side of its acquisition modes; it outlives them.
    class ModeHost final : public IQ2ModeHost {
    public:
        explicit ModeHost(CDetectorQ2& detector) : m_detector(detector) {}
        CLog* ModeLog() override;
        int32_t ReadAttrInt(int32_t attrId) override;
        void WriteAttrInt(int32_t attrId, int32_t value) override;
        void Post(uint32_t message) override;
        void PostWithData(uint32_t message, uint32_t data, uint32_t dataEx) override;
        int32_t MachineState() override;
        IFpdCalibration* CalibrationPlugin() override;
        void HandToCalibration(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info) override;
        void OpenOffsetRun() override;
        void EndOffsetRun() override;
        uint32_t ExposureDelayMs() override;
        int32_t RequestedFrames() override;
        int32_t SetCorrectOption(int32_t option) override;
        bool IsAcq2Mode(bool allowInner) override;
        bool UsesFreeSyncOffset(bool force) override;
        bool UsesSoftOffset() override;
        void SucceedTask() override;
        void StopDynamicOffsetAcquire() override;
        void StopAcquireForGain() override;
        void StopAcquireForDefect() override;
        void StopAcquireLightForDefect() override;

    private:
        CDetectorQ2& m_detector;
    };
    ModeHost m_modeHost{*this};
    /// The current acquisition mode; never empty while the object lives
    /// (until its teardown).
    CQ2AcquireModeSlot m_modes;
    std::string m_currentSubset; ///< storage of Attr_CurrentSubset
    std::string m_hwTemplateInfo;
    /// Q2_FSM_II and its job, made by StartMonitor; the destructor stops
    /// them before Q2_FSM.
    std::unique_ptr<CFsm> m_imageFsm;
    std::unique_ptr<CJob> m_imageFsmJob;

    // The connection flow and the configuration reads and writes (Q2_FSM's
    // thread, OnDeviceFound on the client's; plain flags and stamps).
    std::atomic<uint32_t> m_lastFoundReconnect{0};
    // The packet handling (the link's send lock, where the command lock is
    // held too, comes after it). The scalars are shared by the receive
    // thread and the machines' threads (relaxed).
    std::atomic<int32_t> m_resendCount{0};
    std::atomic<uint32_t> m_lastReceiveTick{platform::GetTickCount()};
    std::atomic<int32_t> m_lastPushError{0};
    std::atomic<bool> m_coefficientValid{false};
    std::atomic<uint32_t> m_busyTick{platform::GetTickCount()};
    std::atomic<uint32_t> m_heartbeatStateTick{platform::GetTickCount()};
    std::atomic<uint32_t> m_expectedFilePackets{0};
    std::atomic<uint32_t> m_receivedFilePackets{0};
    std::atomic<bool> m_orphanImage{false};
    std::atomic<bool> m_freeSyncAnswer{false};
    /// One flag per command: a too-short push of it has been logged.
    std::array<std::atomic<bool>, 256> m_shortPushLogged{};
    // The calibration plug-in's set-up and the file transfer (made by the
    // constructor).
    std::unique_ptr<IQ2CalibrationHost> m_calibrationHost; ///< before the set-up: destroyed after it
    std::unique_ptr<CQ2CalibrationSetup> m_calibrationSetup;
    std::unique_ptr<IQ2UpdateFileHost> m_updateFileHost; ///< before the update file: destroyed after it
    std::unique_ptr<CQ2UpdateFile> m_updateFile;
    std::unique_ptr<FileTransferContext> m_transferContext;
    /// What the command gate asks of other parts of the driver.
    Q2GateHooks m_gate;
    /// The detector's side of its command gate.
    class GateHost final : public IQ2GateHost {
    public:
        explicit GateHost(CDetectorQ2& detector) : m_detector(detector) {}
        CLog* GateLog() override;
        int32_t MachineState() override;
        int32_t ReadAttrInt(int32_t attrId) override;
        void WriteAttrInt(int32_t attrId, int32_t value) override;
        std::string ReadAttrText(int32_t attrId) override;
        void WriteAttrText(int32_t attrId, const std::string& value) override;
        bool IsExpModeContinuous() override;
        void MarkBusy() override;
        int32_t StartTask(int32_t cmd, const Q2TaskStart& start) override;
        int32_t AcqModeKind() override;
        void InstallAcqMode(std::unique_ptr<AcquireImgMode> mode) override;
        IFpdCalibration* CalibrationPlugin() override;
        IFpdConnection* ConnectionPlugin() override;
        int32_t LoadTemporaryDefectFile(const std::string& folder, int32_t imageIndex) override;
        Q2SharedState& Requests() override;
        Q2GateHooks& Hooks() override;
        bool OutExpEnabled() override;
        bool OutExpPending() override;
        void RevertUserRomWriteCopy() override;
        void ForgetHwTemplateInfo() override;
        void SetSearchedImageId(int32_t imageId) override;

    private:
        CDetectorQ2& m_detector;
    };
    GateHost m_gateHost{*this};

public:
    /// What the command gate reads and changes of this detector; tests
    /// replace its hooks before they invoke.
    IQ2GateHost& Gate() { return m_gateHost; }

private:
    /// The panel's templates, made by their first use (shared: the deleter
    /// is bound where the class is complete).
    std::shared_ptr<CQ2FpdTemplate> m_fpdTemplate;
    // The flows, after everything they use: destroyed first.
    std::unique_ptr<CQ2FlowSet> m_flows;
};

} // namespace q2
