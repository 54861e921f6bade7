#include "drivers/q2/common/Q2AcquireModeSlot.h"

#include <utility>

namespace q2 {

void CQ2AcquireModeSlot::Preset(std::unique_ptr<AcquireImgMode> mode) { m_mode.store(std::move(mode)); }

void CQ2AcquireModeSlot::Install(std::unique_ptr<AcquireImgMode> mode)
{
    if (!mode) return;
    std::shared_ptr<AcquireImgMode> incoming(std::move(mode));
    // One installation at a time, so that no mode is left or entered twice.
    std::lock_guard<std::mutex> install(m_installLock);
    std::shared_ptr<AcquireImgMode> current = m_mode.load();
    if (current && current->GetMode() == incoming->GetMode()) return; // the new object goes here
    if (current) current->Leave();
    m_mode.store(incoming);
    // The old mode goes with its last user (OnImage, OnAcquireEnd or GetMode
    // may still run on it on another thread).
    current.reset();
    incoming->Enter();
}

int32_t CQ2AcquireModeSlot::CurrentId() const
{
    const std::shared_ptr<AcquireImgMode> mode = m_mode.load();
    return mode ? mode->GetMode() : 0;
}

} // namespace q2
