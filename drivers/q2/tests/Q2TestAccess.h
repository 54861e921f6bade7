// Test access to a CDetectorQ2 (a friend of the class): its members, and a
// main state machine that the test holds still.
//
// ParkMainMachine replaces Q2_FSM by a machine without rows and without a
// thread, put in the given state: what the detector posts to it stays in its
// queue, and PostedToMain takes it out.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/proto/DeviceConfigCodec.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/fsm/Job.h"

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
        CFsm* fsm = detector.MainFsm();
        if (fsm == nullptr || fsm->Block() == nullptr) return posted;
        FsmMessage message{};
        while (fsm->Block()->queue.Count() > 0) posted.push_back(fsm->Block()->queue.Pop(message, 0));
        return posted;
    }

    /// Replaces Q2_FSM_II by a machine without rows and without a thread, in
    /// `state`: what the detector posts to it stays in its queue.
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

    /// The messages posted to the parked image machine since the last call.
    static std::vector<FsmMessage> PostedToImage(CDetectorQ2& detector)
    {
        std::vector<FsmMessage> posted;
        CFsm* fsm = detector.m_imageFsm.get();
        if (fsm == nullptr || fsm->Block() == nullptr) return posted;
        FsmMessage message{};
        while (fsm->Block()->queue.Count() > 0) {
            fsm->Block()->queue.Pop(message, 0);
            posted.push_back(message);
        }
        return posted;
    }

    /// Makes the parked image machine dispatch `event` with its data, as the
    /// actions read it.
    static void SetImageMessage(CDetectorQ2& detector, uint32_t event, uint32_t data, uint32_t dataEx)
    {
        if (detector.m_imageFsm && detector.m_imageFsm->Block())
            detector.m_imageFsm->Block()->currentMessage = FsmMessage{16, event, data, dataEx};
    }

    static IFpdConnection* Connection(CDetectorQ2& detector) { return detector.Connection(); }
    static std::atomic<uint32_t>& LastImageTick(CDetectorQ2& detector) { return detector.m_lastImagePacketTick; }
    static std::atomic<int32_t>& ImageWaitMs(CDetectorQ2& detector) { return detector.m_imageWaitMs; }
    static std::atomic<int32_t>& SequenceIncomplete(CDetectorQ2& detector) { return detector.m_sequenceIncomplete; }
    static std::atomic<int32_t>& SequenceFrames(CDetectorQ2& detector) { return detector.m_sequenceFrames; }
    static std::atomic<int32_t>& RequestedDarkParam(CDetectorQ2& detector) { return detector.m_requestedDarkParam; }
    static std::atomic<int32_t>& WaitMs(CDetectorQ2& detector) { return detector.m_waitMs; }
    static uint32_t BufferedImages(CDetectorQ2& detector) { return detector.m_imageBuffer.Count(); }

    /// The first step of the destructor: the sinks return at once from now on.
    static void BeginDestruction(CDetectorQ2& detector) { detector.m_destroying = true; }

    /// Decodes `block` into the user-ROM and factory-ROM records as read,
    /// as the configuration reads do.
    static void DecodeRom(CDetectorQ2& detector, const DeviceConfigBlock& block)
    {
        DecodeDeviceConfig(block, detector.m_userRom);
        DecodeDeviceConfig(block, detector.m_factoryRom);
    }
    static DeviceConfigRecord& UserRom(CDetectorQ2& detector) { return detector.m_userRom; }
    static DeviceConfigRecord& UserRomW(CDetectorQ2& detector) { return detector.m_userRomW; }
    static DeviceConfigRecord& FactoryRom(CDetectorQ2& detector) { return detector.m_factoryRom; }
    static DeviceConfigRecord& FactoryRomW(CDetectorQ2& detector) { return detector.m_factoryRomW; }

    static CFsm* ImageMachine(CDetectorQ2& detector) { return detector.m_imageFsm.get(); }

    static int32_t OffsetBase(CDetectorQ2& detector) { return detector.m_offsetBase.load(); }
    static int32_t PreviewDivisor(CDetectorQ2& detector) { return detector.m_previewDivisor.load(); }
    static std::atomic<bool>& CalibAbortPending(CDetectorQ2& detector) { return detector.m_calibAbortPending; }
    static std::atomic<int32_t>& PanelProcedure(CDetectorQ2& detector) { return detector.m_panelProcedure; }
    static std::atomic<int32_t>& FlowCmd(CDetectorQ2& detector) { return detector.m_flowCmd; }
    static std::atomic<int32_t>& SavedState(CDetectorQ2& detector) { return detector.m_savedState; }
    static std::atomic<uint32_t>& ReadyTick(CDetectorQ2& detector) { return detector.m_readyTick; }
    static std::atomic<uint32_t>& PreOffsetTick(CDetectorQ2& detector) { return detector.m_preOffsetTick; }
    static std::atomic<uint32_t>& ExposureDelay(CDetectorQ2& detector) { return detector.m_exposureDelayMs; }
    static std::array<uint8_t, 64>& ReadResults(CDetectorQ2& detector) { return detector.m_readResults; }
    static WifiConfigRecord& WifiConfigW(CDetectorQ2& detector) { return detector.m_wifiConfigW; }
    static WifiLinkStatus& LinkStatus(CDetectorQ2& detector) { return detector.m_linkStatus; }
    static BatteryInfoRecord& BatteryInfo(CDetectorQ2& detector) { return detector.m_batteryInfo; }
    static NetworkSettingsRecord& NetSettings(CDetectorQ2& detector) { return detector.m_netSettings; }
};
