// corvo::CDetectorQ2's actions of the acquiring state (23) and the pause
// cycle (33): the no-image watch, the re-requests of lost packets and of
// whole frames, the frames handed from their slots to the acquisition mode,
// and the end or break of the acquisition. On Q2_FSM's thread; the frame
// slots, the main composer and the planner are shared with the image path on
// the connection's delivery thread, each under its own lock.
#include <algorithm>
#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoImagePath.h"
#include "drivers/corvo/detector/CorvoModeKinds.h"
#include "drivers/corvo/detector/CorvoReceive.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/proto/CorvoRequests.h"
#include "drivers/q2/proto/Q2Command.h"
#include "fpd/FpdResult.h"
#include "framework/events/FpdEventManager.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

/// How long state 33 may last at first, in ms.
constexpr int32_t kCycleLimitMs = 3000;
/// The panel's answer to a packet re-request while it is busy.
constexpr int32_t kResultPanelBusy = 1007;
/// How often a busy answer is asked again.
constexpr int32_t kBusyRetries = 2;
constexpr int32_t kTimeoutCode = 22;
constexpr int32_t kAcqAckStepDone = 2;

uint16_t U16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)); }

} // namespace

void CDetectorQ2::RestoreDetectorState() { UpdateDetectorState(ResumeState.Get(), false); }

void CDetectorQ2::FailRunningCommand(int32_t code)
{
    PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(m_shared.currentCommand.load()),
                 static_cast<uint32_t>(code));
}

void CDetectorQ2::SucceedRunningCommand()
{
    const int32_t command = m_shared.currentCommand.exchange(0, std::memory_order_relaxed);
    if (command != 0) PostWithData(corvomsg::kMsgTaskSucceeded, static_cast<uint32_t>(command), 0);
}

bool CDetectorQ2::OnEnterAcquiring()
{
    m_shared.cycleLimit.store(kCycleLimitMs, std::memory_order_relaxed);
    UpdateDetectorState(ids::Enm_State_Busy, false);
    // A panel streams its frame right behind its answer: the frame may end,
    // incomplete, before the tick that takes the answer. Its lost packets
    // are asked for now; else the panel waits for the frame's complete
    // acknowledgement until its own limit and the frame is lost.
    // A continuous acquisition has no no-image watch here: a frame's begin
    // taken after its end (the messages queued behind a slow plug-in) would
    // leave the machine waiting for good. The frame, if one comes, is
    // handed on from any state; the machine goes back to end the run.
    if (m_modes.CurrentId() == corvomode::kSequence && m_shared.sequenceEnded.load(std::memory_order_relaxed)) {
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Image begin after the sequence's end");
        Post(corvomsg::kMsgFrameEndedMoreToCome);
    }
    const int32_t owed = m_shared.frameEndBeforeAnswer.exchange(-1, std::memory_order_relaxed);
    if (owed >= 0 && owed == m_shared.incompleteFrame.load(std::memory_order_relaxed)) {
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Frame %d ended before the answer was taken", owed);
        Post(corvomsg::kMsgFrameComplete);
    }
    return true;
}

void CDetectorQ2::KeepFrameEndBeforeAnswer(int32_t state)
{
    // The states that wait for an acquisition's answer and go on to
    // acquiring once their tick takes it.
    if (!IsOneOf(static_cast<uint32_t>(state),
                 {corvostate::kSingleAcquisitionSent, corvostate::kClearAcqSent, corvostate::kAcq2Sent,
                  corvostate::kAecPreExpSent, corvostate::kHardwarePostSent, corvostate::kOffsetCapture,
                  corvostate::kOffsetCycleCapture}))
        return;
    m_shared.frameEndBeforeAnswer.store(m_shared.incompleteFrame.load(std::memory_order_relaxed),
                                        std::memory_order_relaxed);
}

bool CDetectorQ2::MonitorAcquiring()
{
    const int32_t mode = m_modes.CurrentId();
    if (m_modes.Current() == nullptr || mode == corvomode::kSequence) return false;
    CLog* log = Log.Get();
    const int32_t timeout = m_shared.noImageTimeout.load(std::memory_order_relaxed);
    const auto sinceImage = static_cast<int32_t>(
        platform::TicksSince(m_shared.lastImageTick.load(std::memory_order_relaxed)));
    if (sinceImage > timeout) {
        m_shared.lastImageTick.store(TickNow(), std::memory_order_relaxed);
        if (log != nullptr) log->debug("CDetectorQ2::Acquiring: No Image timeout: %d", timeout);
        Post(corvomsg::kMsgNoImage);
    }
    if (m_shared.acqRecovered.exchange(false, std::memory_order_relaxed)) {
        IImageComposer* composer = Composer();
        if (composer != nullptr && composer->IsComplete()) {
            if (log != nullptr) log->debug("CDetectorQ2::Acquiring Loss Tail...");
            Post(corvomsg::kMsgFrameComplete);
        } else {
            if (log != nullptr) log->debug("CDetectorQ2::Acquiring image not completed...");
            if (static_cast<int32_t>(platform::TicksSince(m_shared.lastImageTick.load())) < timeout) {
                m_retrans.Reset();
                Post(corvomsg::kMsgFrameComplete);
            }
        }
    }
    int32_t result = 0;
    if (GetAck(q2::Q2CMD_REPLENISH, &result, true)) {
        if (result == kResultPanelBusy && m_shared.resendCount.load(std::memory_order_relaxed) < kBusyRetries) {
            m_shared.resendCount.fetch_add(1, std::memory_order_relaxed);
            Post(corvomsg::kMsgFrameComplete);
        }
        ResponseRing().Pop();
    }
    return false;
}

