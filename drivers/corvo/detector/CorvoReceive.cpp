// corvo::CDetectorQ2::OnPacket: each whole frame the connection delivers,
// sorted by its first word. Command responses act on their result byte -
// the out-of-sequence answer resends the last request once per
// transaction, the busy answer takes the panel's number, a success runs
// its row - and are parked for the waiting action; pushes go to
// CorvoPushes.cpp; image frames to the image path's hand-offs.
//
// Threads: the connection's delivery thread. Nothing here waits for the
// machine: it posts, fires client events (delivered on this thread), sets
// attributes and members (relaxed atomics) and parks answers; the resend
// and the control release take the link's send lock.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoReceive.h"
#include "drivers/corvo/modes/CorvoModeKinds.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/shared/util/Caught.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/shared/link/SendLoop.h"
#include "framework/events/FpdEventManager.h"
#include "framework/files/DataBlock.h"
#include "framework/fsm/Fsm.h"
#include "framework/util/OneOf.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

/// A resend's extra time for the running wait, in ms.
constexpr int32_t kResendExtraMs = 3000;

/// A command's name as a log line's "%.*s" takes it, without a copy: its
/// characters, an empty text for a code without a name.
const char* NameText(std::string_view name) { return name.empty() ? "" : name.data(); }

} // namespace

// --- IFpdConnDataSink ----------------------------------------------------------

void CDetectorQ2::OnPacket(const uint8_t* data, int32_t length, int32_t /*reserved*/)
{
    if (IsBeingDestroyed() || data == nullptr || length <= 0) return;
    try {
        q2::CQ2Response frame(data, static_cast<uint32_t>(length));
        switch (frame.Head()) {
        case q2::kQ2WordCommand:
        case q2::kQ2WordNone:
            CCorvoReceivePath{*this}.CommandFrame(frame, data, length);
            break;
        case q2::kQ2WordImageControl:
            // While the machine waits for a connection the image path is idle.
            if (MainFsm() != nullptr && MachineState() == static_cast<int32_t>(corvostate::kDisconnected)) break;
            m_shared.lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
            OnImageControl(data, length);
            break;
        case q2::kQ2WordFilePacket:
            break;
        default:
            OnImagePacket(data, length);
            break;
        }
    } catch (...) {
        Caught("OnPacket");
    }
}

// --- Command frames --------------------------------------------------------------

void CCorvoReceivePath::CommandFrame(q2::CQ2Response& frame, const uint8_t* data, int32_t length)
{
    if (!frame.IsPush()) {
        Response(frame, data, length);
        return;
    }
    const uint8_t cmd = q2::ByteAt(frame.Cmd());
    CCorvoPushes{d}.Handle(frame);
    if (cmd != q2::Q2CMD_HEARTBEAT_PACKET_NOTICE)
        if (CLog* log = d.Log.Get()) log->debug("CDetectorQ2::detector push cmd:0x%02x", cmd);
}

void CCorvoReceivePath::Response(q2::CQ2Response& frame, const uint8_t* data, int32_t length)
{
    if (d.ReadAttrInt(ids::Attr_ConnState_CmdCh) == 0) d.OnCommandChannelState(true, 0);
    d.Shared().lastAnswerTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    const uint8_t cmd = q2::ByteAt(frame.Cmd());
    const uint8_t result = q2::ByteAt(frame.Result());
    switch (result) {
    case q2::kQ2ResultOutOfSequence:
        OutOfSequence(cmd);
        break;
    case q2::kQ2ResultBusy:
        d.Link().SetSequenceNumber(q2::ByteAt(frame.SeqNo()));
        break;
    case q2::kQ2ResultSuccess:
        d.Shared().resendCount.store(0, std::memory_order_relaxed);
        SuccessfulResponse(frame);
        break;
    default:
        break;
    }
    if (result != q2::kQ2ResultOutOfSequence) {
        // The copy's byte 3 (0 on the wire) starts clear: it marks the
        // answer's first decoding (GetAck). The copy is made in memory kept
        // from answer to answer, and the ring's slot copies it into its own.
        Kept<CDataBlock>::Lease block(d.AnswerCopies());
        const auto bytes = static_cast<uint32_t>(std::max(length, 0));
        block->Resize(bytes);
        if (bytes > 0) std::memcpy(block->Data(), data, bytes);
        if (block->Length() > kDecodedMarkByte) block->Data()[kDecodedMarkByte] = 0;
        // A full ring refuses the newest answer; its waiter times out.
        d.ResponseRing().Push(*block);
    }
    if (CLog* log = d.Log.Get()) {
        const std::string_view name = CommandName(cmd);
        log->debug("CDetectorQ2::detector Response %.*s", static_cast<int>(name.size()), NameText(name));
    }
}

