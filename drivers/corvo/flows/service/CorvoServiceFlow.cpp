// The service flow's actions and step waits (CorvoServiceFlow.h).
#include "drivers/corvo/flows/service/CorvoServiceFlow.h"

#include <algorithm>
#include <span>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/q2/common/Q2PowerOff.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/q2/proto/Q2FlowRequests.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace service_flow {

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
constexpr uint8_t kListOperation = q2::kManageFileList;

} // namespace service_flow

// --- The requests that end in kSingleRequest -----------------------------------------

int32_t CCorvoServiceFlow::ReadRtcTime()
{
    q2::CQ2Request_ReadRtcTime read;
    return StartRequest(read, service_flow::kServiceAckMs, "CDetectorQ2::Read RTC Time Value");
}

int32_t CCorvoServiceFlow::RequestSyncboxControl()
{
    q2::CQ2Request_PeripheralControlActive request(0);
    return StartRequest(request, service_flow::kServiceAckMs, "CDetectorQ2::Request Syncbox control");
}

int32_t CCorvoServiceFlow::ReleaseSyncboxControl()
{
    q2::CQ2Request_PeripheralControlActive release(1);
    return StartRequest(release, service_flow::kServiceAckMs, "CDetectorQ2::Release Syncbox control");
}

int32_t CCorvoServiceFlow::ReadHwFuncCondition()
{
    q2::CQ2Request_ReadFunctionCondition read;
    return StartRequest(read, service_flow::kServiceAckMs, "CDetectorQ2::Read HW-func condition");
}

int32_t CCorvoServiceFlow::EnableAutoSleep()
{
    q2::CQ2Request_AutoSleepEnable enable(true);
    return StartRequest(enable, service_flow::kServiceAckMs, "CDetectorQ2::Enable auto sleep function");
}

int32_t CCorvoServiceFlow::DisableAutoSleep()
{
    q2::CQ2Request_AutoSleepEnable disable(false);
    return StartRequest(disable, service_flow::kServiceAckMs, "CDetectorQ2::Disable auto sleep function");
}

// --- The hardware template list ------------------------------------------------------

int32_t CCorvoServiceFlow::ReadTemplateFileList()
{
    // The answer limit is this wait's own; the last task's stays as it is.
    const auto type = static_cast<uint8_t>(Params().caliFileType.load(std::memory_order_relaxed));
    q2::CQ2Request_ManageFile list(service_flow::kListOperation, type, 0);
    if (StartRequest(list, kKeepWait) != 0) return 1;
    // The wait state still runs out and reports the failure again.
    if (CLog* log = Log()) log->warn("CDetectorQ2::read template file list failed!");
    return 1;
}

const CCorvoServiceFlow::Waits::Wait CCorvoServiceFlow::Waits::kWaitTemplateFileList{
    .name = "WaitTemplateFileList", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_MANAGE_FILE),
    .limit = stepwait::Exactly(static_cast<int32_t>(service_flow::kListAckMs)),
    .silence = {.ops = {stepwait::Write(LogLevel::Warn, "CDetectorQ2::Read file list failed from FPDs timeout:%d!",
                                          drv::LogArgs::kElapsed),
                        stepwait::FailWith(&CCorvoServiceFlow::FailTemplateListQuery, fpd::kTaskTimeout), stepwait::Resume()},
                .result = 1},
    .error = {.ops = {stepwait::FailWithAnswer(), stepwait::Call(&CCorvoServiceFlow::MarkReadyIdle)}, .result = 1},
    .success = {.ops = {stepwait::Call(&CCorvoServiceFlow::TakeHwTemplateList), stepwait::Call(&CCorvoServiceFlow::MarkReadyIdle)},
                .result = 1}};

int32_t CCorvoServiceFlow::WaitTemplateFileList()
{
    return StepWaits().Run(*this, Waits::kWaitTemplateFileList).result != 0;
}

void CCorvoServiceFlow::TakeHwTemplateList()
{
    // The answer stays parked: its whole payload is the record.
    CDataBlock answer;
    if (Link().Responses().Find(q2::Q2CMD_MANAGE_FILE, answer)) {
        const q2::CQ2Response response(answer.Data(), answer.Length());
        const std::span<const uint8_t> record = q2::WholePayload(response);
        d.BuildHWCalibrationFileListXml(record.data(), static_cast<int32_t>(record.size()));
    }
    SucceedTask(ids::Cmd_QueryHwCaliTemplateList);
}

void CCorvoServiceFlow::FailTemplateListQuery(int32_t code)
{
    FailTask(ids::Cmd_QueryHwCaliTemplateList, code);
}

void CCorvoServiceFlow::MarkReadyIdle()
{
    MarkReady();
    ForgetCurrentCommand();
}

// --- The panel's pre-offset template -----------------------------------------------------

