// Whether a value is one of a short list written at the call, such as a
// product number against a product family or a state against the states a
// step may run in. Stateless; any thread.
#pragma once

#include <initializer_list>
#include <type_traits>

/// True when `value` equals one of `values`. The list takes the value's type,
/// so `IsOneOf(state, {21, 23})` compares an unsigned state with unsigned
/// numbers.
template <class T>
constexpr bool IsOneOf(T value, std::initializer_list<std::type_identity_t<T>> values)
{
    for (const auto& v : values)
        if (v == value) return true;
    return false;
}
