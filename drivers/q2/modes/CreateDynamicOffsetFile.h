// CreateDynamicOffsetFile (mode 10): the mode of a dynamic offset template.
// It drops two warm-up frames of the sequence, then hands the requested
// number of frames to the calibration plug-in, counting them into
// Attr_OffsetValidFrames; with the last one it has the detector stop the
// panel and generate the template (StopDynamicOffsetAcquire). Frames beyond
// the target are dropped.
#pragma once

#include "drivers/q2/modes/CreateDynamicCaliFile.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

class CreateDynamicOffsetFile final : public CreateDynamicCaliFile {
public:
    static constexpr int32_t kWarmUpFrames = 2;

    using CreateDynamicCaliFile::CreateDynamicCaliFile;

    void Enter() override;
    void Leave() override;
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override;
    void OnAcquireEnd() override {}
    int32_t GetMode() override { return kModeDynamicOffset; }
    bool IsPending() override { return false; }

    int32_t Target() const { return m_target.load(); }

protected:
    int32_t GenerationOption() const override { return 0; }

private:
    std::atomic<int32_t> m_target{0};
};

} // namespace q2
