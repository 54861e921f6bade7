// CQ2OfflineImagesFlow: the panel's stored (offline) images, in Q2_FSM. The
// list query (a short list at once, a long list packet by packet), the
// upload of a range through the panel's FTP client or in-band with its
// watchdog and stop, the clear, the last image id, and the fetch of one
// image by its id with the delivery of that image to the calibration
// plug-in. The stored-image list itself stays with the detector, which the
// command gate reads (CDetectorQ2::OfflineImages); the upload's last sign
// of life and the transfer's state are shared scalars (the receive side
// moves them).
//
// Ownership: made and destroyed by CDetectorQ2 (CQ2Flow).
// Threads: every action on Q2_FSM's thread; ParseOfflineImageReply on the
// waiting action's thread (the answer decoding).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "drivers/q2/services/OfflineImageList.h"
#include "drivers/q2/flows/Q2Flow.h"
#include "drivers/q2/flows/Q2FlowWaits.h"
#include "drivers/shared/wait/StepWait.h"

namespace q2 {

class CQ2OfflineImagesFlow final : public CQ2Flow {
public:
    explicit CQ2OfflineImagesFlow(CDetectorQ2& detector) : CQ2Flow(detector) {}

    static CQ2OfflineImagesFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CQ2FlowSet::OfflineImagesFlow);
    }

    // --- Hand-off ----------------------------------------------------------------
    /// A successful answer to 0xEA: the short list fired as
    /// Evt_HwHistoricalImageList, the confirmations logged, a long-list header
    /// resetting the list (and posting kMsgImageListHeader) or a long-list packet stored. Bounded by `payload`.
    void ParseOfflineImageReply(std::span<const uint8_t> payload);

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t QueryHistoricalImageList();
    int32_t WaitHistoricalImageList();
    int32_t QueryHistoricalImageListEx();
    int32_t WaitHistoricalImageListEx();
    int32_t ReportHistoricalImageList();
    int32_t StartUploadHistoricalImages();
    int32_t WaitUploadStart();
    int32_t WatchUploading();
    int32_t FinishUploading();
    int32_t StopUploadHistoricalImages();
    int32_t ClearHistoricalImages();
    int32_t WaitClearHistoricalImages();
    int32_t QueryLastImageId();
    int32_t GetImageByImageId();
    int32_t WaitImageByImageId();
    /// The end of the get-image-by-id upload: the stored image handed to
    /// the calibration plug-in as a frame of kind 0xCD.
    int32_t FinishImageById();

    /// The panel's stored-image list; Q2_FSM's thread (the gate sets the
    /// searched id on the client's thread before it posts).
    OfflineImageList& Images() { return m_images; }

    /// The flow's step waits (Q2FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ2OfflineImagesFlow>;
        static const Wait kHistoricalImageList;
        static const Wait kHistoricalImageListEx;
        static const Wait kUploadStart;
        static const Wait kClearHistoricalImages;
        static const Wait kImageByImageId;
        static std::span<const drv::WaitEntry<CQ2OfflineImagesFlow>> All();
    };

private:
    enum class ListPacketRequest { kSent, kNoneLeft, kFailed };
    /// Asks for the next packet of the long list.
    ListPacketRequest RequestImageListPacket();
    /// A packet request that did not go out: 22, back to Ready.
    void FailImageListPacket();
    /// Every packet answered: the report, or the upload of the searched image.
    void ImageListComplete();
    void RequestNextImageListPacket();
    int32_t ImageByIdRefused(const drv::StepCheck& check);
    /// The fetched image to the calibration plug-in: 0, 11 or 16.
    int32_t DeliverStoredImage();

    /// The image id Cmd_GetImageByImageID asked for.
    std::atomic<int32_t> m_requestedImageId{0};
    OfflineImageList m_images;
};

} // namespace q2
