// corvo::CDetectorQ2: the detector object of the Corvo driver, the second
// family of Q2 panels. It implements the protocol driver hooks of
// CDetectorBase, is the connection plug-in's data sink and the calibration
// plug-in's event sink, keeps the panel's configuration in four records whose
// fields are the storage of the device attributes, and runs one state
// machine, Q2_FSM (held by CDetectorBase), on its job thread. The build it
// belongs to (CorvoBuild) is given at construction and never changes.
//
// Life: made by a plug-in's CreateDetectorObj through the final class of its
// build, initialised, and deleted through its iNotifyOutputImageSink base.
// Construction talks to nothing.
//
// Teardown (the destructor, safe to run twice): the being-destroyed flag is
// set first, so that every sink entry and OnDeviceFound return at once; then
// the machine's job stops, then the plug-ins' threads and the image output
// (StopActivity); then the owned objects go; then the framework's teardown
// runs while the members bound to configuration items still exist (it saves
// them).
//
// Threads: the host's threads enter through IDetector (DoInvoke, DoAbort,
// under the command lock); the machine's actions run on its thread; the
// connection plug-in's threads through IFpdConnDataSink; the calibration
// plug-in's threads through ICalibrationEventSink. Flags, counters and tick
// stamps shared by them are relaxed atomics (CorvoSharedState); the records
// are read and written under the attribute lock, as the bound attributes are.
// No operation lets an exception out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "detector/DetectorBase.h"
#include "drivers/corvo/detector/CorvoBuild.h"
#include "drivers/corvo/detector/CorvoCommandParams.h"
#include "drivers/corvo/detector/CorvoKept.h"
#include "drivers/corvo/detector/CorvoSharedState.h"
#include "drivers/corvo/flows/CorvoFlowSet.h"
#include "drivers/corvo/image/CorvoFrameSlots.h"
#include "drivers/corvo/image/CorvoRetransControler.h"
#include "drivers/corvo/modes/CorvoModeHost.h"
#include "drivers/corvo/proto/CorvoCommandNames.h"
#include "drivers/corvo/proto/CorvoConfigRecord.h"
#include "drivers/corvo/transfer/CorvoTransferHost.h"
#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "drivers/shared/calibration/CalibrationSinkBase.h"
#include "drivers/q2/common/Q2AcquireModeSlot.h"
#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/shared/link/ConnectParams.h"
#include "drivers/shared/calibration/CorrectionsInFlight.h"
#include "drivers/shared/image/FrameLoss.h"
#include "drivers/q2/common/Q2FpdTemplate.h"
#include "drivers/q2/common/Q2MachineWaits.h"
#include "drivers/q2/common/Q2StateRule.h"
#include "drivers/shared/wait/DetectorStepHost.h"
#include "drivers/shared/wait/StepWait.h"
#include "drivers/q2/common/Q2StepWaits.h"
#include "drivers/q2/common/Q2UserReadBack.h"
#include "drivers/q2/proto/DeviceConfigBlock.h"
#include "drivers/q2/proto/Q2Request.h"
#include "fpd/IFpdConnDataSink.h"
#include "framework/attributes/PropertyT.h"
#include "framework/files/DataBlock.h"
#include "framework/fsm/FsmMessageQueue.h"
#include "framework/images/FpdImage.h"
#include "framework/images/ImageComposer.h"
#include "framework/images/RingQueue.h"
#include "framework/images/SpareImage.h"

struct FpdDeviceInfo;
struct FsmControlBlock;

namespace q2 {
class CQ2Response;
}

