// The stitching flow's actions, its step waits and its hand-offs. The
// answers are parked by the receive thread and decoded by GetAck, which
// hands the query's answer (the fresh-image id and count) to the flow.
#include <algorithm>
#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/flows/stitching/Q2StitchingFlow.h"

#include "drivers/q2/flows/imagechannel/Q2ImageChannelFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2RequestParams.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

using namespace q2msg;

// Limit in ms for the answers to the entry, quit, query and clear requests. The prep stores it as
// well, but its two steps are limited by kPrepAnswerWaitMs.
constexpr int32_t kAckWaitMs = 6000;
/// Each answer of the stitching prep may come this long after the last step.
constexpr int32_t kPrepAnswerWaitMs = 3000;
/// The exposure's final answer may come this long after its window.
constexpr int32_t kExposureExtraWaitMs = 3000;
/// The largest window the panel takes; this one is sent one less.
constexpr int32_t kWindowLimit = 42240;
/// Data of kMsgUploadImageById that asks for the images from the given id on.
constexpr uint32_t kFromIdOn = static_cast<uint32_t>(-1);

/// The exposure window as the exposure request carries it: 42,240 goes as
/// 42,239, no window as 1, and nothing above the 16 bits of the field.
uint16_t WireWindow(int32_t window)
{
    // This value needs its own test because the clamp below would let it through: 42240 fits in 16
    // bits. It leaves as 42239, or 0xA4FF; larger values such as 50000 are sent unchanged.
    if (window == kWindowLimit) return static_cast<uint16_t>(kWindowLimit - 1);
    // Must come before the narrowing cast, which would turn -1 into 65535, the longest window
    // instead of the shortest.
    if (window <= 0) return 1;
    // Saturates instead of wrapping: 70000 becomes 65535, where the bare cast would give 4464.
    return static_cast<uint16_t>(std::min(window, 0xFFFF));
}

} // namespace

// --- Entering the flow ----------------------------------------------------------

int32_t CQ2StitchingFlow::EnterStitching()
{
    StitchingParams params;
    params.nTimeOut = Shared().stitchTimeout.load();
    params.nMemoryAllocByCycles = Shared().stitchMemoryCycles.load();
    params.bPreviewEnable = Shared().stitchPreview.load();
    params.bStorage = Shared().stitchStorage.load();
    params.nOffsetMode = Shared().stitchOffsetMode.load();
    CQ2Request_EnterStitchingFlow request(params);
    // On 0 the request did not go out, so the action answers 0 as well and the row's move to
    // kStitchingEntering is not due. The log line is written only for a request that was sent.
    if (StartRequest(request, kAckWaitMs, nullptr) == 0) return 0;
    if (CLog* log = Log()) log->info("CDetectorQ2::Enter Stitching Flow");
    return 1;
}

// Both failures give result 0 although the wait is over: the tick's row leads to kStitching, so
// they post kMsgSequenceAckFailed, whose row takes kStitchingEntering back to kReady. Only an
// accepted entry gives 1 and lets the tick's row go on. The transaction is listed ahead of
// Succeed, so it is set before the task is reported as done.
const CQ2StitchingFlow::Waits::Wait CQ2StitchingFlow::Waits::kEnterStitching{
    .name = "WaitEnterStitching", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_ENTER_SPECIAL_WORK_FLOW), .limit = stepwait::WithinWait(),
    .silence = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Enter Stitching Flow timeout:(time:%d)!", drv::LogArgs::kElapsed),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Post(kMsgSequenceAckFailed), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Enter Stitching Flow Failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::FailWithAnswer(), stepwait::Post(kMsgSequenceAckFailed), stepwait::ToState(ids::Enm_State_Ready)},
              .result = 0},
    .success = {.ops = {stepwait::Call(&CQ2StitchingFlow::BeginStitchingTransaction),
                        stepwait::Write(LogLevel::Info, "CDetectorQ2::Enter Stitching Flow succeed..."), stepwait::Succeed(), stepwait::ToState(ids::Enm_State_Busy)},
                .result = 1},
};

// Runs on each tick of kStitchingEntering; 0 means that this row must not move, either because the
// answer is still awaited or because a posted message will move the machine.
int32_t CQ2StitchingFlow::WaitEnterStitching() { return StepWaits().Run(*this, Waits::kEnterStitching).result; }

// Called from the success branch of the entry's wait, not when the request is sent, so a refused
// or unanswered entry leaves the transaction as it was.
void CQ2StitchingFlow::BeginStitchingTransaction()
{
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Stitching);
}

