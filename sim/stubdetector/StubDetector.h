// CStubDetector: the smallest protocol driver on CDetectorBase, for tests and
// the demo. It talks to no panel:
// - InitAttributes binds nothing; StartMonitor copies the product of
//   Cfg_ProductNo into the product attributes and the image size (no binning,
//   no zoom) and starts a main state machine that only ticks;
// - every command completes at once with 0, except:
//   - Cmd_StartAcq, which also hands one generated image to the client
//     through the real output path (return policy, then event 1001): a
//     diagonal gradient from 0 at the top left to 65535 at the bottom right,
//     of the image size (256 x 256 when the product is unknown), with the
//     make "Vantor" and the product's model;
//   - four commands that run as tasks (answer 1): Cmd_Sleep succeeds
//     (event 4), Cmd_Wakeup fails with 22 (event 5), Cmd_Reset never ends,
//     and Cmd_ForceContinuousAcq N hands N / 2 generated images, then fails
//     with 29 (frames lost), as a sequence that lost frames on the way.
//
// Threads and ownership as CDetectorBase; the destructor ends the threads
// and plug-ins while the object is whole.
#pragma once

#include <cstdint>

#include "detector/DetectorBase.h"

class CStubDetector final : public CDetectorBase {
public:
    /// Side of the generated image when the product gives no size.
    static constexpr uint16_t kFallbackSide = 256;

    CStubDetector() = default;
    ~CStubDetector() override;

    int32_t InitAttributes() override;
    int32_t StartMonitor() override;
    int32_t DoInvoke(int32_t cmdId, FpdParam* params, int32_t count) override;
    int32_t DoAbort() override;
    bool IsCorrectionPrepared() override;

    /// The generated image of Cmd_StartAcq.
    Image TestImage() const;
};
