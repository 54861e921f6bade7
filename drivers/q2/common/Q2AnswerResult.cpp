/*
 * Turns the result byte of a panel's answer into a driver code and, when effects are wanted, into
 * the log line, events, messages and sequence number that go with it. Results that need work of
 * their own have a case in DecodeAnswerResult's switch; the others take code and text from the
 * panel family's table row. All contact with the driver goes through the host, on the calling
 * thread.
 */
#include "drivers/q2/common/Q2AnswerResult.h"

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "drivers/shared/link/SendLoop.h"
#include "fpd/FpdResult.h"

namespace q2 {

namespace {

/// Result 0x87: the client learns of the time-out, and the machine goes on
/// by the trigger: in inner trigger the panel still sends the image taken
/// so far, so the window stands for the exposure's delay and the image may
/// be poor.
void ReportExposureTimeout(IQ2AnswerResultHost& host, const Q2AnswerResultRule& rule)
{
    const int32_t trigger = host.ReadInt(ids::Attr_UROM_TriggerMode);
    const int32_t window = host.ReadInt(ids::Attr_UROM_ExpWindowTime);
    // Tested first and left by return, because a cycle acquisition is also in inner trigger and
    // would otherwise get the inner message and the image warning as well.
    if (rule.cycleAcqTimeout && trigger == ids::Enm_TriggerMode_Inner &&
        host.ReadInt(ids::Attr_UROM_InnerSubFlow) == ids::Enm_InnerSubFlow_CycleAcq) {
        host.FireEvent(ids::Evt_ExposureTimeout, kCycleAcqWindow, 0, nullptr);
        host.Post(rule.cycleTimeoutMessage);
        return;
    }
    host.FireEvent(ids::Evt_ExposureTimeout, window, 0, nullptr);
    if (trigger == ids::Enm_TriggerMode_Inner) {
        // Kept before the message is posted, so the main machine cannot act on the time-out while
        // the window is still the old one.
        host.KeepInnerTimeout(window);
        host.Post(rule.innerTimeoutMessage);
        host.FireEvent(ids::Evt_GeneralWarn, fpd::kBadImageQuality, 0, "Possible image quality bad.");
    } else {
        host.Post(rule.timeoutMessage);
    }
}

} // namespace

bool DecodeAnswerResult(IQ2AnswerResultHost& host, CQ2Response& answer, const Q2AnswerResultRule& rule, bool effects,
                        int32_t& result)
{
    // Null also when effects are off, so the log checks below cover both cases.
    CLog* log = effects ? host.AnswerLog() : nullptr;
    const uint8_t resultByte = ByteAt(answer.Result());
    const unsigned cmd = ByteAt(answer.Cmd());
    switch (resultByte) {
    case kQ2ResultSuccess: {
        result = fpd::kOk;
        const bool arrived = host.Success(answer, result);
        if (arrived && log != nullptr) log->info("CDetectorQ2::ACK OK[cmd:0x%x]", cmd);
        return arrived;
    }
    case kQ2ResultOutOfSequence:
        result = fpd::kDetSeqOutOfSync;
        if (!effects) return true;
        if (log != nullptr) log->info("CDetectorQ2[ACK]::[cmd:%x]out of sync", cmd);
        host.Link().SetSequenceNumber(drv::kFirstOrdinarySequence);
        return true;
    case kQ2ResultBusy: {
        // Read before the effects check, because the code itself may depend on it.
        const uint8_t subCode = ReadU8Or0(answer);
        result = rule.busyBySubCode ? MapBusyCode(subCode) : fpd::kDetBusy;
        if (!effects) return true;
        if (log != nullptr) log->info("CDetectorQ2[ACK]::[cmd:%x]FPD busy, error code: 0x%x", cmd, subCode);
        // A busy answer continues from the number it carries, whereas an out-of-sequence one
        // restarts the numbering at a fixed value.
        host.Link().SetSequenceNumber(ByteAt(answer.SeqNo()));
        return true;
    }
    case kQ2ResultExposureTimeout:
        result = fpd::kOk;
        if (!effects) return true;
        ReportExposureTimeout(host, rule);
        if (log != nullptr) log->info("CDetectorQ2[ACK]::[cmd:%x]Exposure timeout", cmd);
        return true;
    case kQ2ResultFtpFailed: {
        const Q2CodeText ftp = MapFtpOutcome(ReadU8Or0(answer));
        result = ftp.code;
        if (log != nullptr) log->info(ftp.text, cmd);
        return true;
    }
    default:
        break;
    }
    const Q2ResultRow row = Q2ResultByteRow(resultByte, rule.family);
    result = row.code;
    if (resultByte == kQ2ResultExposureInterrupted && effects) {
        // Cancelled before the post, so the task is already told to stop when the main machine
        // gets the message. Without effects the row's code is still returned, but nothing is
        // cancelled.
        host.CancelRunningTask();
        host.Post(rule.interruptedMessage);
    }
    if (log != nullptr) LogResultRow(*log, row, cmd, resultByte);
    return true;
}

} // namespace q2