namespace corvo {

/// A found-device record as the driver reads it: the serial number and the
/// address within their fields (up to the first zero), whether the address
/// is a dotted IPv4 address the driver may adopt, and whether the 512
/// configuration bytes are all zero.
struct FoundDevice {
    std::string serial;
    std::string address;
    bool addressValid = false;
    bool blankConfig = false;
};
FoundDevice ReadFoundDevice(const FpdDeviceInfo& device);

/// The panel's records that the detector binds to attributes: the user and
/// factory configuration as read and as the client edits them (the _W
/// attributes), the raw blocks last read, the wireless settings, the link
/// and battery status and the hardware-function read-out. Under the
/// attribute lock when a whole record is copied or replaced.
struct CorvoPanelRecords {
    DeviceConfigRecord userRom;
    DeviceConfigRecord userRomWrite;
    DeviceConfigRecord factoryRom;
    DeviceConfigRecord factoryRomWrite;
    q2::DeviceConfigBlock userConfigBlock{};
    q2::DeviceConfigBlock factoryConfigBlock{};
    q2::WifiConfigRecord wifiSettings;
    q2::WifiConfigRecord wifiSettingsWrite;
    /// The Wi-Fi status and battery members; networkInterface is
    /// Attr_NetworkInterface.
    q2::WifiLinkStatus linkStatus;
    /// The panel's answer to the hardware-function read-out; bytes 2 and 3
    /// are Attr_RdResult_OutExpState and Attr_RdResult_AutoSleepState.
    alignas(4) std::array<uint8_t, 64> statusReadout{};
};

class CDetectorQ2 : public CDetectorBase, public IFpdConnDataSink, public drv::CCalibrationSinkBase<CDetectorQ2> {
public:
    using Image = CFpdImageT<unsigned short>;

    explicit CDetectorQ2(const CorvoBuild& build);
    ~CDetectorQ2() override;
    CDetectorQ2(const CDetectorQ2&) = delete;
    CDetectorQ2& operator=(const CDetectorQ2&) = delete;

    // The client's attribute read, not the calibration sink's.
    using CDetectorBase::GetAttr;

    // --- IDetector --------------------------------------------------------
    void OnDeviceFound(const FpdDeviceInfo* device) override;

    // --- Protocol driver hooks --------------------------------------------
    /// Binds the records and members to their attributes and sets the
    /// start values, the state Unknown and the image sizes; 0.
    int32_t InitAttributes() override;
    /// Creates and starts Q2_FSM, binds Attr_FsmState, sets the preview
    /// scale and (kOffsetBaseFromIni) the offset base; 0, or -1 (logged at alarm
    /// level) when the machine cannot be made.
    int32_t StartMonitor() override;
    int32_t DoInvoke(int32_t cmdId, FpdParam* params, int32_t count) override;
    int32_t DoAbort() override;
    bool CanOutputImage() override { return true; }
    bool IsCorrectionPrepared() override;
    /// A message the gate posted for a command (the same message, at the
    /// same place in the queue) that finds no row fails that command's task
    /// with 5; any other message only gets the engine's log line.
    void OnFsmNoTransition(int32_t state, int32_t message) override;
    /// The connect's check for images left over on the panel and their
    /// fetch, the wake-up's wait for the panel and the pause after a
    /// correction switch: each goes on to Ready (or back) by itself, after
    /// its task has ended.
    bool IsPassingState(int32_t state) const override;

    // --- Q2 slots ---------------------------------------------------------
    /// Posts kMsgOffsetFramesDone when the current acquisition mode is the offset
    /// template mode (corvomode::kOffsetTemplate).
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
    /// A frame the plug-in could not correct (or handed back unusable), of
    /// the acquisition mode `modeKind`: counted, logged and reported lost
    /// (ReportFrameLost); an offset generation's frame is the plug-in's to
    /// count, and left to it.
    void CorrectionFailed(const FpdCaliFrameInfo* info, int32_t modeKind);
    void NotifyReserved() override {}
    bool QueryReserved() override { return false; }
    bool RequestDarkImage(int32_t value, int32_t type) override;
    // GetAttr and RequestAttrWrite: drv::CCalibrationSinkBase's.

    // --- Command link (any thread; CorvoLink.cpp) ----------------------------
    /// One command frame through the connection's Send within 1000 ms:
    /// false at once, with no number used and the last request kept, when
    /// there is no connected connection; otherwise numbered, kept as the
    /// last request before it is completed, the counter advanced (after 255
    /// comes 2), and offered until taken whole (true) or the time is up.
    bool SendCmd(q2::CQ2Request& request);
    /// The same through the connection's Broadcast within `budgetMs`.
    bool BroadcastCmd(q2::CQ2Request& request, int32_t budgetMs);
    /// Empties the ring of parked answers and restarts the step tracker.
    void ResetAckState();
    /// Gives up this host's control of the panel: under the command lock the
    /// sequence frame count goes to 0 and the control release is sent (the
    /// answers and steps start afresh when it went out); then the connection
    /// is closed, whether or not it went out. True.
    bool ReleaseControl();
    /// The link itself: the sequence counter, the last request and the send
    /// lock that both senders hold.
    q2::CQ2CommandLink& Link() { return m_link; }

