// CDetectorQ1: the detector object of the Q1 driver, the composition root of
// its flows. It implements the protocol driver hooks of CDetectorBase, is
// the connection plug-in's data sink and the calibration plug-in's event
// sink, keeps the panel's configuration in four records whose fields are
// the storage of the device attributes, and runs one state machine, Q1_FSM
// (held by CDetectorBase), on its job thread. The machine's actions are the
// flows' (drivers/q1/flows/, one of each in CQ1FlowSet); the detector keeps
// what they share: the records, the command gate, the command link and its
// seam, the step tracker and the runner of the step waits, the receive
// dispatch, the sinks and the acquisition's mode and type.
//
// Life: created and initialised by CreateDetectorObj, deleted through its
// iNotifyOutputImageSink base. Construction talks to nothing.
//
// Teardown (the destructor): a running firmware upgrade (kEnteringUpgrade to kUpgradeState18) is
// waited out while the sinks still serve it; a continuous acquisition is
// stopped on the panel (0x04); then the being-destroyed flag is set, so that
// every sink entry and OnDeviceFound return at once; then the link closes,
// the machine's job stops, the plug-ins' threads and the image output end
// (StopActivity), and the framework's teardown runs while the members still
// exist. Safe to run twice.
//
// Threads: the host's threads enter through IDetector (DoInvoke, DoAbort,
// under the command lock); the machine's actions run on its thread; the
// connection plug-in's threads through IFpdConnDataSink; the calibration
// plug-in's threads through ICalibrationEventSink. Modes, counters, flags
// and ticks shared by them are relaxed atomics; the records and blocks are
// read and written under the attribute lock, as the bound attributes are.
// No operation lets an exception out.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "detector/DetectorBase.h"
#include "drivers/q1/detector/Q1CommandGate.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/image/Q1RetransController.h"
#include "drivers/q1/link/Q1CommandLink.h"
#include "drivers/q1/proto/Q1DeviceConfigBlock.h"
#include "drivers/q1/proto/Q1DeviceConfigRecord.h"
#include "drivers/q1/proto/Q1Request.h"
#include "drivers/q1/proto/Q1Response.h"
#include "drivers/shared/calibration/CalibrationSinkBase.h"
#include "drivers/shared/wait/DetectorStepHost.h"
#include "drivers/shared/wait/StepCheck.h"
#include "drivers/shared/wait/StepRunner.h"
#include "fpd/FpdCaliFrameInfo.h"
#include "fpd/IFpdConnDataSink.h"
#include "framework/fsm/FsmMessageQueue.h"
#include "framework/images/FpdImage.h"
#include "framework/images/FrameBacklog.h"
#include "framework/images/SafeList.h"
#include "framework/images/SpareImage.h"
#include "framework/util/HostResources.h"
#include "framework/util/Lock.h"

struct FsmControlBlock;

namespace q1 {

class CQ1FlowSet;

/// Stands in for the command link in tests: when set, SendCmd and the
/// step checks' acknowledgement go through these instead of the wire and
/// the parked answers; `connection` replaces the connection plug-in's
/// object for the link and the tasks. Empty in a driver; set before the
/// machine's actions use them (through CDetectorQ1's protected LinkSeam).
struct Q1LinkSeam {
    std::function<bool(CQ1Request& request)> send;
    /// The acknowledgement byte of the answer to `cmd`: false when none came.
    std::function<bool(uint8_t cmd, uint8_t& ack)> ack;
    IFpdConnection* connection = nullptr;
};

/// A found-device record as the driver reads it: the serial number and the
/// panel's address within their fields, terminated or not, and the first 256
/// of the 512 configuration bytes as a user block.
struct FoundDevice {
    std::string serial;
    std::string remoteIp;
    DeviceConfigBlock userBlock{};
};
FoundDevice ReadFoundDevice(const FpdDeviceInfo& device);

class CDetectorQ1 : public CDetectorBase, public IFpdConnDataSink, public drv::CCalibrationSinkBase<CDetectorQ1> {
public:
    using Image = CFpdImageT<unsigned short>;

    /// Indexes of the four configuration records.
    enum Record : int32_t { kUser = 0, kUserWrite = 1, kFactory = 2, kFactoryWrite = 3 };

    CDetectorQ1();
    ~CDetectorQ1() override;
    CDetectorQ1(const CDetectorQ1&) = delete;
    CDetectorQ1& operator=(const CDetectorQ1&) = delete;

    // The client's attribute read, not the calibration sink's.
    using CDetectorBase::GetAttr;

