// Numbers of the Q2 driver that are not catalogue ids (those are in
// catalogue/CatalogueIds.h): the bytes of the panel's read results that
// attributes show. Plain constants: any thread.
#pragma once

#include <cstddef>

namespace q2 {

namespace q2id {
// Bytes of the read results that attributes show.
inline constexpr size_t kReadResultOutExpState = 2;
inline constexpr size_t kReadResultAutoSleepState = 3;
} // namespace q2id

} // namespace q2
