// CreateDynamicDefectFile (mode 12): the mode of a dynamic defect template.
// A point (dose) takes its light images in one sequence and its dark images
// in the next: planned, the mode drops the warm-up frames, has the plug-in
// select each corrected frame at its image position (light images at even
// positions, dark at odd ones from the point's first position) and stops
// the sequence after the light images (StopAcquireLightForDefect) and after
// the dark ones (StopAcquireForDefect), when the point is complete.
//
// The warm-up counts and the image count of the highest dose come from the
// "defect" section of "calib.ini" in the work directory, read when the mode
// is made; a missing file or key keeps the default.
#pragma once

#include <array>
#include <string>

#include "drivers/q2/modes/CreateDynamicCaliFile.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

class CreateDynamicDefectFile final : public CreateDynamicCaliFile {
public:
    static constexpr int32_t kPoints = 19;

    /// Reads "calib.ini" of `workDir` (the detector's work directory, with
    /// its trailing separator).
    CreateDynamicDefectFile(IQ2ModeHost& host, const std::string& workDir);

    void Enter() override;
    void Leave() override;
    void OnImage(uint16_t frameNumber, const uint8_t* data, int32_t length, int32_t frameKind,
                 Q2FrameTag tag) override;
    void OnAcquireEnd() override;
    int32_t GetMode() override { return kModeDynamicDefect; }
    int32_t Plan(int32_t point, int32_t count) override;
    void Reset() override;
    bool IsPending() override { return m_pending.load(); }

    int32_t LightWarmUp() const { return m_lightWarmUp; }
    int32_t DarkWarmUp() const { return m_darkWarmUp; }
    int32_t WarmUpLeft() const { return m_warmUp.load(); }
    int32_t FirstPosition() const { return m_first.load(); }
    /// The image-slot count of `point` (0 outside the table).
    int32_t SlotCount(int32_t point) const;

protected:
    int32_t GenerationOption() const override;

private:
    void ReadSettings(const std::string& path);
    /// Selects the image at `position`; logs it as light or dark; true when selected.
    bool Select(int32_t position, bool light, int32_t count, int32_t target);

    std::atomic<int32_t> m_light{0};
    std::atomic<int32_t> m_dark{0};
    std::atomic<bool> m_reportPending{true};
    std::atomic<bool> m_pending{true};
    std::atomic<int32_t> m_first{0};
    int32_t m_lightWarmUp = 2; ///< set by the constructor only
    int32_t m_darkWarmUp = 5;  ///< set by the constructor only
    std::array<int32_t, kPoints> m_slots{2, 2, 2, 10};
};

} // namespace q2
