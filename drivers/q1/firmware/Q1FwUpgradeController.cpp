#include "drivers/q1/firmware/Q1FwUpgradeController.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>

#include "drivers/q1/proto/Q1UpgradeRequests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace {

/// The firmware types (the low byte) whose images a pack holds, by slot.
constexpr uint8_t kTypeOfSlot[] = {1, 2, 3, 4, 16, 240};

} // namespace

std::optional<uint32_t> SelectFirmwareBlock(const CFirmwarePackFile& pack, int32_t firmwareType)
{
    if (pack.GetBlocks().size() != CFirmwarePackFile::kSlotCount) return std::nullopt;
    const auto type = static_cast<uint8_t>(firmwareType & 0xFF);
    for (uint32_t slot = 0; slot < std::size(kTypeOfSlot); ++slot)
        if (kTypeOfSlot[slot] == type) return slot;
    return std::nullopt;
}

CFwUpgradeController::CFwUpgradeController(IQ1FirmwareHost& host)
    : m_host(host), m_lastTick(platform::GetTickCount())
{
}

CFwUpgradeController::~CFwUpgradeController() = default;

int32_t CFwUpgradeController::Start(int32_t firmwareType, const std::string& path)
{
    m_packetCount.store(0, std::memory_order_release);
    m_nextPacket.store(0, std::memory_order_release);
    m_packetOutstanding.store(false, std::memory_order_release);
    m_packets.clear();
    m_image = nullptr; // the load below may free the block it points into
    m_host.SetFirmwareProgress(0);

    // Every refusal names the pack and why in the log.
    const auto refuse = [this, &path](int32_t code, const std::string& why) {
        if (CLog* log = m_host.FirmwareLog())
            log->warn("CDetectorQ1::firmware pack %s refused (%d): %s", path.c_str(), code, why.c_str());
        return code;
    };
    // A pack that is not there is told apart from one that cannot be read;
    // a path that cannot even be examined is left to the load to refuse.
    std::error_code error;
    if (!std::filesystem::exists(path, error) && !error) return refuse(fpd::kFileNotExist, "does not exist");
    if (const int32_t loaded = m_pack.Load(path); loaded != fpd::kOk) {
        const std::string why = DataFileRefusal(path, loaded);
        return refuse(loaded, why.empty() ? "does not exist" : why);
    }
    const std::optional<uint32_t> slot = SelectFirmwareBlock(m_pack, firmwareType);
    if (!slot)
        return refuse(fpd::kInvalidFileFormat, "holds no image for firmware type " + std::to_string(firmwareType));
    const uint8_t* image = nullptr;
    uint32_t length = 0;
    // An empty image would leave nothing to wait for: the download could
    // neither end nor time out.
    if (m_pack.GetImage(*slot, image, length) != fpd::kOk || length == 0)
        return refuse(fpd::kInvalidFileFormat, "the image of firmware type " + std::to_string(firmwareType) +
                                                   " is empty or runs past its block");
    m_image = image;

    for (uint32_t offset = 0; offset < length; offset += kPacketBytes)
        m_packets.push_back({offset, std::min(kPacketBytes, length - offset)});
    m_packetCount.store(static_cast<int32_t>(m_packets.size()), std::memory_order_release);
    if (CLog* log = m_host.FirmwareLog())
        log->info("Open firmware upgrade file, total %d packets to download", static_cast<int32_t>(m_packets.size()));

    CQ1Request_EnterUpgrade enter(firmwareType, length);
    if (!m_host.SendFirmwareRequest(enter)) return fpd::kConnectionFailed;
    m_lastTick.store(platform::GetTickCount(), std::memory_order_release);
    return fpd::kOk;
}

int32_t CFwUpgradeController::SendPacket()
{
    const int32_t index = NextPacketIndex();
    if (index < 0 || static_cast<size_t>(index) >= m_packets.size() || m_image == nullptr) return fpd::kOk;
    const Packet& packet = m_packets[static_cast<size_t>(index)];
    CQ1Request_DownLoadFirmwareData data(static_cast<uint32_t>(index),
                                         std::span<const uint8_t>(m_image + packet.offset, packet.length));
    // Set before the send: the answer may be read before the send returns.
    m_packetOutstanding.store(true, std::memory_order_release);
    if (m_host.SendFirmwareRequest(data)) return fpd::kOk;
    m_packetOutstanding.store(false, std::memory_order_release);
    return fpd::kConnectionFailed;
}

bool CFwUpgradeController::OnProgress()
{
    if (!m_packetOutstanding.exchange(false, std::memory_order_acq_rel)) return false;
    const int32_t index = m_nextPacket.fetch_add(1, std::memory_order_acq_rel) + 1;
    m_lastTick.store(platform::GetTickCount(), std::memory_order_release);
    const int32_t count = PacketCount();
    if (count <= 0) return true; // no upgrade planned: nothing to measure against
    const auto percent = static_cast<int32_t>(int64_t{index} * 100 / count);
    if (percent == m_host.FirmwareProgress()) return true;
    m_host.SetFirmwareProgress(percent);
    if (CLog* log = m_host.FirmwareLog()) log->debug("Download firmware progress %d%%", percent);
    return true;
}

bool CFwUpgradeController::PacketsRemain() const { return NextPacketIndex() < PacketCount(); }

} // namespace q1
