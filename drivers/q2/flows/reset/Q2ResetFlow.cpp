// The reset flow's actions and step waits (Q2ResetFlow.h).
#include "drivers/q2/flows/reset/Q2ResetFlow.h"

#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/common/Q2FpdTemplate.h"
#include "drivers/q2/common/Q2MachineWaits.h"
#include "drivers/q2/common/Q2ResetReadBack.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/shared/link/SendLoop.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2corr;

namespace {
constexpr int32_t kResetWaitMs = 6000;
// The acknowledgement check names this limit itself, so the 6000 ms that StartReset leaves in the
// shared wait does not govern it.
constexpr int32_t kResetAckWaitMs = 3000;
constexpr int32_t kResetReadBackWaitMs = 3000;
constexpr int32_t kTemplateStepWaitMs = 3000;
constexpr int32_t kHumidityWaitMs = 2000;
constexpr int32_t kFirmwareWaitMs = 30000;
constexpr uint8_t kOpFileList = kManageFileList;
// Bits of the option the restart rebuilds.
constexpr uint32_t kPanelPreOffset = 0x1;
constexpr uint32_t kPanelPostOffset = 0x2;
// The offset bits come from the configuration read back, the gain and defect bits from attributes.
// Post offset with both templates enabled gives 0x2 | 0x4 | 0x10 = 0x16.
constexpr uint32_t kPanelGain = 0x4;
constexpr uint32_t kPanelDefect = 0x10;
// The start-up wait is step 2 of the reset's exchange; step 3 once it ended.
constexpr int32_t kStartUpStep = 2;
} // namespace

// ---------------------------------------------------------------------------
// Reset

int32_t CQ2ResetFlow::StartReset()
{
    // The acquisition this reset cut short ended with its registration
    // (cancelled): what it left in the calibration plug-in is given up, and
    // so are the frames the panel streams on until it restarts, until the
    // next acquisition's start is accepted.
    d.Flows().ImageChannel().CloseToCutAcquisition();
    CQ2Request_Reset reset;
    // When this gives 0, the options and the wait time keep their old values, but the image
    // channel has already been closed to the cut acquisition.
    if (StartRequest(reset, CQ2StepWaits::kKeepWait, nullptr) == 0) return 0;
    // The read-back steps only OR bits in, so a bit left from before the reset would survive even
    // if the panel no longer reports that mode.
    Shared().connectOptions.store(0);
    StepWaits().WaitMs().store(kResetWaitMs);
    if (CLog* log = Log()) log->debug("CDetectorQ2::StartReset: send Reset CMD");
    return 1;
}

// The start-up wait runs from the reset's acknowledgement (its check stamps
// the step tick). The panel may restart before it answers: no failure then,
// and the start-up wait runs from the send (the step tick is unchanged).
const CQ2ResetFlow::Waits::Wait CQ2ResetFlow::Waits::kResetAck{
    .name = "WaitFPDStartUp", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_RESET), .limit = stepwait::Within(kResetAckWaitMs),
    .silence = {.ops = {stepwait::Call(&CQ2ResetFlow::SkipToStartUpWait)}, .result = 0},
    .error = {.ops = {stepwait::Post(q2msg::kMsgResetFailed), stepwait::FailWithAnswer(), stepwait::Resume()}, .result = 0},
    .success = {.ops = {stepwait::Call(&CQ2ResetFlow::MarkReconnecting)}, .result = 0},
};

