// Q2_FSM: the panel's stored images. The list query (short list, or the
// long list packet by packet), the upload of a range and its watchdog, the
// stop, the clear, the last image id and the fetch of an image by its id;
// with the rows of the in-band transfer that end a stored-image upload.
#include "drivers/q2/common/Q2Action.h"
#include "drivers/q2/flows/offlineimages/Q2OfflineImagesFlow.h"
#include "drivers/q2/flows/transfer/Q2TransferFlow.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/fsm/Q2FlowRows.h"
#include "drivers/q2/fsm/Q2States.h"

namespace q2 {

namespace offline_image_rows {

using namespace q2main;
using namespace q2state;
using D = CQ2OfflineImagesFlow;
using T = CQ2TransferFlow;

constexpr uint32_t kTick = kFsmTickMessage;

constexpr FsmTransitionRow kRows[] = {
    // state              event                      action                                          next
    {kPostConnect,        kEvQueryLastImageId,       Q2Action<&D::QueryLastImageId>::Row,            kAckWait},
    {kInBandTransfer,     kEvStopUploadingImages,    Q2Action<&D::StopUploadHistoricalImages>::Row,  kInBandUploadResult},
    {kInBandUploadResult, kEvStopUploadingImages,    Q2Action<&D::StopUploadHistoricalImages>::Row,  kFsmStay},
    {kReady,              kEvQueryImageList,         Q2Action<&D::QueryHistoricalImageList>::Row,    kImageListQuery},
    {kImageListQuery,     kTick,                     Q2Action<&D::WaitHistoricalImageList>::Row,     kFsmStay},
    {kImageListQuery,     kEvSequenceAckFailed,      nullptr,                                        kReady},
    {kImageListQuery,     kEvImageListComplete,      nullptr,                                        kReady},
    {kImageListQuery,     kEvImageListHeader,        Q2Action<&D::QueryHistoricalImageListEx>::Row,  kLongImageList},
    {kLongImageList,      kTick,                     Q2Action<&D::WaitHistoricalImageListEx>::Row,   kFsmStay},
    {kLongImageList,      kEvSequenceAckFailed,      nullptr,                                        kReady},
    {kLongImageList,      kEvImageListComplete,      Q2Action<&D::ReportHistoricalImageList>::Row,   kReady},
    {kLongImageList,      kEvUploadHistoricalImages, Q2Action<&D::StartUploadHistoricalImages>::Row, kImageUploadStart},
    {kReady,              kEvUploadHistoricalImages, Q2Action<&D::StartUploadHistoricalImages>::Row, kImageUploadStart},
    {kImageUploadStart,   kTick,                     Q2Action<&D::WaitUploadStart>::Row,             kImagesUploading},
    {kImageUploadStart,   kEvOfflineFileUploaded,    nullptr,                                        kImagesUploading},
    {kImagesUploading,    kEvUploadRefused,          nullptr,                                        kReady},
    {kImagesUploading,    kTick,                     Q2Action<&D::WatchUploading>::Row,              kFsmStay},
    {kImagesUploading,    kEvUploadWatchdog,         Q2Action<&D::FinishUploading>::Row,             kReady},
    {kImagesUploading,    kEvStopUploadingImages,    Q2Action<&D::StopUploadHistoricalImages>::Row,  kFsmStay},
    {kReady,              kEvClearHistoricalImages,  Q2Action<&D::ClearHistoricalImages>::Row,       kClearingImages},
    {kClearingImages,     kTick,                     Q2Action<&D::WaitClearHistoricalImages>::Row,   kReady},
    {kReady,              kEvQueryLastImageId,       Q2Action<&D::QueryLastImageId>::Row,            kAckWait},
    {kReady,              kEvUploadImageById,        Q2Action<&D::GetImageByImageId>::Row,           kImageById},
    {kImageById,          kTick,                     Q2Action<&D::WaitImageByImageId>::Row,          kReady},
    {kImageById,          kEvSequenceAckFailed,      nullptr,                                        kReady},
    {kStitchingQuery,     kEvUploadImageById,        Q2Action<&D::GetImageByImageId>::Row,           kImageById},
    {kReceivingImages,    kEvUploadImageById,        Q2Action<&D::GetImageByImageId>::Row,           kImageById},
    {kAcqStopped,         kEvUploadImageById,        Q2Action<&D::GetImageByImageId>::Row,           kImageById},
    // The in-band end of a stored-image upload.
    {kImagesUploading,    kEvUploadStartRequest,     Q2Action<&T::AnswerUploadStep>::Row,            kInBandTransfer},
    {kImagesUploading,    kEvTransferSucceeded,      Q2Action<&T::FinishInBandUpload>::Row,          kReady},
    {kInBandUploadResult, kEvImageByIdUploaded,      Q2Action<&D::FinishImageById>::Row,             kReady},
};

} // namespace offline_image_rows

Q2FlowRows Q2OfflineImageRows() { return {"offline images", offline_image_rows::kRows, {}}; }

} // namespace q2
