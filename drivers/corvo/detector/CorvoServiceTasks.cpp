// corvo::CDetectorQ2's housekeeping tasks: the panel clock, the sync box's
// control, the hardware-function read-out and the auto sleep (each a
// single request of state 12), the list of the images the panel stored while
// it worked alone, the list of its hardware calibration templates, the
// pre-offset template the panel builds by itself, and the power-off. What an
// answer carries is decoded by GetAck (the clock difference, the read-out,
// the stored-image list) or here from the parked answer (the template list).
// The machine's thread.
#include <algorithm>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/q2/common/Q2MachineWaits.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/q2/proto/Q2FlowRequests.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

using namespace corvotask;

/// The answer limit of every request here that sets one.
constexpr int32_t kServiceAckMs = 6000;
/// The template list's and the generation request's answer limit.
constexpr uint32_t kListAckMs = 3000;
/// How long the panel may build its pre-offset template (the family
/// kLongPanelTemplate takes longer).
constexpr uint32_t kPanelTemplateMs = 90000;
constexpr uint32_t kPanelTemplateLongMs = 270000;
/// How long the machine stays in the power-off state after the answer.
constexpr int32_t kPowerOffWaitMs = 20000;
constexpr uint8_t kListOperation = 1;

/// A start action whose request is `request`: sent within the service limit,
/// `text` logged at debug level once it went out.
bool StartService(CDetectorQ2& d, q2::CQ2Request& request, const char* text)
{
    if (!d.StartSending([&] { return d.SendCmd(request); }, kServiceAckMs)) return false;
    if (CLog* log = d.Log.Get()) log->debug("%s", text);
    return true;
}

} // namespace

// --- The requests that end in state 12 -----------------------------------------------

bool CDetectorQ2::ReadRtcTime()
{
    q2::CQ2Request_ReadRtcTime read;
    return StartService(*this, read, "CDetectorQ2::Read RTC Time Value");
}

bool CDetectorQ2::RequestSyncboxControl()
{
    q2::CQ2Request_PeripheralControlActive request(0);
    return StartService(*this, request, "CDetectorQ2::Request Syncbox control");
}

bool CDetectorQ2::ReleaseSyncboxControl()
{
    q2::CQ2Request_PeripheralControlActive release(1);
    return StartService(*this, release, "CDetectorQ2::Release Syncbox control");
}

bool CDetectorQ2::ReadHwFuncCondition()
{
    q2::CQ2Request_ReadFunctionCondition read;
    return StartService(*this, read, "CDetectorQ2::Read HW-func condition");
}

bool CDetectorQ2::EnableAutoSleep()
{
    q2::CQ2Request_AutoSleepEnable enable(true);
    return StartService(*this, enable, "CDetectorQ2::Enable auto sleep function");
}

bool CDetectorQ2::DisableAutoSleep()
{
    q2::CQ2Request_AutoSleepEnable disable(false);
    return StartService(*this, disable, "CDetectorQ2::Disable auto sleep function");
}

// --- The stored-image list -------------------------------------------------------------

bool CDetectorQ2::QueryHistoricalImageList()
{
    q2::CQ2Request_GetOfflineImagesInfo query;
    return StartService(*this, query, "CDetectorQ2::Query Historical Image List");
}

bool CDetectorQ2::WaitHistoricalImageList()
{
    StepTracker& steps = Steps();
    if (steps.done.load(std::memory_order_relaxed)) return false;
    // Step 2, a tick after the answer: the list went out with its decoding.
    if (steps.step.load(std::memory_order_relaxed) == 2) {
        steps.done.store(true, std::memory_order_relaxed);
        Post(corvomsg::kMsgHistoricalListReceived);
        SucceedRunningCommand();
        GoReady();
        return true;
    }
    return m_stepWaits.Run(*this, StepWaitTable::kWaitHistoricalImageList).result != 0;
}

// The stored-image list's answer, within the exchange's wait: taken, its
// decoding sends the list and step 2 ends the task a tick later (1); a
// refusal or silence ends the wait with 85, the task failed with the code
// (Ready) or 22 (no command runs, the state resumed).
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitHistoricalImageList{
    "WaitHistoricalImageList", 1, q2::q2wait::AnswerTo(q2::Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG), q2::q2wait::ExactlyWait(),
    {{kWaitAckLine, q2::q2wait::Done(), q2::q2wait::Fail(kCodeTaskTimeout), q2::q2wait::Call(&CDetectorQ2::ForgetCurrentCommand),
      q2::q2wait::Post(corvomsg::kMsgStepFailed), q2::q2wait::Resume()},
     0},
    {{q2::q2wait::Done(), q2::q2wait::Post(corvomsg::kMsgStepFailed), q2::q2wait::FailWithAnswer(), q2::q2wait::Call(&CDetectorQ2::GoReady)}, 0},
    {{}, 1}};

