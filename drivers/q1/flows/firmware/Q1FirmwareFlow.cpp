// The firmware flow's actions, its step wait, the panel's answers to the
// packets and the controller's view of the detector (Q1FirmwareFlow.h).
#include "drivers/q1/flows/firmware/Q1FirmwareFlow.h"

#include <utility>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/flows/Q1FlowWaits.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_firmware_flow {

// Handed to the step wait as its limit and printed by its alarm line, so a change here also
// changes the logged text "timeout = 2000".
constexpr int32_t kEnterUpgradeLimitMs = 2000;
// Compared with a strict greater-than in WaitFirmwarePacket: 5000 ms of silence still passes, 5001
// ms fails the download.
constexpr int32_t kPacketLimitMs = 5000;
constexpr uint8_t kPacketAccepted = 0x80;

} // namespace q1_firmware_flow

bool CQ1FirmwareFlow::Host::SendFirmwareRequest(CQ1Request& request) { return m_detector.SendCmd(request); }

int32_t CQ1FirmwareFlow::Host::FirmwareProgress() { return m_detector.ReadAttrInt(ids::Attr_FWUpdateProgress); }

void CQ1FirmwareFlow::Host::SetFirmwareProgress(int32_t percent)
{
    m_detector.WriteAttrInt(ids::Attr_FWUpdateProgress, percent);
}

CLog* CQ1FirmwareFlow::Host::FirmwareLog() { return m_detector.Log.Get(); }

void CQ1FirmwareFlow::TakeRequest(int32_t type, std::string path)
{
    {
        // Held just for the move, since Path() may copy the string on the machine's thread while a
        // client's call replaces it here.
        std::lock_guard<std::mutex> lock(m_pathLock);
        m_path = std::move(path);
    }
    m_type.store(type, std::memory_order_relaxed);
}

std::string CQ1FirmwareFlow::Path()
{
    std::lock_guard<std::mutex> lock(m_pathLock);
    return m_path;
}

int32_t CQ1FirmwareFlow::StartFirmwareUpgrade()
{
    MarkBusy();
    Responses().Clear();
    // The type comes with the message being handled, but the path is read back from what
    // TakeRequest stored, so TakeRequest has to run before kMsgFirmwareUpgrade is posted.
    const auto type = static_cast<int32_t>(CurrentMessage().Data());
    // A pack that is refused or an announcement that can't be sent ends the task here; returning 0
    // leaves the machine in kReady instead of taking the row's step to kEnteringUpgrade.
    if (const int32_t result = m_firmware.Start(type, Path()); result != fpd::kOk) {
        MarkReady();
        FailTask(result);
        return 0;
    }
    // Restarted after Start has returned, so the time Start took is not counted against the limit
    // of the EnterUpgrade wait.
    Steps().Restart();
    return 1;
}

// Silence returns 0, so the row's own step to kDownloadingFirmware is not taken and the posted
// kMsgUpgradeRefused brings the machine back to kReady. Success returns 1 and posts
// kMsgNextFirmwarePacket, which has a row only in kDownloadingFirmware and there sends the first
// packet.
const CQ1FirmwareFlow::Waits::Wait CQ1FirmwareFlow::Waits::kEnterUpgrade{
    .name = "EnterUpgrade", .step = 1, .answer = stepwait::SuccessTo(kQ1CmdEnterUpgrade),
    .limit = stepwait::Exactly(q1_firmware_flow::kEnterUpgradeLimitMs),
    .silence = {.ops = {stepwait::Done(), stepwait::ToState(ids::Enm_State_Ready),
                        stepwait::Call(&CQ1FirmwareFlow::PostUpgradeRefusedTimeout), stepwait::Fail(fpd::kResponseTimeout),
                        stepwait::Write(LogLevel::Alarm, "Initial firmware upgrade failed, timeout = %d", drv::LogArgs::kLimit)},
                .result = 0},
    .error = {},
    .success = {.ops = {stepwait::Clear(), stepwait::Write(LogLevel::Info, "Download firmware upgrade packets started"),
                        stepwait::Post(q1msg::kMsgNextFirmwarePacket), stepwait::Restart()},
                .result = 1}};

int32_t CQ1FirmwareFlow::WaitEnterUpgrade() { return StepWaits().Run(*this, Waits::kEnterUpgrade).result; }

void CQ1FirmwareFlow::PostUpgradeRefusedTimeout()
{
    PostWithData(q1msg::kMsgUpgradeRefused, fpd::kResponseTimeout, 0);
}

int32_t CQ1FirmwareFlow::SendFirmwarePacket()
{
    // The row for this action stays in its state whatever is returned, so a failed send leaves
    // kDownloadingFirmware only through the posted kMsgFirmwareFailed.
    if (const int32_t result = m_firmware.SendPacket(); result != fpd::kOk) {
        MarkReady();
        PostWithData(q1msg::kMsgFirmwareFailed, static_cast<uint32_t>(result), 0);
        FailTask(result);
    }
    return 0;
}

int32_t CQ1FirmwareFlow::WaitFirmwarePacket()
{
    // Signed: a tick stamped by the receive thread just after this read
    // counts as no time passed.
    const auto elapsed = static_cast<int32_t>(platform::GetTickCount() - m_firmware.LastTick());
    // PacketsRemain keeps the time-out from firing once the last packet is acknowledged and
    // kMsgFirmwareComplete is still on its way to the machine.
    if (elapsed > q1_firmware_flow::kPacketLimitMs && m_firmware.PacketsRemain()) {
        MarkReady();
        PostWithData(q1msg::kMsgFirmwareFailed, fpd::kResponseTimeout, 0);
        FailTask(fpd::kResponseTimeout);
        if (CLog* log = Log()) log->info("Download firmware upgrade packets failed, Wait ACK timeout");
    }
    return 0;
}

int32_t CQ1FirmwareFlow::FinishFirmwareUpgrade()
{
    MarkReady();
    SucceedTask();
    return 1;
}

void CQ1FirmwareFlow::HandleFirmwareAnswer(uint8_t ack, int32_t state)
{
    CLog* log = Log();
    if (ack != q1_firmware_flow::kPacketAccepted) {
        // Only the download's own packet ends it: a refusal arriving at
        // another time would otherwise end whatever task runs then.
        if (state != static_cast<int32_t>(q1state::kDownloadingFirmware)) {
            if (log != nullptr) log->warn("CDetectorQ1::Firmware packet answer 0x%02x outside a download ignored", ack);
            return;
        }
        // This runs on the receive thread, so the state is not changed here: the posted
        // kMsgFirmwareFailed lets the machine go to kReady on its own thread.
        MarkReady();
        FailTask(fpd::kDetUpgradeError);
        PostWithData(q1msg::kMsgFirmwareFailed, fpd::kDetUpgradeError, 0);
        return;
    }
    if (!m_firmware.OnProgress()) {
        // No packet waits for this answer (a duplicate, or a late one after
        // the download): counting it would skip a packet of the image.
        if (log != nullptr) log->warn("CDetectorQ1::Firmware packet acknowledgement without a packet sent ignored");
        return;
    }
    // With three packets, the first two acknowledgements each ask for the next packet and the
    // third posts the completion, so one packet at most is under way.
    if (m_firmware.PacketsRemain()) {
        Post(q1msg::kMsgNextFirmwarePacket);
        Responses().Clear();
    } else {
        if (log != nullptr) log->info("Download firmware upgrade packets completed");
        Post(q1msg::kMsgFirmwareComplete);
    }
}

} // namespace q1
