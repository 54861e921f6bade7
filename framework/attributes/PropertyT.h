// CPropertyT<T>: a named accessor that a class exposes as a member and binds
// to its own functions in its constructor (getter, indexed getter, setter;
// any of them may stay unbound).
//
// Reading an unbound getter throws std::runtime_error("property no getter"),
// writing an unbound setter std::runtime_error("property no setter"): both
// mean the owner forgot to bind, and nothing is meant to catch them.
//
// Ownership: the property owns its three function objects and nothing else.
// It is bound to its owner's `this`, so it can be neither copied nor moved.
// Thread safety: bind in the owner's constructor only; after that every
// operation is as thread-safe as the bound functions.
#pragma once

#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

template <class T>
class CPropertyT {
public:
    using Getter = std::function<T()>;
    using IndexedGetter = std::function<T(int)>;
    using Setter = std::function<void(T)>;
    /// The value type behind T (T without reference and const).
    using ValueType = std::remove_cvref_t<T>;

    CPropertyT() = default;
    /// Bound at construction, for owners that can bind in their initialiser list.
    explicit CPropertyT(Getter getter, Setter setter = {})
        : m_getter(std::move(getter)), m_setter(std::move(setter))
    {
    }
    CPropertyT(const CPropertyT&) = delete;
    CPropertyT& operator=(const CPropertyT&) = delete;

    void BindGetter(Getter getter) { m_getter = std::move(getter); }
    void BindIndexedGetter(IndexedGetter getter) { m_indexedGetter = std::move(getter); }
    void BindSetter(Setter setter) { m_setter = std::move(setter); }
    /// Binds a getter and (optionally) a setter in one step.
    void Bind(Getter getter, Setter setter = {})
    {
        m_getter = std::move(getter);
        m_setter = std::move(setter);
    }

    /// Binds a const member function of `owner` as the getter.
    template <class C>
    void BindGetter(const C* owner, T (C::*function)() const)
    {
        m_getter = [owner, function]() -> T { return (owner->*function)(); };
    }

    T Get() const
    {
        if (!m_getter) throw std::runtime_error("property no getter");
        return m_getter();
    }

    T GetAt(int argument) const
    {
        if (!m_indexedGetter) throw std::runtime_error("property no getter");
        return m_indexedGetter(argument);
    }

    /// Get for a result that the caller keeps: always a copy.
    ValueType GetCopy() const { return ValueType(Get()); }

    void Set(T value)
    {
        if (!m_setter) throw std::runtime_error("property no setter");
        m_setter(std::forward<T>(value));
    }

    /// Set, written as an assignment.
    CPropertyT& operator=(T value)
    {
        Set(std::forward<T>(value));
        return *this;
    }

private:
    Getter m_getter;
    IndexedGetter m_indexedGetter;
    Setter m_setter;
};
