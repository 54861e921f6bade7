// What the packet dispatch and the answer decoding of CDetectorQ2 share:
// bounded reads of a received frame, the client events they fire, and the
// values of the panel's answers that they compare against. Internal to the
// detector's sources. Plain functions and constants: any thread.
#pragma once

#include <cstdint>
#include <span>

#include "drivers/q2/detector/Q2ModeKinds.h"
#include "drivers/q2/common/Q2ResultMaps.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "framework/util/OneOf.h"
#include "platform/log/Log.h"

namespace q2 {

// Values the panel puts in its answers and pushes.
/// "Exposure prohibited" and "exposure enabled" of the exposure exchanges.
inline constexpr uint16_t kExposureProhibited = 0xA500;
inline constexpr uint16_t kExposureEnabled = 0x5A00;
/// A sleep, wake-up or initialisation the panel begins, and ends.
inline constexpr uint8_t kPanelBegins = 0x1A;
inline constexpr uint8_t kPanelDone = 0xA1;
/// How long an enabled exposure stays possible, in ms.
inline constexpr int32_t kExposureEnableWindowMs = 30000;

} // namespace q2
