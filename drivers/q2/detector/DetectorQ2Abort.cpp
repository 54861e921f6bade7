// CDetectorQ2::DoAbort: aborting the running acquisition or template
// generation, by the kind of the current acquisition mode.
#include <initializer_list>

#include "drivers/shared/util/Caught.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/flows/Q2FlowSet.h"
#include "drivers/q2/flows/templates/Q2TemplateFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "fpd/IFpdCalibration.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace q2 {

// The kind of the current mode picks the way to stop. kPending means that a message was posted,
// the abort flag was set or the offset flow took the request; kStateError means that the kind has
// no abort here or the offset flow refused. The state is read once, so every branch of one call
// judges the same snapshot even if the machine moves on meanwhile.
int32_t CDetectorQ2::DoAbort()
{
    try {
        const uint32_t state = static_cast<uint32_t>(MachineState());
        // The download has been acknowledged: the transfer is not aborted.
        if (state == q2state::kDownloadAcknowledged) return fpd::kNotFound;

        const std::shared_ptr<AcquireImgMode> mode = m_modes.Current();
        const int32_t kind = mode != nullptr ? mode->GetMode() : 0;
        CLog* log = Log.Get();
        IFpdCalibration* calibration = Calibration();
        // A template run that is idle between captures ends at once; a busy
        // one ends at its next capture or end, which finds the flag.
        const auto finishOrMark = [&](std::initializer_list<uint32_t> idleStates, uint32_t message) {
            if (IsOneOf(state, idleStates)) {
                // An idle run has no capture left to consume the flag, so it is cleared here; left
                // set, it could be found by the next run. The generation is finished before the
                // message is posted.
                m_shared.calibAbortPending.store(false);
                if (calibration != nullptr) calibration->FinishGenerationProcess();
                Post(message);
                return;
            }
            m_shared.calibAbortPending.store(true);
            // A gain or defect run in kOutExpWaiting gets a message on top of the flag. The flag
            // is stored first, so the handler of the message can already see it.
            if ((kind == kModeGainTemplate || kind == kModeDefectTemplate) && state == q2state::kOutExpWaiting)
                Post(q2msg::kMsgOutExpEnableFailed);
        };

        switch (kind) {
        case kModeSequence:
            if (log != nullptr) log->debug("CDetectorQ2:: Abort sequence acquire.");
            Post(q2msg::kMsgStopAcquisition);
            return fpd::kPending;
        case kModeOffsetTemplate:
            if (log != nullptr) log->debug("CDetectorQ2:: Abort generate offset template file task.");
            // This test uses the same states as the list passed below, so an offset run only
            // reaches the idle branch of finishOrMark. In other states the template flow decides,
            // and its refusal becomes kStateError.
            if (IsOneOf(state, {q2state::kReady, q2state::kDisconnected})) {
                finishOrMark({q2state::kReady, q2state::kDisconnected}, q2msg::kMsgAbortCalibration);
                return fpd::kPending;
            }
            // A run that has begun to make its template ends as made.
            return Flows().Templates().AskOffsetAbort() ? fpd::kPending : fpd::kStateError;
        case kModeGainTemplate:
            if (log != nullptr) log->debug("CDetectorQ2:: Abort generate gain template file task.");
            // The kind's own template state counts as idle too. A gain run in kGainTemplate ends
            // at once, while a gain run in kDefectTemplate would only be marked.
            finishOrMark({q2state::kReady, q2state::kDisconnected, q2state::kGainTemplate},
                         q2msg::kMsgQuitTemplateFlow);
            return fpd::kPending;
        case kModeDefectTemplate:
            if (log != nullptr) log->debug("CDetectorQ2:: Abort generate defect template file task.");
            finishOrMark({q2state::kReady, q2state::kDisconnected, q2state::kDefectTemplate},
                         q2msg::kMsgQuitTemplateFlow);
            return fpd::kPending;
        case kModeGridTemplate:
            if (log != nullptr) log->debug("CDetectorQ2:: Abort generate Grid template file task.%d", static_cast<int32_t>(state));
            // Grid runs do not go through finishOrMark: the idle case posts the quit message alone
            // and leaves both the flag and the calibration object as they are.
            if (IsOneOf(state, {q2state::kReady, q2state::kDisconnected, q2state::kGridTemplate}))
                Post(q2msg::kMsgQuitTemplateFlow);
            else
                m_shared.calibAbortPending.store(true);
            return fpd::kPending;
        default:
            break;
        }
        // The range test relies on the dynamic kinds having consecutive values between these two.
        // A new dynamic kind numbered outside them would end in kStateError.
        if (kind >= kModeDynamicOffset && kind <= kModeDynamicDefect) {
            if (log != nullptr) log->info("CDetectorQ2::AbortDynamicCalibration");
            if (calibration != nullptr) calibration->AbortCalibration();
            // The flag goes first: the machine may take 167 at once.
            m_shared.calibAbortPending.store(true);
            Post(q2msg::kMsgStopDynamic);
            return fpd::kPending;
        }
        return fpd::kStateError;
    } catch (...) {
        // No exception leaves this method. What was done before the throw, such as a stored flag,
        // is not undone.
        drv::LogCaught(Log.Get(), "CDetectorQ2", "DoAbort");
        return fpd::kUnknownError;
    }
}

} // namespace q2
