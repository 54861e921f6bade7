// The built-in product table: one row per detector model, with its geometry,
// packet layout and supported binning and zoom modes. Read-only data of static
// storage duration: any thread may read it.
//
// This is the only place products are listed: the items of the enumeration
// `Enm_ProdType` are derived from it (ProductTypeItems), so the two cannot
// disagree.
#pragma once

#include "catalogue/EnumCatalogue.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace catalogue {

inline constexpr std::size_t kMaxProductModes = 16;

/// A short list of mode values (binning or zoom), in the order given.
struct ProductModeList
{
    int32_t count;
    int32_t values[kMaxProductModes];

    constexpr std::span<const int32_t> Values() const { return {values, static_cast<std::size_t>(count)}; }
};

/// Builds a mode list from its values; Modes() is the empty list.
template <typename... Values>
constexpr ProductModeList Modes(Values... values)
{
    static_assert(sizeof...(Values) <= kMaxProductModes, "too many modes for one product");
    return ProductModeList{static_cast<int32_t>(sizeof...(Values)), {static_cast<int32_t>(values)...}};
}

/// One product. Texts have no surrounding quotes. `key` is "Prd_" followed by
/// `model`. TotalPacketNumber is stored as given for the panel; it is not
/// derived from the other fields and need not match them.
struct ProductRow
{
    int32_t prodNo;
    const char* key;
    const char* model;
    int32_t FullWidth;
    int32_t FullHeight;
    int32_t DummyTop;
    int32_t DummyBottom;
    int32_t DummyLeft;
    int32_t DummyRight;
    int32_t AfeChSize;
    int32_t GateSize;
    int32_t GateEdge;
    int32_t PixelSize; ///< micrometres
    int32_t BitDepth;
    int32_t DataBytesPerPacket;
    int32_t TotalPacketNumber;
    int32_t ReXferMode; ///< a value of Enm_ReXferMode
    int32_t DriveMode;  ///< a value of Enm_DriveMode
    ProductModeList binning; ///< values of Enm_Binning
    ProductModeList zoom;    ///< values of Enm_Zoom (a panel may list more)
};

/// Every product in build order (not sorted by product number).
std::span<const ProductRow> ProductRows();

/// The items of `Enm_ProdType`, one per product row in the same order: value
/// the product number, name "Enm_" + key, description the model name.
std::span<const EnumItemRow> ProductTypeItems();

} // namespace catalogue