    // --- IDetector --------------------------------------------------------
    void OnDeviceFound(const FpdDeviceInfo* device) override;

    /// Adopts the factory configuration read in the answer `frame` of
    /// `length` bytes (0x7E): its block kept and decoded into record 2;
    /// false, with nothing changed, for an answer without a whole block.
    bool AdoptFactoryAnswer(const uint8_t* frame, uint32_t length);

    // --- Protocol driver hooks --------------------------------------------
    /// Binds the four records to the device attributes, then sets
    /// Attr_CurrentTransaction to 0; 0.
    int32_t InitAttributes() override;
    /// Creates and starts Q1_FSM and binds Attr_FsmState to its state; 0,
    /// or -1 (logged at alarm level) when the machine cannot be made.
    int32_t StartMonitor() override;
    /// The command gate: 0 done, 1 pending, or the refusal's code.
    int32_t DoInvoke(int32_t cmdId, FpdParam* params, int32_t count) override;
    /// 1 when an abort was posted or the acquisition ends by itself, 7
    /// during a firmware download, else 0.
    int32_t DoAbort() override;
    bool CanOutputImage() override { return true; }
    bool IsCorrectionPrepared() override;
    void OnFsmNoTransition(int32_t /*state*/, int32_t /*message*/) override {}

    // --- IFpdConnDataSink (the connection plug-in's threads) ---------------
    bool CheckPacket(const uint8_t* data, int32_t length, bool* complete, int32_t* packetLength) override;
    void OnPacket(const uint8_t* data, int32_t length, int32_t reserved) override;
    void OnImage(const uint16_t* pixels, int32_t pixelCount, int32_t bytesPerPixel) override;
    void OnCommandChannelState(bool /*connected*/, int32_t /*reserved*/) override {}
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
    /// A calibration write to an id the catalogue lacks: its alarm line.
    void OnCalibrationAttrMissing(int32_t attrId) override;

    // Seams for the driver's tests (set between the client's calls, never
    // while a task runs):
    /// The command link's stand-in (Q1LinkSeam), empty in a driver.
    Q1LinkSeam& LinkSeam() { return m_linkSeam; }
    /// The host's free room that the gate checks before a template flow (the
    /// running system's until replaced); null puts the system's back.
    void UseHostResources(std::unique_ptr<IHostResources> resources);

public:
    // --- Start-up ---------------------------------------------------------
    /// Creates, initialises and starts Q1_FSM: false when a machine exists
    /// already or the new one cannot start.
    bool CreateFsm();
    /// Takes a user block read from the panel: the user block, records 0 and
    /// 1 and the configuration-valid flag, then the product, image size,
    /// composer and calibration set-up, and Cfg_SN from the panel's serial
    /// number. False (logged) when the product, size, composer or
    /// calibration set-up fails; the block and records stay taken.
    bool ApplyDetectorConfig(const DeviceConfigBlock& block);
    /// Initialises the calibration plug-in with this sink, the image size,
    /// the work directory, the default subset and the log level; true.
    bool InitCalibrationObj();

    // --- What the command gate reads (the client's thread; Q1CommandGate.h) --
    /// Attr_State equals one of the five values (-1: a place not used).
    bool IsDetectorStateIn(int32_t a, int32_t b = -1, int32_t c = -1, int32_t d = -1, int32_t e = -1) const;
    /// The main machine (whose counts tell the gate whether a task's start
    /// message has been taken) and the work directory (whose free room it
    /// checks).
    using CDetectorBase::MainFsm;
    using CDetectorBase::WorkDir;

    // --- Task conventions (the machine's thread) -----------------------------
    /// A task's start: Busy, no parked answers, `request` sent, the steps
    /// restarted; 1, the start action's result. The send's result is the
    /// caller's to check.
    int32_t StartRequest(CQ1Request& request);
    /// The running task's steps and the panel's parked answers, which the
    /// task families read.
    using CDetectorBase::ResponseRing;
    using CDetectorBase::Steps;
    /// The task's end: kMsgTaskEnd with kTaskSucceeded, kTaskFailed and the
    /// code, or kTaskCanceled.
    void SucceedTask() { PostWithData(q1msg::kMsgTaskEnd, q1msg::kTaskSucceeded, 0); }
    void FailTask(int32_t code) { PostWithData(q1msg::kMsgTaskEnd, q1msg::kTaskFailed, static_cast<uint32_t>(code)); }
    void CancelTask() { PostWithData(q1msg::kMsgTaskEnd, q1msg::kTaskCanceled, 0); }

