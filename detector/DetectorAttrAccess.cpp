// CDetectorBase: attribute access through IDetector, and the detector-state
// setter of the protocol drivers.
#include <string>

#include "catalogue/CatalogueIds.h"
#include "catalogue/FpdAttrManager.h"
#include "catalogue/FpdEnumManager.h"
#include "detector/DetectorBase.h"
#include "fpd/FpdResult.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "framework/attributes/ConfigTextCheck.h"
#include "framework/fsm/Fsm.h"
#include "framework/util/TextConvert.h"
#include "platform/log/Log.h"

namespace {

/// Item names of Enm_DetectorState read without their "Enm_" prefix.
constexpr size_t kStateNamePrefix = 4;

void CopyText(char* field, size_t size, const std::string& text) { WriteTextFieldZ(field, size, WideToNarrow(text)); }

/// The name of the first item of `value`, where the catalogue keeps it; null
/// when there is none.
const std::string* StateName(const CEnumManager::ItemList& items, int32_t value)
{
    // The first match wins when two items share a value. The result points into the catalogue's
    // own list, so it holds only while that list stays alive and unchanged.
    for (const EnumItemDef& item : items)
        if (item.value == value) return &item.name;
    return nullptr;
}

/// `name` without its prefix, read in place (a name no longer than the
/// prefix gives nothing).
const char* ShortStateName(const std::string& name)
{
    // Only the length is tested, not the prefix text itself: a name of 4 characters gives "", one
    // of 9 gives its last 5. The pointer leads into `name`, which must outlive its use.
    return name.size() > kStateNamePrefix ? name.c_str() + kStateNamePrefix : "";
}

} // namespace

// Runs under m_attrLock, which teardown also holds while it deletes the managers and clears their
// pointers. A call that comes after teardown therefore finds a null manager and returns kNotFound.
int32_t CDetectorBase::GetAttr(int32_t attrId, FpdAttrValue* value)
{
    try {
        CAutoLock lock(m_attrLock);
        if (value == nullptr) return fpd::kInvalidParamValue;
        const CAttr* attr = m_attrManager != nullptr ? m_attrManager->Find(attrId) : nullptr;
        if (attr == nullptr) return fpd::kNotFound;
        attr->GetValue(*value);
        return 0;
    } catch (...) {
        // Caught rethrows the exception in flight to sort it, so it may only be called from inside
        // a catch block. It gives kNoMemory for bad_alloc and kUnknownError for the rest.
        return Caught("GetAttr");
    }
}

int32_t CDetectorBase::SetAttr(int32_t attrId, const FpdAttrValue* value)
{
    try {
        CAutoLock lock(m_attrLock);
        return SetAttrLocked(attrId, value);
    } catch (...) {
        return Caught("SetAttr");
    }
}

// Takes no lock itself: SetAttr calls it with m_attrLock held. The checks go from null to
// existence, access, type and value; the first to fail decides the code, and the attribute keeps
// its old value.
int32_t CDetectorBase::SetAttrLocked(int32_t attrId, const FpdAttrValue* value)
{
    if (value == nullptr) {
        if (m_log != nullptr) m_log->alarm("SetAttr failed, Parameter can not be null, AttrID = %d", attrId);
        return fpd::kInvalidParamValue;
    }
    CAttr* attr = m_attrManager != nullptr ? m_attrManager->Find(attrId) : nullptr;
    if (attr == nullptr) {
        // No attribute exists to name: the id stands in its place.
        if (m_log != nullptr)
            m_log->alarm("SetAttr failed, AttrID can not be found, AttrName = %s", std::to_string(attrId).c_str());
        return fpd::kNotFound;
    }
    const char* name = attr->Key.Get().c_str();
    if (attr->Access.Get() != AttrAccess_Write) {
        if (m_log != nullptr) m_log->alarm("SetAttr failed, Attr is not writable, AttrName = %s", name);
        return fpd::kNotPermitted;
    }
    // No conversion is tried between types. The value checks below thus only see a value of the
    // attribute's own type.
    if (value->type != attr->ValueType()) {
        if (m_log != nullptr) m_log->alarm("SetAttr failed, Parameter type not match, AttrName = %s", name);
        return fpd::kInvalidParamType;
    }
    // The range or enum check runs only if the text check returned 0, so the text check's code is
    // the one reported when both would fail.
    int32_t check = CheckConfigText(*value, *attr);
    if (check == 0) check = CheckAttrValue(*value, *attr);
    if (check != 0) {
        if (m_log != nullptr) m_log->alarm("SetAttr failed, Parameter value is invalid, AttrName = %s", name);
        return check;
    }
    attr->SetValue(*value);
    if (attr->Type.Get() == AttrType_Config && m_log != nullptr) m_log->debug("Write config item, AttrName = %s", name);
    return 0;
}