bool CDetectorQ2::CompleteFrame()
{
    CLog* log = Log.Get();
    m_retrans.NextBlock();
    if (!m_retrans.Done()) {
        ResetAckState();
        const int32_t first = m_retrans.RequestFirst();
        const int32_t last = m_retrans.RequestLast();
        CQ2Request_Replenish request(static_cast<uint16_t>(first), static_cast<uint16_t>(last));
        if (!SendCmd(request)) return false;
        if (log != nullptr) log->debug("CDetectorQ2::Request Replenish from %d to %d...", first, last);
        Steps().Restart();
        return true;
    }
    auto* composer = dynamic_cast<CImageComposer*>(Composer());
    if (composer == nullptr) return false;
    if (!composer->IsComplete()) {
        Post(corvomsg::kMsgNoImage);
        if (composer->IsInUse()) composer->ClearCurrent();
        return false;
    }
    ComposerFrameInfo info{};
    uint8_t key[kComposerHeaderSize] = {};
    uint16_t* lent = nullptr;
    int32_t bytes = 0;
    if (!composer->GetInfo(&info) || !composer->TakeImage(key, &lent, &bytes) || bytes <= 0) return false;
    // The frame leaves the composer under its lock, without a copy: the
    // image path may begin the next frame in the spare buffer given in its
    // place while this one is placed.
    FramePixels pixels = m_frameSlots.Spare(static_cast<uint32_t>(bytes));
    if (!composer->HandOverCurrent(pixels.Array())) {
        m_frameSlots.Recycle(std::move(pixels));
        return false;
    }
    const uint16_t frame = U16(key + 2);
    const uint16_t word = U16(key + 4);
    if (log != nullptr)
        log->debug("CDetectorQ2::No Tail Image received: Prefix = 0x%02x, FrameNo = %d, SubframeNo = %d, "
                   "packetslost = %d/%d ",
                   word, frame, U16(key), 0, info.packetCount);
    ImagePath path{*this, log, frame, static_cast<uint8_t>(word & 0xFF)};
    path.Place(std::move(pixels), false, true);
    return false;
}

bool CDetectorQ2::ReplenishFrame()
{
    const int32_t frame = m_retrans.NextFrame();
    if (!m_retrans.Done()) {
        ResetAckState();
        CQ2Request_ReplenishFrame request(static_cast<uint16_t>(frame));
        if (!SendCmd(request)) return false;
        Steps().Restart();
        return true;
    }
    bool all = true;
    for (int32_t slot = 0; slot < FrameSlots::kCount; ++slot) all = all && m_frameSlots.IsValid(slot);
    Post(all ? corvomsg::kMsgImageCompleteCycleGoesOn : corvomsg::kMsgNoImage);
    return false;
}

bool CDetectorQ2::StartCalibration()
{
    CLog* log = Log.Get();
    const int32_t triggerMode = ReadAttrInt(ids::Attr_UROM_TriggerMode);
    const int32_t offsetType = ReadAttrInt(ids::Attr_UROM_HWOffsetType);
    if (log != nullptr) {
        log->debug("CDetectorQ2::StartCalibration: Start Calibration:0x%x", m_currentCorrectOption);
        log->debug("CDetectorQ2::StartCalibration: T-O: %d-%d", triggerMode, offsetType);
    }
    const std::shared_ptr<q2::AcquireImgMode> mode = m_modes.Current();
    int32_t first = 1;
    int32_t end = 2;
    if (IsDarkFirstMode()) {
        first = 0;
        end = 3;
    } else if (IsAcq2WithoutHwOffset() && m_modes.CurrentId() != corvomode::kSequence) {
        const bool darkFirst = ReadAttrInt(ids::Cfg_Acq2SubFlow) == 0;
        first = darkFirst ? 0 : 1;
        end = first + 2;
    }
    for (int32_t n = first; n < end; ++n) {
        if (!m_frameSlots.IsValid(n)) {
            if (log != nullptr) log->debug("CDetectorQ2::StartCalibration: Stop @ %d", n);
            break;
        }
        // Take marks the slot pushed under the slots' lock: a frame is
        // handed on once even while the image path refills the slots.
        FrameSlot slot;
        if (!m_frameSlots.Take(n, slot)) continue;
        m_shared.pushedFrameKind.store(static_cast<int32_t>(slot.firstWord), std::memory_order_relaxed);
        if (log != nullptr)
            log->debug("CDetectorQ2::StartCalibration: Push Image:%d(%x)", static_cast<int32_t>(slot.frameNumber),
                       slot.firstWord);
        if (mode)
            mode->OnImage(static_cast<uint16_t>(slot.frameNumber), slot.pixels.Data(),
                          static_cast<int32_t>(slot.pixels.Length()), static_cast<int32_t>(slot.firstWord),
                          q2::Q2FrameTag{});
        m_frameSlots.Recycle(std::move(slot.pixels));
    }
    // A running sequence keeps its state. So does the power-off wait: a
    // frame the panel finished before it went off still reaches the client,
    // but taking the machine to the cycle state would end the acquisition
    // there as a success and drop the wait for the panel's going off (the
    // client would see Ready while the panel powers down).
    const auto state = static_cast<uint32_t>(MachineState());
    return state != corvostate::kSequenceRunning && state != corvostate::kPoweringOff;
}

