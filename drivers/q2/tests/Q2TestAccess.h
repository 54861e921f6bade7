// Test access to a CDetectorQ2 (a friend of the class): its members, and a
// main state machine that the test holds still.
//
// ParkMainMachine replaces Q2_FSM by a machine without rows and without a
// thread, put in the given state: what the detector posts to it stays in its
// queue, and PostedToMain takes it out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/Q2Flows.h"
#include "drivers/q2/records/DeviceConfigMapping.h"
#include "fpd/FpdConnParams.h"
#include "fpd/IFpdConnection.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/fsm/Job.h"
#include "platform/net/FakeNetProbe.h"

namespace q2 {

class CDetectorQ2TestAccess {
public:
    static void ParkMainMachine(CDetectorQ2& detector, uint32_t state)
    {
        static constexpr FsmTransitionRow kNoRows[] = {{kFsmTableEnd, 0, nullptr, 0}};
        static const FsmTable kTable("parked", kNoRows);
        auto fsm = std::make_unique<CFsm>();
        if (!fsm->Init(std::make_unique<FsmControlBlock>(), "parked", "test", nullptr, &kTable,
                       static_cast<CDetectorBase*>(&detector)))
            return;
        fsm->Block()->currentState = static_cast<int32_t>(state);
        detector.SetMainFsm(std::move(fsm), nullptr);
    }

    /// The events posted to the parked machine since the last call.
    static std::vector<uint32_t> PostedToMain(CDetectorQ2& detector)
    {
        std::vector<uint32_t> posted;
        for (const FsmMessage& message : MessagesPostedToMain(detector)) posted.push_back(message.message);
        return posted;
    }

    /// The same with their data: Data() and DataEx() read what was posted.
    static std::vector<FsmMessage> MessagesPostedToMain(CDetectorQ2& detector)
    {
        std::vector<FsmMessage> posted;
        CFsm* fsm = detector.MainFsm();
        if (fsm == nullptr || fsm->Block() == nullptr) return posted;
        while (fsm->Block()->queue.Count() > 0) {
            FsmMessage message{};
            fsm->Block()->queue.Pop(message, 0);
            posted.push_back(message);
        }
        return posted;
    }

    /// Moves the running Q2_FSM into `state` without running an action: the
    /// rows of that state and of state 4 take the next messages.
    static void SetMainState(CDetectorQ2& detector, uint32_t state)
    {
        if (CFsm* fsm = detector.MainFsm(); fsm != nullptr && fsm->Block() != nullptr)
            fsm->Block()->currentState = static_cast<int32_t>(state);
    }
    static CFsm* MainMachine(CDetectorQ2& detector) { return detector.MainFsm(); }

    /// The highest state of the running Q2_FSM that has neither transition
    /// rows nor a state row, so that no message moves the machine there; 0
    /// when every state has some.
    static uint32_t StateWithoutRows(CDetectorQ2& detector)
    {
        CFsm* fsm = detector.MainFsm();
        if (fsm == nullptr || fsm->Block() == nullptr) return 0;
        const FsmControlBlock& b = *fsm->Block();
        for (uint32_t state = kFsmStateCount - 1; state > 4; --state)
            if (b.transitionIndex[state] == nullptr && b.stateIndex[state] == nullptr) return state;
        return 0;
    }

    /// Gives the detector's host network checks `probe` in place of the
    /// running system's.
    static void SetNetProbe(CDetectorQ2& detector, std::unique_ptr<platform::INetProbe> probe)
    {
        std::lock_guard<std::mutex> lock(detector.m_netProbeMutex);
        detector.m_netProbe = std::move(probe);
    }

    /// The first step of the destructor: the sinks return at once from now on.
    static void BeginDestruction(CDetectorQ2& detector) { detector.m_destroying = true; }

    /// Decodes `block` into the user-ROM and factory-ROM records as read,
    /// as the configuration reads do.
    static void DecodeRom(CDetectorQ2& detector, const DeviceConfigBlock& block)
    {
        DecodeDeviceConfig(block, detector.m_records.userRom);
        DecodeDeviceConfig(block, detector.m_records.factoryRom);
    }
    static DeviceConfigRecord& UserRom(CDetectorQ2& detector) { return detector.m_records.userRom; }
    static DeviceConfigRecord& UserRomW(CDetectorQ2& detector) { return detector.m_records.userRomW; }
    static DeviceConfigRecord& FactoryRom(CDetectorQ2& detector) { return detector.m_records.factoryRom; }
    static DeviceConfigRecord& FactoryRomW(CDetectorQ2& detector) { return detector.m_records.factoryRomW; }

    static CFsm* ImageMachine(CDetectorQ2& detector) { return detector.m_imageFsm.get(); }