// Runs whenever kStitching is entered, so also on the way back from a prep, an exposure or a
// refused quit. The tick therefore tells the time since the last return to idle, not since the
// flow began.
int32_t CQ2StitchingFlow::MarkStitchingEntry()
{
    m_entryTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 1;
}

// --- Prep and exposures -------------------------------------------------------------

int32_t CQ2StitchingFlow::SendStitchingPrep()
{
    // The prep is sent through Link() directly and not by StartRequest, so the wait time, the
    // cleared answer state and the failed task are handled here.
    StepWaits().WaitMs().store(kAckWaitMs, std::memory_order_relaxed);
    // Has to precede Send: the receive thread may park the answer at once, and a reset after
    // sending could wipe it out.
    Link().ResetAckState();
    CQ2Request_Prep request;
    if (Link().Send(request)) return 1;
    // The task ends here because no wait will follow: with 0 the row to kStitchingPrep is not
    // taken and the flow stays idle in kStitching.
    FailTask(fpd::kTaskTimeout);
    return 0;
}

// The second answer's error fails the prep as the first one's does: a
// refused prep is no success.
const CQ2StitchingFlow::Waits::Wait CQ2StitchingFlow::Waits::kStitchingPrep[2] = {
    {.name = "WaitStitchingPrep", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_PREP), .limit = stepwait::Within(kPrepAnswerWaitMs),
     .silence = {.ops = {kWaitAckLineToLimit, stepwait::Fail(fpd::kResponseTimeout)},
                 .result = 1},
     .error = {.ops = {stepwait::Drop(), stepwait::FailWithAnswer()}, .result = 1},
     .success = {.ops = {stepwait::Drop()}, .result = 0}},
    {.name = "WaitStitchingPrep", .step = 2, .answer = stepwait::AnswerTo(Q2CMD_PREP), .limit = stepwait::Within(kPrepAnswerWaitMs),
     .silence = {.ops = {kWaitAckLineToLimit, stepwait::Fail(fpd::kResponseTimeout)},
                 .result = 1},
     .error = {.ops = {stepwait::Drop(), stepwait::FailWithAnswer()}, .result = 1},
     .success = {.ops = {stepwait::Drop(), stepwait::Call(&CQ2StitchingFlow::StampAcquisition), stepwait::Succeed()}, .result = 1}},
};

// The panel answers one prep request twice. The first answer gives 0, which keeps kStitchingPrep
// and leads to step 2; dropping it keeps it from being taken for the second. Each step has its own
// 3000 ms, so a prep may take up to about 6000 ms. Silence and errors give 1 too: the task has
// failed, but the machine still returns to kStitching.
int32_t CQ2StitchingFlow::WaitStitchingPrep() { return StepWaits().Run(*this, Waits::kStitchingPrep).result; }

// Called on the second answer only, as the prep is complete just then.
void CQ2StitchingFlow::StampAcquisition() { Shared().acqTick.store(platform::GetTickCount(), std::memory_order_relaxed); }

// Only sends the request; its row then hands the machine to kPrepSingleTimeSent, and this flow has
// no wait of its own for the exposure's answers.
int32_t CQ2StitchingFlow::SendStitchingExposure()
{
    Link().ResetAckState();
    const uint16_t window = WireWindow(Shared().stitchExpWindow.load());
    // Set before sending, so that the limit is in place when the first answer comes. It takes the
    // window as sent, not as stored: for 42240 the final answer may come up to 42239 + 3000 =
    // 45239 ms.
    d.SetExposureDelay(window, kExposureExtraWaitMs);
    CQ2Request_PrepSingleTime request(window);
    if (Link().Send(request)) return 1;
    FailTask(fpd::kTaskTimeout);
    return 0;
}

// --- Leaving the flow ---------------------------------------------------------------

int32_t CQ2StitchingFlow::QuitStitching()
{
    // Prepared by hand as in SendStitchingPrep, but here the stored time does count, since the
    // quit's wait uses WithinWait().
    StepWaits().WaitMs().store(kAckWaitMs, std::memory_order_relaxed);
    Link().ResetAckState();
    CQ2Request_QuitStitchingFlow request;
    if (!Link().Send(request)) {
        FailTask(fpd::kTaskTimeout);
        return 0;
    }
    if (CLog* log = Log()) log->info("CDetectorQ2::Quit Stitching Flow");
    return 1;
}