int32_t CDetectorBase::GetAttrCount(int32_t* count)
{
    try {
        if (count == nullptr) return fpd::kInvalidParamValue;
        *count = m_attrManager != nullptr ? m_attrManager->Count() : 0;
        return 0;
    } catch (...) {
        return Caught("GetAttrCount");
    }
}

int32_t CDetectorBase::GetAttrIDList(int32_t* ids, int32_t count)
{
    try {
        // The count must match exactly: with 50 attributes, an array given as 60 is refused just
        // as one of 40 is. GetAttrCount supplies the number to pass.
        if (ids == nullptr || m_attrManager == nullptr || count != m_attrManager->Count())
            return fpd::kInvalidParamValue;
        int32_t written = 0;
        // Null entries are skipped without leaving a gap in the ids, and the test on `written`
        // keeps the loop inside the client's array.
        for (const CAttr* attr : m_attrManager->Attrs.Get())
            if (attr != nullptr && written < count) ids[written++] = attr->ID.Get();
        return 0;
    } catch (...) {
        return Caught("GetAttrIDList");
    }
}

int32_t CDetectorBase::GetAttrInfo(int32_t attrId, FpdAttrInfo* info)
{
    try {
        if (info == nullptr) return fpd::kInvalidParamValue;
        const CAttr* attr = m_attrManager != nullptr ? m_attrManager->Find(attrId) : nullptr;
        if (attr == nullptr) return fpd::kNotFound;
        info->id = attr->ID.Get();
        info->valueType = attr->ValueType();
        info->isConfigItem = attr->Type.Get() == AttrType_Config ? 1 : 0;
        info->isWritable = attr->Access.Get() == AttrAccess_Write ? 1 : 0;
        info->isEnum = attr->DataType.Get() == AttrData_Enum ? 1 : 0;
        info->precision = attr->Precision.Get();
        // Limits are handed out as float, so large ones may be rounded: 16777217 would come out as
        // 16777216.
        info->minimum = static_cast<float>(attr->Min.Get());
        info->maximum = static_cast<float>(attr->Max.Get());
        // The sizes come from sizeof on the members, which is right only while these fields are
        // arrays inside the struct, not pointers.
        CopyText(info->category, sizeof(info->category), attr->Category.Get());
        CopyText(info->key, sizeof(info->key), attr->Key.Get());
        CopyText(info->displayName, sizeof(info->displayName), attr->DisplayName.Get());
        CopyText(info->unit, sizeof(info->unit), attr->Unit.Get());
        CopyText(info->description, sizeof(info->description), attr->Description.Get());
        CopyText(info->enumName, sizeof(info->enumName), attr->EnumName.Get());
        info->editorKind = attr->EditorKind.Get();
        return 0;
    } catch (...) {
        return Caught("GetAttrInfo");
    }
}

// Ready is held back while a state machine exists and is not in its ready state: only
// m_deferredReady is set, and the attribute keeps its old value. ResumeReady later calls here
// again, and the same test decides anew. Without a machine, Ready is written at once.
void CDetectorBase::SetDetectorState(int32_t state)
{
    CAttr* attr = m_attrManager != nullptr ? m_attrManager->Find(ids::Attr_State) : nullptr;
    if (attr == nullptr) return;
    const int32_t current = attr->GetInt();
    // A repeat of the current state leaves before the flag is touched, so a Ready still waiting
    // goes on waiting.
    if (state == current) return;
    if (state == ids::Enm_State_Ready && m_fsm && m_fsm->CurrentState() != kFsmReadyState) {
        m_deferredReady = true;
        return;
    }
    attr->SetInt(state);
    // A state that was written replaces a waiting Ready; if the flag stayed set, ResumeReady could
    // later put Ready over the newer state.
    m_deferredReady = false;

    // Every state change is logged: the names are read where the catalogue
    // keeps them, nothing is built on the heap.
    if (m_enumManager == nullptr || m_log == nullptr) return;
    const CEnumManager::ItemList* items = m_enumManager->GetItems("Enm_DetectorState");
    // The state is already stored by now, so leaving here, or finding no name for either value,
    // costs only the log line.
    if (items == nullptr) return;
    const std::string* from = StateName(*items, current);
    const std::string* to = StateName(*items, state);
    if (from != nullptr && to != nullptr)
        m_log->info("State changed from %s to %s", ShortStateName(*from), ShortStateName(*to));
}
