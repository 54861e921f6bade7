// The row of a command in a driver's gate table: each table is constant data
// sorted by command id (its table test checks the order), so a lookup is a
// binary search. Shared by the three drivers' gates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

namespace drv {

/// The row whose `cmd` is `cmd`, or null.
template <class Row, size_t N>
const Row* FindGateRowOf(const Row (&rows)[N], int32_t cmd)
{
    const Row* it = std::lower_bound(std::begin(rows), std::end(rows), cmd,
                                     [](const Row& row, int32_t id) { return row.cmd < id; });
    return it != std::end(rows) && it->cmd == cmd ? it : nullptr;
}

} // namespace drv
