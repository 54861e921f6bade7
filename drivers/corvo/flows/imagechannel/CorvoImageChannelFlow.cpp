// The image channel flow's actions (CorvoImageChannelFlow.h).
#include "drivers/corvo/flows/imagechannel/CorvoImageChannelFlow.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/acquisition/CorvoAcquisitionFlow.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/flows/templates/CorvoTemplateFlow.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/shared/calibration/CorrectionsInFlight.h"
#include "fpd/FpdResult.h"
#include "framework/images/IImageComposer.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace imagechannel_flow {

/// How long kBetweenCycleImages may last at first, in ms.
constexpr int32_t kCycleLimitMs = 3000;
/// How often the panel's busy answer (fpd::kDetBusy) to a packet re-request
/// is asked again.
constexpr int32_t kBusyRetries = 2;

uint16_t U16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

} // namespace imagechannel_flow

int32_t CCorvoImageChannelFlow::OnEnterAcquiring()
{
    Shared().cycleLimit.store(imagechannel_flow::kCycleLimitMs, std::memory_order_relaxed);
    MarkBusy();
    // A panel streams its frame right behind its answer: the frame may end,
    // incomplete, before the tick that takes the answer. Its lost packets
    // are asked for now; else the panel waits for the frame's complete
    // acknowledgement until its own limit and the frame is lost.
    // A continuous acquisition has no no-image watch here: a frame's begin
    // taken after its end (the messages queued behind a slow plug-in) would
    // leave the machine waiting for good. The frame, if one comes, is
    // handed on from any state; the machine goes back to end the run.
    if (Modes().CurrentId() == corvomode::kSequence && Shared().sequenceEnded.load(std::memory_order_relaxed)) {
        if (CLog* log = Log()) log->debug("CDetectorQ2::Image begin after the sequence's end");
        Post(corvomsg::kMsgFrameEndedMoreToCome);
    }
    const int32_t owed = Shared().frameEndBeforeAnswer.exchange(-1, std::memory_order_relaxed);
    if (owed >= 0 && owed == Shared().incompleteFrame.load(std::memory_order_relaxed)) {
        if (CLog* log = Log()) log->debug("CDetectorQ2::Frame %d ended before the answer was taken", owed);
        Post(corvomsg::kMsgFrameComplete);
    }
    return 1;
}

int32_t CCorvoImageChannelFlow::MonitorAcquiring()
{
    const int32_t mode = Modes().CurrentId();
    if (Modes().Current() == nullptr || mode == corvomode::kSequence) return 0;
    CLog* log = Log();
    const int32_t timeout = Shared().noImageTimeout.load(std::memory_order_relaxed);
    const auto sinceImage = static_cast<int32_t>(
        platform::TicksSince(Shared().lastImageTick.load(std::memory_order_relaxed)));
    if (sinceImage > timeout) {
        Shared().lastImageTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        if (log != nullptr) log->debug("CDetectorQ2::Acquiring: No Image timeout: %d", timeout);
        Post(corvomsg::kMsgNoImage);
    }
    if (Shared().acqRecovered.exchange(false, std::memory_order_relaxed)) {
        IImageComposer* composer = d.Composer();
        if (composer != nullptr && composer->IsComplete()) {
            if (log != nullptr) log->debug("CDetectorQ2::Acquiring Loss Tail...");
            Post(corvomsg::kMsgFrameComplete);
        } else {
            if (log != nullptr) log->debug("CDetectorQ2::Acquiring image not completed...");
            if (static_cast<int32_t>(platform::TicksSince(Shared().lastImageTick.load())) < timeout) {
                d.RetransControler().Reset();
                Post(corvomsg::kMsgFrameComplete);
            }
        }
    }
    int32_t result = 0;
    if (d.GetAck(q2::Q2CMD_REPLENISH, &result, true)) {
        if (result == fpd::kDetBusy && Shared().resendCount.load(std::memory_order_relaxed) < imagechannel_flow::kBusyRetries) {
            Shared().resendCount.fetch_add(1, std::memory_order_relaxed);
            Post(corvomsg::kMsgFrameComplete);
        }
        d.ResponseRing().Pop();
    }
    return 0;
}

