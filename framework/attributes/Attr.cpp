/*
 * Keeps one typed value behind a pointer and converts it between int, float and double on access.
 * Init picks the storage by data type and fills in the default; a later binding moves the pointer
 * to an owner's data. Ints, enumerations and floats go through function pointers, while doubles
 * and text are accessed directly under the attribute's lock. The numeric setters share SetNumber,
 * text has its own path, and both end in the change callback when the value differed.
 */
#include "framework/attributes/Attr.h"

#include <limits>

#include "framework/attributes/NumberConvert.h"
#include "framework/util/TextConvert.h"

static_assert(std::atomic_ref<int32_t>::is_always_lock_free && std::atomic_ref<float>::is_always_lock_free,
              "32-bit attribute values must move without a lock");

// The bound lambdas hold this object's address, so it must stay where it was built. Until Init
// runs, the value is the int 0 in the own slot.
CAttr::CAttr() : m_max(std::numeric_limits<double>::max()), m_valuePtr(&m_ownSlot.i)
{
    ID.BindGetter([this] { return m_id; });
    Type.BindGetter([this] { return m_kind; });
    DataType.BindGetter([this] { return m_dataType; });
    Scale.BindGetter([this] { return m_scale; });
    Precision.BindGetter([this] { return m_precision; });
    Access.BindGetter([this] { return m_access; });
    EditorKind.BindGetter([this] { return m_editorKind; });
    Min.BindGetter([this] { return m_min; });
    Max.BindGetter([this] { return m_max; });
    Default.BindGetter([this] { return m_default; });
    // The return type is spelled out because a plain lambda would return a copy of the string,
    // leaving the property's reference on a temporary.
    Category.BindGetter([this]() -> const std::string& { return m_category; });
    Key.BindGetter([this]() -> const std::string& { return m_key; });
    DisplayName.BindGetter([this]() -> const std::string& { return m_displayName; });
    Description.BindGetter([this]() -> const std::string& { return m_description; });
    Unit.BindGetter([this]() -> const std::string& { return m_unit; });
    EnumName.BindGetter([this]() -> const std::string& { return m_enumName; });
    ValueAddress.BindGetter([this] { return m_valuePtr; });
}

CAttr::~CAttr() = default;

void CAttr::Init(int32_t id, int32_t kind, int32_t dataType, int32_t access, int32_t scale, int32_t precision,
                 int32_t editorKind, double minimum, double maximum, double defaultValue, const std::string& category,
                 const std::string& key, const std::string& displayName, const std::string& description,
                 const std::string& unit, const std::string& enumName)
{
    m_id = id;
    m_kind = static_cast<EAttrType>(kind);
    m_dataType = static_cast<EAttrDataType>(dataType);
    m_access = static_cast<EAttrAccess>(access);
    m_scale = static_cast<EAttrScale>(scale);
    m_precision = static_cast<EAttrPrecision>(precision);
    m_editorKind = editorKind;
    m_min = minimum;
    m_max = maximum;
    m_default = defaultValue;
    m_category = category;
    m_key = key;
    m_displayName = displayName;
    m_description = description;
    m_unit = unit;
    m_enumName = enumName;

    // Points the value at the own storage but leaves the value functions as they are. After
    // BindComputed, another Init would hand the computed getter this storage instead of its owner.
    switch (m_dataType) {
    // As float32 a default of 16777217 becomes 16777216; 2.5 is kept as 3.
    case AttrData_Int:
    case AttrData_Enum:
        // The default goes through float32 first, as the catalogue's values
        // always have; halves round away from zero.
        m_ownSlot.i = RoundHalfAwayToInt32(static_cast<float>(defaultValue));
        m_valuePtr = &m_ownSlot.i;
        break;
    case AttrData_Float:
        m_ownSlot.f = static_cast<float>(defaultValue);
        m_valuePtr = &m_ownSlot.f;
        break;
    case AttrData_Double:
        m_ownDouble = defaultValue;
        m_valuePtr = &m_ownDouble;
        break;
    // The numeric default is not used for text. Editor kinds other than the two below leave the
    // own text as it is, empty on a first Init.
    case AttrData_String:
        if (editorKind == AttrEditor_IpAddr)
            m_ownText = "0.0.0.0";
        else if (editorKind == AttrEditor_Path)
            m_ownText = "C:\\placeholder";
        m_valuePtr = &m_ownText;
        break;
    default:
        m_valuePtr = nullptr;
        break;
    }
}

// ---- value functions ------------------------------------------------------

void CAttr::DefaultIntGetter(void* value, int32_t* out)
{
    // With a null pointer `out` stays untouched, so the 0 preset by ReadInt is the result. The
    // relaxed load keeps the 32 bits whole but orders no other memory: seeing a new value does not
    // mean that other data written before it is visible too.
    if (value != nullptr && out != nullptr)
        *out = std::atomic_ref<int32_t>(*static_cast<int32_t*>(value)).load(std::memory_order_relaxed);
}

void CAttr::DefaultIntSetter(void* value, int32_t in)
{
    if (value != nullptr) std::atomic_ref<int32_t>(*static_cast<int32_t*>(value)).store(in, std::memory_order_relaxed);
}

void CAttr::DefaultFloatGetter(void* value, float* out)
{
    if (value != nullptr && out != nullptr)
        *out = std::atomic_ref<float>(*static_cast<float*>(value)).load(std::memory_order_relaxed);
}

void CAttr::DefaultFloatSetter(void* value, float in)
{
    if (value != nullptr) std::atomic_ref<float>(*static_cast<float*>(value)).store(in, std::memory_order_relaxed);
}

int32_t CAttr::ReadInt() const
{
    int32_t value = 0;
    if (m_intGetter != nullptr) m_intGetter(m_valuePtr, &value);
    return value;
}