// A failed quit leaves the transaction and the detector's state alone, because the panel is taken
// to be still in the flow. The posted kMsgSequenceAckFailed leads from kStitchingLeaving back to
// kStitching, where the quit can be asked for again. Only the accepted quit ends the transaction
// and gives 1 for the row to kReady.
const CQ2StitchingFlow::Waits::Wait CQ2StitchingFlow::Waits::kQuitStitching{
    .name = "WaitQuitStitching", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_QUIT_SPECIAL_WORK_FLOW), .limit = stepwait::WithinWait(),
    .silence = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Quit Stitching Flow timeout:(time:%d)!", drv::LogArgs::kElapsed),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Post(kMsgSequenceAckFailed)},
                .result = 0},
    .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Quit Stitching Flow Failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::FailWithAnswer(), stepwait::Post(kMsgSequenceAckFailed)},
              .result = 0},
    .success = {.ops = {stepwait::Call(&CQ2StitchingFlow::EndStitchingTransaction), stepwait::Write(LogLevel::Info, "CDetectorQ2::Quit Stitching Flow succeed..."),
                        stepwait::Succeed(), stepwait::ToState(ids::Enm_State_Ready)},
                .result = 1},
};

int32_t CQ2StitchingFlow::WaitQuitStitching() { return StepWaits().Run(*this, Waits::kQuitStitching).result; }

void CQ2StitchingFlow::EndStitchingTransaction() { WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null); }

// Sends nothing and waits for nothing, since the panel has already left; contrast QuitStitching,
// which has to ask first.
int32_t CQ2StitchingFlow::LeaveStitching()
{
    WriteAttrInt(ids::Attr_CurrentTransaction, ids::Enm_Transaction_Null);
    RestoreState();
    return 1;
}

// --- The fresh images ---------------------------------------------------------------

int32_t CQ2StitchingFlow::QueryStitchingImages()
{
    // Kept in a member because the answer is handled in a later tick, when the current message is
    // no longer the one that carried this data. Above 0 means only look; 0 and negative values
    // mean fetch.
    const int32_t onlyExamining = static_cast<int32_t>(CurrentMessage().Data());
    m_onlyExamining.store(onlyExamining > 0 ? 1 : 0, std::memory_order_relaxed);
    CQ2RequestT<Q2CMD_QUERY_STITCHING_IMAGE> request;
    if (StartRequest(request, kAckWaitMs, nullptr) == 0) return 0;
    if (CLog* log = Log()) log->info("CDetectorQ2::Query Fresh Stitching Images");
    return 1;
}

// Returns 1 only when the query ended here (its row goes to Ready); after an
// answer it stays in kStitchingQuery for the message it posted
// (kMsgUploadImageById or kMsgClearStitchingImages) to move it.
const CQ2StitchingFlow::Waits::Wait CQ2StitchingFlow::Waits::kStitchingImages{
    .name = "WaitStitchingImages", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_QUERY_STITCHING_IMAGE), .limit = stepwait::WithinWait(),
    .silence = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Query Fresh Stitching Image timeout:(time:%d)!", drv::LogArgs::kElapsed),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume()},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Query Fresh Stitching Image Failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)},
              .result = 1},
    .success = {.ops = {stepwait::Call(&CQ2StitchingFlow::FetchStitchingImages)}, .result = 0},
};

int32_t CQ2StitchingFlow::WaitStitchingImages() { return StepWaits().Run(*this, Waits::kStitchingImages).result; }

// Runs once the query has succeeded, when TakeQueryAnswer has already stored id and count. It
// posts exactly one message to leave kStitchingQuery: an upload or a clear. For id 1000 and count
// 3 in a fetching query, 3 images are announced, one upload from 1000 on is posted and
// m_imagesLeft drops to 1, so the first OnImageUploaded ends the upload.
void CQ2StitchingFlow::FetchStitchingImages()
{
    CLog* log = Log();
    const uint8_t count = m_imagesLeft.load(std::memory_order_relaxed);
    const uint32_t firstId = m_imageId.load(std::memory_order_relaxed);
    if (m_onlyExamining.load(std::memory_order_relaxed) != 0 || count == 0) {
        if (log != nullptr) log->info("CDetectorQ2::Query Fresh Stitching Image succeed...");
        // A count of 0 takes the upload message even with retransfer off, as there is nothing on
        // the panel to clear.
        if (ReadAttrInt(ids::Cfg_RetransferImageEnable) != 0 || count == 0) {
            PostWithData(kMsgUploadImageById, 0, kFromIdOn);
        } else {
            // Images the host will not fetch again are dropped on the panel.
            d.Flows().ImageChannel().SetRetransferMarker(0);
            // Handled in kStitchingQuery by ClearStitchingImages, which is why the wait must not
            // have moved to kReady.
            Post(kMsgClearStitchingImages);
        }
        return;
    }
    // The composer is reset before the images are announced and fetched, so that the reset cannot
    // hit images of this fetch.
    d.Flows().ImageChannel().RequestComposerReset();
    d.Flows().ImageChannel().ResetComposer();
    // Announces the full count from the local copy; m_imagesLeft is cut to 1 further down and
    // would be too low.
    PostImageWithData(q2imagemsg::kMsgExposureAnnounced, count);
    PostWithData(kMsgUploadImageById, firstId, kFromIdOn);
    if (log != nullptr) log->info("CDetectorQ2::Begin upload Stitching Image ID: %d...", static_cast<int32_t>(firstId));
    // The images follow one fetch from the first id on: one finish ends it.
    if (count > 1) m_imagesLeft.store(1, std::memory_order_relaxed);
}

