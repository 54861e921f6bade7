// The tagged properties of an image: FpdAttrEntry records keyed by image tag
// (fpd/FpdImageTag.h: the TIFF tags 256 width, 257 height, 258 bits per
// sample, 306 date and time, 271 make, 272 model, and the kit's own tags from
// 32768 up), in the order of first insertion.
// Keys are unique within a list.
//
// The export view is the count and item pointer that the image event's
// descriptor carries; the output step refreshes it right before it hands the
// image out, and it is meaningful only then.
//
// No lock: owned by one image, which one thread owns at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fpd/FpdAttrValue.h"
#include "fpd/FpdImageTag.h"

#pragma pack(push, 4)
/// The property fields of the image descriptor, in the same packed form.
struct ImagePropertyView {
    int32_t count;
    FpdAttrEntry* items;
};
#pragma pack(pop)
static_assert(sizeof(ImagePropertyView) == 12);
static_assert(offsetof(ImagePropertyView, items) == 4);

class CImagePropertyList {
public:
    CImagePropertyList();
    virtual ~CImagePropertyList();
    /// Copies the items; the copy's export view points at its own items.
    CImagePropertyList(const CImagePropertyList& other);
    CImagePropertyList& operator=(const CImagePropertyList& other);
    /// Exchanges the items (and each export view with its items) without
    /// copying or allocating any.
    void Swap(CImagePropertyList& other) noexcept;
    /// Removes every item, keeping the memory for the next ones.
    void Clear() noexcept;

    /// Stores `value` under `key`: 0 when stored, 19 when the key holds a
    /// value of another type (the old value stays). An existing key keeps
    /// its position.
    int32_t SetProperty(int32_t key, const FpdAttrValue& value);
    /// Stores a text value (at most 511 bytes, cut at a UTF-8 character
    /// boundary, then a zero); the result of SetProperty.
    int32_t SetText(int32_t key, std::string_view text);
    /// The stored value of `key`, or null. Valid until the list changes.
    const FpdAttrValue* Find(int32_t key) const;

    size_t Count() const { return m_items.size(); }
    const std::vector<FpdAttrEntry>& Items() const { return m_items; }

    /// Points the export view at the current items and returns it.
    const ImagePropertyView& RefreshExportView();
    const ImagePropertyView& ExportView() const { return m_view; }

private:
    ImagePropertyView m_view{0, nullptr};
    std::vector<FpdAttrEntry> m_items;
};
