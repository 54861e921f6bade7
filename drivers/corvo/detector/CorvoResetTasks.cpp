// corvo::CDetectorQ2's panel reset (Cmd_Reset): the reset request, the wait
// for the panel's start-up (its notice, or the reset time), the
// configuration read and the two template lists, and the correction option
// rebuilt from what the panel does. State 44 also waits for the start-up
// after a firmware download. The machine's thread.
#include <algorithm>
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/q2/common/Q2ResetReadBack.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace corvoresettask {

using namespace corvotask;

constexpr int32_t kResetAckTimeoutMs = 6000;
constexpr uint32_t kResetAckMs = 3000;
constexpr uint32_t kReadBackStepMs = 3000;
/// The start-up wait is step 2 of the reset's exchange.
constexpr int32_t kStartUpStep = 2;
constexpr uint8_t kOpList = 1;
constexpr uint8_t kListGain = 2;
constexpr uint8_t kListDefect = 4;
constexpr int32_t kUserOffsetPost = 1;
constexpr int32_t kUserOffsetPre = 2;
constexpr int32_t kPanelBitsOfOption = 0xFFFF;

uint32_t SecondsToMs(int32_t seconds) { return static_cast<uint32_t>(std::max(seconds, 0)) * 1000u; }

} // namespace corvoresettask

using namespace corvoresettask;
namespace qw = q2::q2wait;

struct CDetectorQ2::ResetTasks {
    /// The start-up wait is over without the panel's notice: the task goes
    /// on as if it had come, with the sequence counter at 1.
    static void StartUpTimedOut(CDetectorQ2& d, int32_t seconds)
    {
        d.m_shared.reconnecting.store(false);
        d.m_shared.orphanCheckPending.store(false);
        if (CLog* log = d.Log.Get()) log->debug("CDetectorQ2::WaitFPDStartUp timeout(%ds)", seconds);
        d.m_link.SetSequenceNumber(1);
        d.Post(corvomsg::kMsgPanelStarted);
    }

    /// The reset read-back failed with `code`: back to state 2 through 67.
    static bool Failed(CDetectorQ2& d, int32_t code, bool resume)
    {
        d.Post(corvomsg::kMsgResetEnded);
        d.PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_Reset, static_cast<uint32_t>(code));
        if (resume)
            d.RestoreDetectorState();
        else
            d.UpdateDetectorState(ids::Enm_State_Ready, false);
        return true;
    }

    /// The list of the panel's templates of `kind`, after the answers so far.
    static void AskTemplates(CDetectorQ2& d, uint8_t kind)
    {
        d.m_link.Responses().Clear();
        q2::CQ2Request_ManageFile list(kOpList, kind, 0);
        if (d.SendCmd(list)) d.StampStep();
    }

    /// The configuration read: its offset type into the option, then the
    /// gain templates asked for. False with the code when it cannot be used.
    static int32_t TakeConfig(CDetectorQ2& d)
    {
        CDataBlock answer;
        const int32_t read = d.m_link.Responses().Find(q2::Q2CMD_READ, answer)
                                 ? d.AfterRead(answer.Data(), answer.Length(), false)
                                 : kCodeInvalidParam;
        if (read != fpd::kOk) {
            if (CLog* log = d.Log.Get()) log->warn("CDetectorQ2::Resetting AfterRead failed!");
            return read;
        }
        int32_t offsetType = 0;
        {
            CAutoLock lock(d.AttrLock());
            offsetType = d.m_records.userRom.HWOffsetType;
        }
        if (offsetType == kUserOffsetPost) d.m_shared.requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_PostOffset);
        if (offsetType == kUserOffsetPre) d.m_shared.requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_PreOffset);
        AskTemplates(d, kListGain);
        return fpd::kOk;
    }

    /// Both template lists answered: the option the panel's state gives.
    static bool Done(CDetectorQ2& d)
    {
        d.StampStep();
        if (d.ReadAttrInt(ids::Attr_HwTmpl_Defect_Enable) != 0)
            d.m_shared.requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_Defect);
        const int32_t requested = d.m_shared.requestedCorrectOption.load();
        if ((requested & (ids::Enm_CorrectOp_HW_PreOffset | ids::Enm_CorrectOp_HW_PostOffset)) != 0) {
            d.WriteAttrInt(ids::Attr_CurrentCorrectOption, requested);
            d.SetCorrectOption(requested);
        } else {
            d.SetCorrectOption(d.ReadAttrInt(ids::Attr_CurrentCorrectOption) & ~kPanelBitsOfOption);
        }
        d.m_shared.reconnecting.store(false);
        d.Post(corvomsg::kMsgResetEndedConfigRead);
        d.PostWithData(corvomsg::kMsgTaskSucceeded, ids::Cmd_Reset, 0);
        d.UpdateDetectorState(ids::Enm_State_Ready, false);
        return true;
    }
};

bool CDetectorQ2::StartReset()
{
    m_firmwareStartUpWait = false;
    UpdateDetectorState(ids::Enm_State_Busy, false);
    ResetAckState();
    q2::CQ2Request_Reset reset;
    if (!SendCmd(reset)) {
        PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_Reset, kCodeTaskTimeout);
        RestoreDetectorState();
        return false;
    }
    m_shared.requestedCorrectOption.store(0);
    m_shared.ackTimeout.store(kResetAckTimeoutMs);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::StartReset: send Reset CMD");
    return true;
}