    // --- Answers (the machine's thread; CorvoAcks.cpp) ----------------------
    /// The panel's answer to `cmd` in the response ring: false, *result 2,
    /// while there is none; true with *result the outcome code (0 success)
    /// when the head of the ring (after dropping foreign heads when
    /// `dropOthers`) answers it. The answer stays parked; decoding it again
    /// gives the same result, but its events, posts, attribute and member
    /// writes and log lines happen once per parked answer.
    bool GetAck(uint8_t cmd, int32_t* result, bool dropOthers);

    // --- Start-up ---------------------------------------------------------
    /// Creates, initialises and starts Q2_FSM: false when it exists already
    /// or the new one cannot start.
    bool CreateFsm();

    /// Installs a new FreeSyncAcquire (trigger mode Enm_TriggerMode_FreeSync,
    /// unless `normalOnly`) or NormalAcquire as the acquisition mode.
    void InstallPlainMode(bool normalOnly = false);

    // --- Task mechanics (the machine's thread; CorvoDetector.cpp) -------------
    /// A start action, on the shared start (q2::CQ2StepWaits::StartRequest):
    /// AckTimeout := `ackTimeoutMs` (kept as it is for CQ2StepWaits::kKeepWait),
    /// Busy, answers and steps afresh, `request` sent: 1, `startText` (when
    /// given) logged at debug level. Not sent: the task of `failCommand` (the
    /// running command when 0) fails with 22, the state is restored, 0.
    int32_t StartRequest(q2::CQ2Request& request, int32_t ackTimeoutMs, const char* startText = nullptr,
                         int32_t failCommand = 0);
    /// The same start with a send of the action's own (a broadcast, a
    /// template selection): `send` answers whether the request went out.
    int32_t StartRequest(const std::function<bool()>& send, int32_t ackTimeoutMs, const char* startText = nullptr,
                         int32_t failCommand = 0);
    /// A task's end: kMsgTaskFailed, kMsgTaskSucceeded or kMsgTaskCanceled with the command (a
    /// failure's second datum its code), marked ended as it is posted (PostWithData). Without a
    /// command, the running one's: FailTask and CancelTask leave it current; SucceedTask clears it
    /// (nothing when none runs). With one, that command's, the running command left as it is.
    void FailTask(int32_t code);
    void FailTask(int32_t command, int32_t code);
    void SucceedTask();
    void SucceedTask(int32_t command);
    void CancelTask();
    void CancelTask(int32_t command);
    /// The step tick becomes now.
    void StampStep();
    /// Answers and steps afresh, the sequence frame count 0, the stop sent;
    /// a failed send fails the running task with 22.
    bool SendStop();
    /// Adopts the user configuration read in `frame` (a whole answer of
    /// `length` bytes): 0, 14, 20 (also for a payload short of a block), 23
    /// or 27.
    int32_t AfterRead(const uint8_t* frame, uint32_t length, bool reapply);
    /// Adopts the factory configuration read in `answer` (0x7E): its first
    /// 512 payload bytes as the factory block, decoded into the factory
    /// record and its edit copy; an answer short of a block changes nothing.
    void AdoptFactoryAnswer(const q2::CQ2Response& answer);
    /// Initialises the calibration plug-in with the frame size, the work
    /// directory, Cfg_DefaultSubset and the log level, once per object (not
    /// at all without a plug-in); true (CorvoCorrection.cpp).
    bool InitCalibrationObj();
    /// The machine is asked to stop, or the detector is going.
    bool MachineStopping();
    /// Pauses `ms` on the tick; false, at once, when the machine stops.
    bool PauseOnMachine(uint32_t ms);

    // --- Status reports (CorvoStatusReports.cpp) ---------------------------------
    /// The panel's template files (Cmd_SelectCaliFile).
    q2::CQ2FpdTemplate& FpdTemplate() { return m_fpdTemplate; }
    /// The status reports' decoders, each given an answer's payload and its
    /// length: the shock log (14) into "ShockLog.txt", the device read-outs
    /// (101), the stored-image list (234, Evt_HwHistoricalImageList) and the hardware template
    /// list (Evt_HwCaliTemplateList). DecodeShockLog is false when "ShockLog.txt" could
    /// not be written (logged with the reason).
    bool DecodeShockLog(const uint8_t* payload, int32_t length);
    void DecodeDeviceInfo(const uint8_t* payload, int32_t length);
    void BuildHistoricalImageListXml(const uint8_t* payload, int32_t length);
    void BuildHWCalibrationFileListXml(const uint8_t* record, int32_t length);