void CCorvoReceivePath::OutOfSequence(uint8_t cmd)
{
    d.Link().SetSequenceNumber(drv::kFirstOrdinarySequence);
    if (cmd != d.Link().LastRequestCmd()) return;
    int32_t none = 0;
    // Once per transaction: a second 0x85 only resets the counter.
    if (!d.Shared().resendCount.compare_exchange_strong(none, 1, std::memory_order_relaxed)) return;
    CLog* log = d.Log.Get();
    if (log != nullptr) {
        const std::string_view name = CommandName(cmd);
        log->info("CDetectorQ2[ACK]::[%.*s]out of sync, SDK try to recover this problem.",
                  static_cast<int>(name.size()), NameText(name));
    }
    d.Steps().Restart();
    d.Shared().ackTimeout.fetch_add(kResendExtraMs, std::memory_order_relaxed);
    q2::CQ2Request again = d.Link().LastRequest();
    if (d.SendCmd(again) && log != nullptr) log->debug("CDetectorQ2::ResendRequeset[cmd:%d]", again.Cmd());
}

void CCorvoReceivePath::SuccessfulResponse(q2::CQ2Response& frame)
{
    frame.ResetCursor();
    switch (q2::ByteAt(frame.Cmd())) {
    case q2::Q2CMD_RESET:
        d.Link().SetSequenceNumber(drv::kResetSequence);
        break;
    case q2::Q2CMD_SINGLE:
    case q2::Q2CMD_SEQUENCE:
    case q2::Q2CMD_PREP_SINGLE_TIME:
    case q2::Q2CMD_HW_POST:
    case q2::Q2CMD_ACQ2:
    case q2::Q2CMD_ACQ2_PREEXP: {
        d.Shared().lastImageTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        d.Shared().freeSyncExposureLine.store(-1, std::memory_order_relaxed);
        d.Shared().freeSyncExposureState.store(kFreeSyncExposureNone, std::memory_order_relaxed);
        const uint16_t w = q2::ReadU16Or0(frame);
        const bool enabledAtOnce = w == kExposureEnabledWord && q2::ByteAt(frame.SubStatus()) == kEnabledAtOnce;
        if (w != kExposureProhibitedWord && !enabledAtOnce)
            d.Shared().acqFrameInfo.store(w, std::memory_order_relaxed);
        break;
    }
    case q2::Q2CMD_ORPHAN_IMAGE_CHECK:
        OrphanCheckAnswer(frame);
        break;
    case q2::Q2CMD_PROCESS_ON_OFF:
        d.Shared().outExpOffPending.store(false, std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

void CCorvoReceivePath::OrphanCheckAnswer(q2::CQ2Response& frame)
{
    d.Shared().orphanCheckPending.store(false, std::memory_order_relaxed);
    const uint8_t held = q2::ReadU8Or0(frame);
    const int32_t mode = d.Modes().CurrentId();
    const bool darkFirst = d.ReadAttrInt(ids::Attr_UROM_TriggerMode) == ids::Enm_TriggerMode_FreeSync &&
                           d.ReadAttrInt(ids::Attr_UROM_HWOffsetType) == ids::Enm_OffsetType_Null;
    if (held > 0 && (mode == corvomode::kNormal || mode == corvomode::kFreeSync) && !darkFirst && !d.IsAcq2WithoutHwOffset())
        d.Post(corvomsg::kMsgLeftOverImages);
    else
        d.Post(corvomsg::kMsgNoLeftOverImage);
}

void CCorvoReceivePath::SendRelease()
{
    q2::CQ2RequestT<q2::Q2CMD_CONTROL_RELEASE> release;
    d.SendCmd(release);
}

// --- What the receive path shares with the gate and the tasks -----------------------

void CDetectorQ2::FireEvent(int32_t eventId, int32_t param1, int32_t param2, const char* text,
                            const std::vector<uint8_t>* data)
{
    CFpdEventManager* events = EventManager.Get();
    if (events == nullptr) return;
    std::vector<uint8_t> copy = data != nullptr ? *data : std::vector<uint8_t>();
    events->Fire(eventId, text, param1, param2, copy.empty() ? nullptr : copy.data(),
                 static_cast<int32_t>(copy.size()));
}

} // namespace corvo