bool CDetectorQ2::OnEnterCycle()
{
    m_shared.cycleStartTick.store(TickNow(), std::memory_order_relaxed);
    return true;
}

bool CDetectorQ2::CheckCycleTime()
{
    const auto since =
        static_cast<int64_t>(platform::TicksSince(m_shared.cycleStartTick.load(std::memory_order_relaxed)));
    if (since > m_shared.cycleLimit.load(std::memory_order_relaxed)) {
        Post(corvomsg::kMsgBusyEnded);
    } else if (IsAcq2Mode(true) && m_shared.acqAckStep.load(std::memory_order_relaxed) == kAcqAckStepDone) {
        m_shared.acqAckStep.store(0, std::memory_order_relaxed);
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Quit cycle time.");
        Post(corvomsg::kMsgBusyEnded);
    }
    return false;
}

bool CDetectorQ2::EndAcquisition()
{
    m_shared.orphanCheckPending.store(false, std::memory_order_relaxed);
    switch (m_modes.CurrentId()) {
    case corvomode::kOffsetTemplate:
        if (IsAcq2Mode(true))
            Post(corvomsg::kMsgOffsetCycleNextImage);
        else if (!(ReadAttrInt(ids::Attr_UROM_TriggerMode) == kTriggerDarkFirst &&
                   m_shared.pushedFrameKind.load(std::memory_order_relaxed) != 0xAB23))
            Post(corvomsg::kMsgStartOffsetGeneration);
        return false;
    case corvomode::kGainTemplate:
        SucceedRunningCommand();
        Post(corvomsg::kMsgBackToGain);
        return false;
    case corvomode::kDefectTemplate:
        SucceedRunningCommand();
        Post(corvomsg::kMsgBackToDefect);
        return false;
    default: {
        // An acquisition that lost frames (each reported with event 1011)
        // does not end as a plain success.
        const int32_t lost = m_shared.droppedFrames.load(std::memory_order_relaxed) -
                             m_shared.droppedAtAcquisitionStart.load(std::memory_order_relaxed);
        if (m_modes.CurrentId() == corvomode::kSequence) InstallPlainMode();
        if (lost > 0) {
            const int32_t command = m_shared.currentCommand.exchange(0, std::memory_order_relaxed);
            if (CLog* log = Log.Get()) log->warn("CDetectorQ2::Acquisition lost %d frames", lost);
            if (command != 0)
                PostWithData(corvomsg::kMsgTaskFailed, static_cast<uint32_t>(command),
                             static_cast<uint32_t>(fpd::kFrameLost));
        } else {
            SucceedRunningCommand();
        }
        UpdateDetectorState(State.Get() != ids::Enm_State_Unknown ? ids::Enm_State_Ready : ids::Enm_State_Unknown,
                            false);
        return true;
    }
    }
}

bool CDetectorQ2::OnNoImage()
{
    const auto waited = static_cast<int32_t>(platform::TicksSince(Steps().startTick.load()));
    FireEvent(ids::Evt_AcqTimeout, waited, 0, nullptr);
    FailRunningCommand(kTimeoutCode);
    m_shared.currentCommand.store(0, std::memory_order_relaxed);
    if (m_modes.CurrentId() == corvomode::kOffsetTemplate)
        Post(corvomsg::kMsgOffsetCaptureFailed);
    else
        BreakAcquisition();
    return true;
}

bool CDetectorQ2::OnAcquireBreak()
{
    BreakAcquisition();
    return true;
}

void CDetectorQ2::BreakAcquisition()
{
    switch (m_modes.CurrentId()) {
    case corvomode::kGainTemplate:
        Post(corvomsg::kMsgBackToGain);
        break;
    case corvomode::kDefectTemplate:
        Post(corvomsg::kMsgBackToDefect);
        break;
    default:
        m_shared.currentCommand.store(0, std::memory_order_relaxed);
        Post(corvomsg::kMsgBusyEnded);
        RestoreDetectorState();
        break;
    }
}

} // namespace corvo