    // --- Client events ----------------------------------------------------------
    /// Fires a client event; param2 0, no data unless given.
    void FireEvent(int32_t eventId, int32_t param1, int32_t param2 = 0, const char* text = nullptr,
                   const std::vector<uint8_t>* data = nullptr);

    // --- Command gate, correction option and detector state ------------------
    // (CorvoGate.cpp, CorvoCorrection.cpp, CorvoConfigChecks.cpp,
    // CorvoDetectorState.cpp)
    /// The correction option `option`: 0 applied (or nothing to do: no
    /// command channel), 1 a switch of the panel's correction was posted, 14
    /// a template is missing, 20 refused, or the calibration plug-in's code.
    /// Posts kMsgOptionChangeEnded whenever it ends without a switch. The machine's thread, or
    /// the calibration plug-in's (through the acquisition modes).
    int32_t SetCorrectOption(int32_t option);
    /// 0, or 20 (logged) when `option` is refused with the written user
    /// configuration and `triggerMode`.
    int32_t ValidateCorrectOption(int32_t triggerMode, int32_t option);
    /// The conflict checks of the written user and factory configuration: 0
    /// or 20 (logged).
    int32_t CheckUserConfig();
    int32_t CheckFactoryConfig();
    /// The written Wi-Fi settings' access-point channel is allowed (or the
    /// access point is off).
    bool CheckWifiChannel();
    /// Prepared capture Acq2 with the Prep trigger, or (`innerTrigger`) the
    /// inner trigger on the products of kInnerTriggerAcq2.
    bool IsAcq2Mode(bool innerTrigger);
    bool IsAcq2WithoutHwOffset();
    /// The products of kSelfCaptureSwitch (Cfg_ProductNo).
    bool IsSelfCapProduct();
    int32_t GetAcqExposureWindow();
    /// The calibration plug-in's generations and selections the gate calls:
    /// their results as the commands answer them.
    int32_t GenerateGainFile();
    int32_t SelectDefectCurImage(int32_t image);
    int32_t DefectGeneration();
    /// A task's own Busy: detector state Busy (Unknown in kDisconnected),
    /// remembering the state left (also, through the machine flow, the row
    /// action of kMsgImageDataBegins).
    void MarkBusy();
    /// A task's own Ready: detector state Ready (Unknown in kDisconnected),
    /// first reporting a pending Cmd_Connect.
    void MarkReady();
    /// Back to the state the running task left (ResumeState).
    void RestoreState();
    /// A task's end (`fromPanel` false) or the panel's sleep or wake push,
    /// by the shared state rule (q2::ApplyStateRule).
    void UpdateDetectorState(int32_t state, bool fromPanel);
    /// Posts for the gate and records the post for OnFsmNoTransition.
    void PostForCommand(int32_t command, uint32_t message);
    void PostForCommandWithData(int32_t command, uint32_t message, uint32_t data);
    /// A new calibration mode of kind corvomode::kOffsetTemplate,
    /// kGainTemplate or kDefectTemplate for the gate to install; null when
    /// there is none. Set before the client invokes (the acquisition modes
    /// bind it).
    using TemplateModeFactory = std::function<std::unique_ptr<q2::AcquireImgMode>(int32_t kind)>;
    void SetTemplateModeFactory(TemplateModeFactory factory) { m_templateModes = std::move(factory); }
    void InstallTemplateMode(int32_t kind);
    CorvoCommandParams& Params() { return m_params; }
    IFpdCalibration* CalibrationPlugin() const { return Calibration(); }

    // --- Posting and the machine (any thread) --------------------------------
    // Post, MachineState and CurrentMessage are the base's.
    /// Posts as the base does; a task result (kMsgTaskSucceeded, kMsgTaskFailed, kMsgTaskCanceled) for the
    /// current command first marks that command's task ended (CorvoTaskCommand).
    void PostWithData(uint32_t message, uint32_t data, uint32_t dataEx);
    /// Posts kMsgStopAcq, counted in stopsQueued until the machine takes it
    /// (as Post: the message's number, 0 when it was not queued).
    uint64_t PostStop();

