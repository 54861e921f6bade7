// The two numbers that describe a Q1 acquisition, and what each kind of
// acquisition is. The start message (q1msg::kMsgStartAcquisition) carries the
// mode as data and the type as data-ex; the detector keeps both
// (AcquisitionMode, AcquisitionType). The mode says what the driver sends to
// start the acquisition; the type says what the image is for, and so what
// its start sets up, what follows the image, where a failure of the
// acquisition goes and which dark frame the calibration plug-in may ask for
// after it: one row per type in kKinds, which the acquisition flow, the image
// output, the command gate and the dark-frame request read.
//
// Constant data, built at compile time; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "drivers/q1/fsm/Q1Messages.h"
#include "framework/fsm/FsmTable.h"

namespace q1 {

namespace q1acq {

// --- Modes: what the driver sends to start the acquisition -------------------
inline constexpr int32_t kModeSingle = 1;           ///< single acquisition (0x02)
inline constexpr int32_t kModePrepAcquire = 2;      ///< prepare and acquire (0x06), with the delay time
inline constexpr int32_t kModeAcq2 = 3;             ///< Acq2 acquisition (0x26), with the delay time
inline constexpr int32_t kModeInnerTrigger = 4;     ///< the clear command (0x05), with the inner trigger
inline constexpr int32_t kModePanelStarted = 5;     ///< started by the panel (outer or PREP trigger): nothing sent
inline constexpr int32_t kModeBufferedSubFrame = 6; ///< the second sub-frame, already buffered: nothing sent
inline constexpr int32_t kModeContinuous = 7;       ///< continuous acquisition (0x03)

/// The modes an acquisition starts with; any other is refused at the start.
constexpr bool IsMode(int32_t mode) { return mode >= kModeSingle && mode <= kModeContinuous; }

// --- Types: what the image is for --------------------------------------------
inline constexpr int32_t kTypeSingle = 1;                ///< a single image (soft trigger, or forced)
inline constexpr int32_t kTypeClearAcq = 2;              ///< a clear-acquire image (and a sync-box image)
inline constexpr int32_t kTypeAcq2Second = 3;            ///< second sub-frame of an Acq2 image
inline constexpr int32_t kTypeInnerTrigger = 4;          ///< an image with the inner trigger
inline constexpr int32_t kTypePanelStarted = 5;          ///< an image the panel started
inline constexpr int32_t kTypeReserved6 = 6;             ///< never started
inline constexpr int32_t kTypeContinuous = 7;            ///< a frame of a continuous stream
inline constexpr int32_t kTypeReserved8 = 8;             ///< never started
inline constexpr int32_t kTypeImageDark = 9;             ///< the plug-in's dark frame after a normal image
inline constexpr int32_t kTypeOffsetDark = 10;           ///< a dark frame of the offset template
inline constexpr int32_t kTypeGainTemplate = 11;         ///< an image of the gain template
inline constexpr int32_t kTypeGainDark = 12;             ///< the plug-in's dark frame after a gain image
inline constexpr int32_t kTypeDefectTemplate = 13;       ///< an image of the defect template
inline constexpr int32_t kTypeDefectDark = 14;           ///< the plug-in's dark frame after a defect image
inline constexpr int32_t kTypeAcq2First = 15;            ///< first sub-frame of an Acq2 image
inline constexpr int32_t kTypeAcq2OffsetDarkFirst = 16;  ///< first sub-frame of an Acq2 offset dark frame
inline constexpr int32_t kTypeAcq2OffsetDarkSecond = 17; ///< its second sub-frame
inline constexpr int32_t kTypeAcq2GainFirst = 18;        ///< first sub-frame of an Acq2 gain template image
inline constexpr int32_t kTypeAcq2GainSecond = 19;       ///< its second sub-frame
inline constexpr int32_t kTypeAcq2DefectFirst = 20;      ///< first sub-frame of an Acq2 defect template image
inline constexpr int32_t kTypeAcq2DefectSecond = 21;     ///< its second sub-frame

/// The flow an image belongs to: it decides where the image and a failure
/// of its acquisition go.
enum class Use : uint8_t {
    kNone,   ///< never started: its image and a failure are ignored
    kImage,  ///< the client's image (kMsgImageDelivered, kMsgCorrectionFailed)
    kStream, ///< a frame of a continuous stream: the next frame follows it
    kOffset, ///< the offset flow's: the flow goes on with its next dark frame
    kGain,   ///< the gain flow's (kMsgGainImageDelivered, kMsgGainImageFailed)
    kDefect, ///< the defect flow's (kMsgDefectImageDelivered, kMsgDefectImageFailed)
};

/// What the start of an acquisition sets up besides its send.
enum class Start : uint8_t {
    kNothing,
    kCorrectOption, ///< Attr_CurrentCorrectOption handed to the calibration plug-in
    kDelayTime,     ///< the delay time the offset flow's dark frames take (Attr_UROM_SetDelayTime)
};

/// One kind of acquisition, by its type: what its image is (the flow it
/// belongs to, a dark frame or not; each type's name above says more), and
/// what its start, its image and its failure lead to.
struct Kind {
    int32_t type;
    Use use;
    /// A dark frame: the panel's exposure pushes are not passed on while
    /// it is taken.
    bool dark;
    Start start;
    /// The type the second sub-frame is started with (kModeBufferedSubFrame)
    /// once this first one is in, or 0.
    int32_t nextSubFrame;
    /// The message a failed acquisition posts to its flow, with the code;
    /// kFsmNoMessage: none, the task ends failed (nothing for Use::kNone).
    uint32_t failure;
    /// The type of the dark frame the calibration plug-in may ask for after
    /// this image, or 0 (the request is refused).
    int32_t darkFrame;
};

// clang-format off
inline constexpr std::array<Kind, 21> kKinds{{
    // type                     use          dark   start                  nextSubFrame               failure                        darkFrame
    {kTypeSingle,               Use::kImage,  false, Start::kCorrectOption, 0,                         kFsmNoMessage,                 kTypeImageDark},
    {kTypeClearAcq,             Use::kImage,  false, Start::kCorrectOption, 0,                         kFsmNoMessage,                 kTypeImageDark},
    {kTypeAcq2Second,           Use::kImage,  false, Start::kNothing,       0,                         kFsmNoMessage,                 0},
    {kTypeInnerTrigger,         Use::kImage,  false, Start::kCorrectOption, 0,                         kFsmNoMessage,                 kTypeImageDark},
    {kTypePanelStarted,         Use::kImage,  false, Start::kCorrectOption, 0,                         kFsmNoMessage,                 kTypeImageDark},
    {kTypeReserved6,            Use::kNone,   false, Start::kNothing,       0,                         kFsmNoMessage,                 0},
    {kTypeContinuous,           Use::kStream, false, Start::kCorrectOption, 0,                         kFsmNoMessage,                 0},
    {kTypeReserved8,            Use::kNone,   false, Start::kNothing,       0,                         kFsmNoMessage,                 0},
    {kTypeImageDark,            Use::kImage,  true,  Start::kNothing,       0,                         kFsmNoMessage,                 0},
    {kTypeOffsetDark,           Use::kOffset, true,  Start::kDelayTime,     0,                         q1msg::kMsgTemplateStepFailed, 0},
    {kTypeGainTemplate,         Use::kGain,   false, Start::kNothing,       0,                         q1msg::kMsgGainImageFailed,    kTypeGainDark},
    {kTypeGainDark,             Use::kGain,   true,  Start::kNothing,       0,                         q1msg::kMsgGainImageFailed,    0},
    {kTypeDefectTemplate,       Use::kDefect, false, Start::kNothing,       0,                         q1msg::kMsgDefectImageFailed,  kTypeDefectDark},
    {kTypeDefectDark,           Use::kDefect, true,  Start::kNothing,       0,                         q1msg::kMsgDefectImageFailed,  0},
    {kTypeAcq2First,            Use::kImage,  false, Start::kCorrectOption, kTypeAcq2Second,           kFsmNoMessage,                 0},
    {kTypeAcq2OffsetDarkFirst,  Use::kOffset, true,  Start::kDelayTime,     kTypeAcq2OffsetDarkSecond, q1msg::kMsgTemplateStepFailed, 0},
    {kTypeAcq2OffsetDarkSecond, Use::kOffset, true,  Start::kNothing,       0,                         q1msg::kMsgTemplateStepFailed, 0},
    {kTypeAcq2GainFirst,        Use::kGain,   false, Start::kNothing,       kTypeAcq2GainSecond,       q1msg::kMsgGainImageFailed,    0},
    {kTypeAcq2GainSecond,       Use::kGain,   false, Start::kNothing,       0,                         q1msg::kMsgGainImageFailed,    0},
    {kTypeAcq2DefectFirst,      Use::kDefect, false, Start::kNothing,       kTypeAcq2DefectSecond,     q1msg::kMsgDefectImageFailed,  0},
    {kTypeAcq2DefectSecond,     Use::kDefect, false, Start::kNothing,       0,                         q1msg::kMsgDefectImageFailed,  0},
}};
// clang-format on

/// The row of `type`, or null for a number that is no type.
constexpr const Kind* FindKind(int32_t type)
{
    return type >= kTypeSingle && type <= kTypeAcq2DefectSecond ? &kKinds[static_cast<size_t>(type - 1)] : nullptr;
}

constexpr bool IsUse(int32_t type, Use use)
{
    const Kind* kind = FindKind(type);
    return kind != nullptr && kind->use == use;
}
/// The gain flow's images, dark frames and sub-frames included.
constexpr bool IsGainType(int32_t type) { return IsUse(type, Use::kGain); }
/// The defect flow's images, dark frames and sub-frames included.
constexpr bool IsDefectType(int32_t type) { return IsUse(type, Use::kDefect); }
/// The offset flow's dark frames.
constexpr bool IsOffsetDarkType(int32_t type) { return IsUse(type, Use::kOffset); }
/// A dark frame: the panel's exposure pushes are not passed on while it is
/// taken.
constexpr bool IsDarkType(int32_t type)
{
    const Kind* kind = FindKind(type);
    return kind != nullptr && kind->dark;
}
/// The calibration templates' images: the offset, gain and defect flows'.
constexpr bool IsTemplateType(int32_t type)
{
    return IsOffsetDarkType(type) || IsGainType(type) || IsDefectType(type);
}

/// The type of a gain or defect flow's template image: in the two-frame
/// (Acq2) flow, its first sub-frame.
constexpr int32_t TemplateImageType(bool gain, bool acq2)
{
    if (gain) return acq2 ? kTypeAcq2GainFirst : kTypeGainTemplate;
    return acq2 ? kTypeAcq2DefectFirst : kTypeDefectTemplate;
}

namespace checks {
constexpr bool RowsInTypeOrder()
{
    for (size_t i = 0; i < kKinds.size(); ++i)
        if (kKinds[i].type != static_cast<int32_t>(i) + 1) return false;
    return true;
}
/// A first sub-frame's second belongs to the same flow, has no second of
/// its own and sets nothing up at its start.
constexpr bool SubFramesPaired()
{
    for (const Kind& kind : kKinds) {
        if (kind.nextSubFrame == 0) continue;
        const Kind* second = FindKind(kind.nextSubFrame);
        if (second == nullptr || second->use != kind.use || second->nextSubFrame != 0 ||
            second->start != Start::kNothing)
            return false;
    }
    return true;
}
} // namespace checks
static_assert(checks::RowsInTypeOrder(), "kKinds holds the row of type n at n - 1");
static_assert(checks::SubFramesPaired());

} // namespace q1acq

} // namespace q1
