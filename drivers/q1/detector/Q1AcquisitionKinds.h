// The two numbers that describe a Q1 acquisition: its start message
// (q1msg::kMsgStartAcquisition) carries the mode as data and the type as
// data-ex, and the detector keeps both (AcquisitionMode, AcquisitionType).
#pragma once

#include <cstdint>

namespace q1 {

namespace q1acq {
// Modes: what the driver sends to start the acquisition.
inline constexpr uint32_t kModeSingle = 1;          ///< single acquisition (0x02)
inline constexpr uint32_t kModePrepAcquire = 2;     ///< prepare and acquire (0x06)
inline constexpr uint32_t kModeAcq2 = 3;            ///< Acq2 acquisition (0x26)
inline constexpr uint32_t kModeClear = 4;           ///< the clear command (0x05), inner trigger
inline constexpr uint32_t kModeContinuous = 7;      ///< continuous acquisition (0x03)

// Types: what the image is for.
inline constexpr uint32_t kTypeSingle = 1;
inline constexpr uint32_t kTypeClearAcq = 2;
inline constexpr uint32_t kTypeInnerTrigger = 4;
inline constexpr uint32_t kTypeContinuous = 7;
inline constexpr uint32_t kTypeOffsetDark = 10;     ///< a dark frame of the offset template
inline constexpr uint32_t kTypeGainTemplate = 11;
inline constexpr uint32_t kTypeDefectTemplate = 13;
inline constexpr uint32_t kTypeAcq2First = 15;      ///< first sub-frame of an Acq2 image
inline constexpr uint32_t kTypeAcq2OffsetDark = 16; ///< first sub-frame of an Acq2 offset dark frame

/// The calibration templates' types: 10 to 14, and the Acq2 ones 16 to 21.
constexpr bool IsTemplateType(int32_t type) { return (type >= 10 && type <= 14) || (type >= 16 && type <= 21); }
} // namespace q1acq

} // namespace q1