int32_t CCorvoServiceFlow::StartHwGenPreOffsetTemplate()
{
    q2::CQ2Request_HwGenPreOffsetTemplate generate;
    if (StartRequest(generate, kKeepWait) != 0) return 1;
    // The wait state still runs out and reports the failure again.
    if (CLog* log = Log()) log->warn("CDetectorQ2::Hw Gen template failed!");
    return 1;
}

// The panel works on once it took the request: its busy pushes end the
// task (or the limit of the next state).
const CCorvoServiceFlow::Waits::Wait CCorvoServiceFlow::Waits::kWaitHwGenTemplateAck{
    .name = "WaitHwGenTemplateAck", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_UPDATE_TEMPLATE),
    .limit = stepwait::Exactly(static_cast<int32_t>(service_flow::kListAckMs)),
    .silence = {.ops = {stepwait::Done(),
                        stepwait::Write(LogLevel::Warn, "CDetectorQ2::Hw Gen template failed, timeout:%d!", drv::LogArgs::kElapsed),
                        stepwait::Post(corvomsg::kMsgStepFailed), stepwait::Fail(fpd::kTaskTimeout), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Done(), stepwait::Post(corvomsg::kMsgStepFailed), stepwait::FailWithAnswer(),
                      stepwait::Call<CCorvoServiceFlow>(&CCorvoServiceFlow::MarkReady)},
              .result = 0},
    .success = {.ops = {stepwait::Call(&CCorvoServiceFlow::MarkHwGenRunning), stepwait::Restart()}, .result = 1}};

int32_t CCorvoServiceFlow::WaitHwGenTemplateAck()
{
    return StepWaits().Run(*this, Waits::kWaitHwGenTemplateAck).result != 0;
}

void CCorvoServiceFlow::MarkHwGenRunning()
{
    Shared().backgroundCommand.store(ids::Cmd_HwGeneratePreOffsetTemplate, std::memory_order_relaxed);
}

int32_t CCorvoServiceFlow::WaitHwGenTemplate()
{
    const uint32_t limit =
        InFamily(CorvoFamily::kLongPanelTemplate, ReadAttrInt(ids::Attr_UROM_ProductNo)) ? service_flow::kPanelTemplateLongMs
                                                                                          : service_flow::kPanelTemplateMs;
    if (platform::TicksSince(Steps().startTick.load(std::memory_order_relaxed)) <= limit) return 0;
    // The panel may still be at work: the background command stays, so the
    // next busy period in Ready is its.
    FailTask(fpd::kTaskTimeout);
    return 1;
}

int32_t CCorvoServiceFlow::HwGenTemplateSucceed()
{
    if (CLog* log = Log()) log->warn("CDetectorQ2::Hw Gen template succeed!");
    return 1;
}

// --- Power off -----------------------------------------------------------------------

int32_t CCorvoServiceFlow::PowerOff()
{
    Shared().ackTimeout.store(service_flow::kServiceAckMs, std::memory_order_relaxed);
    MarkBusy();
    const auto fail = [&](int32_t code) {
        FailTask(ids::Cmd_PowerOff, code);
        RestoreState();
        return 0;
    };
    CLog* log = Log();
    // The answer is awaited here, on the machine's thread; the wait follows
    // the tick and ends at once when the machine is asked to stop.
    const q2::Q2PowerOffRule rule{.answerMs = static_cast<uint32_t>(service_flow::kServiceAckMs),
                                  .loggedWaitMs = service_flow::kServiceAckMs};
    uint32_t code = 0;
    switch (q2::ExchangePowerOff(Link(), MachineWaits(), log, rule, code)) {
    case q2::Q2PowerOffAnswer::kStopped: return 0;
    case q2::Q2PowerOffAnswer::kNotSent:
    case q2::Q2PowerOffAnswer::kSilent: return fail(fpd::kTaskTimeout);
    case q2::Q2PowerOffAnswer::kRefused: return fail(static_cast<int32_t>(code));
    case q2::Q2PowerOffAnswer::kAccepted: break;
    }
    StampStep();
    if (log != nullptr) log->debug("CDetectorQ2::Wait ACK: return CMD code %x", Link().LastRequestCmd());
    SucceedTask(ids::Cmd_PowerOff);
    Shared().ackTimeout.store(service_flow::kPowerOffWaitMs, std::memory_order_relaxed);
    ResetAckState();
    return 1;
}

int32_t CCorvoServiceFlow::WaitPowerOff()
{
    // The acknowledgement is the panel dropping off the link.
    const bool gone = d.State.Get() == ids::Enm_State_Unknown;
    const auto limit = static_cast<uint32_t>(std::max(Shared().ackTimeout.load(std::memory_order_relaxed), 0));
    if (!gone && platform::TicksSince(Steps().stepTick.load(std::memory_order_relaxed)) < limit) return 0;
    // A command left current by a task that already reported its end (a
    // refused single request keeps it) is cleared without a second report.
    if (const int32_t running = Shared().currentCommand.TakeRunning(std::memory_order_relaxed); running != 0)
        CancelTask(running);
    return 1;
}

} // namespace corvo
