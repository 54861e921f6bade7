// CCorvoOfflineImagesFlow: the images the panel stored while it worked alone,
// in Q2_FSM. Their list (the detector's GetAck decodes it and sends it), and
// their upload: the start (the range checked, SERIAL-UP registered on
// WORKDIR/upload with a password of its own, the request sent), the wait for
// its answer, the watch for the end of the panel's progress pushes, the stop
// and the end, which counts the images the panel reported uploaded.
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action on the machine's thread; the receive thread renews
// the upload tick and the count in the shared state.
#pragma once

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CCorvoOfflineImagesFlow final : public CCorvoFlow {
public:
    explicit CCorvoOfflineImagesFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoOfflineImagesFlow* FromFsmOwner(FsmControlBlock* block)
    {
        return OwnerOf(block, &CCorvoFlowSet::OfflineImages);
    }

    // --- Q2_FSM actions --------------------------------------------------------
    /// The list of the images the panel stored (Evt_HwHistoricalImageList from GetAck).
    int32_t QueryHistoricalImageList();
    int32_t WaitHistoricalImageList();
    int32_t StartUploadOfflineImages();
    int32_t WaitUploadStart();
    int32_t CheckUploadTimeout();
    int32_t StopUploadingHistoricalImages();
    int32_t UploadFinished();

    /// The flow's step waits: the list's answer (1 when taken) and the
    /// upload's (1 when the wait ended).
    struct Waits {
        using Wait = drv::StepWait<CCorvoOfflineImagesFlow>;
        static const Wait kWaitHistoricalImageList;
        static const Wait kWaitUploadStart;
    };

private:
    /// The upload's transfer ends.
    void EndUploadTransfer();
};

} // namespace corvo