    // --- Owner lookup for the row adapter (drv::RowAction) ------------------
    static CDetectorQ2* FromFsmOwner(FsmControlBlock* block);
    void LogActionFailure(FsmControlBlock* block, const char* what) noexcept;

    // --- The flows (drivers/corvo/flows) and what they share -------------------
    /// The flows, made last by the constructor.
    CCorvoFlowSet& Flows() { return *m_flows; }
    /// Runs the step waits of every flow's actions (the machine's thread).
    q2::CQ2StepWaits& StepWaits() { return m_stepWaits; }
    /// The waits that hold the machine's thread (the out-of-panel
    /// exposure's locks and pauses).
    q2::CQ2MachineWaits& MachineWaits() { return m_waits; }
    using CDetectorBase::Composer;
    using CDetectorBase::Connection;
    using CDetectorBase::ResponseRing;
    using CDetectorBase::Steps;

    // --- Shared state -----------------------------------------------------
    const CorvoBuild& Build() const { return m_build; }
    CorvoSharedState& Shared() { return m_shared; }
    /// The bound records; whole-record copies under AttrLock().
    CorvoPanelRecords& Records() { return m_records; }
    using CDetectorBase::AttrLock;
    /// The value of ResumeState: the detector state to return to after a
    /// task that set Busy, 0 while the state or the connection is unknown.
    CPropertyT<int32_t> ResumeState;
    bool IsBeingDestroyed() const { return m_destroying.load(std::memory_order_relaxed); }
    int32_t ReadAttrInt(int32_t attrId) const;
    std::string ReadAttrText(int32_t attrId) const;
    void WriteAttrInt(int32_t attrId, int32_t value);
    q2::CQ2AcquireModeSlot& Modes() { return m_modes; }
    /// The detector as the host of its acquisition modes (MakeAcquireMode)
    /// and of its update file (the transfer flow's CQ2UpdateFile).
    ICorvoModeHost& AsModeHost() { return m_modeHost; }
    ICorvoTransferHost& AsTransferHost() { return m_transferHost; }

