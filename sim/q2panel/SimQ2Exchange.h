// One request of the driver as the panel executes it: the request, the
// faults that apply to it, and the answers, pushes, image frames and later
// steps that its handler queues. Everything a request causes is timed from
// its base tick (the arrival tick plus the panel's latency; inside a later
// step, that step's tick), so a handler says "answer now, push 500 ms
// later" and the panel's latency shifts all of it.
//
// Created by the panel for each executed request and shared with the steps
// it queued; used only with the panel's lock held (inside a handler or a
// step). A cancelled exchange, or one whose link has closed since, sends
// nothing more and runs no further step.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sim/common/SimPanel.h"
#include "sim/common/SimRequestTriage.h"
#include "sim/q2panel/SimQ2PanelControl.h"

namespace simq2 {

/// A request frame of the driver, as the panel took it.
class CSimQ2Panel;

using SimQ2Request = simcore::SimRequest;

class CSimQ2Exchange : public std::enable_shared_from_this<CSimQ2Exchange> {
public:
    using Step = std::function<void(CSimQ2Exchange&)>;

    CSimQ2Exchange(CSimQ2Panel& panel, SimQ2Request request, std::vector<SimQ2Fault> faults, uint32_t base,
                   uint32_t linkGeneration);

    const SimQ2Request& Request() const { return m_request; }
    CSimQ2Panel& Panel() const { return m_panel; }
    /// The tick the next answer, push or step is timed from.
    uint32_t Base() const { return m_base; }

    /// Queues the request's next answer (numbered from 0) in response layout
    /// with the request's number and command, `afterMs` after the base. The
    /// answer faults of the plan change it here.
    void Answer(uint8_t result, std::vector<uint8_t> payload = {}, uint8_t subStatus = 0, uint32_t afterMs = 0);
    /// Queues a push `afterMs` after the base (none under a NoPushes fault).
    void Push(uint8_t command, std::vector<uint8_t> payload, uint32_t afterMs = 0);
    /// Runs `step` `afterMs` after the base; inside it the base is its tick.
    void After(uint32_t afterMs, Step step);
    /// Streams the frames one after the other from the base (each
    /// `intervalMs` after the last began, and with ack pacing not before the
    /// driver acknowledged the last one's end), then runs `then` (may be
    /// empty). Under a NoFrames fault no frame goes and `then` runs at the base.
    void Stream(std::vector<SimQ2FrameJob> frames, uint32_t intervalMs, Step then);
    /// As Stream with `count` copies of `frame` (each with the next number
    /// and a new image id unless the job fixes them); count 0: until the
    /// exchange is cancelled.
    void StreamRepeated(const SimQ2FrameJob& frame, uint32_t count, uint32_t intervalMs, Step then);

    /// True when a fault of `kind` applies to this request.
    bool Has(SimQ2FaultKind kind) const;
    /// Nothing more of this request goes out.
    void Cancel() { m_cancelled = true; }
    bool Cancelled() const { return m_cancelled; }

    // For the panel.
    void SetBase(uint32_t base) { m_base = base; }
    uint32_t LinkGeneration() const { return m_linkGeneration; }

private:
    CSimQ2Panel& m_panel;
    const SimQ2Request m_request;
    const std::vector<SimQ2Fault> m_faults;
    uint32_t m_base;
    const uint32_t m_linkGeneration;
    int32_t m_answers = 0;
    bool m_cancelled = false;
};

} // namespace simq2
