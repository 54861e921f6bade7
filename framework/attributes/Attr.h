// CAttr: one typed attribute of a detector, a fixed descriptor and a current
// value, with conversions between int, float, double and text.
//
// The value lives in the attribute's own storage unless the owner of the data
// binds it to a member of its own (BindValue) or to a computed getter
// (BindComputed). Int, enumeration and float values are 32-bit moves through
// the value functions; the default ones access the value atomically, so a
// member bound to them must be naturally aligned and, when the owner touches
// it itself while other threads run, accessed through std::atomic_ref too.
// Double and text values are read and written under the attribute's own lock.
//
// A write that changes the value calls the change callback on the writing
// thread, after the lock is released.
//
// Ownership: the attribute manager owns every attribute. The attribute never
// frees what its value pointer points at.
// Thread safety: the value operations may be called from any thread. The
// descriptor, the binding and the callback are set during the detector's
// initialisation (and the callback removed at teardown) while no other
// thread uses the attribute.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "fpd/FpdAttrValue.h"
#include "framework/attributes/AttrTypes.h"
#include "framework/attributes/PropertyT.h"
#include "framework/util/Lock.h"

class CAttr {
public:
    /// Reads an int or enumeration value from `value` into `out` (preset to 0).
    using IntGetter = void (*)(void* value, int32_t* out);
    /// Writes an int or enumeration value to `value`.
    using IntSetter = void (*)(void* value, int32_t in);
    using FloatGetter = void (*)(void* value, float* out);
    using FloatSetter = void (*)(void* value, float in);
    /// Called after a write that changed the value; must not throw.
    using ChangeCallback = void (*)(CAttr* attr, void* userData);

    /// The smallest positive normal double: the minimum before Init.
    static constexpr double kDefaultMin = 2.2250738585072014e-308;

    CAttr();
    virtual ~CAttr();
    CAttr(const CAttr&) = delete;
    CAttr& operator=(const CAttr&) = delete;

    /// Stores the descriptor, points the value at the own storage of the data
    /// type and stores the initial value there. Call once, before binding.
    void Init(int32_t id, int32_t kind, int32_t dataType, int32_t access, int32_t scale, int32_t precision,
              int32_t editorKind, double minimum, double maximum, double defaultValue, const std::string& category,
              const std::string& key, const std::string& displayName, const std::string& description,
              const std::string& unit, const std::string& enumName);

    // Read-only accessors of the descriptor.
    CPropertyT<int32_t> ID;
    CPropertyT<EAttrType> Type;
    CPropertyT<EAttrDataType> DataType;
    CPropertyT<EAttrScale> Scale;
    CPropertyT<EAttrPrecision> Precision;
    CPropertyT<EAttrAccess> Access;
    CPropertyT<int32_t> EditorKind;
    CPropertyT<double> Min;
    CPropertyT<double> Max;
    CPropertyT<double> Default;
    CPropertyT<const std::string&> Category;
    CPropertyT<const std::string&> Key;
    CPropertyT<const std::string&> DisplayName;
    CPropertyT<const std::string&> Description;
    CPropertyT<const std::string&> Unit;
    CPropertyT<const std::string&> EnumName;
    CPropertyT<void*> ValueAddress;

    // Value operations; conversions by data type. A get of a data type that
    // has no such reading gives 0 or empty text; a set of the wrong kind (a
    // number into a string attribute, a text into a numeric one) does nothing.
    int32_t GetInt() const;
    float GetFloat() const;
    double GetDouble() const;
    std::string GetString() const;
    void SetInt(int32_t value);
    void SetFloat(float value);
    void SetDouble(double value);
    void SetString(const std::string& value);
    /// Converts narrow text (UTF-8 here) and calls SetString.
    void SetStringA(const char* value);

    /// Export into a client record: writes the type and the field of that
    /// type only. Texts are cut to 512 bytes at a character boundary.
    void GetValue(FpdAttrValue& out) const;
    /// Import from a client record by the attribute's data type (the
    /// record's type is not looked at); runs the setter with its change
    /// notification. A text is read up to its zero, at most 512 bytes.
    void SetValue(const FpdAttrValue& in);

    /// The FpdValueType_* that the attribute's values travel as.
    int32_t ValueType() const;

    // Range, replaced by the range overrides during initialisation.
    void SetRange(double minimum, double maximum);

    // Mark of a configuration item that must be written to "config.ini".
    bool SaveMark() const { return m_saveMark.load(); }
    void SetSaveMark(bool mark) { m_saveMark.store(mark); }

    // Binding (initialisation only).
    /// Points the value at an owner's member of the matching representation:
    /// int32_t for int and enumeration, float, double, std::string.
    void BindValue(void* value);
    /// A computed int: the value pointer becomes `owner`, the int getter
    /// `getter`, and the int setter none, so writes store nothing.
    void BindComputed(void* owner, IntGetter getter);
    void SetIntGetter(IntGetter getter) { m_intGetter = getter; }
    void SetIntSetter(IntSetter setter) { m_intSetter = setter; }
    void SetFloatSetter(FloatSetter setter) { m_floatSetter = setter; }

    /// Installs (or with null removes) the change callback and its user data.
    void SetChangeCallback(ChangeCallback callback, void* userData);
    ChangeCallback GetChangeCallback() const { return m_changeCallback; }
    void* GetChangeUserData() const { return m_changeUserData; }

    // The default value functions: atomic 4-byte moves at the value pointer;
    // a null pointer reads nothing and stores nothing.
    static void DefaultIntGetter(void* value, int32_t* out);
    static void DefaultIntSetter(void* value, int32_t in);
    static void DefaultFloatGetter(void* value, float* out);
    static void DefaultFloatSetter(void* value, float in);

private:
    // One write path for the three numeric setters.
    template <class T>
    void SetNumber(T value);
    int32_t ReadInt() const;
    float ReadFloat() const;
    double ReadDouble() const;
    void NotifyChanged();

    int32_t m_id = -1;
    EAttrType m_kind = AttrType_Runtime;
    EAttrDataType m_dataType = AttrData_Int;
    EAttrAccess m_access = AttrAccess_Read;
    EAttrScale m_scale = AttrScale_1;
    EAttrPrecision m_precision = AttrPrecision_2;
    std::atomic<bool> m_saveMark{false};
    int32_t m_editorKind = AttrEditor_None;
    double m_min = kDefaultMin;
    double m_max;
    double m_default = 0;
    std::string m_category;
    std::string m_key;
    std::string m_displayName;
    std::string m_unit;
    std::string m_description;
    std::string m_enumName;
    void* m_valuePtr;
    // The own 32-bit slot: `i` for int and enumeration, `f` for float. Only
    // the member of the data type is ever accessed.
    union {
        int32_t i;
        float f;
    } m_ownSlot{0};
    double m_ownDouble = 0;
    std::string m_ownText;
    mutable CLock m_lock; // guards the double value and the text, nothing else
    IntGetter m_intGetter = &DefaultIntGetter;
    IntSetter m_intSetter = &DefaultIntSetter;
    FloatGetter m_floatGetter = &DefaultFloatGetter;
    FloatSetter m_floatSetter = &DefaultFloatSetter;
    ChangeCallback m_changeCallback = nullptr;
    void* m_changeUserData = nullptr;
};
