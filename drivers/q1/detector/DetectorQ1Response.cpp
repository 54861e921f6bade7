// CDetectorQ1's receive path for command answers: OnPacket sorts the
// connection's frames by prefix (image packets to the image channel flow),
// parks the answers, and HandleResponse turns each answer into the
// machine's messages (the acknowledgement table; the panel's exposure
// pushes, an acquisition the panel started by itself and the delay word
// through the acquisition flow; the firmware packets' answers through the
// firmware flow).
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

bool IsAcquisitionAnswer(uint8_t cmd)
{
    return cmd == kQ1CmdSingleAcq || cmd == kQ1CmdClear || cmd == kQ1CmdPrepAcq || cmd == kQ1CmdAcqAcq ||
           cmd == kQ1CmdPanelPush;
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
            !m_link.Park(data, static_cast<uint32_t>(length))) {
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
    if (IsAcquisitionAnswer(cmd)) Flows().Acquisition().HandleAcquisitionWord(response, state);
    if (cmd == kQ1CmdClear && ack == q1_response::kAckRefused) Post(q1msg::kMsgExposureTimeout);
    if (ack != q1_response::kAckAccepted && ack != q1_response::kAckAcceptedQuietly)
        PostWithData(q1msg::kMsgDetectorError, cmd, ack);
}

} // namespace q1
