// One request of the driver as the simulated Q1 panel executes it: the
// request, the faults that apply to it, and the answers its handler
// queues, each timed from the base tick (the arrival tick plus the
// panel's latency).
//
// Made by the panel for each executed request; used only with the panel's
// lock held (inside a handler). Answers of a link that has closed since go
// nowhere.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/common/SimPanel.h"
#include "sim/common/SimRequestTriage.h"
#include "sim/q1panel/SimQ1PanelControl.h"

namespace simq1 {

class CSimQ1Panel;

/// A request frame of the driver, as the panel took it.
using SimQ1Request = simcore::SimRequest;

class CSimQ1Exchange {
public:
    CSimQ1Exchange(CSimQ1Panel& panel, SimQ1Request request, std::vector<SimQ1Fault> faults, uint32_t base,
                   uint32_t linkGeneration);

    const SimQ1Request& Request() const { return m_request; }
    CSimQ1Panel& Panel() const { return m_panel; }
    /// The tick the request's answers are timed from.
    uint32_t Base() const { return m_base; }

    /// Queues the request's next answer (numbered from 0): acknowledgement
    /// `ack` at byte 9, the request's command at 10, `data` from 12, byte 7
    /// the request's number; `afterMs` after the base. The answer faults of
    /// the plan change it here: false when they keep it back.
    bool Answer(uint8_t ack, std::vector<uint8_t> data = {}, uint32_t afterMs = 0);
    /// Records a rule of the request that the driver broke.
    void Violation(const std::string& rule);

private:
    CSimQ1Panel& m_panel;
    const SimQ1Request m_request;
    const std::vector<SimQ1Fault> m_faults;
    const uint32_t m_base;
    const uint32_t m_linkGeneration;
    int32_t m_answers = 0;
    bool m_cancelled = false;
};

/// What the panel does for one command code (SimQ1Handlers.cpp, one table).
/// Runs with the panel's lock held on the thread that sent the request; it
/// must not block. Commands without a handler are answered 0x80 without data.
using SimQ1Handler = void (*)(CSimQ1Exchange& exchange);
SimQ1Handler FindSimQ1Handler(uint8_t command);

} // namespace simq1