// Polled until the start-up time has passed. Step 1 is judged by the wait table, and both its
// acknowledgement and its silence lead on to step 2, which expects no answer and only watches the
// clock. Other steps give 0 and do nothing.
int32_t CQ2ResetFlow::WaitFPDStartUp()
{
    StepTracker& steps = Steps();
    const int32_t step = steps.step.load(std::memory_order_relaxed);
    if (step == 1) return StepWaits().Run(*this, Waits::kResetAck).result;
    if (step != kStartUpStep) return 0;
    const int32_t timeoutSec = std::atomic_ref<int32_t>(Shared().resetTimeoutSec).load(std::memory_order_relaxed);
    // A negative timeout counts as 0, since converting it straight to unsigned would give a huge
    // limit. A value of 30 gives 30000 ms, and 0 ends the wait at the first poll of step 2.
    const uint32_t limit = static_cast<uint32_t>(timeoutSec < 0 ? 0 : timeoutSec) * 1000u;
    if (platform::TicksSince(steps.stepTick.load(std::memory_order_relaxed)) < limit) return 0;
    // Leaving step 2 makes later polls return early, so the finished message is posted once per
    // reset.
    steps.Advance(kStartUpStep, true);
    Shared().reconnecting.store(false);
    Shared().pendingImageMark.store(false);
    if (CLog* log = Log()) log->debug("CDetectorQ2::WaitFPDStartUp timeout(%ds)", timeoutSec);
    // The restarted panel numbers its requests anew, so the sequence is set back before the
    // message that lets the next stage begin.
    Link().SetSequenceNumber(drv::kResetSequence);
    Post(q2msg::kMsgResetFinished);
    return 0;
}

// Time already spent waiting for the acknowledgement counts towards the start-up time: after 3 s
// of silence, a 30 s timeout has 27 s left.
void CQ2ResetFlow::SkipToStartUpWait() { Steps().step.store(kStartUpStep, std::memory_order_relaxed); }

// Runs only when the panel acknowledged the reset. The flag is cleared when the start-up time runs
// out, and again in ResetDone.
void CQ2ResetFlow::MarkReconnecting() { Shared().reconnecting.store(true); }

int32_t CQ2ResetFlow::ReadConfigAfterReset()
{
    // The restarted panel numbers its requests anew.
    d.Flows().ImageChannel().KeepClosedAcrossRestart();
    // The 1 returned below does not mean the panel answered. Step 1 of Resetting judges the answer
    // or its absence.
    ReadConfigAfterRestart(Link(), [](uint32_t ms) { return CQ2MachineWaits::ActionSleep(ms); });
    return 1;
}

namespace {

/// The read-back steps: a step the panel does not answer fails the reset.
constexpr drv::StepEnd<CQ2ResetFlow> kResettingSilence{
    .ops = {stepwait::Fail(fpd::kTaskTimeout), stepwait::Post(q2msg::kMsgResetFailed), stepwait::Resume()}, .result = 1};

} // namespace

// The template answers' results are not examined.
const CQ2ResetFlow::Waits::Wait CQ2ResetFlow::Waits::kResetting[3] = {
    {.name = "Resetting", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_READ), .limit = stepwait::Within(kResetReadBackWaitMs),
     .silence = kResettingSilence,
     .error = {.ops = {stepwait::Post(q2msg::kMsgResetFailed), stepwait::FailWithAnswer(), stepwait::Resume()}, .result = 1},
     .success = {.ops = {stepwait::Hook(&CQ2ResetFlow::TakeConfigAfterReset)}, .result = 0}},
    {.name = "Resetting", .step = 2, .answer = stepwait::AnswerTo(Q2CMD_MANAGE_FILE), .limit = stepwait::Exactly(kTemplateStepWaitMs),
     .silence = kResettingSilence,
     .error = {.ops = {stepwait::Call(&CQ2ResetFlow::ResetAskDefectTemplates)}, .result = 0},
     .success = {.ops = {stepwait::Call(&CQ2ResetFlow::ResetAskDefectTemplates)}, .result = 0}},
    {.name = "Resetting", .step = 3, .answer = stepwait::AnswerTo(Q2CMD_MANAGE_FILE), .limit = stepwait::Exactly(kTemplateStepWaitMs),
     .silence = kResettingSilence,
     .error = {.ops = {stepwait::Call(&CQ2ResetFlow::ResetDone)}, .result = 1},
     .success = {.ops = {stepwait::Call(&CQ2ResetFlow::ResetDone)}, .result = 1}},
};

// Runs the read-back as a chain: the configuration answer leads to the gain template listing, that
// answer to the defect listing, and that one to ResetDone. A step below 1 means nothing is under
// way and gives 0.
int32_t CQ2ResetFlow::Resetting()
{
    const int32_t step = Steps().step.load(std::memory_order_relaxed);
    if (step < 1) return 0;
    return StepWaits().Run(*this, Waits::kResetting).result;
}

