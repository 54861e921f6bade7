// The way every driver's command gate starts: the command's row, its
// admission (refused: kStateError), kNotFound for a command without a row or
// whose row has no handling, then the task the row starts with its message,
// or the gate's own handling. The gates differ only in how they judge the
// admission, whether a missing row is answered before or after it, and in
// one gate's check between the admission and the rest; those come in from
// the gate, so the order of the answers is written once for all of them and
// cannot drift apart between drivers.
//
// Stateless; runs on the caller's thread (the client's, under its detector's
// command lock).
#pragma once

#include <cstdint>
#include <span>

#include "fpd/FpdResult.h"

namespace drv {

/// Where a command without a row in the gate's table is answered kNotFound.
enum class MissingRow {
    kAfterAdmission,  ///< judged like any other first: kStateError when not admitted
    kBeforeAdmission, ///< at once; the admission is judged for rows only
};

/// The check a gate without one makes between admission and the rest.
struct NoCheckAfterAdmission {
    template <class Row>
    constexpr int32_t operator()(const Row*) const
    {
        return fpd::kOk;
    }
};

/// One command through the gate. `row` is the command's row (null when it
/// has none), a row with `kind` (the gate's enum with kTask and
/// kOwnHandling, and kNotHandled if its table has such rows) and `message`.
///   admitted(row) -> bool: whether the command is admitted now (with
///     MissingRow::kBeforeAdmission never called with null);
///   startTask(message) -> int32_t: a kTask row's answer;
///   handle() -> int32_t: a kOwnHandling row's answer;
///   afterAdmission(row) -> int32_t: fpd::kOk to go on, else the answer.
template <class Row, class Admitted, class StartTask, class Handle, class AfterAdmission = NoCheckAfterAdmission>
int32_t DispatchGateRow(const Row* row, MissingRow missing, Admitted&& admitted, StartTask&& startTask,
                        Handle&& handle, AfterAdmission&& afterAdmission = {})
{
    using Kind = decltype(Row::kind);
    if (missing == MissingRow::kBeforeAdmission && row == nullptr) return fpd::kNotFound;
    if (!admitted(row)) return fpd::kStateError;
    if (const int32_t refused = afterAdmission(row); refused != fpd::kOk) return refused;
    if (row == nullptr) return fpd::kNotFound;
    if constexpr (requires { Kind::kNotHandled; })
        if (row->kind == Kind::kNotHandled) return fpd::kNotFound;
    if (row->kind == Kind::kTask) return startTask(row->message);
    return handle();
}

/// Whether `state` is one of the states a row lists besides Ready; a 0
/// entry lists none.
constexpr bool AdmittedInListed(std::span<const uint8_t> alsoIn, int64_t state)
{
    for (const uint8_t also : alsoIn)
        if (also != 0 && also == state) return true;
    return false;
}

} // namespace drv