    static int32_t OffsetBase(CDetectorQ2& detector) { return detector.m_shared.offsetBase.load(); }
    static std::atomic<int32_t>& PanelProcedure(CDetectorQ2& detector) { return detector.m_shared.panelProcedure; }
    static std::atomic<int32_t>& FlowCmd(CDetectorQ2& detector) { return detector.m_shared.flowCmd; }
    static std::atomic<int32_t>& SavedState(CDetectorQ2& detector) { return detector.m_savedState; }
    static std::atomic<uint32_t>& ReadyTick(CDetectorQ2& detector) { return detector.m_shared.readyTick; }
    static std::atomic<uint32_t>& PreOffsetTick(CDetectorQ2& detector) { return detector.m_preOffsetTick; }
    static std::array<uint8_t, 64>& ReadResults(CDetectorQ2& detector) { return detector.m_records.readResults; }
    /// The interfaces flushed so far by the FakeNetProbe given with
    /// SetNetProbe (empty for another probe).
    static std::vector<uint32_t> FlushedInterfaces(CDetectorQ2& detector)
    {
        std::lock_guard<std::mutex> lock(detector.m_netProbeMutex);
        const auto* fake = dynamic_cast<const platform::FakeNetProbe*>(detector.m_netProbe.get());
        return fake != nullptr ? fake->flushed : std::vector<uint32_t>{};
    }
    static WifiLinkStatus& LinkStatus(CDetectorQ2& detector) { return detector.m_records.linkStatus; }
    static WifiConfigRecord& WifiConfigW(CDetectorQ2& detector) { return detector.m_records.wifiConfigW; }
    static BatteryInfoRecord& BatteryInfo(CDetectorQ2& detector) { return detector.m_records.batteryInfo; }
    static NetworkSettingsRecord& NetSettings(CDetectorQ2& detector) { return detector.m_records.netSettings; }

    // The connection flow and the configuration reads and writes.
    static DeviceConfigBlock& ConfigBlock(CDetectorQ2& detector) { return detector.m_records.configBlock; }
    static DeviceConfigBlock& RomConfigBlock(CDetectorQ2& detector) { return detector.m_records.romConfigBlock; }
    static std::atomic<bool>& ReconnectPending(CDetectorQ2& detector) { return detector.m_shared.reconnectPending; }
    static std::atomic<bool>& FactoryConfigRead(CDetectorQ2& detector) { return detector.m_factoryConfigRead; }
    // --- The command link and the receive side ---------------------------
    static IFpdConnection* Connection(CDetectorQ2& detector) { return detector.Connection(); }
    /// Connects the loaded connection plug-in with `params`, the detector as its sink.
    static int32_t Connect(CDetectorQ2& detector, const FpdConnParams& params)
    {
        IFpdConnection* connection = detector.Connection();
        return connection != nullptr ? connection->Connect(&params, &detector) : -1;
    }
    /// The sequence counter (set it while nothing sends).
    static void SetSequenceNumber(CDetectorQ2& detector, uint8_t value) { detector.m_link.SetSequenceNumber(value); }
    static uint8_t SequenceNumber(CDetectorQ2& detector)
    {
        return detector.m_link.SequenceNumber();
    }
    static uint32_t ParkedAnswers(CDetectorQ2& detector) { return detector.m_link.Responses().Count(); }
    /// Parks `frame` as the receive side would, whatever its parking rules say.
    static void Park(CDetectorQ2& detector, const std::vector<uint8_t>& frame)
    {
        detector.m_link.Responses().Park(frame.data(), static_cast<uint32_t>(frame.size()));
    }
    static std::atomic<bool>& ImageDone(CDetectorQ2& detector) { return detector.m_imageDone; }
    static std::atomic<bool>& DeepSleep(CDetectorQ2& detector) { return detector.m_shared.deepSleep; }
    static std::array<uint8_t, 6> DeepSleepData(CDetectorQ2& detector) { return detector.m_shared.deepSleepData; }
    static std::atomic<int32_t>& ExposureLine(CDetectorQ2& detector) { return detector.m_exposureLine; }
    static std::atomic<uint8_t>& FreeSyncState(CDetectorQ2& detector) { return detector.m_freeSyncState; }
    static std::atomic<bool>& PanelBusy(CDetectorQ2& detector) { return detector.m_shared.panelBusy; }
    static std::atomic<int32_t>& BusyExtraWaitMs(CDetectorQ2& detector) { return detector.m_busyExtraWaitMs; }
    static std::atomic<double>& LineCoefficient(CDetectorQ2& detector) { return detector.m_lineCoefficient; }
    static std::atomic<int32_t>& ExposureEnableDeadline(CDetectorQ2& detector) { return detector.m_exposureEnableDeadline; }
    static std::atomic<int32_t>& TransferState(CDetectorQ2& detector) { return detector.m_shared.transferState; }
    static std::atomic<int32_t>& TransferError(CDetectorQ2& detector) { return detector.m_shared.transferError; }
    static std::atomic<int32_t>& AcqEndMark(CDetectorQ2& detector) { return detector.m_shared.acqEndMark; }
    static std::atomic<bool>& PendingImageMark(CDetectorQ2& detector) { return detector.m_shared.pendingImageMark; }
    static int32_t Progress(CDetectorQ2& detector) { return std::atomic_ref<int32_t>(detector.m_progress).load(); }

