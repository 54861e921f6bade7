// Q2HostedMode: the base of Brisa's acquisition modes: an AcquireImgMode
// that reaches the driver through IQ2ModeHost and builds the calibration
// plug-in's frame record the way every non-dynamic mode starts it.
//
// Ownership: a mode holds its host and nothing else of its own; the host
// outlives it. Threads: as AcquireImgMode.
#pragma once

#include <cstdint>

#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/q2/modes/Q2ModeHost.h"
#include "fpd/FpdCaliFrameInfo.h"

namespace q2 {

class Q2HostedMode : public AcquireImgMode {
public:
    explicit Q2HostedMode(IQ2ModeHost& host) : m_host(host) {}

protected:
    /// The record every non-dynamic mode starts from: zeros, then the frame
    /// number, kind, the driver's exposure delay, exposure line 0xFFFF and
    /// the tag's image id.
    FpdCaliFrameInfo StandardRecord(uint16_t frameNumber, int32_t frameKind, const Q2FrameTag& tag) const;
    /// Hands the frame to the calibration plug-in's CorrectImage, through
    /// the host.
    void Forward(const uint8_t* data, int32_t length, const FpdCaliFrameInfo& info) const;

    IQ2ModeHost& m_host;
};

} // namespace q2
