/*
 * Keeps an image's tagged values in a vector searched from the front, next to a raw count and
 * pointer used for export. Text takes the same store path as other values. Inserting can move the
 * vector's memory, so the view must be refreshed after the last change and before it is read.
 */
#include "framework/images/ImagePropertyList.h"

#include <utility>

#include "fpd/FpdResult.h"
#include "framework/attributes/AttrValue.h"

CImagePropertyList::CImagePropertyList() = default;

CImagePropertyList::~CImagePropertyList() = default;

CImagePropertyList::CImagePropertyList(const CImagePropertyList& other)
    : m_items(other.m_items)
{
    // The source's view points into the source; ours must never do so.
    m_view.count = other.m_view.count;
    m_view.items = m_items.empty() ? nullptr : m_items.data();
}

CImagePropertyList& CImagePropertyList::operator=(const CImagePropertyList& other)
{
    if (this == &other) return *this;
    m_items = other.m_items;
    m_view.count = other.m_view.count;
    m_view.items = m_items.empty() ? nullptr : m_items.data();
    return *this;
}

int32_t CImagePropertyList::SetProperty(int32_t key, const FpdAttrValue& value)
{
    for (FpdAttrEntry& item : m_items) {
        if (item.id != key) continue;
        if (item.value.type != value.type) return fpd::kInvalidParamType;
        item.value = value;
        return 0;
    }
    FpdAttrEntry entry{};
    entry.id = key;
    entry.value = value;
    m_items.push_back(entry);
    return 0;
}

int32_t CImagePropertyList::SetText(int32_t key, std::string_view text)
{
    FpdAttrValue value{};
    value.type = FpdValueType_Text;
    WriteTextFieldZ(value.text, sizeof(value.text), text);
    return SetProperty(key, value);
}

const FpdAttrValue* CImagePropertyList::Find(int32_t key) const
{
    // Keys are unique, so the first match is the only one.
    for (const FpdAttrEntry& item : m_items)
        if (item.id == key) return &item.value;
    return nullptr;
}

void CImagePropertyList::Swap(CImagePropertyList& other) noexcept
{
    m_items.swap(other.m_items);
    // Swapping vectors leaves the items at their addresses, so each view's pointer stays right
    // once it moves along with them.
    std::swap(m_view, other.m_view);
}

void CImagePropertyList::Clear() noexcept
{
    m_items.clear();
    // The vector keeps its memory, but the old count and pointer would still describe the removed
    // items.
    m_view = {0, nullptr};
}

const ImagePropertyView& CImagePropertyList::RefreshExportView()
{
    m_view.count = static_cast<int32_t>(m_items.size());
    m_view.items = m_items.empty() ? nullptr : m_items.data();
    return m_view;
}
