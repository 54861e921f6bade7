// The sub-product (and, from Q2ModeKinds.h, the kinds of acquisition mode) that the connection
// flow, the configuration reads and writes and their checks name (catalogue
// ids are in catalogue/CatalogueIds.h). Plain constants: any thread.
#pragma once

#include <cstdint>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/modes/Q2ModeKinds.h"

namespace q2 {

namespace q2conn {
/// The sub-product whose factory ROM carries a product configuration code.
inline constexpr int32_t kSubProductWithConfigCode = ids::Enm_SubProductNo_Reserved10;
} // namespace q2conn

} // namespace q2
