/*
 * Keeps planned faults in the order added and hands out copies per request, counting down those
 * with a limit.
 */
#include "sim/q2panel/SimQ2FaultPlan.h"

#include <utility>

namespace simq2 {

void CSimQ2FaultPlan::Add(const SimQ2Fault& fault)
{
    // Take erases a fault only when its count drops from 1 to 0, so a stored 0 would act as
    // unlimited, like a negative count.
    if (fault.requests == 0) return;
    m_faults.push_back(fault);
}

std::vector<SimQ2Fault> CSimQ2FaultPlan::Take(uint8_t command)
{
    std::vector<SimQ2Fault> taken;
    for (auto it = m_faults.begin(); it != m_faults.end();) {
        if (it->command != command) {
            ++it;
            continue;
        }
        taken.push_back(*it);
        if (it->requests > 0 && --it->requests == 0)
            it = m_faults.erase(it);
        else
            ++it;
    }
    return taken;
}

bool FaultCoversAnswer(const SimQ2Fault& fault, int32_t index)
{
    return index >= fault.firstAnswer && (fault.lastAnswer < 0 || index <= fault.lastAnswer);
}

} // namespace simq2