    // --- Image path (CorvoImagePath.cpp) -------------------------------------
    /// Initialises the preview composer at the preview scale from the product
    /// attributes and the image size; true whatever the composer answers.
    bool InitPrevImgComposer();
    /// The preview composer (packets 0xAB11).
    CImageComposer& PreviewComposer() { return m_previewComposer; }
    /// A complete frame the acquiring state took out of the main composer:
    /// placed as the image path places it (into its slot with the mode's
    /// message, or to the client), its memory into the slot or back to the
    /// slots' spares.
    void PlaceTakenFrame(FramePixels&& pixels, uint16_t frame, uint8_t kind);
    /// The frames of the running acquisition.
    FrameSlots& Slots() { return m_frameSlots; }
    CRetransControler& RetransControler() { return m_retrans; }
    /// The memory a frame end copies a composer's received map into, kept
    /// from frame to frame (the image path's threads).
    Kept<std::vector<uint8_t>>& ReceivedMaps() { return m_receivedMaps; }
    /// The memory a panel's answer is copied into on its way into the
    /// response ring, kept from answer to answer (the receive path).
    Kept<CDataBlock>& AnswerCopies() { return m_answerCopies; }
    /// Dark-first mode: trigger mode Enm_TriggerMode_FreeSync without the
    /// panel's own offset.
    bool IsDarkFirstMode();
    /// Held frame at connect: posts a frame's `message` (kMsgAcquisitionFinished or
    /// kMsgFrameComplete) now, or, while the machine has not yet taken the answer to the held
    /// frame's request, leaves it for WaitReplenish to post on its way to acquiring.
    void PostForHeldFrame(uint32_t message);
    /// A frame given up for `cause`: counted in DroppedFrames, logged with
    /// its number and reported to the client (Evt_ImageAbandoned). The image
    /// path's, the calibration plug-in's and the machine's threads.
    void ReportFrameLost(uint16_t frame, drv::FrameLoss cause);
    /// An incomplete frame's end (kMsgFrameComplete) that found the machine still
    /// waiting for its acquisition's answer: kept for the acquiring state's
    /// entry, which asks for the frame's lost packets (machine's thread).
    void KeepFrameEndBeforeAnswer(int32_t state);
    /// The one corrected frame a gain, defect or lag generation keeps
    /// (CorvoCorrectedFrames.cpp); its own lock.
    CSafeRingQueue<Image, 1>& ImageRing() { return m_imageRing; }
    /// An acquisition's end: waits (bounded, `boundMs`) until every
    /// frame handed to the plug-in has come back and its fate is settled, so
    /// that a frame the plug-in fails is one the end counts. When the wait
    /// runs out, each frame still in the plug-in is given up and reported
    /// lost (not back in time; it counts as a failed correction); if it
    /// comes back later it is dropped, logged. The machine's thread.
    void AwaitCorrections(uint32_t boundMs = drv::kCorrectionSettleMs);
    /// An acquisition that failed or broke off does not wait for its frames
    /// with the plug-in: each still there is given up, logged by its number,
    /// not reported lost (its task says why), and dropped should it come
    /// back; one a plug-in thread is handing on this moment is waited for
    /// (at most drv::kCorrectionSettleMs), so that nothing of the acquisition
    /// reaches the client after its task's end. The machine's thread.
    void GiveUpEarlierFrames();
    /// A new acquisition was accepted (the gate's thread): before its first
    /// frame goes to the plug-in, the frames an earlier one left there
    /// without waiting for them (stopped; a failure gives its own up at its
    /// end, GiveUpEarlierFrames) are given up, logged, so
    /// that they reach neither the client nor this acquisition.
    void BeginAcquisitionCorrections() { m_earlierCorrectionsLeft.store(true, std::memory_order_release); }
    /// The link's end cut the running acquisition (the machine's thread):
    /// its frames still in the plug-in are given up, logged but not reported
    /// lost (its task ends canceled), and one a plug-in thread is handing
    /// back this moment is waited for; one that comes back later is dropped.
    void GiveUpCutCorrections();
    /// A frame goes to the plug-in with `info` (the machine's thread, before
    /// CorrectImage): counted in, after what an earlier acquisition left is
    /// given up; an offset run's dark frame (`offsetRun`) is recorded as the
    /// run's, awaited by no end.
    void CountInCorrection(const FpdCaliFrameInfo& info, bool offsetRun);
    /// The offset run's mode is being left (the installing thread): its dark
    /// frames still in the plug-in are the plug-in's alone, dropped (logged)
    /// when back: never an image, a lost frame or a frame of a later
    /// acquisition.
    void EndOffsetRun() { m_correctionsInFlight.EndOffsetRun(); }

    // --- Test seams (set between the client's calls, never while a task runs) -
    /// Puts the running machine into `state`, no action run.
    void SetMachineState(int32_t state);


protected:
    /// The teardown above. A final class over this one runs it from its own
    /// destructor: the connection's delivery thread may still call into the
    /// object until the connection is closed, and must find the dynamic type
    /// the object was made with, not one being unwound.
    void Teardown() noexcept;

private:
    /// The image path's hand-offs: an image data packet into its composer,
    /// and an image control frame that opens or closes a frame and is
    /// acknowledged (CorvoImagePath.cpp).
    void OnImagePacket(const uint8_t* data, int32_t length);
    void OnImageControl(const uint8_t* data, int32_t length);
    void Caught(const char* operation) noexcept;
    /// The preview scale of the start-up sizes, whatever the product's.
    static constexpr int32_t kStartPreviewScale = 2;

    void BindAttributes();
    void SetStartValues();
    /// Attr_Width and Attr_Height from the product attributes, the preview
    /// sizes at kStartPreviewScale.
    void SetImageSizes();
    int32_t GetResumeState() const;

    const CorvoBuild& m_build;
    std::atomic<bool> m_destroying{false};
    /// The detector's side of its command link.
    class LinkHost final : public q2::IQ2LinkHost {
    public:
        explicit LinkHost(CDetectorQ2& detector) : m_detector(detector) {}
        IFpdConnection* LinkConnection() override;
        CLog* LinkLog() override;
        /// GetAck with foreign answers dropped, as the tasks wait.
        bool DecodeAnswer(uint8_t cmd, uint32_t& result) override;

