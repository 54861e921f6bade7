// An acquisition mode that only has a kind: what a test installs when the
// code under test asks only for the current mode's id.
#pragma once

#include <cstdint>

#include "drivers/q2/common/AcquireImgMode.h"

namespace q2 {

class CDetectorQ2;

class Q2KindMode final : public AcquireImgMode {
public:
    Q2KindMode(CDetectorQ2* detector, int32_t kind) : m_kind(kind) {}
    void Enter() override {}
    void Leave() override {}
    void OnImage(uint16_t, const uint8_t*, int32_t, int32_t, Q2FrameTag) override {}
    void OnAcquireEnd() override {}
    int32_t GetMode() override { return m_kind; }

private:
    int32_t m_kind;
};

} // namespace q2
