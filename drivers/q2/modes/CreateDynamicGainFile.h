// CreateDynamicGainFile (mode 11): the mode of a dynamic gain template.
// Unplanned it only corrects the frames. Planned for a point (the client's
// image selection), it drops the warm-up frames, has the plug-in select each
// corrected frame for the point until it has the planned number, and then
// stops the sequence (StopAcquireForGain). The first frame of the next
// sequence reports the client's acquisition task successful.
#pragma once

#include "drivers/q2/modes/CreateDynamicCaliFile.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

class CreateDynamicGainFile final : public CreateDynamicCaliFile {
public:
    static constexpr int32_t kWarmUpFrames = 2;

    using CreateDynamicCaliFile::CreateDynamicCaliFile;

    void Enter() override;
    void Leave() override;
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override;
    void OnAcquireEnd() override;
    int32_t GetMode() override { return kModeDynamicGain; }
    bool IsPending() override { return true; }

protected:
    int32_t GenerationOption() const override;

private:
    /// The running acquisition task is reported at the next frame. Set at
    /// the start too, so that the first sequence's task is reported as the
    /// later ones are.
    std::atomic<bool> m_reportPending{true};
};

} // namespace q2
