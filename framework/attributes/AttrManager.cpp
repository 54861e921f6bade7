/*
 * Owns the attributes through a table of raw pointers and finds them by id or by key. The key map
 * only refers to objects the table owns, so it is rebuilt after filling and emptied before they
 * are deleted. A changing write to a keyed attribute comes back through OnAttrChanged and leaves
 * as the change event.
 */
#include "framework/attributes/AttrManager.h"

CAttrManager::CAttrManager() : m_attrs(kTableSize, nullptr)
{
    Attrs.BindGetter([this]() -> const AttrTable& { return m_attrs; });
    ChangeEvent.BindGetter([this]() -> CHTEvent& { return m_changeEvent; });
}

CAttrManager::~CAttrManager()
{
    Clear();
}

CAttr* CAttrManager::Find(int32_t id) const
{
    if (id < 0 || static_cast<size_t>(id) >= m_attrs.size()) return nullptr;
    return m_attrs[static_cast<size_t>(id)];
}

CAttr* CAttrManager::FindByKey(std::string_view key) const
{
    const auto it = m_keyMap.find(key);
    return it != m_keyMap.end() ? it->second : nullptr;
}

int32_t CAttrManager::Count() const
{
    int32_t count = 0;
    for (const CAttr* attr : m_attrs)
        if (attr != nullptr) ++count;
    return count;
}

void CAttrManager::OnAttrChanged(CAttr* attr, void* manager)
{
    if (attr == nullptr || manager == nullptr) return;
    // The arguments live on this stack frame, so a handler must not keep their address.
    CEventArgs args(0, attr);
    static_cast<CAttrManager*>(manager)->m_changeEvent.Raise(0, &args);
}

bool CAttrManager::AddAttr(std::unique_ptr<CAttr> attr)
{
    if (!attr) return false;
    const int32_t id = attr->ID.Get();
    if (id < 0 || static_cast<size_t>(id) >= m_attrs.size()) return false;
    // The key map is not updated here: RebuildKeyMap must run after the last AddAttr, or a
    // replaced attribute's entry would still point at the deleted object.
    delete m_attrs[static_cast<size_t>(id)];
    m_attrs[static_cast<size_t>(id)] = attr.release();
    return true;
}

void CAttrManager::RebuildKeyMap()
{
    m_keyMap.clear();
    for (CAttr* attr : m_attrs) {
        if (attr == nullptr) continue;
        const std::string& key = attr->Key.Get();
        if (!key.empty()) m_keyMap[key] = attr;
    }
}

void CAttrManager::InstallChangeCallbacks()
{
    for (CAttr* attr : m_attrs)
        if (attr != nullptr && !attr->Key.Get().empty()) attr->SetChangeCallback(&CAttrManager::OnAttrChanged, this);
}

void CAttrManager::RemoveChangeCallbacks()
{
    for (CAttr* attr : m_attrs)
        if (attr != nullptr && !attr->Key.Get().empty()) attr->SetChangeCallback(nullptr, nullptr);
}

void CAttrManager::Clear()
{
    m_keyMap.clear();
    for (CAttr*& attr : m_attrs) {
        delete attr;
        attr = nullptr;
    }
    // No slots remain, so afterwards Find returns null for every id and AddAttr refuses every
    // attribute.
    m_attrs.clear();
}