int32_t CCorvoImageChannelFlow::CompleteFrame()
{
    CLog* log = Log();
    d.RetransControler().NextBlock();
    if (!d.RetransControler().Done()) {
        ResetAckState();
        const int32_t first = d.RetransControler().RequestFirst();
        const int32_t last = d.RetransControler().RequestLast();
        CQ2Request_Replenish request(static_cast<uint16_t>(first), static_cast<uint16_t>(last));
        if (!SendCmd(request)) return 0;
        if (log != nullptr) log->debug("CDetectorQ2::Request Replenish from %d to %d...", first, last);
        Steps().Restart();
        return 1;
    }
    auto* composer = dynamic_cast<CImageComposer*>(d.Composer());
    if (composer == nullptr) return 0;
    // The open frame is delivered below, or reported by the no-image
    // handling.
    Shared().openFrame.store(-1, std::memory_order_relaxed);
    if (!composer->IsComplete()) {
        Post(corvomsg::kMsgNoImage);
        if (composer->IsInUse()) composer->ClearCurrent();
        return 0;
    }
    ComposerFrameInfo info{};
    uint8_t key[kComposerHeaderSize] = {};
    uint16_t* lent = nullptr;
    int32_t bytes = 0;
    if (!composer->GetInfo(&info) || !composer->TakeImage(key, &lent, &bytes) || bytes <= 0) return 0;
    // The frame leaves the composer under its lock, without a copy: the
    // image path may begin the next frame in the spare buffer given in its
    // place while this one is placed.
    FramePixels pixels = d.Slots().Spare(static_cast<uint32_t>(bytes));
    if (!composer->HandOverCurrent(pixels.Array())) {
        d.Slots().Recycle(std::move(pixels));
        return 0;
    }
    const uint16_t frame = imagechannel_flow::U16(key + 2);
    const uint16_t word = imagechannel_flow::U16(key + 4);
    if (log != nullptr)
        log->debug("CDetectorQ2::No Tail Image received: Prefix = 0x%02x, FrameNo = %d, SubframeNo = %d, "
                   "packetslost = %d/%d ",
                   word, frame, imagechannel_flow::U16(key), 0, info.packetCount);
    d.PlaceTakenFrame(std::move(pixels), frame, static_cast<uint8_t>(word & 0xFF));
    return 0;
}

int32_t CCorvoImageChannelFlow::ReplenishFrame()
{
    const int32_t frame = d.RetransControler().NextFrame();
    if (!d.RetransControler().Done()) {
        ResetAckState();
        CQ2Request_ReplenishFrame request(static_cast<uint16_t>(frame));
        if (!SendCmd(request)) return 0;
        Steps().Restart();
        return 1;
    }
    bool all = true;
    for (int32_t slot = 0; slot < FrameSlots::kCount; ++slot) all = all && d.Slots().IsValid(slot);
    Post(all ? corvomsg::kMsgImageCompleteCycleGoesOn : corvomsg::kMsgNoImage);
    return 0;
}

