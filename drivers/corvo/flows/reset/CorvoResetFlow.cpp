// The reset flow's actions and step waits (CorvoResetFlow.h).
#include "drivers/corvo/flows/reset/CorvoResetFlow.h"

#include <algorithm>
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/q2/common/Q2ResetReadBack.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/shared/link/SendLoop.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace reset_flow {

constexpr int32_t kResetAckTimeoutMs = 6000;
constexpr uint32_t kResetAckMs = 3000;
constexpr uint32_t kReadBackStepMs = 3000;
/// The start-up wait is step 2 of the reset's exchange.
constexpr int32_t kStartUpStep = 2;
constexpr uint8_t kOpList = q2::kManageFileList;
constexpr int32_t kPanelBitsOfOption = 0xFFFF;

uint32_t SecondsToMs(int32_t seconds) { return static_cast<uint32_t>(std::max(seconds, 0)) * 1000u; }

} // namespace reset_flow

int32_t CCorvoResetFlow::StartReset()
{
    m_firmwareStartUpWait = false;
    q2::CQ2Request_Reset reset;
    if (StartRequest(reset, kKeepWait, nullptr, ids::Cmd_Reset) == 0) return 0;
    Shared().requestedCorrectOption.store(0);
    Shared().ackTimeout.store(reset_flow::kResetAckTimeoutMs);
    if (CLog* log = Log()) log->debug("CDetectorQ2::StartReset: send Reset CMD");
    return 1;
}

// The reset's answer (step 1 of its exchange): taken, the panel restarts
// and is reconnected; a refusal ends the reset with its code, Ready.
// Silence hands over to the start-up wait, which runs from the send.
const CCorvoResetFlow::Waits::Wait CCorvoResetFlow::Waits::kWaitResetAnswer{
    .name = "WaitFPDStartUp", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_RESET),
    .limit = stepwait::Exactly(static_cast<int32_t>(reset_flow::kResetAckMs)),
    .silence = {.ops = {stepwait::Next()}, .result = 0},
    .error = {.ops = {stepwait::Post(corvomsg::kMsgResetEnded), stepwait::FailWith(&CCorvoResetFlow::FailResetTask, drv::kAnswerCode),
                      stepwait::ToState(ids::Enm_State_Ready)},
              .result = 0},
    .success = {.ops = {stepwait::Call(&CCorvoResetFlow::MarkReconnecting)}, .result = 0}};

int32_t CCorvoResetFlow::WaitFPDStartUp()
{
    StepTracker& steps = Steps();
    const int32_t step = steps.step.load();
    if (step > reset_flow::kStartUpStep) {
        // After a firmware download the panel's push alone would end this
        // wait: a panel that never sends it is read back after the firmware
        // time instead.
        if (!m_firmwareStartUpWait) {
            m_firmwareStartUpWait = true;
            m_firmwareStartUpTick = platform::GetTickCount();
            return 0;
        }
        const int32_t seconds = ReadAttrInt(ids::Cfg_FWUpdTimeOut);
        if (platform::TicksSince(m_firmwareStartUpTick) < reset_flow::SecondsToMs(seconds)) return 0;
        m_firmwareStartUpWait = false;
        steps.stepTick.store(platform::GetTickCount());
        StartUpTimedOut(seconds);
        return 0;
    }
    // No answer in time: the start-up wait runs from the send.
    if (step == 1 && StepWaits().Run(*this, Waits::kWaitResetAnswer).step != 0) return 0;
    const int32_t seconds = std::atomic_ref<int32_t>(Shared().resetTimeoutSec).load(std::memory_order_relaxed);
    if (platform::TicksSince(steps.stepTick.load()) < reset_flow::SecondsToMs(seconds)) return 0;
    steps.step.store(steps.step.load() + 1);
    steps.stepTick.store(platform::GetTickCount());
    StartUpTimedOut(seconds);
    return 0;
}

void CCorvoResetFlow::StartUpTimedOut(int32_t seconds)
{
    Shared().reconnecting.store(false);
    Shared().orphanCheckPending.store(false);
    if (CLog* log = Log()) log->debug("CDetectorQ2::WaitFPDStartUp timeout(%ds)", seconds);
    Link().SetSequenceNumber(drv::kResetSequence);
    Post(corvomsg::kMsgPanelStarted);
}

int32_t CCorvoResetFlow::ReadConfigAfterReset()
{
    m_firmwareStartUpWait = false;
    q2::ReadConfigAfterRestart(Link(), [this](uint32_t ms) { return PauseOnMachine(ms); });
    return 1;
}

