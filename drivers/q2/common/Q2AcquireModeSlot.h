// CQ2AcquireModeSlot: the one current acquisition mode of a detector, and
// the rule by which a mode is installed: a mode with the current mode's id
// is discarded and changes nothing; otherwise the current mode leaves and
// goes, and the new one is stored and enters. Installations are serialised,
// so each installed mode gets one Enter and one Leave.
//
// Ownership: one per detector object. It owns the current mode and shares it
// with the callers that reach it (Current), so that a mode replaced while
// another thread uses it is deleted when its last user is done. Modes refer
// to their driver through its mode host, which the detector destroys after
// the slot has let its mode go.
// Threads: any; Install runs Enter and Leave on the calling thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "drivers/q2/common/AcquireImgMode.h"
#include "drivers/shared/util/LockedSharedPtr.h"

namespace q2 {

class CQ2AcquireModeSlot {
public:
    /// Makes `mode` current without Enter (the detector's first mode).
    void Preset(std::unique_ptr<AcquireImgMode> mode);
    /// Installs `mode` by the rule above; null is ignored.
    void Install(std::unique_ptr<AcquireImgMode> mode);
    /// The current mode, shared with the caller for as long as it keeps it;
    /// null once the slot is cleared.
    std::shared_ptr<AcquireImgMode> Current() const { return m_mode.load(); }
    /// The current mode's id, 0 when there is none.
    int32_t CurrentId() const;
    /// Lets the current mode go without Leave (the detector's teardown).
    void Clear() { m_mode.store(nullptr); }

private:
    drv::LockedSharedPtr<AcquireImgMode> m_mode;
    std::mutex m_installLock;
};

} // namespace q2