void CQ2ResetFlow::ResetAskTemplates(uint8_t kind)
{
    // Steps 2 and 3 wait for the same command, so a gain answer left in the store could be taken
    // for the defect answer.
    Link().Responses().Clear();
    CQ2Request_ManageFile list(kOpFileList, kind, 0);
    // The tick is stamped only after a successful send. A failed send is not reported here; the
    // step then ends through its silence outcome.
    if (Link().Send(list)) Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
}

int32_t CQ2ResetFlow::TakeConfigAfterReset(const drv::StepCheck&)
{
    // The answer is parsed from a copy of its own, as ResetAskTemplates clears the response store
    // further down. An answer that cannot be found takes the same failure path as one that
    // AfterRead rejects.
    CDataBlock copy;
    const int32_t read = Link().Responses().Find(Q2CMD_READ, copy)
                             ? d.AfterRead(CQ2Response(copy.Data(), copy.Length()), false, false)
                             : fpd::kInvalidParamValue;
    if (read != fpd::kOk) {
        if (CLog* log = Log()) log->warn("CDetectorQ2::Resetting AfterRead failed!");
        FailTask(read);
        Post(q2msg::kMsgResetFailed);
        RestoreState();
        return 1;
    }
    // The record is consulted only after AfterRead has succeeded. A mode that is neither post nor
    // pre sets no offset bit, which decides the branch taken in ResetDone.
    const int32_t mode = d.CopyRecord(Records().userRom).HWOffsetType;
    if (mode == ids::Enm_OffsetType_Post) Shared().connectOptions.fetch_or(kPanelPostOffset);
    if (mode == ids::Enm_OffsetType_Pre) Shared().connectOptions.fetch_or(kPanelPreOffset);
    ResetAskTemplates(ids::Enm_File_Gain);
    return 0;
}

void CQ2ResetFlow::ResetAskDefectTemplates()
{
    // Reached whether the gain listing succeeded or was refused, so the enable attribute alone
    // decides the gain bit.
    if (ReadAttrInt(ids::Attr_HwTmpl_Gain_Enable) != 0) Shared().connectOptions.fetch_or(kPanelGain);
    ResetAskTemplates(ids::Enm_File_Defect);
}

void CQ2ResetFlow::ResetDone()
{
    if (ReadAttrInt(ids::Attr_HwTmpl_Defect_Enable) != 0) Shared().connectOptions.fetch_or(kPanelDefect);
    const int32_t options = static_cast<int32_t>(Shared().connectOptions.load());
    // An offset bit is what makes the rebuilt options count. With 0x16 the mask leaves 0x2 and the
    // options are written and applied; with 0x14 it leaves 0, so the gain and defect bits go
    // unused.
    if ((options & (kPanelPreOffset | kPanelPostOffset)) != 0) {
        WriteAttrInt(ids::Attr_CurrentCorrectOption, options);
        d.SetCorrectOption(options);
    } else {
        // Keeps the current option but strips its hardware half, as the panel reported no offset
        // mode of its own.
        d.SetCorrectOption(ReadAttrInt(ids::Attr_CurrentCorrectOption) & ~kHardwareHalf);
    }
    Shared().reconnecting.store(false);
    Post(q2msg::kMsgResetDone);
    SucceedTask();
    RestoreState();
}

// ---------------------------------------------------------------------------
// Recovery and the one-command tasks

int32_t CQ2ResetFlow::StartRecover()
{
    // A busy push from before the recovery is stale; the self-initialisation
    // wait that follows must see only the panel's pushes about this one.
    Shared().panelBusy.store(false);
    CQ2RequestT<Q2CMD_RESET_ROM> recover;
    return StartRequest(recover, kResetWaitMs, "CDetectorQ2::StartRecover: send Recover CMD");
}

int32_t CQ2ResetFlow::ReadHumidity()
{
    CQ2RequestT<Q2CMD_HUMIDITY> request;
    if (StartRequest(request, kHumidityWaitMs, "CDetectorQ2::ReadHumidity") == 0) return 0;
    // Stamped only once the request has gone out, so a failed start leaves the earlier tick in
    // place.
    Shared().readyTick.store(platform::GetTickCount());
    return 1;
}

