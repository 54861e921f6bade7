// The stitching flow of Q2_FSM: entering the panel's stitching work flow
// (state 111), the flow's idle state between exposures (112) with its prep
// (115) and its exposures through the acquisition exchanges, leaving it by
// request (113) or by the panel's own notice, the query of the fresh images
// the panel keeps (114) and their clear.
//
// While the flow is active Attr_CurrentTransaction is 5 and the detector
// stays Busy. Every action runs on Q2_FSM's thread; the answers are parked
// by the receive thread and decoded by GetAck (the query's answer fills the
// fresh-image id and count).
#include <algorithm>
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2RequestParams.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

using namespace q2main;

constexpr int32_t kAckWaitMs = 6000;
/// Each answer of the stitching prep may come this long after the last step.
constexpr int32_t kPrepAnswerWaitMs = 3000;
/// The exposure's final answer may come this long after its window.
constexpr int32_t kExposureExtraWaitMs = 3000;
/// The largest window the panel takes; this one is sent one less.
constexpr int32_t kWindowLimit = 42240;
/// Data of event 193 that asks for the images from the given id on.
constexpr uint32_t kFromIdOn = static_cast<uint32_t>(-1);

/// The exposure window as the exposure request carries it: 42,240 goes as
/// 42,239, no window as 1, and nothing above the 16 bits of the field.
uint16_t WireWindow(int32_t window)
{
    if (window == kWindowLimit) return static_cast<uint16_t>(kWindowLimit - 1);
    if (window <= 0) return 1;
    return static_cast<uint16_t>(std::min(window, 0xFFFF));
}

} // namespace

using namespace q2wait;

// --- Entering the flow ----------------------------------------------------------

int32_t CDetectorQ2::EnterStitching()
{
    StitchingParams params;
    params.nTimeOut = m_stitchTimeout.load();
    params.nMemoryAllocByCycles = m_stitchMemoryCycles.load();
    params.bPreviewEnable = m_stitchPreview.load();
    params.bStorage = m_stitchStorage.load();
    params.nOffsetMode = m_stitchOffsetMode.load();
    CQ2Request_EnterStitchingFlow request(params);
    if (StartRequest(request, kAckWaitMs, nullptr) == 0) return 0;
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Enter Stitching Flow");
    return 1;
}

const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kEnterStitching{
    "WaitEnterStitching", 1, AnswerTo(Q2CMD_ENTER_SPECIAL_WORK_FLOW), WithinWait(),
    {{Write(LogLevel::Info, "CDetectorQ2::Enter Stitching Flow timeout:(time:%d)!", Q2LogArgs::kElapsed),
      Fail(fpd::kResponseTimeout), Post(kEvSequenceAckFailed), Resume()},
     0},
    {{Write(LogLevel::Info, "CDetectorQ2::Enter Stitching Flow Failed, error code:%d", Q2LogArgs::kCode),
      FailWithAnswer(), Post(kEvSequenceAckFailed), ToState(ids::Enm_State_Ready)},
     0},
    {{Call(&CDetectorQ2::BeginStitchingTransaction),
      Write(LogLevel::Info, "CDetectorQ2::Enter Stitching Flow succeed..."), Succeed(), ToState(ids::Enm_State_Busy)},
     1},
};

int32_t CDetectorQ2::WaitEnterStitching() { return m_stepWaits.Run(*this, Waits::kEnterStitching).result; }

void CDetectorQ2::BeginStitchingTransaction()
{
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Stitching);
}

int32_t CDetectorQ2::MarkStitchingEntry()
{
    m_stitchEntryTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

// --- Prep and exposures -------------------------------------------------------------

int32_t CDetectorQ2::SendStitchingPrep()
{
    m_waitMs.store(kAckWaitMs, std::memory_order_relaxed);
    ResetAckState();
    CQ2Request_Prep request;
    if (m_link.Send(request)) return 1;
    TaskFail(fpd::kTaskTimeout);
    return 0;
}

// The second answer's error fails the prep as the first one's does: a
// refused prep is no success.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kStitchingPrep[2] = {
    {"WaitStitchingPrep", 1, AnswerTo(Q2CMD_PREP), Within(kPrepAnswerWaitMs),
     {{Write(LogLevel::Debug, "CDetectorQ2::WaitAck:%d, setWait:%d", Q2LogArgs::kElapsedLimit),
       Fail(fpd::kResponseTimeout)},
      1},
     {{Drop(), FailWithAnswer()}, 1},
     {{Drop()}, 0}},
    {"WaitStitchingPrep", 2, AnswerTo(Q2CMD_PREP), Within(kPrepAnswerWaitMs),
     {{Write(LogLevel::Debug, "CDetectorQ2::WaitAck:%d, setWait:%d", Q2LogArgs::kElapsedLimit),
       Fail(fpd::kResponseTimeout)},
      1},
     {{Drop(), FailWithAnswer()}, 1},
     {{Drop(), Call(&CDetectorQ2::StampAcquisition), Succeed()}, 1}},
};

int32_t CDetectorQ2::WaitStitchingPrep() { return m_stepWaits.Run(*this, Waits::kStitchingPrep).result; }

void CDetectorQ2::StampAcquisition() { m_acqTick.store(platform::GetTickCount(), std::memory_order_relaxed); }