    private:
        CDetectorQ2& m_detector;
    };
    /// The flag byte every Corvo command frame goes out with: 0.
    static uint8_t SendFlagOf(uint8_t cmd);
    LinkHost m_linkHost{*this};
    /// Numbers, keeps and writes the command frames under its send lock;
    /// the counter, the ring and the step tracker are CDetectorBase's.
    q2::CQ2CommandLink m_link{m_linkHost, SequenceNumber(), Steps(), ResponseRing(), &SendFlagOf, &CommandName};
    /// The waits that hold the machine's thread (MachineWaits).
    q2::CQ2MachineWaits m_waits{m_link, [this] { return MachineStopping(); }};
    /// Attr_Prod_DataBytesPerPacket, read per received buffer (bound once).
    CAttr* m_dataBytesPerPacket = nullptr;
    CorvoSharedState m_shared;
    CorvoPanelRecords m_records;
    CorvoCommandParams m_params;
    TemplateModeFactory m_templateModes;
    /// Members bound to attributes (plain aligned words the attributes read
    /// and write atomically).
    int32_t m_fwUpdateProgress = 0;    ///< Attr_FWUpdateProgress
    int32_t m_totalPacketNumber = 0;   ///< Attr_Prod_TotalPacketNumber
    int32_t m_imageTransProgress = 0;  ///< Attr_ImageTransProgress
    int32_t m_currentCorrectOption = 0; ///< Attr_CurrentCorrectOption
    std::string m_currentSubset;       ///< Attr_CurrentSubset
    /// The detector's side of its acquisition modes (CorvoHosts.cpp); it
    /// outlives them. Any thread a mode runs on.
    class ModeHost final : public ICorvoModeHost {
    public:
        explicit ModeHost(CDetectorQ2& detector) : m_detector(detector) {}
        CLog* ModeLog() override;
        int32_t ReadAttrInt(int32_t attrId) override;
        void Post(uint32_t message) override;
        IFpdCalibration* CalibrationPlugin() override;
        void CountInCorrection(const FpdCaliFrameInfo& info, bool offsetRun) override;
        void EndOffsetRun() override;
        int32_t SetCorrectOption(int32_t option) override;
        bool IsAcq2Mode(bool innerTrigger) override;
        /// From the shared scalars, each read once.
        CorvoFrameMarks FrameMarks() override;

    private:
        CDetectorQ2& m_detector;
    };
    ModeHost m_modeHost{*this};
    /// The detector's side of its update file (CorvoHosts.cpp); it outlives
    /// the flows that own the file. The machine's thread.
    class TransferHost final : public ICorvoTransferHost {
    public:
        explicit TransferHost(CDetectorQ2& detector) : m_detector(detector) {}
        CLog* TransferLog() override;
        int32_t ReadAttrInt(int32_t attrId) override;
        std::string ReadAttrText(int32_t attrId) override;
        void WriteAttrInt(int32_t attrId, int32_t value) override;
        bool SendCmd(q2::CQ2Request& request) override;
        void ResetAckState() override;
        bool PauseOnMachine(uint32_t ms) override;
        IFpdCalibration* CalibrationPlugin() override;

    private:
        CDetectorQ2& m_detector;
    };
    TransferHost m_transferHost{*this};
    /// The acquisition-mode strategy (its modes come with the acquisition).
    q2::CQ2AcquireModeSlot m_modes;
    /// The image path: the preview composer, the acquisition's frame slots
    /// and the retransfer planner, which reads the detector through its host.
    class RetransHost final : public IRetransHost {
    public:
        explicit RetransHost(CDetectorQ2& detector) : m_detector(detector) {}
        bool CopyReceivedMap(std::vector<uint8_t>& flags) override;
        int32_t ComposerPacketCount() override;
        int32_t RetransferLimit() override;
        bool IsDarkFirstMode() override { return m_detector.IsDarkFirstMode(); }
        bool IsAcq2Active() override { return m_detector.IsAcq2WithoutHwOffset(); }
        bool IsSlotValid(int32_t slot) override { return m_detector.Slots().IsValid(slot); }
        uint32_t SlotFrameNumber(int32_t slot) override { return m_detector.Slots().FrameNumber(slot); }
        CLog* RetransLog() override { return m_detector.Log.Get(); }

