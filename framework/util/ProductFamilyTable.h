// The shape of a driver's product-family table: one constant row per way in
// which some panels behave apart from the others, with the family's name and
// the products that do. A driver keeps its rows in one source (Brisa's
// Q2ProductFamilies.cpp, Corvo's CorvoProductFamilies.cpp) and asks by
// family instead of listing products where it decides.
// Constant data; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

/// The most products a family lists.
inline constexpr size_t kMaxFamilyMembers = 10;

/// One family: its products ascending, the unused slots 0 (no product).
template <class Family>
struct ProductFamilyRow {
    Family family;
    const char* name; ///< for messages: the constant's name without its leading "k"
    std::array<int32_t, kMaxFamilyMembers> members;
};

/// A row of `rows`, the family's name taken from its constant's name
/// ("kPlainShockLog" names "PlainShockLog").
#define FPD_PRODUCT_FAMILY(Enum, family, ...) {Enum::family, &(#family)[1], {__VA_ARGS__}}

/// Whether the rows stand in the order of their families' values, one per
/// value, so that a family's value indexes its row.
template <class Family, size_t N>
constexpr bool FamilyRowsInOrder(const ProductFamilyRow<Family> (&rows)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (static_cast<size_t>(rows[i].family) != i) return false;
    return true;
}

/// The products a row lists, ascending.
template <class Family>
std::span<const int32_t> FamilyRowMembers(const ProductFamilyRow<Family>& row)
{
    const auto end = std::find(row.members.begin(), row.members.end(), 0);
    return {row.members.data(), static_cast<size_t>(end - row.members.begin())};
}

/// Whether `product` is one the row lists (0 never is).
template <class Family>
bool FamilyRowHas(const ProductFamilyRow<Family>& row, int32_t product)
{
    const std::span<const int32_t> members = FamilyRowMembers(row);
    return product != 0 && std::find(members.begin(), members.end(), product) != members.end();
}
