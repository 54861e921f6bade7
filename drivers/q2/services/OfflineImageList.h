// OfflineImageList: the panel's list of stored (offline) images as its long
// list brings it in, packet by packet: the record count and list type of the
// header, one slot per announced record, filled by the packets that follow.
// The client's get-image-by-id task looks an image id up in it.
//
// Owned by its CDetectorQ2 (made with it, deleted with it). Used on Q2_FSM's
// thread, where the answers are decoded; only the searched image id is set
// on the client's thread, and it is an atomic of its own. The records stay
// until the next header: every failure leaves them as they are.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace q2 {

class OfflineImageList {
public:
    /// The list types whose records carry a patient id, and its name too;
    /// any other type has the base record.
    static constexpr int32_t kPidList = 2;
    static constexpr int32_t kPidNameList = 3;
    /// Bytes of a record of list type 1 (and of any unknown type), 2 and 3.
    static constexpr int32_t kBaseRecord = 11;
    static constexpr int32_t kPidRecord = 75;
    static constexpr int32_t kPidNameRecord = 139;
    /// Bytes of records that one packet carries at most.
    static constexpr int32_t kPacketBytes = 1400;

    OfflineImageList() = default;
    OfflineImageList(const OfflineImageList&) = delete;
    OfflineImageList& operator=(const OfflineImageList&) = delete;

    /// A long-list header: every record dropped, `count` empty slots (none
    /// for a count of 0 or less), the record size of `listType`, the next
    /// record index 0, the list active. Returns the records per packet.
    int32_t Reset(int32_t count, int32_t listType);
    /// Copies one record into slot `index`: -1 when `listType` is not the
    /// list's type; 0 when the slot is outside the count or `bytes` holds
    /// less than a record; else 1.
    int32_t StoreRecord(int32_t listType, int32_t index, std::span<const uint8_t> bytes);
    /// A long-list packet's payload (byte 0 = 6, byte 2 the list type,
    /// bytes 3-4 and 5-6 the first and last record number from 1, records
    /// from byte 7). Stores records first..last while whole records remain
    /// in the payload and their slots lie inside the count; a packet of
    /// another list type, or first above last, stores nothing. Nothing
    /// while the list is not active. Returns the records stored.
    int32_t StorePacket(std::span<const uint8_t> payload);
    /// Slot number (from 1) of the first record holding the searched image
    /// id; -1 when none does.
    int32_t FindIndexByImageId() const;
    /// The file number of that record in decimal ("%d"); empty without one.
    std::string FileNameOfImageId() const;
    /// The long "HistoricalImageList" report as the data block of
    /// Evt_HwHistoricalImageList (UTF-16LE with its terminating zero).
    std::vector<uint8_t> BuildXml() const;

    bool Active() const { return m_active; }
    int32_t RecordCount() const { return m_recordCount; }
    int32_t RecordsPerPacket() const { return m_recordsPerPacket; }
    int32_t RecordSize() const { return m_recordSize; }
    /// Index of the first record not yet requested.
    int32_t NextRecordIndex() const { return m_nextRecordIndex; }
    void SetNextRecordIndex(int32_t index) { m_nextRecordIndex = index; }
    /// The image id Cmd_GetImageByImageID looks for; any thread.
    void SetSearchedImageId(int32_t id) { m_searchedImageId.store(id, std::memory_order_relaxed); }
    int32_t SearchedImageId() const { return m_searchedImageId.load(std::memory_order_relaxed); }
    /// Slot `index`'s record, empty when it never arrived or is outside.
    std::span<const uint8_t> Record(int32_t index) const;

private:
    bool m_active = false;
    int32_t m_recordCount = 0;
    int32_t m_listType = 0;
    int32_t m_recordsPerPacket = 0;
    int32_t m_nextRecordIndex = 0;
    /// One entry per slot; an empty one has not arrived.
    std::vector<std::vector<uint8_t>> m_records;
    std::atomic<int32_t> m_searchedImageId{0};
    int32_t m_recordSize = kBaseRecord;
};

} // namespace q2
