// A named accessor of a data file, bound at construction to a getter and
// (optionally) a setter of its owner. A small local form of the framework's
// property template: it offers the same Get / GetCopy / Set operations and the
// same failures, so the two can be exchanged without touching the callers.
// Owned by the file object it belongs to; it lives and dies with it, and it
// is used by the thread that uses the file.
#pragma once

#include <functional>
#include <stdexcept>
#include <utility>

template <class T>
class CFileProperty {
public:
    using Getter = std::function<T()>;
    using Setter = std::function<void(T)>;

    CFileProperty() = default;
    explicit CFileProperty(Getter getter, Setter setter = {})
        : m_getter(std::move(getter)), m_setter(std::move(setter))
    {
    }
    // The bound functions point at the owner; a copy would point at the wrong one.
    CFileProperty(const CFileProperty&) = delete;
    CFileProperty& operator=(const CFileProperty&) = delete;

    /// Binds the accessors of an owner that builds the property before it can bind it.
    void Bind(Getter getter, Setter setter = {})
    {
        m_getter = std::move(getter);
        m_setter = std::move(setter);
    }

    /// Calls the getter; raises std::runtime_error("property no getter") without one.
    T Get() const
    {
        if (!m_getter)
            throw std::runtime_error("property no getter");
        return m_getter();
    }
    /// Get for a record returned by value.
    T GetCopy() const { return Get(); }
    /// Calls the setter; raises std::runtime_error("property no setter") without one.
    void Set(T value)
    {
        if (!m_setter)
            throw std::runtime_error("property no setter");
        m_setter(std::forward<T>(value));
    }
    CFileProperty& operator=(T value)
    {
        Set(std::forward<T>(value));
        return *this;
    }

private:
    Getter m_getter;
    Setter m_setter;
};
