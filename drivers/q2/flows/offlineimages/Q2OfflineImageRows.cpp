// Q2_FSM: the panel's stored images. The list query (short list, or the
// long list packet by packet), the upload of a range and its watchdog, the
// stop, the clear, the last image id and the fetch of an image by its id;
// with the rows of the in-band transfer that end a stored-image upload.
#include "drivers/shared/fsm/RowParts.h"
#include "drivers/q2/flows/offlineimages/Q2OfflineImagesFlow.h"
#include "drivers/q2/flows/transfer/Q2TransferFlow.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace offline_image_rows {

using namespace q2msg;
using namespace q2state;
using namespace drv::rowparts;
using D = CQ2OfflineImagesFlow;
using T = CQ2TransferFlow;

constexpr FsmTransitionRow kRows[] = {
    // state              message                    action                                          next
    {kPostConnect,        kMsgQueryLastImageId,      Act<&D::QueryLastImageId>,                      kAckWait},
    {kInBandTransfer,     kMsgStopUploadingImages,   Act<&D::StopUploadHistoricalImages>,            kInBandUploadResult},
    {kInBandUploadResult, kMsgStopUploadingImages,   Act<&D::StopUploadHistoricalImages>,            kFsmStay},
    {kReady,              kMsgQueryImageList,        Act<&D::QueryHistoricalImageList>,              kImageListQuery},
    {kImageListQuery,     kTick,                     Act<&D::WaitHistoricalImageList>,               kFsmStay},
    {kImageListQuery,     kMsgSequenceAckFailed,     nullptr,                                        kReady},
    {kImageListQuery,     kMsgImageListComplete,     nullptr,                                        kReady},
    {kImageListQuery,     kMsgImageListHeader,       Act<&D::QueryHistoricalImageListEx>,            kLongImageList},
    {kLongImageList,      kTick,                     Act<&D::WaitHistoricalImageListEx>,             kFsmStay},
    {kLongImageList,      kMsgSequenceAckFailed,     nullptr,                                        kReady},
    {kLongImageList,      kMsgImageListComplete,     Act<&D::ReportHistoricalImageList>,             kReady},
    {kLongImageList,      kMsgUploadHistoricalImages, Act<&D::StartUploadHistoricalImages>,           kImageUploadStart},
    {kReady,              kMsgUploadHistoricalImages, Act<&D::StartUploadHistoricalImages>,           kImageUploadStart},
    {kImageUploadStart,   kTick,                     Act<&D::WaitUploadStart>,                       kImagesUploading},
    {kImageUploadStart,   kMsgOfflineFileUploaded,   nullptr,                                        kImagesUploading},
    {kImagesUploading,    kMsgUploadRefused,         nullptr,                                        kReady},
    {kImagesUploading,    kTick,                     Act<&D::WatchUploading>,                        kFsmStay},
    {kImagesUploading,    kMsgUploadWatchdog,        Act<&D::FinishUploading>,                       kReady},
    {kImagesUploading,    kMsgStopUploadingImages,   Act<&D::StopUploadHistoricalImages>,            kFsmStay},
    {kReady,              kMsgClearHistoricalImages, Act<&D::ClearHistoricalImages>,                 kClearingImages},
    {kClearingImages,     kTick,                     Act<&D::WaitClearHistoricalImages>,             kReady},
    {kReady,              kMsgQueryLastImageId,      Act<&D::QueryLastImageId>,                      kAckWait},
    {kReady,              kMsgUploadImageById,       Act<&D::GetImageByImageId>,                     kImageById},
    {kImageById,          kTick,                     Act<&D::WaitImageByImageId>,                    kReady},
    {kImageById,          kMsgSequenceAckFailed,     nullptr,                                        kReady},
    {kStitchingQuery,     kMsgUploadImageById,       Act<&D::GetImageByImageId>,                     kImageById},
    {kReceivingImages,    kMsgUploadImageById,       Act<&D::GetImageByImageId>,                     kImageById},
    {kAcqStopped,         kMsgUploadImageById,       Act<&D::GetImageByImageId>,                     kImageById},
    // The in-band end of a stored-image upload: the file transfer flow answers
    // its steps and delivers the file, as for every in-band upload.
    {kImagesUploading,    kMsgUploadStartRequest,    Act<&T::AnswerUploadStep>,                      kInBandTransfer},
    {kImagesUploading,    kMsgTransferSucceeded,     Act<&T::FinishInBandUpload>,                    kReady},
    {kInBandUploadResult, kMsgImageByIdUploaded,     Act<&D::FinishImageById>,                       kReady},
};

} // namespace offline_image_rows

drv::FlowRows Q2OfflineImageRows() { return {"offline images", offline_image_rows::kRows, {}}; }

} // namespace q2
