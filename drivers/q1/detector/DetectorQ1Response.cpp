// CDetectorQ1's receive path for command answers: OnPacket sorts the
// connection's frames by prefix, parks the answers, and HandleResponse
// turns each answer into the machine's messages (the acknowledgement table,
// the panel's exposure notices with their muting, an acquisition the panel
// started by itself, and the delay word).
//
// Threads: the connection's receive thread. The ring has its own lock; the
// sequence byte is written under the link's send lock; the acquisition
// scalars are atomics; posts take the machine's lock.
#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/flows/Q1Flows.h"
#include "drivers/q1/fsm/Q1Messages.h"
#include "drivers/q1/fsm/Q1States.h"
#include "framework/images/IImageComposer.h"
#include "platform/log/Log.h"

namespace q1 {

/// The answers' acknowledgement bytes, in a namespace of their own: a unity
/// batch may join this source with another that names some of them too.
namespace q1_response {

enum AckCode : uint8_t {
    kAckAccepted = 0x80,
    kAckOutOfSequence = 0x85,
    kAckBusy = 0x86,
    kAckRefused = 0x87,
    kAckAcceptedQuietly = 0x88,
};

} // namespace q1_response

namespace {

/// The data words of the acquisition commands' answers and notices.
constexpr uint16_t kExposureWindowOpen = 0xA500;
constexpr uint16_t kExposureWindowClosed = 0x5A00;

/// The acquisition mode and types of an acquisition the panel started.
constexpr int32_t kPanelStartedMode = 5;
constexpr int32_t kPanelStartedType = 5;
constexpr int32_t kPanelStartedAcq2Type = 15;
constexpr int32_t kGainFlowType = 11;
constexpr int32_t kDefectFlowType = 13;
/// Added to a template flow's type in the two-frame (Acq2) flow.
constexpr int32_t kAcq2TypeOffset = 7;

bool IsAcquisitionAnswer(uint8_t cmd)
{
    return cmd == kQ1CmdSingleAcq || cmd == kQ1CmdClear || cmd == kQ1CmdPrepAcq || cmd == kQ1CmdAcqAcq ||
           cmd == kQ1CmdPanelNotice;
}

/// Acquisition types whose frames are dark or template frames: the panel's
/// exposure notices are not passed on while they are taken.
bool MutesExposureNotices(int32_t type)
{
    return type == 9 || type == 10 || type == 12 || type == 14 || type == 16 || type == 17;
}

uint8_t ByteOr0(const uint8_t* byte) { return byte != nullptr ? *byte : 0; }

} // namespace

void CDetectorQ1::OnPacket(const uint8_t* data, int32_t length, int32_t /*reserved*/)
{
    if (IsBeingDestroyed() || data == nullptr || length <= 0) return;
    try {
        const CQ1Response response(data, static_cast<uint32_t>(length));
        const uint16_t prefix = response.Prefix();
        if (IsQ1ImagePrefix(prefix)) {
            Flows().ImageChannel().OnImagePacket(response);
            return;
        }
        if (prefix != Enm_Q1Prefix_Response) {
            if (CLog* log = Log.Get()) log->warn("Received packet of not exist Prefix %d", prefix);
            return;
        }
        // An out-of-sequence answer is not parked: its resend's answer
        // names the same command, and a lookup finds the oldest match, so a
        // parked 0x85 would hide the real answer until the wait timed out.
        if (ByteOr0(response.Ack()) != q1_response::kAckOutOfSequence &&
            !Responses().Park(data, static_cast<uint32_t>(length))) {
            if (CLog* log = Log.Get())
                log->warn("CDetectorQ1::Response queue full, answer to CMD 0x%02x dropped", ByteOr0(response.Cmd()));
        }
        HandleResponse(response);
    } catch (...) {
        Caught("OnPacket");
    }
}

void CDetectorQ1::HandleResponse(const CQ1Response& response)
{
    const int32_t state = MachineState();
    const uint8_t cmd = ByteOr0(response.Cmd());
    const uint8_t ack = ByteOr0(response.Ack());
    CLog* log = Log.Get();
    const bool firmwareData = cmd == kQ1CmdDownLoadFirmwareData;
    if (log != nullptr && !(state == static_cast<int32_t>(q1state::kDownloadingFirmware) && firmwareData))
        log->debug("Received detector CMD = 0x%02x, ACK = 0x%02x", cmd, ack);

    if (ack == q1_response::kAckOutOfSequence) {
        Post(q1msg::kMsgResend);
        if (log != nullptr)
            log->warn("Received detector CMD out of sequence notify, re-send last request 0x%02x.",
                      m_link.LastRequestCmd());
        return;
    }
    if (ack == q1_response::kAckBusy) {
        m_link.AdoptSequenceNumber(ByteOr0(response.SeqNo()));
        if (log != nullptr) log->warn("Received FPD_BUSY notify for CMD 0x%02x", cmd);
        if (cmd == kQ1CmdReplenish) Flows().ImageChannel().RetryAfterBusy();
        return;
    }
    if (firmwareData) {
        Flows().Firmware().HandleFirmwareAnswer(ack, state);
        return;
    }
    if (IsAcquisitionAnswer(cmd)) HandleAcquisitionWord(response, state);
    if (cmd == kQ1CmdClear && ack == q1_response::kAckRefused) Post(q1msg::kMsgExposureTimeout);
    if (ack != q1_response::kAckAccepted && ack != q1_response::kAckAcceptedQuietly)
        PostWithData(q1msg::kMsgDetectorError, cmd, ack);
}

void CDetectorQ1::HandleAcquisitionWord(const CQ1Response& response, int32_t state)
{
    const bool muted =
        state == static_cast<int32_t>(q1state::kAcquiring) && MutesExposureNotices(AcquisitionType());
    CQ1Response reader = response;
    reader.ResetCursor();
    uint16_t word = 0;
    if (!reader.ReadU16(word)) word = 0;
    switch (word) {
    case kExposureWindowOpen: {
        if (!muted) Post(q1msg::kMsgExposureProhibited);
        const int32_t trigger = ReadAttrInt(ids::Attr_UROM_TriggerMode);
        const bool panelTriggered = trigger == ids::Enm_TriggerMode_Outer || trigger == ids::Enm_TriggerMode_Prep;
        if (panelTriggered && ReadAttrInt(ids::Attr_CurrentTask) != ids::Cmd_Clear) OnPanelStartedAcquisition(state);
        break;
    }
    case kExposureWindowClosed:
        if (!muted) Post(q1msg::kMsgExposureEnabled);
        break;
    default:
        m_delayTime.store(word, std::memory_order_relaxed);
        if (CLog* log = Log.Get()) log->debug("Detector return delay time %d ms", word);
        break;
    }
}

void CDetectorQ1::OnPanelStartedAcquisition(int32_t state)
{
    const bool acq2 = ReadAttrInt(ids::Attr_UROM_PrepCapMode) == 1 &&
                      ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_Prep;
    int32_t type = 0;
    const char* text = nullptr;
    switch (state) {
    case q1state::kReady:
        type = acq2 ? kPanelStartedAcq2Type : kPanelStartedType;
        text = "-------------- Out/PREP acquiring started ---------- ";
        break;
    case q1state::kGainFlow:
    case q1state::kDefectFlow:
        type = (state == static_cast<int32_t>(q1state::kGainFlow) ? kGainFlowType : kDefectFlowType) +
               (acq2 ? kAcq2TypeOffset : 0);
        text = "-------------- Out//PREP acquiring started ---------- ";
        break;
    default: return;
    }
    if (IImageComposer* composer = Composer()) composer->ClearAll();
    Flows().ImageChannel().RestartFrameCount();
    // The answers parked before the notice (the notice among them) belong to
    // no task of the acquisition; those that follow it, the exposure's delay
    // answer first, are its own and are kept.
    Responses().Clear();
    SetAcquisition(kPanelStartedMode, type);
    PostWithData(q1msg::kMsgStartAcquisition, kPanelStartedMode, static_cast<uint32_t>(type));
    if (CLog* log = Log.Get()) log->info("%s", text);
}

} // namespace q1
