// The running task and the detector state as the received frames report
// them: succeed, fail or cancel the top task, register a task the panel
// started, and the state requests (Busy, Ready, and the conditional ones of
// the panel's status pushes).
//
// Thin names over the task tracker and ChangeState, as the dispatch tables
// use them. Any thread.
#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/Q2TaskConflicts.h"
#include "drivers/q2/detector/Q2TaskTracker.h"
#include "fpd/FpdResult.h"

// m_taskTracker is null only once the destructor has begun, when no frame is
// handled any more; the checks keep a late caller harmless all the same.

void CDetectorQ2::TaskSucceed()
{
    if (CQ2TaskTracker* tracker = TaskTracker()) tracker->TaskResult(kTaskSucceeded, fpd::kOk);
}

void CDetectorQ2::TaskFail(int32_t code)
{
    if (CQ2TaskTracker* tracker = TaskTracker()) tracker->TaskResult(kTaskFailed, code);
}

void CDetectorQ2::TaskCancel()
{
    if (CQ2TaskTracker* tracker = TaskTracker()) tracker->TaskResult(kTaskCanceled, fpd::kOk);
}

int32_t CDetectorQ2::CurrentTask()
{
    CQ2TaskTracker* tracker = TaskTracker();
    return tracker != nullptr ? tracker->CurrentTask() : 0;
}

void CDetectorQ2::StartPanelTask(int32_t cmd)
{
    if (CQ2TaskTracker* tracker = TaskTracker()) tracker->StartTask(cmd, true);
}

void CDetectorQ2::MarkBusy() { ChangeState(ids::Enm_State_Busy, false); }

void CDetectorQ2::MarkReady() { ChangeState(ids::Enm_State_Ready, false); }

void CDetectorQ2::RequestStateIfDue(int32_t state) { ChangeState(state, true); }

void CDetectorQ2::ReportProgress(int32_t n) { AddProgress(n); }