// The reset's answer (step 1 of its exchange): taken, the panel restarts
// and is reconnected; a refusal ends the reset with its code, Ready.
// Silence hands over to the start-up wait, which runs from the send.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitResetAnswer{
    "WaitFPDStartUp", 1, qw::AnswerTo(q2::Q2CMD_RESET), qw::Exactly(static_cast<int32_t>(kResetAckMs)),
    {{qw::Next()}, 0},
    {{qw::Post(corvomsg::kMsgResetEnded), qw::FailWith(&CDetectorQ2::FailResetTask, q2::kQ2AnswerCode),
      qw::ToState(ids::Enm_State_Ready)},
     0},
    {{qw::Call(&CDetectorQ2::MarkReconnecting)}, 0}};

bool CDetectorQ2::WaitFPDStartUp()
{
    StepTracker& steps = Steps();
    const int32_t step = steps.step.load();
    if (step > kStartUpStep) {
        // After a firmware download the panel's notice alone would end this
        // wait: a panel that never sends it is read back after the firmware
        // time instead.
        if (!m_firmwareStartUpWait) {
            m_firmwareStartUpWait = true;
            m_firmwareStartUpTick = platform::GetTickCount();
            return false;
        }
        const int32_t seconds = ReadAttrInt(ids::Cfg_FWUpdTimeOut);
        if (platform::TicksSince(m_firmwareStartUpTick) < SecondsToMs(seconds)) return false;
        m_firmwareStartUpWait = false;
        steps.stepTick.store(platform::GetTickCount());
        ResetTasks::StartUpTimedOut(*this, seconds);
        return false;
    }
    // No answer in time: the start-up wait runs from the send.
    if (step == 1 && m_stepWaits.Run(*this, StepWaitTable::kWaitResetAnswer).step != 0) return false;
    const int32_t seconds = std::atomic_ref<int32_t>(m_resetTimeout).load(std::memory_order_relaxed);
    if (platform::TicksSince(steps.stepTick.load()) < SecondsToMs(seconds)) return false;
    steps.step.store(steps.step.load() + 1);
    steps.stepTick.store(platform::GetTickCount());
    ResetTasks::StartUpTimedOut(*this, seconds);
    return false;
}

bool CDetectorQ2::ReadConfigAfterReset()
{
    m_firmwareStartUpWait = false;
    q2::ReadConfigAfterRestart(m_link, [this](uint32_t ms) { return PauseOnMachine(ms); });
    return true;
}

// The read-back after the reset: the user configuration (a refusal, or a
// block that cannot be adopted, ends the reset with its code, Ready), then
// the gain and defect template lists (their answers are not examined), then
// the option the panel's state gives (1). Silence on the first two hands
// over to the next step's check in the same tick; on the last it ends the
// reset with 22, the state resumed (1).
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kResetting[3] = {
    {"Resetting read", 1, qw::AnswerTo(q2::Q2CMD_READ), qw::Exactly(static_cast<int32_t>(kReadBackStepMs)),
     {{qw::Next()}, 0},
     {{qw::Post(corvomsg::kMsgResetEnded), qw::FailWith(&CDetectorQ2::FailResetTask, q2::kQ2AnswerCode),
       qw::ToState(ids::Enm_State_Ready)},
      1},
     {{qw::Hook(&CDetectorQ2::TakeResetConfig)}, 0}},
    {"Resetting gain list", 2, qw::AnswerTo(q2::Q2CMD_MANAGE_FILE), qw::Exactly(static_cast<int32_t>(kReadBackStepMs)),
     {{qw::Next()}, 0},
     {{qw::Call(&CDetectorQ2::AskDefectTemplatesAfterReset)}, 0},
     {{qw::Call(&CDetectorQ2::AskDefectTemplatesAfterReset)}, 0}},
    {"Resetting defect list", 3, qw::AnswerTo(q2::Q2CMD_MANAGE_FILE),
     qw::Exactly(static_cast<int32_t>(kReadBackStepMs)),
     {{kWaitAckLine, qw::Post(corvomsg::kMsgResetEnded), qw::FailWith(&CDetectorQ2::FailResetTask, kCodeTaskTimeout),
       qw::Resume()},
      1},
     {{qw::Call(&CDetectorQ2::EndResetReadBack)}, 1},
     {{qw::Call(&CDetectorQ2::EndResetReadBack)}, 1}}};

bool CDetectorQ2::Resetting() { return m_stepWaits.Run(*this, StepWaitTable::kResetting).result != 0; }

void CDetectorQ2::MarkReconnecting() { m_shared.reconnecting.store(true); }

void CDetectorQ2::FailResetTask(int32_t code)
{
    PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_Reset, static_cast<uint32_t>(code));
}

int32_t CDetectorQ2::TakeResetConfig(const q2::Q2StepCheck&)
{
    const int32_t read = ResetTasks::TakeConfig(*this);
    return read != fpd::kOk && ResetTasks::Failed(*this, read, false) ? 1 : 0;
}

void CDetectorQ2::AskDefectTemplatesAfterReset()
{
    if (ReadAttrInt(ids::Attr_HwTmpl_Gain_Enable) != 0)
        m_shared.requestedCorrectOption.fetch_or(ids::Enm_CorrectOp_HW_Gain);
    ResetTasks::AskTemplates(*this, kListDefect);
}

void CDetectorQ2::EndResetReadBack() { ResetTasks::Done(*this); }

} // namespace corvo