// The read-back after the reset: the user configuration (a refusal, or a
// block that cannot be adopted, ends the reset with its code, Ready), then
// the gain and defect template lists (their answers are not examined), then
// the option the panel's state gives (1). Silence on the first two hands
// over to the next step's check in the same tick; on the last it ends the
// reset with 22, the state resumed (1).
const CCorvoResetFlow::Waits::Wait CCorvoResetFlow::Waits::kResetting[3] = {
    {.name = "Resetting read", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_READ),
     .limit = stepwait::Exactly(static_cast<int32_t>(reset_flow::kReadBackStepMs)),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::Post(corvomsg::kMsgResetEnded), stepwait::FailWith(&CCorvoResetFlow::FailResetTask, drv::kAnswerCode),
                       stepwait::ToState(ids::Enm_State_Ready)},
               .result = 1},
     .success = {.ops = {stepwait::Hook(&CCorvoResetFlow::TakeResetConfig)}, .result = 0}},
    {.name = "Resetting gain list", .step = 2, .answer = stepwait::AnswerTo(q2::Q2CMD_MANAGE_FILE),
     .limit = stepwait::Exactly(static_cast<int32_t>(reset_flow::kReadBackStepMs)),
     .silence = {.ops = {stepwait::Next()}, .result = 0},
     .error = {.ops = {stepwait::Call(&CCorvoResetFlow::AskDefectTemplatesAfterReset)}, .result = 0},
     .success = {.ops = {stepwait::Call(&CCorvoResetFlow::AskDefectTemplatesAfterReset)}, .result = 0}},
    {.name = "Resetting defect list", .step = 3, .answer = stepwait::AnswerTo(q2::Q2CMD_MANAGE_FILE),
     .limit = stepwait::Exactly(static_cast<int32_t>(reset_flow::kReadBackStepMs)),
     .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Post(corvomsg::kMsgResetEnded),
                         stepwait::FailWith(&CCorvoResetFlow::FailResetTask, fpd::kTaskTimeout), stepwait::Resume()},
                 .result = 1},
     .error = {.ops = {stepwait::Call(&CCorvoResetFlow::EndResetReadBack)}, .result = 1},
     .success = {.ops = {stepwait::Call(&CCorvoResetFlow::EndResetReadBack)}, .result = 1}}};

int32_t CCorvoResetFlow::Resetting() { return StepWaits().Run(*this, Waits::kResetting).result != 0; }

void CCorvoResetFlow::MarkReconnecting() { Shared().reconnecting.store(true); }

void CCorvoResetFlow::FailResetTask(int32_t code)
{
    FailTask(ids::Cmd_Reset, code);
}

void CCorvoResetFlow::AskTemplates(uint8_t kind)
{
    Link().Responses().Clear();
    q2::CQ2Request_ManageFile list(reset_flow::kOpList, kind, 0);
    if (SendCmd(list)) StampStep();
}

int32_t CCorvoResetFlow::TakeResetConfig(const drv::StepCheck&)
{
    // The configuration read: its offset type into the option, then the
    // gain templates asked for.
    CDataBlock answer;
    const int32_t read = Link().Responses().Find(q2::Q2CMD_READ, answer)
                             ? AfterRead(answer.Data(), answer.Length(), false)
                             : fpd::kInvalidParamValue;
    if (read != fpd::kOk) {
        if (CLog* log = Log()) log->warn("CDetectorQ2::Resetting AfterRead failed!");
        // The reset read-back failed: back to kReady through kMsgResetEnded, Ready.
        Post(corvomsg::kMsgResetEnded);
        FailTask(ids::Cmd_Reset, read);
        MarkReady();
        return 1;
    }
    int32_t offsetType = 0;
    {
        CAutoLock lock(AttrLock());
        offsetType = Records().userRom.HWOffsetType;
    }
    if (offsetType == ids::Enm_OffsetType_Post)
        Shared().requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_PostOffset);
    if (offsetType == ids::Enm_OffsetType_Pre)
        Shared().requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_PreOffset);
    AskTemplates(ids::Enm_File_Gain);
    return 0;
}

void CCorvoResetFlow::AskDefectTemplatesAfterReset()
{
    if (ReadAttrInt(ids::Attr_HwTmpl_Gain_Enable) != 0)
        Shared().requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_Gain);
    AskTemplates(ids::Enm_File_Defect);
}

void CCorvoResetFlow::EndResetReadBack()
{
    StampStep();
    if (ReadAttrInt(ids::Attr_HwTmpl_Defect_Enable) != 0)
        Shared().requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_Defect);
    const int32_t requested = Shared().requestedCorrectOption.load();
    if ((requested & (ids::Enm_CorrectOp_HW_PreOffset | ids::Enm_CorrectOp_HW_PostOffset)) != 0) {
        WriteAttrInt(ids::Attr_CurrentCorrectOption, requested);
        SetCorrectOption(requested);
    } else {
        SetCorrectOption(ReadAttrInt(ids::Attr_CurrentCorrectOption) & ~reset_flow::kPanelBitsOfOption);
    }
    Shared().reconnecting.store(false);
    Post(corvomsg::kMsgResetEndedConfigRead);
    SucceedTask(ids::Cmd_Reset);
    MarkReady();
}

} // namespace corvo
