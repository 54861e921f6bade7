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
constexpr uint32_t kConnectOrphanCheck = 10;
constexpr uint32_t kGenericWait = 12;
constexpr uint32_t kReceiving = 23;
constexpr uint32_t kSingleWait = 35;
constexpr uint32_t kShortList = 72;
constexpr uint32_t kUploadStart = 73;
constexpr uint32_t kUploading = 74;
constexpr uint32_t kClearing = 75;
constexpr uint32_t kImageById = 107;
constexpr uint32_t kLongList = 108;
constexpr uint32_t kStitchingImages = 114;
constexpr uint32_t kInBandEndWait = 117;
constexpr uint32_t kInBandUploadResult = 120;

constexpr FsmTransitionRow kRows[] = {
    // state              event                      action                                          next
    {kConnectOrphanCheck, kEvQueryLastImageId,       Q2Action<&D::QueryLastImageId>::Row,            kGenericWait},
    {kInBandEndWait,      kEvStopUploadingImages,    Q2Action<&D::StopUploadHistoricalImages>::Row,  kInBandUploadResult},
    {kInBandUploadResult, kEvStopUploadingImages,    Q2Action<&D::StopUploadHistoricalImages>::Row,  kFsmStay},
    {kReady,              kEvQueryImageList,         Q2Action<&D::QueryHistoricalImageList>::Row,    kShortList},
    {kShortList,          kTick,                     Q2Action<&D::WaitHistoricalImageList>::Row,     kFsmStay},
    {kShortList,          kEvSequenceAckFailed,      nullptr,                                        kReady},
    {kShortList,          kEvImageListComplete,      nullptr,                                        kReady},
    {kShortList,          kEvImageListHeader,        Q2Action<&D::QueryHistoricalImageListEx>::Row,  kLongList},
    {kLongList,           kTick,                     Q2Action<&D::WaitHistoricalImageListEx>::Row,   kFsmStay},
    {kLongList,           kEvSequenceAckFailed,      nullptr,                                        kReady},
    {kLongList,           kEvImageListComplete,      Q2Action<&D::ReportHistoricalImageList>::Row,   kReady},
    {kLongList,           kEvUploadHistoricalImages, Q2Action<&D::StartUploadHistoricalImages>::Row, kUploadStart},
    {kReady,              kEvUploadHistoricalImages, Q2Action<&D::StartUploadHistoricalImages>::Row, kUploadStart},
    {kUploadStart,        kTick,                     Q2Action<&D::WaitUploadStart>::Row,             kUploading},
    {kUploadStart,        kEvOfflineFileUploaded,    nullptr,                                        kUploading},
    {kUploading,          kEvUploadRefused,          nullptr,                                        kReady},
    {kUploading,          kTick,                     Q2Action<&D::WatchUploading>::Row,              kFsmStay},
    {kUploading,          kEvUploadWatchdog,         Q2Action<&D::FinishUploading>::Row,             kReady},
    {kUploading,          kEvStopUploadingImages,    Q2Action<&D::StopUploadHistoricalImages>::Row,  kFsmStay},
    {kReady,              kEvClearHistoricalImages,  Q2Action<&D::ClearHistoricalImages>::Row,       kClearing},
    {kClearing,           kTick,                     Q2Action<&D::WaitClearHistoricalImages>::Row,   kReady},
    {kReady,              kEvQueryLastImageId,       Q2Action<&D::QueryLastImageId>::Row,            kGenericWait},
    {kReady,              kEvUploadImageById,        Q2Action<&D::GetImageByImageId>::Row,           kImageById},
    {kImageById,          kTick,                     Q2Action<&D::WaitImageByImageId>::Row,          kReady},
    {kImageById,          kEvSequenceAckFailed,      nullptr,                                        kReady},
    {kStitchingImages,    kEvUploadImageById,        Q2Action<&D::GetImageByImageId>::Row,           kImageById},
    {kReceiving,          kEvUploadImageById,        Q2Action<&D::GetImageByImageId>::Row,           kImageById},
    {kSingleWait,         kEvUploadImageById,        Q2Action<&D::GetImageByImageId>::Row,           kImageById},
    // The in-band end of a stored-image upload.
    {kUploading,          kEvUploadStartRequest,     Q2Action<&T::AnswerUploadStep>::Row,            kInBandEndWait},
    {kUploading,          kEvTransferSucceeded,      Q2Action<&T::FinishInBandUpload>::Row,          kReady},
    {kInBandUploadResult, kEvImageByIdUploaded,      Q2Action<&D::FinishImageById>::Row,             kReady},
};

} // namespace offline_image_rows

Q2FlowRows Q2OfflineImageRows() { return {"offline images", offline_image_rows::kRows, {}}; }

} // namespace q2