    private:
        CDetectorQ2& m_detector;
    };
    CImageComposer m_previewComposer;
    CSafeRingQueue<Image, 1> m_imageRing;
    /// The frames handed to the calibration plug-in and not yet settled
    /// (counted in by CountInCorrection, settled by CorrectFinished, given
    /// up by AwaitCorrections, GiveUpEarlierFrames and GiveUpCutCorrections);
    /// any thread.
    drv::CCorrectionsInFlight m_correctionsInFlight;
    /// Set by BeginAcquisitionCorrections, taken by the next CountInCorrection.
    std::atomic<bool> m_earlierCorrectionsLeft{false};
    FrameSlots m_frameSlots;
    RetransHost m_retransHost{*this};
    CRetransControler m_retrans{m_retransHost};
    /// The detector's side of its step waits: the shared forwarders, the
    /// failure of a start that names its command, and the state.
    class StepHost final : public drv::CDetectorStepHost<CDetectorQ2> {
    public:
        using CDetectorStepHost::CDetectorStepHost;
        /// The running command's task result (a failure during a start that
        /// names its command: that command's).
        void StepFail(int32_t code) override;
        /// Ready and the other states as a task's end; drv::kResumeState: the
        /// state the task left.
        void StepState(int32_t state) override;
        /// The command a failed start reports while StartRequest runs (0:
        /// the running one). The machine's thread.
        int32_t startCommand = 0;
    };
    StepHost m_stepHost{*this};
    /// The detector's side of the state rule that UpdateDetectorState runs.
    /// Any thread.
    class StateHost final : public q2::CQ2StateHostBase {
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
    /// what the read keeps between its steps. The machine's thread.
    class UserReadHost final : public q2::CQ2DetectorUserReadHost<CDetectorQ2> {
    public:
        UserReadHost(CDetectorQ2& detector, bool reapply) : CQ2DetectorUserReadHost(detector), m_reapply(reapply) {}
        void TakeBlock(std::span<const uint8_t> block) override;
        /// Decoded by the build's free-sync sub-flow rule; the block and the
        /// user-ROM record under the attribute lock, the trigger they replace
        /// kept.
        const q2::Q2DeviceConfigRecordBase& DecodeBlock() override;
        /// Nothing more to check: 0.
        int32_t CheckRecord() override;
        /// The write copies and the factory record under the attribute lock,
        /// then Cfg_SN.
        void AdoptRecord() override;
        /// The image's sizes into the shared scalars.
        void TakeImageSizes() override;
        /// Unless a reconnect is pending.
        bool ComposerDue() override;
        /// The preview's composer, then the image's.
        bool InitImgComposer() override;
        /// A changed trigger stops a template generation; outside one the
        /// plain mode, and a changed trigger clears the software correction
        /// option (reapplied when asked). 0, or 14 when the reapply fails.
        int32_t AdoptModes(int32_t configuredProduct) override;

    private:
        int32_t ClearSoftwareOption(int32_t option);

        const bool m_reapply;
        q2::DeviceConfigBlock m_block{};
        int32_t m_oldTrigger = 0;
        DeviceConfigRecord m_decoded;
    };
    /// Corvo's waits add no subjoin delay (every limit is exact): always 0.
    alignas(4) int32_t m_noSubjoinMs = 0;
    /// Runs the flows' step waits (their descriptors are each flow's
    /// Waits); the exchange's wait is AckTimeout. The machine's thread.
    q2::CQ2StepWaits m_stepWaits{m_link, m_stepHost, m_shared.ackTimeout, m_noSubjoinMs};
    /// The panel's template files (the correction switch, the selection of
    /// a calibration file).
    q2::CQ2FpdTemplate m_fpdTemplate{m_link};

    // The frames' way to the client without a copy the interfaces do not
    // need (CorvoImagePath.cpp, CorvoCorrectedFrames.cpp).
    /// The image each corrected frame is copied into: an earlier frame's
    /// memory, refilled, instead of a new frame-sized allocation.
    CSpareImage m_spareImage;
    Kept<std::vector<uint8_t>> m_receivedMaps;
    Kept<CDataBlock> m_answerCopies;
    /// The memory GetAck decodes a parked answer's copy from, kept from
    /// call to call.
    Kept<CDataBlock> m_decodedCopies;

    /// The flows; the last member, so the first to go: after the
    /// destructor's teardown has stopped the machine and closed the
    /// connection, while every part they refer to still exists.
    std::unique_ptr<CCorvoFlowSet> m_flows;
};

} // namespace corvo