int32_t CQ2ResetFlow::ReadTemperature()
{
    CQ2RequestT<Q2CMD_TEMPERATURE> request;
    // Temperature shares the 2000 ms humidity limit, so changing that constant affects both reads.
    if (StartRequest(request, kHumidityWaitMs, "CDetectorQ2::ReadTemperature") == 0) return 0;
    Shared().readyTick.store(platform::GetTickCount());
    return 1;
}

int32_t CQ2ResetFlow::ReloadFirmware()
{
    const int32_t device = Shared().transferDeviceType.load();
    if (CLog* log = Log()) log->debug("CDetectorQ2::ReloadFirmware device:%d", device);
    // This request goes straight to the link instead of through StartRequest, so the wait time is
    // stored here, before sending, and a failed send has to fail the step itself.
    StepWaits().WaitMs().store(kFirmwareWaitMs);
    // Only the low byte of the device type is sent: 0x102 would go out as 0x02.
    CQ2Request_ReloadFW request(static_cast<uint8_t>(device & 0xFF));
    if (Link().Send(request)) return 1;
    StepWaits().FailStep(fpd::kTaskTimeout);
    return 0;
}

int32_t CQ2ResetFlow::StartSelectCaliFile()
{
    MarkBusy();
    // Acknowledgement state from an earlier command is reset before the selection is sent, so that
    // WaitSelectAck judges this one.
    Link().ResetAckState();
    StepWaits().WaitMs().store(kFirmwareWaitMs);
    if (d.FpdTemplate().Select(static_cast<uint8_t>(Shared().transferFileType.load()),
                             static_cast<uint8_t>(Shared().transferMapIndex.load())))
        return 1;
    StepWaits().FailStep(fpd::kTaskTimeout);
    return 0;
}

// The limit is the 30000 ms stored by StartSelectCaliFile. Success gives 1 even when
// TemplateSelected hands the task on to the template check, so that result alone does not mean the
// task has succeeded.
const CQ2ResetFlow::Waits::Wait CQ2ResetFlow::Waits::kSelectAck{
    .name = "WaitSelectAck", .step = 1, .answer = stepwait::AnswerToLastRequest(), .limit = stepwait::WithinWait(),
    .silence = q2outcome::kNoAnswer<CQ2ResetFlow>,
    .error = q2outcome::kRefused<CQ2ResetFlow>,
    .success = {.ops = {stepwait::Restart(), stepwait::Call(&CQ2ResetFlow::TemplateSelected)}, .result = 1},
};

int32_t CQ2ResetFlow::WaitSelectAck() { return StepWaits().Run(*this, Waits::kSelectAck).result; }

void CQ2ResetFlow::TemplateSelected()
{
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    // All three must hold: a defect file, software grid removal switched on and a hardware offset
    // in use. Otherwise the task succeeds here and the detector is marked ready.
    if (Shared().transferFileType.load() == ids::Enm_File_Defect && (current & ids::Enm_CorrectOp_SW_GridRemoval) != 0 &&
        (current & kHwOffsetBits) != 0) {
        // The template check carries the task on.
        d.HwTemplateInfo().clear();
        // The early return leaves the task open and the detector not marked ready, so whatever
        // handles this message has to finish both.
        Post(q2msg::kMsgHwCorrection);
        return;
    }
    SucceedTask();
    MarkReady();
}

std::span<const drv::WaitEntry<CQ2ResetFlow>> CQ2ResetFlow::Waits::All()
{
    // Static storage keeps the returned span valid after the call. Step 2 of WaitFPDStartUp has no
    // entry because it is a plain clock check in the code, not a wait for an answer.
    static const drv::WaitEntry<CQ2ResetFlow> kAll[] = {
        drv::StepOf("WaitFPDStartUp", kResetAck),
        drv::StepsOf("Resetting", kResetting),
        drv::StepOf("WaitSelectAck", kSelectAck),
    };
    return kAll;
}

} // namespace q2