int32_t CCorvoImageChannelFlow::StartCalibration()
{
    CLog* log = Log();
    if (NoAcquisition()) {
        // Frames placed before the link went, of an acquisition that has
        // ended: not handed on, and the machine stays where it is.
        for (int32_t n = 0; n < FrameSlots::kCount; ++n) d.Slots().Invalidate(n);
        if (log != nullptr) log->debug("CDetectorQ2::StartCalibration: no acquisition, frames dropped");
        return 0;
    }
    const auto state = static_cast<uint32_t>(MachineState());
    // A stop waits behind this message, or was taken: a plug-in that has
    // fallen behind would keep this thread for each frame handed on while
    // the panel streams on. The stopped stream's frames go with it.
    if (Modes().CurrentId() == corvomode::kSequence && d.Flows().Acquisition().StopsHandOver()) {
        DropStoppedFrames();
        return state != corvostate::kSequenceRunning && state != corvostate::kPoweringOff;
    }
    const int32_t triggerMode = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    const int32_t offsetType = ReadAttrInt(ids::Attr_UROM_HWOffsetType);
    if (log != nullptr) {
        log->debug("CDetectorQ2::StartCalibration: Start Calibration:0x%x", ReadAttrInt(ids::Attr_CurrentCorrectOption));
        log->debug("CDetectorQ2::StartCalibration: T-O: %d-%d", triggerMode, offsetType);
    }
    const std::shared_ptr<q2::AcquireImgMode> mode = Modes().Current();
    int32_t first = 1;
    int32_t end = 2;
    if (d.IsDarkFirstMode()) {
        first = 0;
        end = 3;
    } else if (d.IsAcq2WithoutHwOffset() && Modes().CurrentId() != corvomode::kSequence) {
        const bool darkFirst = ReadAttrInt(ids::Cfg_Acq2SubFlow) == 0;
        first = darkFirst ? 0 : 1;
        end = first + 2;
    }
    for (int32_t n = first; n < end; ++n) {
        if (!d.Slots().IsValid(n)) {
            if (log != nullptr) log->debug("CDetectorQ2::StartCalibration: Stop @ %d", n);
            break;
        }
        // Take marks the slot pushed under the slots' lock: a frame is
        // handed on once even while the image path refills the slots.
        FrameSlot slot;
        if (!d.Slots().Take(n, slot)) continue;
        m_pushedFrameKind.store(static_cast<int32_t>(slot.firstWord), std::memory_order_relaxed);
        if (log != nullptr)
            log->debug("CDetectorQ2::StartCalibration: Push Image:%d(%x)", static_cast<int32_t>(slot.frameNumber),
                       slot.firstWord);
        if (mode)
            mode->OnImage(static_cast<uint16_t>(slot.frameNumber), slot.pixels.Data(),
                          static_cast<int32_t>(slot.pixels.Length()), static_cast<int32_t>(slot.firstWord),
                          q2::Q2FrameTag{});
        d.Slots().Recycle(std::move(slot.pixels));
    }
    // A running sequence keeps its state. So does the power-off wait: a
    // frame the panel finished before it went off still reaches the client,
    // but taking the machine to the cycle state would end the acquisition
    // there as a success and drop the wait for the panel's going off (the
    // client would see Ready while the panel powers down).
    return state != corvostate::kSequenceRunning && state != corvostate::kPoweringOff;
}

