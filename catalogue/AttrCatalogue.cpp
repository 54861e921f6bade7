#include "catalogue/AttrCatalogue.h"

#include <cstddef>
#include <iterator>

namespace catalogue {
namespace {

// One array keeps the rows contiguous and in id order; the row sources are
// split by id block and follow each other in ascending blocks.
constexpr AttrDefinition kAttrRows[] = {
#include "catalogue/AttrRowsConfig.inc"
#include "catalogue/AttrRowsProduct.inc"
#include "catalogue/AttrRowsUserRom.inc"
#include "catalogue/AttrRowsFactoryRom.inc"
#include "catalogue/AttrRowsDevice.inc"
};

constexpr bool IdsAscend()
{
    for (std::size_t i = 1; i < std::size(kAttrRows); ++i) {
        if (kAttrRows[i - 1].id >= kAttrRows[i].id)
            return false;
    }
    return true;
}

static_assert(IdsAscend(), "attribute rows must stand in strictly ascending id order");

}  // namespace

std::span<const AttrDefinition> AttrCatalogue() { return kAttrRows; }

} // namespace catalogue