float CAttr::ReadFloat() const
{
    float value = 0;
    if (m_floatGetter != nullptr) m_floatGetter(m_valuePtr, &value);
    return value;
}

double CAttr::ReadDouble() const
{
    CAutoLock lock(m_lock);
    return m_valuePtr != nullptr ? *static_cast<const double*>(m_valuePtr) : 0.0;
}

// ---- reading --------------------------------------------------------------

int32_t CAttr::GetInt() const
{
    switch (m_dataType) {
    case AttrData_Int:
    case AttrData_Enum: return ReadInt();
    // Cuts toward zero: 2.9 reads as 2 and -2.9 as -2.
    case AttrData_Float: return TruncToInt32(ReadFloat());
    case AttrData_Double: return TruncToInt32(ReadDouble());
    default: return 0;
    }
}

float CAttr::GetFloat() const
{
    switch (m_dataType) {
    case AttrData_Int:
    case AttrData_Enum: return static_cast<float>(ReadInt());
    case AttrData_Float: return ReadFloat();
    case AttrData_Double: return static_cast<float>(ReadDouble());
    default: return 0;
    }
}

double CAttr::GetDouble() const
{
    switch (m_dataType) {
    case AttrData_Int:
    case AttrData_Enum: return ReadInt();
    case AttrData_Float: return ReadFloat();
    case AttrData_Double: return ReadDouble();
    default: return 0;
    }
}

std::string CAttr::GetString() const
{
    if (m_dataType != AttrData_String) return {};
    // The copy is made under the lock, so a later write cannot change the text the caller holds.
    CAutoLock lock(m_lock);
    return m_valuePtr != nullptr ? *static_cast<const std::string*>(m_valuePtr) : std::string();
}

// ---- writing --------------------------------------------------------------
// Each write reads the old value, writes, and compares; the callback runs
// after the write with no lock held.

namespace {

// The int an attribute of int or enumeration type keeps from a number:
// fractions are cut toward zero.
int32_t ToStoredInt(int32_t value) { return value; }
int32_t ToStoredInt(float value) { return TruncToInt32(value); }
int32_t ToStoredInt(double value) { return TruncToInt32(value); }

} // namespace

template <class T>
void CAttr::SetNumber(T value)
{
    bool changed = false;
    switch (m_dataType) {
    case AttrData_Int:
    case AttrData_Enum: {
        // A missing setter, as BindComputed leaves it, ends the write here, before any callback.
        if (m_intSetter == nullptr) return;
        const int32_t old = GetInt();
        const int32_t stored = ToStoredInt(value);
        m_intSetter(m_valuePtr, stored);
        // Compares the converted value, not the one given: with 2 stored, SetDouble(2.9) stores 2
        // again and calls no callback.
        changed = old != stored;
        break;
    }
    case AttrData_Float: {
        if (m_floatSetter == nullptr) return;
        const float old = GetFloat();
        const float narrowed = static_cast<float>(value);
        m_floatSetter(m_valuePtr, narrowed);
        changed = FloatChanged(old, narrowed);
        break;
    }
    case AttrData_Double: {
        // No setter function takes part here. The lock ends with this block, before NotifyChanged
        // below.
        CAutoLock lock(m_lock);
        if (m_valuePtr == nullptr) return;
        double& stored = *static_cast<double*>(m_valuePtr);
        const double old = stored;
        stored = value;
        changed = DoubleChanged(old, static_cast<double>(value));
        break;
    }
    default: return;
    }
    if (changed) NotifyChanged();
}

void CAttr::SetInt(int32_t value) { SetNumber(value); }

void CAttr::SetFloat(float value) { SetNumber(value); }

void CAttr::SetDouble(double value) { SetNumber(value); }

void CAttr::SetString(const std::string& value)
{
    if (m_dataType != AttrData_String) return;
    bool changed = false;
    {
        CAutoLock lock(m_lock);
        if (m_valuePtr == nullptr) return;
        std::string& stored = *static_cast<std::string*>(m_valuePtr);
        changed = stored != value;
        if (changed) stored = value;
    }
    // Outside the block, so that a callback which waits for another thread reading this attribute
    // does not block that thread on the lock.
    if (changed) NotifyChanged();
}

void CAttr::SetStringA(const char* value)
{
    SetString(AnsiToWide(value));
}

void CAttr::NotifyChanged()
{
    // Neither the old nor the new value is passed; a callback that reads the attribute may already
    // see a later write from another thread.
    if (m_changeCallback != nullptr) m_changeCallback(this, m_changeUserData);
}

// ---- descriptor and binding -----------------------------------------------

int32_t CAttr::ValueType() const
{
    switch (m_dataType) {
    case AttrData_Float:
    case AttrData_Double: return FpdValueType_Float;
    case AttrData_String: return FpdValueType_Text;
    default: return FpdValueType_Int;
    }
}

void CAttr::SetRange(double minimum, double maximum)
{
    // Only the bounds change: the stored value is not moved into them, and SetNumber does not
    // compare with them.
    m_min = minimum;
    m_max = maximum;
}

void CAttr::BindValue(void* value)
{
    // The value held so far is not copied, so reads now give whatever the member holds. The
    // pointer is later cast by data type without a check, so the member's type must match.
    m_valuePtr = value;
}

void CAttr::BindComputed(void* owner, IntGetter getter)
{
    m_valuePtr = owner;
    m_intGetter = getter;
    // The pointer now leads to the owner object, not to an int; the default setter would overwrite
    // the owner's first four bytes.
    m_intSetter = nullptr;
}

void CAttr::SetChangeCallback(ChangeCallback callback, void* userData)
{
    m_changeCallback = callback;
    m_changeUserData = userData;
}
