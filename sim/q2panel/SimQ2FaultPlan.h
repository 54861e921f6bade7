// The panel's fault plan: the faults a test asked for, each for a number of
// requests of one command. When a request is executed, Take hands out the
// faults that apply to it and counts them used.
//
// Not thread-safe (the panel's lock guards it).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/q2panel/SimQ2PanelControl.h"

namespace simq2 {

class CSimQ2FaultPlan {
public:
    void Add(const SimQ2Fault& fault);
    void Clear() { m_faults.clear(); }
    /// The faults for the next request of `command`, in the order they were
    /// added; a fault whose requests are used up leaves the plan.
    std::vector<SimQ2Fault> Take(uint8_t command);
    bool Empty() const { return m_faults.empty(); }

private:
    std::vector<SimQ2Fault> m_faults;
};

/// True when `fault` changes answer `index` of its request.
bool FaultCoversAnswer(const SimQ2Fault& fault, int32_t index);

} // namespace simq2
