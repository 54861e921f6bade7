// CFwUpgradeController: replaces one firmware image of a Q1 panel. Start
// loads the client's firmware pack, takes the image of the firmware type's
// block, cuts it into numbered packets of 256 bytes and announces the
// image (0xE0); SendPacket sends the next packet (0xE1) and OnProgress
// counts each packet the panel accepted, so that every packet goes only
// after the previous one was acknowledged.
//
// The pack is a client's file, so its image length is checked against its
// block and an empty image is refused: packet data never comes from beyond
// the image.
//
// Ownership: one per detector object, which is its host and outlives it;
// it owns the pack, whose selected block the packets point into until the
// next Start.
// Threads: Start and SendPacket run on the machine's thread; OnProgress on
// the connection's receive thread. The packet count, the next packet index
// and the last tick are atomics, read by either thread; the packet list
// and the pack are the machine thread's.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "drivers/q1/proto/Q1Request.h"
#include "framework/files/FirmwarePackFile.h"

class CLog;

namespace q1 {

/// What the controller asks of its owner.
class IQ1FirmwareHost {
public:
    /// Sends a request on the command channel; whether it went out whole.
    virtual bool SendFirmwareRequest(CQ1Request& request) = 0;
    /// Attr_FWUpdateProgress, in whole percent.
    virtual int32_t FirmwareProgress() = 0;
    virtual void SetFirmwareProgress(int32_t percent) = 0;
    virtual CLog* FirmwareLog() = 0;

protected:
    ~IQ1FirmwareHost() = default;
};

/// The slot of `pack` that holds the image of `firmwareType` (its low byte:
/// 1, 2, 3, 4, 16 and 240 name slots 0 to 5); none for another type or a
/// pack that does not hold exactly 16 blocks.
std::optional<uint32_t> SelectFirmwareBlock(const CFirmwarePackFile& pack, int32_t firmwareType);

class CFwUpgradeController {
public:
    /// The image bytes one packet carries (the last one may carry fewer).
    static constexpr uint32_t kPacketBytes = 256;

    /// One packet: where it starts in the image and how many bytes it has.
    struct Packet {
        uint32_t offset = 0;
        uint32_t length = 0;
        bool operator==(const Packet&) const = default;
    };

    explicit CFwUpgradeController(IQ1FirmwareHost& host);
    virtual ~CFwUpgradeController();
    CFwUpgradeController(const CFwUpgradeController&) = delete;
    CFwUpgradeController& operator=(const CFwUpgradeController&) = delete;

    /// A new upgrade of `firmwareType` from the pack at `path`: the progress
    /// back to 0, the pack loaded, the packets planned and 0xE0 sent. 0;
    /// 12 when nothing is at `path`; the pack's load result (11 for one
    /// that cannot be opened or is not a regular file, 16); 16 for a type
    /// without a block or a block whose image is empty or runs past the
    /// block; 32 when 0xE0 did not go out. A refused pack is logged with its
    /// path and the reason. Nothing is sent unless the result is 0 or 32.
    int32_t Start(int32_t firmwareType, const std::string& path);
    /// Sends the packet the panel is due next: 0 (sent, or none left) or 32
    /// (not sent). The index moves on only with the panel's acknowledgement.
    int32_t SendPacket();
    /// The panel accepted a packet: the next one is due, the last tick is
    /// now and the progress is updated. False, and nothing counted, when no
    /// packet was waiting for its answer: a duplicated or stray
    /// acknowledgement would otherwise skip a packet of the image.
    bool OnProgress();

    /// The next packet index is below the packet count.
    bool PacketsRemain() const;
    int32_t NextPacketIndex() const { return m_nextPacket.load(std::memory_order_acquire); }
    int32_t PacketCount() const { return m_packetCount.load(std::memory_order_acquire); }
    /// The tick of the last start or acknowledgement.
    uint32_t LastTick() const { return m_lastTick.load(std::memory_order_acquire); }
    /// The packets of the current upgrade (the machine's thread).
    const std::vector<Packet>& Packets() const { return m_packets; }

private:
    IQ1FirmwareHost& m_host;
    std::vector<Packet> m_packets;
    std::atomic<int32_t> m_packetCount{0};
    std::atomic<int32_t> m_nextPacket{0};
    std::atomic<uint32_t> m_lastTick;
    /// A packet went out and its acknowledgement has not been counted.
    std::atomic<bool> m_packetOutstanding{false};
    CFirmwarePackFile m_pack;
    /// The first image byte in the pack's selected block, or null.
    const uint8_t* m_image = nullptr;
};

} // namespace q1
