// The Corvo driver's acquisition modes: what happens to each full frame the
// acquiring state hands over (its calibration record, then the calibration
// plug-in's CorrectImage, or an offset run's skip and count), the correction
// option a template run switches to and back, and the message each
// corrected frame posts. Installed through the detector's shared mode slot
// (q2::CQ2AcquireModeSlot): one Enter and one Leave per installed mode.
//
// The shared interface's OnImage gets (frame number, pixels, byte count,
// frame kind, tag): the Corvo modes take the frame kind as the frame's data
// prefix (0xAB21, 0xAB22, 0xAB23) and ignore the tag; the rest of the record
// comes from the marks the host keeps (ICorvoModeHost::FrameMarks).
//
// Ownership: made with their detector, which answers as their host
// (ICorvoModeHost) and outlives them (the slot lets its mode go before the
// detector's members go). Threads: Enter, Leave and
// OnImage on the machine's thread, OnAcquireEnd on the calibration plug-in's;
// the offset mode's skip counter is touched only by the first three, on the
// machine's thread.
#pragma once

#include <cstdint>
#include <memory>

#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/modes/CorvoModeHost.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/q2/common/AcquireImgMode.h"
#include "fpd/FpdCaliFrameInfo.h"

namespace corvo {

/// The base of the Corvo modes: the host and the frame record.
class AcquireImgMode : public q2::AcquireImgMode {
public:
    explicit AcquireImgMode(ICorvoModeHost& host) : m_host(host) {}
    void Enter() override {}
    void Leave() override {}
    /// Posts kMsgAcquireEnd (no row: the engine only logs it).
    void OnAcquireEnd() override { PostEnd(corvomsg::kMsgAcquireEnd); }

    /// The variants of the record's exposure line (offset 12) and state
    /// (offset 28): N 0xFFFF and 0xFF; F the panel's free-sync line and
    /// stage when it reported one, else as N; S 0xFFFF and 0; T the line's
    /// low 16 bits and the stage as they are.
    enum class Info { kNormal, kFreeSync, kSequence, kTemplate };
    /// The record of frame `frame` with data prefix `prefix`: the number, the
    /// prefix, the exposure delay (AcqFrameInfo), the frame information word
    /// of the last image taken, the variant's line and state; zero elsewhere.
    FpdCaliFrameInfo Record(uint16_t frame, int32_t prefix, Info variant) const;

protected:
    /// Posts `message` to the host's machine.
    void PostEnd(uint32_t message) const;
    /// The frame and its record to the calibration plug-in (none: dropped);
    /// an offset run's dark frame is recorded as the run's, any other is
    /// counted in for its acquisition's end.
    void Correct(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info, bool offsetRun = false) const;
    /// The frame to the plug-in with the `variant` record.
    void CorrectWith(Info variant, uint16_t frame, const uint8_t* data, int32_t length, int32_t prefix,
                     bool offsetRun = false) const
    {
        Correct(data, length, Record(frame, prefix, variant), offsetRun);
    }

    ICorvoModeHost& m_host;
};

/// A plain mode: each frame with the `Variant` record to the plug-in; a
/// delivered frame posts `EndMessage`.
template <int32_t Kind, AcquireImgMode::Info Variant, uint32_t EndMessage>
class PlainMode final : public AcquireImgMode {
public:
    using AcquireImgMode::AcquireImgMode;
    void OnImage(uint16_t frame, const uint8_t* data, int32_t length, int32_t prefix, q2::Q2FrameTag) override
    {
        CorrectWith(Variant, frame, data, length, prefix);
    }
    void OnAcquireEnd() override { PostEnd(EndMessage); }
    int32_t GetMode() override { return Kind; }
};

using NormalAcquire = PlainMode<corvomode::kNormal, AcquireImgMode::Info::kNormal, corvomsg::kMsgAcquireEnd>;
using FreeSyncAcquire = PlainMode<corvomode::kFreeSync, AcquireImgMode::Info::kFreeSync, corvomsg::kMsgAcquireEnd>;
using SequenceAcquire =
    PlainMode<corvomode::kSequence, AcquireImgMode::Info::kSequence, corvomsg::kMsgSequenceAcquireEnd>;

/// A template run's mode: Enter keeps the correction option then active
/// (logged) and switches to the run's own; Leave switches back to it.
class CalibrationMode : public AcquireImgMode {
public:
    using AcquireImgMode::AcquireImgMode;
    void Enter() override;
    void Leave() override;
    /// A template frame: the T record.
    void OnImage(uint16_t frame, const uint8_t* data, int32_t length, int32_t prefix, q2::Q2FrameTag) override
    {
        CorrectWith(Info::kTemplate, frame, data, length, prefix);
    }
    int32_t SavedOption() const { return m_savedOption; }

protected:
    /// The option the run switches to at Enter (the saved one is known).
    virtual int32_t RunOption() = 0;

private:
    int32_t m_savedOption = 0;
};

/// The offset template run (4): dark frames without correction; the first
/// frames are skipped until the panel's are settled, then each counts.
/// Leave ends the run's claim on its dark frames still in the plug-in
/// (dropped when back).
class CreateOffsetFile final : public CalibrationMode {
public:
    using CalibrationMode::CalibrationMode;
    void Enter() override;
    void Leave() override;
    void OnImage(uint16_t frame, const uint8_t* data, int32_t length, int32_t prefix, q2::Q2FrameTag) override;
    int32_t GetMode() override;

protected:
    int32_t RunOption() override { return 0; }

private:
    int32_t m_skip = 0;
};

/// The gain template run (5).
class CreateGainFile final : public CalibrationMode {
public:
    using CalibrationMode::CalibrationMode;
    int32_t GetMode() override;

protected:
    int32_t RunOption() override;
};

/// The defect template run (6).
class CreateDefectFile final : public CalibrationMode {
public:
    using CalibrationMode::CalibrationMode;
    int32_t GetMode() override;

protected:
    int32_t RunOption() override;
};

/// A new mode of id `kind` (1 to 6) on `host`; null for any other id.
std::unique_ptr<q2::AcquireImgMode> MakeAcquireMode(ICorvoModeHost& host, int32_t kind);

} // namespace corvo
