// The way-out check of a driver's compiled state machine table: every state
// that the table names (by a row of its own, an enter row or a row's next
// state) and that is not exempt must have a limit of its own, a row for the
// tick (or for any message), so that a task waiting there ends even when
// nothing else comes. Used by each driver's table test with its exemptions,
// each with its reason.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/fsm/FsmTable.h"

namespace fpdtest {

/// A state that needs no limit of its own, and why.
struct WayOutExemption {
    uint32_t state;
    const char* reason;
};

/// The states without a way out, in order; `exempt` and the any-state left out.
inline std::vector<uint32_t> StatesWithoutALimit(const FsmTable& transitions, const FsmTable* enters,
                                                 const std::vector<WayOutExemption>& exempt)
{
    std::set<uint32_t> named;
    std::set<uint32_t> limited;
    for (const FsmTransitionRow* row = transitions.TransitionRows(); row->state != kFsmTableEnd; ++row) {
        named.insert(row->state);
        if (row->nextState != kFsmStay) named.insert(row->nextState);
        if (row->message == kFsmTickMessage || row->message == kFsmAnyMessage) limited.insert(row->state);
    }
    if (enters != nullptr)
        for (const FsmStateRow* row = enters->StateRows(); row->state != kFsmTableEnd; ++row) named.insert(row->state);
    for (const WayOutExemption& e : exempt) named.erase(e.state);
    named.erase(kFsmAnyState);
    std::vector<uint32_t> out;
    for (uint32_t state : named)
        if (limited.count(state) == 0) out.push_back(state);
    return out;
}

/// The exemptions that name a state the table does not have, or one that
/// has a limit after all (a stale entry).
inline std::vector<uint32_t> StaleExemptions(const FsmTable& transitions, const std::vector<WayOutExemption>& exempt)
{
    std::set<uint32_t> limited;
    std::set<uint32_t> named;
    for (const FsmTransitionRow* row = transitions.TransitionRows(); row->state != kFsmTableEnd; ++row) {
        named.insert(row->state);
        if (row->nextState != kFsmStay) named.insert(row->nextState);
        if (row->message == kFsmTickMessage || row->message == kFsmAnyMessage) limited.insert(row->state);
    }
    std::vector<uint32_t> out;
    for (const WayOutExemption& e : exempt)
        if (named.count(e.state) == 0 || limited.count(e.state) != 0) out.push_back(e.state);
    return out;
}

} // namespace fpdtest
