// Q2_FSM (the Corvo machine): the rows of the stored-image list and of the
// upload of the stored images.
#include "drivers/corvo/fsm/CorvoRowParts.h"

namespace corvo {

namespace offline_image_rows {

using namespace corvomsg;
using namespace corvorows;
using namespace corvostate;
using D = CCorvoOfflineImagesFlow;

// Drives two sequences, the list query and the upload, both paced by kTick. A refused start still
// counts as the wait being over, so the machine passes through kUploadingHistorical, where the
// kMsgHistoricalUploadEnded already posted takes it to kReady. On silence CheckUploadTimeout posts
// the stop before the finish; the stop's row must stay in the state, or the finish would find no
// row here.
constexpr FsmTransitionRow kRows[] = {
    // state, message, action, next
    {kQueryingHistoricalList,   kTick,                          Act<&D::WaitHistoricalImageList>,       kFsmStay},
    {kQueryingHistoricalList,   kMsgStepFailed,                 nullptr,                                kReady},
    {kQueryingHistoricalList,   kMsgHistoricalListReceived,     nullptr,                                kReady},
    {kHistoricalUploadStarting, kTick,                          Act<&D::WaitUploadStart>,               kUploadingHistorical},
    {kHistoricalUploadStarting, kMsgHistoricalUploadStarted,    nullptr,                                kUploadingHistorical},
    {kUploadingHistorical,      kMsgHistoricalUploadEnded,      nullptr,                                kReady},
    {kUploadingHistorical,      kTick,                          Act<&D::CheckUploadTimeout>,            kFsmStay},
    {kUploadingHistorical,      kMsgHistoricalUploadFinished,   Act<&D::UploadFinished>,                kReady},
    {kUploadingHistorical,      kMsgStopUploadingHistorical,    Act<&D::StopUploadingHistoricalImages>, kFsmStay},
};

} // namespace offline_image_rows

// kRows has static storage, so a view of it in the returned value stays valid after the call.
FlowRows CorvoOfflineImageRows() { return {"offline images", offline_image_rows::kRows, {}}; }

} // namespace corvo
