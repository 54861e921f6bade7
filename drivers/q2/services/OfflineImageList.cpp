/*
 * Collects image records arriving in packets into numbered slots and answers lookups and a report
 * from them. Reset sizes the slots and fixes the record size that StorePacket and StoreRecord then
 * slice and check by, so it has to run before packets are stored. The lookups and BuildXml read
 * the same slots, tolerating those still empty.
 */
#include "drivers/q2/services/OfflineImageList.h"

#include <cstdio>

#include "drivers/q2/codecs/reports/ImageListReport.h"
#include "framework/util/ByteOrder.h"

namespace q2 {

namespace {

constexpr size_t kPacketHeader = 7;
constexpr size_t kImageIdAt = 7;

} // namespace

int32_t OfflineImageList::Reset(int32_t count, int32_t listType)
{
    // Clearing first matters: resize alone would keep old records in the lower slots, and they
    // would pass for newly arrived ones.
    m_records.clear();
    m_records.shrink_to_fit();
    m_recordCount = count;
    m_listType = listType;
    if (count > 0) m_records.resize(static_cast<size_t>(count));
    m_recordSize = listType == kPidList ? kPidRecord : listType == kPidNameList ? kPidNameRecord : kBaseRecord;
    m_nextRecordIndex = 0;
    m_active = true;
    // Integer division leaves whole records only: 1400 / 11 = 127, 1400 / 75 = 18, 1400 / 139 =
    // 10.
    m_recordsPerPacket = kPacketBytes / m_recordSize;
    return m_recordsPerPacket;
}

int32_t OfflineImageList::StoreRecord(int32_t listType, int32_t index, std::span<const uint8_t> bytes)
{
    if (listType != m_listType) return -1;
    if (index < 0 || static_cast<size_t>(index) >= m_records.size()) return 0;
    if (bytes.size() < static_cast<size_t>(m_recordSize)) return 0;
    // Bytes beyond the record size are dropped, and a repeated index overwrites the earlier
    // record.
    m_records[static_cast<size_t>(index)].assign(bytes.begin(), bytes.begin() + m_recordSize);
    return 1;
}

int32_t OfflineImageList::StorePacket(std::span<const uint8_t> payload)
{
    // The length check also keeps the unsigned subtraction in the loop from wrapping.
    if (!m_active || payload.size() < kPacketHeader) return 0;
    const int32_t type = payload[2];
    const int32_t first = ReadLe16(&payload[3]);
    const int32_t last = ReadLe16(&payload[5]);
    const size_t size = static_cast<size_t>(m_recordSize);
    size_t at = kPacketHeader;
    int32_t stored = 0;
    // Record numbers start at 1 and slots at 0, so a first of 0 gives index -1, which StoreRecord
    // refuses, ending the loop.
    for (int32_t n = first; n <= last; ++n) {
        // Only whole records inside the payload, and only into the slots
        // the header announced: the panel's numbers are not trusted.
        if (payload.size() - at < size) break;
        if (StoreRecord(type, n - 1, payload.subspan(at, size)) != 1) break;
        ++stored;
        at += size;
    }
    return stored;
}

int32_t OfflineImageList::FindIndexByImageId() const
{
    const uint32_t searched = static_cast<uint32_t>(SearchedImageId());
    for (size_t i = 0; i < m_records.size(); ++i) {
        const std::vector<uint8_t>& record = m_records[i];
        // The size test skips empty slots; a stored record has at least 11 bytes, just enough for
        // the id at 7 to 10.
        if (record.size() >= kImageIdAt + 4 && ReadLe32(&record[kImageIdAt]) == searched)
            return static_cast<int32_t>(i + 1);
    }
    return -1;
}

std::string OfflineImageList::FileNameOfImageId() const
{
    const int32_t slot = FindIndexByImageId();
    if (slot < 1) return {};
    const std::vector<uint8_t>& record = m_records[static_cast<size_t>(slot - 1)];
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(ReadLe32(record.data())));
    return text;
}

std::vector<uint8_t> OfflineImageList::BuildXml() const
{
    // Slots that have not arrived stay null, so positions still match record numbers.
    std::vector<const uint8_t*> slots(m_records.size(), nullptr);
    for (size_t i = 0; i < m_records.size(); ++i)
        if (!m_records[i].empty()) slots[i] = m_records[i].data();
    OfflineImageSlots list;
    list.active = m_active;
    list.listType = m_listType;
    list.recordSize = m_recordSize;
    list.slots = slots;
    return BuildLongImageListReport(list);
}

std::span<const uint8_t> OfflineImageList::Record(int32_t index) const
{
    // The span views the slot's own storage, so a later Reset invalidates it.
    if (index < 0 || static_cast<size_t>(index) >= m_records.size()) return {};
    return m_records[static_cast<size_t>(index)];
}

} // namespace q2