int32_t CCorvoImageChannelFlow::OnEnterCycle()
{
    Shared().cycleStartTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

int32_t CCorvoImageChannelFlow::CheckCycleTime()
{
    // An offset generation's capture has its answers in: an abort ends the
    // run now rather than after the cycle.
    if (Modes().CurrentId() == corvomode::kOffsetTemplate && d.Flows().Templates().OffsetRunCut()) return 0;
    const auto since =
        static_cast<int64_t>(platform::TicksSince(Shared().cycleStartTick.load(std::memory_order_relaxed)));
    if (since > Shared().cycleLimit.load(std::memory_order_relaxed)) {
        Post(corvomsg::kMsgBusyEnded);
    } else if (IsAcq2Mode(true) && Shared().acqAckStep.load(std::memory_order_relaxed) == kAcqAckEnded) {
        Shared().acqAckStep.store(kAcqAckNone, std::memory_order_relaxed);
        if (CLog* log = Log()) log->debug("CDetectorQ2::Quit cycle time.");
        Post(corvomsg::kMsgBusyEnded);
    }
    return 0;
}

int32_t CCorvoImageChannelFlow::FailedCorrections()
{
    return Shared().failedCorrections.load(std::memory_order_relaxed) -
           Shared().failedCorrectionsAtAcquisitionStart.load(std::memory_order_relaxed);
}

int32_t CCorvoImageChannelFlow::EndAcquisition()
{
    Shared().orphanCheckPending.store(false, std::memory_order_relaxed);
    switch (Modes().CurrentId()) {
    case corvomode::kOffsetTemplate:
        if (IsAcq2Mode(true))
            Post(corvomsg::kMsgOffsetCycleNextImage);
        else if (!(ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync &&
                   m_pushedFrameKind.load(std::memory_order_relaxed) != q2::kQ2WordImage23))
            Post(corvomsg::kMsgStartOffsetGeneration);
        return 0;
    case corvomode::kGainTemplate:
        SucceedTask();
        Post(corvomsg::kMsgBackToGain);
        return 0;
    case corvomode::kDefectTemplate:
        SucceedTask();
        Post(corvomsg::kMsgBackToDefect);
        return 0;
    default: {
        // An acquisition that lost frames (each reported with Evt_ImageAbandoned)
        // does not end as a plain success. Its frames still in the
        // calibration plug-in come back first: one the plug-in fails is
        // lost too. A stopped stream waits only for what is left of the
        // bound since its stop, so that the stop's end comes within it.
        const bool sequence = Modes().CurrentId() == corvomode::kSequence;
        d.AwaitCorrections(sequence ? d.Flows().Acquisition().StopSettleLeftMs() : drv::kCorrectionSettleMs);
        const int32_t lost = Shared().droppedFrames.load(std::memory_order_relaxed) -
                             Shared().droppedAtAcquisitionStart.load(std::memory_order_relaxed);
        if (sequence) d.InstallPlainMode();
        if (lost > 0) {
            const int32_t command = Shared().currentCommand.exchange(0, std::memory_order_relaxed);
            if (CLog* log = Log()) log->warn("CDetectorQ2::Acquisition lost %d frames", lost);
            // A single exposure whose image the plug-in could not correct
            // fails as the calibration did; a continuous one as an
            // acquisition that lost frames, whichever way it lost them.
            if (command != 0)
                FailTask(command, !sequence && FailedCorrections() > 0 ? fpd::kCaliGeneralError : fpd::kFrameLost);
        } else {
            SucceedTask();
        }
        UpdateDetectorState(d.State.Get() != ids::Enm_State_Unknown ? ids::Enm_State_Ready : ids::Enm_State_Unknown,
                            false);
        return 1;
    }
    }
}

bool CCorvoImageChannelFlow::NoAcquisition()
{
    return MachineState() == static_cast<int32_t>(corvostate::kDisconnected);
}

int32_t CCorvoImageChannelFlow::OnNoImage()
{
    if (NoAcquisition()) return 0;
    // The failure does not wait for the frames already with the calibration
    // plug-in: given up before the task ends, none reaches the client after.
    d.GiveUpEarlierFrames();
    const auto waited = static_cast<int32_t>(platform::TicksSince(Steps().startTick.load()));
    d.FireEvent(ids::Evt_AcqTimeout, waited, 0, nullptr);
    // The time-out reports the open frame; a frame coming later does not
    // report it once more.
    Shared().openFrame.store(-1, std::memory_order_relaxed);
    FailTask(fpd::kTaskTimeout);
    Shared().currentCommand.store(0, std::memory_order_relaxed);
    if (Modes().CurrentId() == corvomode::kOffsetTemplate)
        Post(corvomsg::kMsgOffsetCaptureFailed);
    else
        BreakAcquisition();
    return 1;
}

int32_t CCorvoImageChannelFlow::OnAcquireBreak()
{
    if (NoAcquisition()) return 0;
    d.GiveUpEarlierFrames();
    BreakAcquisition();
    return 1;
}

void CCorvoImageChannelFlow::DropCutAcquisition()
{
    for (int32_t n = 0; n < FrameSlots::kCount; ++n) d.Slots().Invalidate(n);
    // The frame the link left open is not reported lost by a later one.
    Shared().openFrame.store(-1, std::memory_order_relaxed);
    d.GiveUpCutCorrections();
    if (Modes().CurrentId() == corvomode::kSequence) d.InstallPlainMode();
}

void CCorvoImageChannelFlow::DropStoppedFrames()
{
    for (int32_t n = 0; n < FrameSlots::kCount; ++n) {
        FrameSlot slot;
        while (d.Slots().Take(n, slot)) {
            d.ReportFrameLost(static_cast<uint16_t>(slot.frameNumber), drv::FrameLoss::kNotHandedOn);
            d.Slots().Recycle(std::move(slot.pixels));
        }
    }
}

void CCorvoImageChannelFlow::BreakAcquisition()
{
    switch (Modes().CurrentId()) {
    case corvomode::kGainTemplate:
        Post(corvomsg::kMsgBackToGain);
        break;
    case corvomode::kDefectTemplate:
        Post(corvomsg::kMsgBackToDefect);
        break;
    default:
        Shared().currentCommand.store(0, std::memory_order_relaxed);
        Post(corvomsg::kMsgBusyEnded);
        RestoreState();
        break;
    }
}

} // namespace corvo
