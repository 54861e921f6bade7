// The "HistoricalImageList" report of the panel's stored images
// (Evt_HwHistoricalImageList), in its two forms: the short one straight from a short-list
// reply, and the long one from the records of the offline image list.
// Stateless; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace q2 {

/// Items of a short list that reach the report at most.
constexpr int kShortImageListMaxItems = 200;

/// From the payload of a short-list reply (byte 0 = 1, bytes 1-2 item count,
/// 7-byte items from byte 3): min(count, 200, whole items in the payload)
/// items.
std::vector<uint8_t> BuildShortImageListReport(const uint8_t* payload, size_t length);

/// What the long report reads of the offline image list: its state and one
/// pointer per record slot, null for a slot whose record never arrived.
/// Each non-null slot holds `recordSize` bytes.
struct OfflineImageSlots {
    bool active = false;       ///< a long-list header has been received
    int32_t listType = 0;      ///< 1, 2 (with PID) or 3 (with PID and PNAME)
    int32_t recordSize = 0;    ///< 11, 75 or 139
    std::span<const uint8_t* const> slots;
};

/// The long report: one item per filled slot, numbered by slot; only
/// `<?xml version="1.0"?>` while the list has never been active.
std::vector<uint8_t> BuildLongImageListReport(const OfflineImageSlots& list);

} // namespace q2
