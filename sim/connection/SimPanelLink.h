// The link of a simulated panel to the connection it is attached to: which
// link it is, its generation (every attach, detach and reset starts a new
// one, so that what was queued for an earlier link goes nowhere), and
// whether the panel broke it (LoseLink). Shared by the panel families.
//
// Threads: any. Its own lock guards it; a panel takes it after its state
// lock (lock order: panel state, then link). The reports that Lose and
// Restore make go out without this lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "sim/common/SimPanel.h"

namespace simcore {

class CSimPanelLink {
public:
    /// `link` becomes the panel's link, in a new generation.
    void Attach(ISimPanelLink& link);
    /// True when `link` was the panel's link; the panel is then unlinked, in
    /// a new generation.
    bool Detach(const ISimPanelLink& link);
    /// A new generation on the same link, which is no longer lost.
    void Renew();
    bool Is(const ISimPanelLink& link) const;
    bool Linked() const;
    bool Lost() const;
    uint32_t Generation() const;
    /// Pushes the bytes to the driver unless the generation changed or the
    /// link is gone or lost; false when they did not go.
    bool Push(uint32_t generation, const uint8_t* data, size_t length);
    /// The link, or null when there is none or it is lost.
    ISimPanelLink* Usable() const;
    /// The link breaks: the command channel reported down and the state 1
    /// (hardware break; through the connection's own break when the link is
    /// a SimConnection). False when there is no link or it is lost already.
    bool Lose();
    /// The link is back: the state `state` (through the connection's own
    /// restore when the link is a SimConnection), then the command channel
    /// up. False when there is no link or it is not lost.
    bool Restore(int32_t state);

private:
    mutable std::mutex m_mutex;
    ISimPanelLink* m_link = nullptr;
    uint32_t m_generation = 0;
    bool m_lost = false;
};

} // namespace simcore