// Reached from kReady and from kStitchingQuery. Both rows go on to kAckWait, so the flow's own
// list of waits has none for the clear.
int32_t CQ2StitchingFlow::ClearStitchingImages()
{
    CQ2Request_ClearStitchingImage request;
    if (StartRequest(request, kAckWaitMs, nullptr) == 0) return 0;
    if (CLog* log = Log()) log->info("CDetectorQ2::Clear Stitching Image");
    return 1;
}

// --- Hand-offs ------------------------------------------------------------------------

void CQ2StitchingFlow::TakeQueryAnswer(uint32_t firstId, uint8_t count)
{
    m_imageId.store(firstId, std::memory_order_relaxed);
    m_imagesLeft.store(count, std::memory_order_relaxed);
    if (CLog* log = Log())
        log->info("CDetectorQ2::First of fresh Stitching Image ID: %d, remaining images count: %d.",
                  static_cast<int32_t>(firstId), count);
    // Fired for a count of 0 too, so the client learns that no images are left. The id is passed
    // as signed: one above 2147483647 shows up negative here, while m_imageId keeps it unsigned.
    FireEvent(ids::Evt_RemainImages, static_cast<int32_t>(firstId), count);
    if (!m_query.load(std::memory_order_relaxed)) return;
    if (count > 0) {
        m_endId.store(firstId + count, std::memory_order_relaxed);
    } else {
        m_query.store(false, std::memory_order_relaxed);
        m_endId.store(0, std::memory_order_relaxed);
    }
}

void CQ2StitchingFlow::TakeClearAnswer()
{
    m_query.store(false, std::memory_order_relaxed);
    m_endId.store(0, std::memory_order_relaxed);
    m_cleared.store(true, std::memory_order_relaxed);
    d.Flows().ImageChannel().ResetComposer();
}

void CQ2StitchingFlow::OnPositionTaken()
{
    // fetch_add returns the value before the addition, hence the + 1: the first position is
    // reported as 1.
    const int32_t taken = m_positions.fetch_add(1, std::memory_order_relaxed) + 1;
    FireEvent(ids::Evt_PostOffsetFinished, taken);
    if (CLog* log = Log())
        log->info("CDetectorQ2::Post Next Stitching Position Enable Event, already acquisition %d", taken);
}

void CQ2StitchingFlow::OnImageUploaded()
{
    // Counted down to 0 at most: a report beyond the announced images ends
    // the upload instead of starting one more.
    uint8_t left = m_imagesLeft.load(std::memory_order_relaxed);
    // The decrement also updates the local copy, which the next test reads: 1 becomes 0 and ends
    // the upload, 3 becomes 2 and asks for one more. Without the guard, 0 would wrap to 255.
    if (left > 0) m_imagesLeft.store(--left, std::memory_order_relaxed);
    if (left == 0) {
        Post(kMsgStitchingImagesDone);
        return;
    }
    // Moves to the next id and uses the new value, so 1000 gives 1001. The message carries 0
    // instead of kFromIdOn, so it does not ask for all images from that id on.
    const uint32_t id = m_imageId.fetch_add(1, std::memory_order_relaxed) + 1;
    PostWithData(kMsgUploadImageById, id, 0);
    if (CLog* log = Log()) log->info("CDetectorQ2::Begin upload Stitching Image ID: %d...", static_cast<int32_t>(id));
}

// --- The flow's waits -----------------------------------------------------------------

std::span<const drv::WaitEntry<CQ2StitchingFlow>> CQ2StitchingFlow::Waits::All()
{
    // Static because the returned span only refers to the array, which must outlive the call. A
    // wait added to Waits needs an entry here to be listed; an array of steps such as the prep's
    // goes through StepsOf.
    static const drv::WaitEntry<CQ2StitchingFlow> kAll[] = {
        drv::StepOf("WaitEnterStitching", kEnterStitching),
        drv::StepsOf("WaitStitchingPrep", kStitchingPrep),
        drv::StepOf("WaitQuitStitching", kQuitStitching),
        drv::StepOf("WaitStitchingImages", kStitchingImages),
    };
    return kAll;
}

} // namespace q2