    // --- The panel exchange (the command link, Q1CommandLink.h) -------------
    /// Sends `request` on the command channel (the seam's send when set);
    /// whether it went out whole. Keeps it as the last request.
    bool SendCmd(CQ1Request& request);
    /// Sends `request` by broadcast; whether it went out whole.
    bool BroadcastCmd(CQ1Request& request);
    /// The acknowledgement byte of the parked answer to `cmd` (the seam's
    /// when set); false when none came.
    bool GetAck(uint8_t cmd, uint8_t& ack);
    /// The acknowledgement byte of the oldest parked answer to `cmd`, its
    /// frame copied into `copy` (the wire's ring, never the seam); 0 when
    /// none is parked.
    uint8_t GetAck(uint8_t cmd, CDataBlock& copy);
    /// The answers parked for the waiting actions (byte 10 their command).
    drv::CResponseRing& Responses() { return m_link.Responses(); }
    /// The connection the link and the tasks use: the seam's when set.
    IFpdConnection* LinkConnection() const;

    // --- The panel's answers (the connection's receive thread) ----------------
    /// One 0xAB55 frame: logged, parked by OnPacket (unless it is an
    /// out-of-sequence answer), and turned into messages.
    void HandleResponse(const CQ1Response& response);

    /// Drops the answer a step matched (not whatever is oldest in the ring):
    /// the wire's, never the seam's.
    void DropAnswer(uint8_t cmd);
    /// The last request again, numbered 2 (the seam's send when set).
    void Resend();

    // --- The flows (drivers/q1/flows/) and what they share ------------------
    /// One of each flow (Q1FlowSet.h).
    CQ1FlowSet& Flows() { return *m_flows; }
    /// The runner of the tasks' step waits (the machine's thread).
    drv::CStepRunner& StepWaits() { return m_stepWaits; }
    /// The command link: numbering, the last request, the parked answers.
    CQ1CommandLink& Link() { return m_link; }
    /// The calibration plug-in's object and the image composer the frames
    /// are assembled in (null before the initialisation).
    using CDetectorBase::Calibration;
    using CDetectorBase::Composer;

    // --- Posting and the machine (any thread) --------------------------------
    // Post, PostWithData, MachineState and CurrentMessage are the base's
    // (the main machine).

    // --- Client events (any thread) ----------------------------------------------
    /// Fires the client event `eventId` with its parameters: the catalogue's
    /// text unless `text` is given, with `data` of `length` bytes (the
    /// caller's, read during the call). Every client event but a task end
    /// goes out here; the task ends are the machine flow's (the event
    /// manager's FireTask...).
    void FireEvent(int32_t eventId, int32_t param1, int32_t param2 = 0, const char* text = nullptr,
                   const void* data = nullptr, int32_t length = 0);

    // --- Owner lookup for the row adapter (drv::RowAction) ------------------
    static CDetectorQ1* FromFsmOwner(FsmControlBlock* block);
    void LogActionFailure(FsmControlBlock* block, const char* what) noexcept;

    // --- Shared state -----------------------------------------------------
    /// Two sub-frames per acquisition (Attr_UROM_PrepCapMode Acq2 with the
    /// PREP trigger).
    bool InAcq2Flow() const;
    /// A copy of one configuration record, read under the attribute lock.
    DeviceConfigRecord ConfigRecord(Record which);
    int32_t AcquisitionMode() const { return m_acqMode.load(std::memory_order_relaxed); }
    int32_t AcquisitionType() const { return m_acqType.load(std::memory_order_relaxed); }
    void SetAcquisition(int32_t mode, int32_t type);
    bool IsBeingDestroyed() const { return m_destroying.load(std::memory_order_relaxed); }
    /// An attribute's value as an int (0 for an id without attribute), and
    /// its write (nothing for an id without attribute).
    int32_t ReadAttrInt(int32_t attrId) const;
    void WriteAttrInt(int32_t attrId, int32_t value);
    /// An attribute's value as text (empty for an id without attribute).
    std::string ReadAttrText(int32_t attrId) const;
    /// A user block read taken (the answer to 0x75 parked in the ring): a
    /// block the driver cannot take gives the warning texts and Evt_GeneralWarn (the
    /// task still succeeds).
    void TakeUserRead(const char* logText, const char* eventText);