    /// Replaces Q2_FSM_II by a machine without rows and without a thread, in
    /// `state`, as ParkMainMachine does for Q2_FSM: what the detector posts
    /// to it stays in its queue.
    static void ParkImageMachine(CDetectorQ2& detector, uint32_t state)
    {
        static constexpr FsmTransitionRow kNoRows[] = {{kFsmTableEnd, 0, nullptr, 0}};
        static const FsmTable kTable("parked image", kNoRows);
        if (detector.m_imageFsmJob) detector.m_imageFsmJob->Stop();
        if (detector.m_imageFsm) detector.m_imageFsm->Stop();
        detector.m_imageFsmJob.reset();
        auto fsm = std::make_unique<CFsm>();
        if (!fsm->Init(std::make_unique<FsmControlBlock>(), "parked image", "test", nullptr, &kTable,
                       static_cast<CDetectorBase*>(&detector)))
            return;
        fsm->Block()->currentState = static_cast<int32_t>(state);
        detector.m_imageFsm = std::move(fsm);
    }
    static std::vector<FsmMessage> MessagesPostedToImage(CDetectorQ2& detector)
    {
        return Drain(detector.m_imageFsm.get());
    }
    /// The messages posted to the parked image machine since the last call.
    static std::vector<FsmMessage> PostedToImage(CDetectorQ2& detector) { return MessagesPostedToImage(detector); }
    /// Makes the parked image machine dispatch `event` with its data, as the
    /// actions read it.
    static void SetImageMessage(CDetectorQ2& detector, uint32_t event, uint32_t data, uint32_t dataEx)
    {
        if (detector.m_imageFsm && detector.m_imageFsm->Block())
            detector.m_imageFsm->Block()->currentMessage = FsmMessage{16, event, data, dataEx};
    }
    // The image channel, the modes and the corrected output.

    // The task tracker and the step waits.
    static Q2LinkSeam& Link(CDetectorQ2& detector) { return detector.m_link.Seam(); }
    // Exposure and power control, and the custom user ROM.
    static void SetCustomRom(CDetectorQ2& detector, const std::array<uint8_t, 512>& data,
                             const std::array<uint8_t, 512>& mask)
    {
        detector.m_shared.customRomData = std::make_unique<std::array<uint8_t, 512>>(data);
        detector.m_shared.customRomMask = std::make_unique<std::array<uint8_t, 512>>(mask);
    }
    static bool HasCustomRomBuffers(CDetectorQ2& detector)
    {
        return detector.m_shared.customRomData || detector.m_shared.customRomMask || detector.Flows().PowerControl().HoldsCustomRomRead();
    }
    static std::atomic<int32_t>& RequestedFrames(CDetectorQ2& detector) { return detector.m_shared.requestedFrames; }
    static CQ2Request& LastRequest(CDetectorQ2& detector) { return detector.m_link.LastRequestLocked(); }
    static StepTracker& Steps(CDetectorQ2& detector) { return detector.Steps(); }
    static std::atomic<int32_t>& WaitMs(CDetectorQ2& detector) { return detector.m_waitMs; }
    static std::atomic<bool>& DisconnectExpected(CDetectorQ2& detector) { return detector.m_shared.disconnectExpected; }
    static std::atomic<bool>& ConnectPendingReady(CDetectorQ2& detector) { return detector.m_shared.connectPendingReady; }
    static std::atomic<uint32_t>& SleepWakeTick(CDetectorQ2& detector) { return detector.m_sleepWakeTick; }
    static std::atomic<bool>& OutExpEnabled(CDetectorQ2& detector) { return detector.m_shared.outExpEnabled; }
    static std::atomic<bool>& OutExpPending(CDetectorQ2& detector) { return detector.m_shared.outExpPending; }
    static std::atomic<int32_t>& RequestedOption(CDetectorQ2& detector) { return detector.m_shared.requestedOption; }
    static std::atomic<int32_t>& StitchExpWindow(CDetectorQ2& detector) { return detector.m_shared.stitchExpWindow; }
    static std::atomic<int32_t>& RequestedImageId(CDetectorQ2& detector) { return detector.Flows().OfflineImagesFlow().RequestedImageId(); }
    static std::string& HwTemplateInfo(CDetectorQ2& detector) { return detector.m_hwTemplateInfo; }
    static DeviceConfigRecord& RomSnapshot(CDetectorQ2& detector) { return detector.m_records.romSnapshot; }
    static std::atomic<int32_t>& TransferFileType(CDetectorQ2& detector) { return detector.m_shared.transferFileType; }
    // The stitching flow.
    // The calibration template runs.
    static std::atomic<bool>& HwChangePending(CDetectorQ2& detector) { return detector.m_shared.hwChangePending; }

private:
    static std::vector<FsmMessage> Drain(CFsm* fsm)
    {
        std::vector<FsmMessage> posted;
        if (fsm == nullptr || fsm->Block() == nullptr) return posted;
        while (fsm->Block()->queue.Count() > 0) {
            FsmMessage message{};
            fsm->Block()->queue.Pop(message, 0);
            posted.push_back(message);
        }
        return posted;
    }
};

} // namespace q2
