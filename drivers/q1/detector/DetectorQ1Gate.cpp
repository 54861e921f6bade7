// CDetectorQ1's side of its command gate (Q1CommandGate.h, which judges and
// handles the commands): the entry, the state it reads for the gate, the
// gate's host seam, and the abort. The client's thread, under the command
// lock.
#include <memory>
#include <utility>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/services/Q1AcquisitionKinds.h"
#include "drivers/q1/flows/Q1Flows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "fpd/FpdResult.h"
#include "framework/util/OneOf.h"

namespace q1 {

using namespace q1msg;
using namespace q1state;

int32_t CDetectorQ1::DoInvoke(int32_t cmdId, FpdParam* params, int32_t count)
{
    try {
        if (IsBeingDestroyed()) return fpd::kStateError;
        return m_gate.Invoke(cmdId, params, count);
    } catch (...) {
        Caught("DoInvoke");
        return fpd::kUnknownError;
    }
}

bool CDetectorQ1::IsDetectorStateIn(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) const
{
    const int32_t state = ReadAttrInt(ids::Attr_State);
    return state == a || state == b || state == c || state == d || state == e;
}

void CDetectorQ1::UseHostResources(std::unique_ptr<IHostResources> resources)
{
    m_gate.UseHostResources(std::move(resources));
}

int32_t CDetectorQ1::DoAbort()
{
    try {
        const auto state = static_cast<uint32_t>(MachineState());
        // An offset run, from its acceptance on (before its first dark
        // frame the machine is still in kReady): taken unless the run's last
        // step has begun, when the abort answers that nothing ran.
        if (IsOneOf(state, {kReady, kAcquiring, kImageReceived}) && Flows().Templates().OffsetRunUnderWay()) {
            using Abort = CQ1TemplateFlow::OffsetAbort;
            switch (Flows().Templates().AbortOffsetRun()) {
            case Abort::kTaken: Post(kMsgFinishTemplateFlow); return fpd::kPending;
            case Abort::kTakenEarlier: return fpd::kPending;
            case Abort::kTooLate: return fpd::kOk;
            case Abort::kNoRun: break; // ended meanwhile
            }
        }
        if (IsOneOf(state, {kAcquiring, kImageReceived})) {
            const int32_t type = AcquisitionType();
            if (IsOneOf(type, {q1acq::kTypeInnerTrigger, q1acq::kTypeContinuous}))
                Post(kMsgStopAcquisition);
            else if (q1acq::IsOffsetDarkType(type))
                return fpd::kOk; // the offset run has ended: nothing to abort
            else if (q1acq::IsTemplateType(type)) {
                Flows().Templates().MarkFinishByAbort();
                Post(kMsgFinishTemplateFlow);
            }
            return fpd::kPending;
        }
        if (IsOneOf(state, {kGainFlow, kDefectFlow})) {
            Flows().Templates().MarkFinishByAbort();
            Post(kMsgFinishTemplateFlow);
            return fpd::kPending;
        }
        if (state == kDownloadingFirmware) return fpd::kNotFound;
        return fpd::kOk;
    } catch (...) {
        Caught("DoAbort");
        return fpd::kUnknownError;
    }
}

} // namespace q1