int32_t CDetectorQ2::SendStitchingExposure()
{
    ResetAckState();
    const uint16_t window = WireWindow(m_stitchExpWindow.load());
    SetExposureDelay(window, kExposureExtraWaitMs);
    CQ2Request_PrepSingleTime request(window);
    if (m_link.Send(request)) return 1;
    TaskFail(fpd::kTaskTimeout);
    return 0;
}

// --- Leaving the flow ---------------------------------------------------------------

int32_t CDetectorQ2::QuitStitching()
{
    m_waitMs.store(kAckWaitMs, std::memory_order_relaxed);
    ResetAckState();
    CQ2Request_QuitStitchingFlow request;
    if (!m_link.Send(request)) {
        TaskFail(fpd::kTaskTimeout);
        return 0;
    }
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Quit Stitching Flow");
    return 1;
}

const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kQuitStitching{
    "WaitQuitStitching", 1, AnswerTo(Q2CMD_QUIT_SPECIAL_WORK_FLOW), WithinWait(),
    {{Write(LogLevel::Info, "CDetectorQ2::Quit Stitching Flow timeout:(time:%d)!", Q2LogArgs::kElapsed),
      Fail(fpd::kResponseTimeout), Post(kEvSequenceAckFailed)},
     0},
    {{Write(LogLevel::Info, "CDetectorQ2::Quit Stitching Flow Failed, error code:%d", Q2LogArgs::kCode),
      FailWithAnswer(), Post(kEvSequenceAckFailed)},
     0},
    {{Call(&CDetectorQ2::EndStitchingTransaction), Write(LogLevel::Info, "CDetectorQ2::Quit Stitching Flow succeed..."),
      Succeed(), ToState(ids::Enm_State_Ready)},
     1},
};

int32_t CDetectorQ2::WaitQuitStitching() { return m_stepWaits.Run(*this, Waits::kQuitStitching).result; }

void CDetectorQ2::EndStitchingTransaction() { WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null); }

int32_t CDetectorQ2::LeaveStitching()
{
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    ChangeState(m_resumeState.Get(), false);
    return 1;
}

// --- The fresh images ---------------------------------------------------------------

int32_t CDetectorQ2::QueryStitchingImages()
{
    CFsm* fsm = MainFsm();
    FsmControlBlock* block = fsm != nullptr ? fsm->Block() : nullptr;
    const int32_t onlyExamining = block != nullptr ? static_cast<int32_t>(block->currentMessage.Data()) : 0;
    m_stitchOnlyExamining.store(onlyExamining > 0 ? 1 : 0, std::memory_order_relaxed);
    CQ2RequestT<Q2CMD_QUERY_STITCHING_IMAGE> request;
    if (StartRequest(request, kAckWaitMs, nullptr) == 0) return 0;
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Query Fresh Stitching Images");
    return 1;
}

// Returns 1 only when the query ended here (its row goes to Ready); after an
// answer it stays in 114 for the event it posted (193 or 205) to move it.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kStitchingImages{
    "WaitStitchingImages", 1, AnswerTo(Q2CMD_QUERY_STITCHING_IMAGE), WithinWait(),
    {{Write(LogLevel::Info, "CDetectorQ2::Query Fresh Stitching Image timeout:(time:%d)!", Q2LogArgs::kElapsed),
      Fail(fpd::kResponseTimeout), Resume()},
     1},
    {{Write(LogLevel::Info, "CDetectorQ2::Query Fresh Stitching Image Failed, error code:%d", Q2LogArgs::kCode),
      FailWithAnswer(), ToState(ids::Enm_State_Ready)},
     1},
    {{Call(&CDetectorQ2::FetchStitchingImages)}, 0},
};

int32_t CDetectorQ2::WaitStitchingImages() { return m_stepWaits.Run(*this, Waits::kStitchingImages).result; }

void CDetectorQ2::FetchStitchingImages()
{
    CLog* log = Log.Get();
    const uint8_t count = m_stitchImagesLeft.load(std::memory_order_relaxed);
    const uint32_t firstId = m_stitchImageId.load(std::memory_order_relaxed);
    if (m_stitchOnlyExamining.load(std::memory_order_relaxed) != 0 || count == 0) {
        if (log != nullptr) log->info("CDetectorQ2::Query Fresh Stitching Image succeed...");
        if (ReadAttrInt(ids::Cfg_RetransferImageEnable) != 0 || count == 0) {
            PostMainWithData(kEvUploadImageById, 0, kFromIdOn);
        } else {
            // Images the host will not fetch again are dropped on the panel.
            SetRetransferMarker(0);
            PostMain(kEvClearStitchingImages);
        }
        return;
    }
    RequestComposerReset();
    ResetComposer();
    PostImageWithData(q2image::kEvExposureAnnounced, count);
    PostMainWithData(kEvUploadImageById, firstId, kFromIdOn);
    if (log != nullptr) log->info("CDetectorQ2::Begin upload Stitching Image ID: %d...", static_cast<int32_t>(firstId));
    // The images follow one fetch from the first id on: one finish ends it.
    if (count > 1) m_stitchImagesLeft.store(1, std::memory_order_relaxed);
}

int32_t CDetectorQ2::ClearStitchingImages()
{
    CQ2Request_ClearStitchingImage request;
    if (StartRequest(request, kAckWaitMs, nullptr) == 0) return 0;
    if (CLog* log = Log.Get()) log->info("CDetectorQ2::Clear Stitching Image");
    return 1;
}

} // namespace q2
