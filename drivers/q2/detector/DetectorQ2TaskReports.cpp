// The running task and the detector state as the received frames report
// them: succeed, fail or cancel the top task, register a task the panel
// started, and the state requests (Busy, Ready, and those the panel's status
// pushes report, `fromPanel`); and the task that a stop without a row on
// Q2_FSM fails.
//
// Thin names over the task tracker and ChangeState, as the dispatch tables
// use them, and the tracker's host. Any thread.
#include <utility>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdCmdManager.h"
#include "drivers/q2/services/Q2TaskConflicts.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/shared/util/Caught.h"
#include "drivers/q2/detector/DetectorQ2Dispatch.h"
#include "drivers/q2/flows/Q2FlowSet.h"
#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "fpd/FpdResult.h"
#include "framework/fsm/Fsm.h"
#include "platform/log/Log.h"

namespace q2 {

CLog* CDetectorQ2::TaskHost::TaskLog() { return m_detector.Log.Get(); }
int32_t CDetectorQ2::TaskHost::MachineState() { return m_detector.MachineState(); }
uint64_t CDetectorQ2::TaskHost::MainPostedCount()
{
    CFsm* fsm = m_detector.MainFsm();
    return fsm != nullptr ? fsm->PostedCount() : 0;
}
uint64_t CDetectorQ2::TaskHost::MainTakenCount()
{
    CFsm* fsm = m_detector.MainFsm();
    return fsm != nullptr ? fsm->TakenCount() : 0;
}
void CDetectorQ2::TaskHost::Post(uint32_t message) { m_detector.Post(message); }
void CDetectorQ2::TaskHost::PostWithData(uint32_t message, uint32_t data, uint32_t dataEx)
{
    m_detector.PostWithData(message, data, dataEx);
}
int32_t CDetectorQ2::TaskHost::ReadAttrInt(int32_t attrId) { return m_detector.ReadAttrInt(attrId); }
void CDetectorQ2::TaskHost::WriteAttrInt(int32_t attrId, int32_t value) { m_detector.WriteAttrInt(attrId, value); }
std::string CDetectorQ2::TaskHost::CommandName(int32_t cmd)
{
    CFpdCmdManager* commands = m_detector.CmdManager.Get();
    return commands != nullptr ? commands->GetCmdName(cmd) : std::to_string(cmd);
}
CFpdEventManager* CDetectorQ2::TaskHost::TaskEvents() { return m_detector.EventManager.Get(); }
void CDetectorQ2::TaskHost::RunOutsideCommandLock(std::function<void()> action)
{
    m_detector.RunOutsideCommandLock(std::move(action));
}
void CDetectorQ2::TaskHost::SetCalibAbortPending(bool pending) { m_detector.m_shared.calibAbortPending.store(pending); }
void CDetectorQ2::TaskHost::TaskRegistered()
{
    // The new task may have ended the one an acquisition's end waits for.
    if (m_detector.m_flows) m_detector.m_flows->ImageChannel().WakeEndWaits();
}
void CDetectorQ2::TaskHost::CloseToCutTask(int32_t cutter)
{
    if (!m_detector.m_flows) return;
    // What the cutter's own flow does to the acquisition it cut short, done
    // already here, before the cut task's end goes out: its frames in the
    // calibration plug-in (and the one being output now, waited for) and
    // those still to be handed on are given up, and the frames on the wire
    // left (a disconnect) or the channel closed to them (a reset, whose panel
    // streams on until it restarts).
    CQ2ImageChannelFlow& channel = m_detector.m_flows->ImageChannel();
    if (cutter == ids::Cmd_Disconnect)
        channel.GiveUpCutAcquisition();
    else if (cutter == ids::Cmd_Reset)
        channel.CloseToCutAcquisition();
}

// m_taskTracker is null only once the destructor has begun, when no frame is
// handled any more; the checks keep a late caller harmless all the same.

void CDetectorQ2::SucceedTask()
{
    if (CQ2TaskTracker* tracker = TaskTracker()) tracker->TaskResult(kTaskSucceeded, fpd::kOk);
}

void CDetectorQ2::FailTask(int32_t code)
{
    if (CQ2TaskTracker* tracker = TaskTracker()) tracker->TaskResult(kTaskFailed, code);
}

void CDetectorQ2::CancelTask()
{
    if (CQ2TaskTracker* tracker = TaskTracker()) tracker->TaskResult(kTaskCanceled, fpd::kOk);
}

int32_t CDetectorQ2::CurrentTask()
{
    CQ2TaskTracker* tracker = TaskTracker();
    return tracker != nullptr ? tracker->CurrentTask() : 0;
}

// A stop that found no row (the acquisition flow posts kMsgCloseExposureWindow
// or kMsgStopSequence for Cmd_StopAcq) fails the running task; the machine's
// thread.
void CDetectorQ2::OnFsmNoTransition(int32_t state, int32_t message)
{
    try {
        if (message != static_cast<int32_t>(q2msg::kMsgCloseExposureWindow) &&
            message != static_cast<int32_t>(q2msg::kMsgStopSequence))
            return;
        if (CLog* log = Log.Get())
            log->alarm("CDetectorQ2:: message %d doesn't be executed, ccurstate:%d", message, state);
        if (ReadAttrInt(ids::Attr_CurrentTask) != 0) FailTask(fpd::kStateError);
    } catch (...) {
        drv::LogCaught(Log.Get(), "CDetectorQ2", "OnFsmNoTransition");
    }
}

void CQ2Pushes::StartPanelTask(int32_t cmd)
{
    if (CQ2TaskTracker* tracker = d.TaskTracker()) tracker->StartTask(cmd, true);
}

} // namespace q2