    // --- The records and blocks (DetectorQ1Config.cpp; under the attribute
    //     lock) -----------------------------------------------------------------
    /// The block of the oldest parked answer to `cmd` (zeros when there is
    /// none or it is too short; `whole` says which).
    DeviceConfigBlock ParkedConfigBlock(uint8_t cmd, bool* whole = nullptr);
    /// No parked answers, then the user block read (0x75) sent.
    void SendReadConfig();
    /// A new search: no user block is taken until one is read or found.
    void ForgetConfig();
    /// When a user block is taken and names another host address or port
    /// than `hostIp`:`hostPort`: record 1 and the user block take this host's,
    /// `block` gets the block to write, and true; else false, nothing changed.
    bool RedirectUserWrite(const std::string& hostIp, int32_t hostPort, DeviceConfigBlock& block);
    /// Record 1 encoded into the user block; the block to write.
    DeviceConfigBlock EncodeUserWrite();
    /// What a factory write sends: the serial number stored in the factory
    /// block, in text order (empty when record 2 has none), record 3 and the
    /// factory block.
    void FactoryWriteInputs(std::string& storedSerial, DeviceConfigRecord& record, DeviceConfigBlock& block);
    /// The factory block as a factory write updated it.
    void SetFactoryBlock(const DeviceConfigBlock& block);

private:
    void Teardown() noexcept;
    void Caught(const char* operation) noexcept;

    // The image path, the firmware upgrade, the template flows' marks and
    // the requests the gate takes for a flow are the flows' own.
    /// The configuration records (under the attribute lock).
    std::array<DeviceConfigRecord, 4> m_records{};
    /// The last user and factory blocks from the panel (attribute lock).
    DeviceConfigBlock m_userBlock{};
    DeviceConfigBlock m_factoryBlock{};
    /// A user block has been decoded.
    std::atomic<bool> m_configValid{false};
    /// The parameters of the last acquisition start (Q1AcquisitionKinds.h).
    std::atomic<int32_t> m_acqMode{0};
    std::atomic<int32_t> m_acqType{0};
    /// Attr_Prod_DataBytesPerPacket, copied where the product is taken:
    /// the frame cut reads it for every packet without the attribute lock.
    std::atomic<int32_t> m_dataBytesPerPacket{0};

    // Own bookkeeping.
    std::atomic<bool> m_destroying{false};
    Q1LinkSeam m_linkSeam;
    /// The command gate with what it keeps between commands (the command lock).
    CQ1CommandGate m_gate{*this};

    /// The running task's exchange as the step waits see it: an answer's
    /// acknowledgement byte 0x80 is code 0, any other byte is the code.
    class StepLink final : public drv::IStepLink {
    public:
        explicit StepLink(CDetectorQ1& detector) : m_detector(detector) {}
        StepTracker& Tracker() override { return m_detector.Steps(); }
        bool StepAnswer(uint8_t cmd, uint32_t& result) override;
        void StepDrop(uint8_t cmd) override { m_detector.DropAnswer(cmd); }
        void StepClear() override { m_detector.Responses().Clear(); }
        void StepDropFirst() override { m_detector.Responses().DropFirst(); }
        uint8_t StepLastRequest() override { return m_detector.Link().LastRequestCmd(); }

    private:
        CDetectorQ1& m_detector;
    };
    /// The task's end and the detector state, as the step waits set them:
    /// the shared forwarders, and the state.
    class StepHost final : public drv::CDetectorStepHost<CDetectorQ1> {
    public:
        using CDetectorStepHost::CDetectorStepHost;
        /// Q1's tasks name the state they end in; drv::kResumeState is Ready.
        void StepState(int32_t state) override;
    };
    StepLink m_stepLink{*this};
    StepHost m_stepHost{*this};
    /// The limit of the steps whose limit is read when they are checked.
    std::atomic<int32_t> m_stepWaitMs{0};
    /// Q1's waits add no subjoin delay (every limit is exact): always 0.
    alignas(4) int32_t m_noSubjoinMs = 0;
    /// Runs the flows' step waits (their descriptors: each flow's Waits,
    /// flows/Q1FlowWaits.h). The machine's thread.
    drv::CStepRunner m_stepWaits{m_stepLink, m_stepHost, m_stepWaitMs, m_noSubjoinMs};

    /// The link's view of this object.
    class LinkHost final : public IQ1LinkHost {
    public:
        explicit LinkHost(CDetectorQ1& detector) : m_detector(detector) {}
        IFpdConnection* LinkConnection() override;
        CLog* LinkLog() override;
        bool LinkDownloadingFirmware() override;

    private:
        CDetectorQ1& m_detector;
    };
    LinkHost m_linkHost{*this};
    CQ1CommandLink m_link{m_linkHost, SequenceNumber(), ResponseRing()};

    /// The flows, made last and destroyed first: they reach every member
    /// above.
    std::unique_ptr<CQ1FlowSet> m_flows;
};

} // namespace q1