// --- The hardware template list ------------------------------------------------------

bool CDetectorQ2::ReadTemplateFileList()
{
    // The answer limit is this wait's own; the last task's stays as it is.
    UpdateDetectorState(ids::Enm_State_Busy, false);
    ResetAckState();
    const auto type = static_cast<uint8_t>(m_params.caliFileType.load(std::memory_order_relaxed));
    q2::CQ2Request_ManageFile list(kListOperation, type, 0);
    if (SendCmd(list)) return true;
    // The wait state still runs out and reports the failure again.
    FailRunningCommand(kCodeTaskTimeout);
    RestoreDetectorState();
    if (CLog* log = Log.Get()) log->warn("CDetectorQ2::read template file list failed!");
    return true;
}

const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitTemplateFileList{
    "WaitTemplateFileList", 1, q2::q2wait::AnswerTo(q2::Q2CMD_MANAGE_FILE),
    q2::q2wait::Exactly(static_cast<int32_t>(kListAckMs)),
    {{q2::q2wait::Write(LogLevel::Warn, "CDetectorQ2::Read file list failed from FPDs timeout:%d!",
                        q2::Q2LogArgs::kElapsed),
      q2::q2wait::FailWith(&CDetectorQ2::FailTemplateListQuery, kCodeTaskTimeout), q2::q2wait::Resume()},
     1},
    {{q2::q2wait::FailWithAnswer(), q2::q2wait::Call(&CDetectorQ2::GoReadyIdle)}, 1},
    {{q2::q2wait::Call(&CDetectorQ2::TakeHwTemplateList), q2::q2wait::Call(&CDetectorQ2::GoReadyIdle)}, 1}};

bool CDetectorQ2::WaitTemplateFileList()
{
    return m_stepWaits.Run(*this, StepWaitTable::kWaitTemplateFileList).result != 0;
}

void CDetectorQ2::TakeHwTemplateList()
{
    // The answer stays parked: its whole payload is the record.
    CDataBlock answer;
    if (m_link.Responses().Find(q2::Q2CMD_MANAGE_FILE, answer)) {
        const q2::CQ2Response response(answer.Data(), answer.Length());
        const std::span<const uint8_t> record = q2::WholePayload(response);
        BuildHWCalibrationFileListXml(record.data(), static_cast<int32_t>(record.size()));
    }
    PostWithData(corvomsg::kMsgTaskSucceeded, ids::Cmd_QueryHwCaliTemplateList, 0);
}

void CDetectorQ2::FailTemplateListQuery(int32_t code)
{
    PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_QueryHwCaliTemplateList, static_cast<uint32_t>(code));
}

void CDetectorQ2::GoReadyIdle()
{
    GoReady();
    ForgetCurrentCommand();
}

void CDetectorQ2::ForgetCurrentCommand() { m_shared.currentCommand.store(0, std::memory_order_relaxed); }

// --- The panel's pre-offset template -----------------------------------------------------

bool CDetectorQ2::StartHwGenPreOffsetTemplate()
{
    UpdateDetectorState(ids::Enm_State_Busy, false);
    ResetAckState();
    q2::CQ2Request_HwGenPreOffsetTemplate generate;
    if (SendCmd(generate)) return true;
    // The wait state still runs out and reports the failure again.
    FailRunningCommand(kCodeTaskTimeout);
    RestoreDetectorState();
    if (CLog* log = Log.Get()) log->warn("CDetectorQ2::Hw Gen template failed!");
    return true;
}

// The panel works on once it took the request: its busy notices end the
// task (or the limit of the next state).
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWaitHwGenTemplateAck{
    "WaitHwGenTemplateAck", 1, q2::q2wait::AnswerTo(q2::Q2CMD_UPDATE_TEMPLATE),
    q2::q2wait::Exactly(static_cast<int32_t>(kListAckMs)),
    {{q2::q2wait::Done(),
      q2::q2wait::Write(LogLevel::Warn, "CDetectorQ2::Hw Gen template failed, timeout:%d!", q2::Q2LogArgs::kElapsed),
      q2::q2wait::Post(corvomsg::kMsgStepFailed), q2::q2wait::Fail(kCodeTaskTimeout), q2::q2wait::Resume()},
     0},
    {{q2::q2wait::Done(), q2::q2wait::Post(corvomsg::kMsgStepFailed), q2::q2wait::FailWithAnswer(),
      q2::q2wait::Call(&CDetectorQ2::GoReady)},
     0},
    {{q2::q2wait::Call(&CDetectorQ2::MarkHwGenRunning), q2::q2wait::Restart()}, 1}};

bool CDetectorQ2::WaitHwGenTemplateAck()
{
    return m_stepWaits.Run(*this, StepWaitTable::kWaitHwGenTemplateAck).result != 0;
}

void CDetectorQ2::MarkHwGenRunning()
{
    m_shared.backgroundCommand.store(ids::Cmd_HwGeneratePreOffsetTemplate, std::memory_order_relaxed);
}

bool CDetectorQ2::WaitHwGenTemplate()
{
    const uint32_t limit =
        InFamily(CorvoFamily::kLongPanelTemplate, ReadAttrInt(ids::Attr_UROM_ProductNo)) ? kPanelTemplateLongMs
                                                                                          : kPanelTemplateMs;
    if (platform::TicksSince(Steps().startTick.load(std::memory_order_relaxed)) <= limit) return false;
    // The panel may still be at work: the background command stays, so the
    // next busy period in Ready is its.
    FailRunningCommand(kCodeTaskTimeout);
    return true;
}

bool CDetectorQ2::HwGenTemplateSucceed()
{
    if (CLog* log = Log.Get()) log->warn("CDetectorQ2::Hw Gen template succeed!");
    return true;
}

// --- Power off -----------------------------------------------------------------------

bool CDetectorQ2::PowerOff()
{
    m_shared.ackTimeout.store(kServiceAckMs, std::memory_order_relaxed);
    UpdateDetectorState(ids::Enm_State_Busy, false);
    m_link.Responses().Clear();
    const uint32_t start = platform::GetTickCount();
    q2::CQ2RequestT<q2::Q2CMD_POWEROFF> off;
    const auto fail = [&](int32_t code) {
        PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_PowerOff, static_cast<uint32_t>(code));
        RestoreDetectorState();
        return false;
    };
    if (!SendCmd(off)) return fail(kCodeTaskTimeout);
    CLog* log = Log.Get();
    if (log != nullptr) log->debug("CDetectorQ2::Power off Detector");
    // The answer is awaited here, on the machine's thread; the wait follows
    // the tick and ends at once when the machine is asked to stop.
    q2::CQ2MachineWaits waits(m_link, [this] { return MachineStopping(); });
    uint32_t result = 0;
    const int32_t answered = waits.AwaitAnswer(q2::Q2CMD_POWEROFF, start, kServiceAckMs, result);
    if (answered < 0) return false;
    if (answered == 0) {
        if (log != nullptr)
            log->debug("CDetectorQ2::WaitAck:%d, setWait:%d", static_cast<int32_t>(platform::TicksSince(start)),
                       kServiceAckMs);
        return fail(kCodeTaskTimeout);
    }
    if (result != 0) return fail(static_cast<int32_t>(result));
    m_link.Responses().Clear();
    StampStep();
    if (log != nullptr) log->debug("CDetectorQ2::Wait ACK: return CMD code %x", m_link.LastRequestCmd());
    PostWithData(corvomsg::kMsgTaskSucceeded, ids::Cmd_PowerOff, 0);
    m_shared.ackTimeout.store(kPowerOffWaitMs, std::memory_order_relaxed);
    ResetAckState();
    return true;
}

bool CDetectorQ2::WaitPowerOff()
{
    // The acknowledgement is the panel dropping off the link.
    const bool gone = State.Get() == ids::Enm_State_Unknown;
    const auto limit = static_cast<uint32_t>(std::max(m_shared.ackTimeout.load(std::memory_order_relaxed), 0));
    if (!gone && platform::TicksSince(Steps().stepTick.load(std::memory_order_relaxed)) < limit) return false;
    // A command left current by a task that already reported its end (a
    // refused single request keeps it) is cleared without a second report.
    if (const int32_t running = m_shared.currentCommand.TakeRunning(std::memory_order_relaxed); running != 0)
        PostWithData(corvomsg::kMsgTaskCanceled, static_cast<uint32_t>(running), 0);
    return true;
}

} // namespace corvo
