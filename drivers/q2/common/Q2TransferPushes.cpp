/*
 * Turns the raw payloads of two kinds of push into plain structs and words the log lines that go
 * with them. Both decoders branch on the first byte, set how many bytes that kind reads, and leave
 * what the payload does not hold at 0. A caller therefore has to compare need with the payload's
 * size to tell a missing value from a real 0.
 */
#include "drivers/q2/common/Q2TransferPushes.h"

#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2FrameKind.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "fpd/FpdResult.h"
#include "framework/util/ByteOrder.h"
#include "platform/log/Log.h"

namespace q2 {

FirmwarePush DecodeFirmwarePush(std::span<const uint8_t> payload)
{
    FirmwarePush push;
    push.kind = ByteOr0(payload, 0);
    if (push.kind != kQ2FirmwareProgress) return push;
    push.need = kQ2FirmwareProgressBytes;
    // Total is the last field: a payload that holds it holds done too.
    if (payload.size() < kQ2FirmwareProgressBytes) return push;
    const uint64_t done = ReadLe32(payload.data() + 1);
    const uint64_t total = ReadLe32(payload.data() + 5);
    // 50 of 200 gives 25 and 1 of 3 gives 33, since the division drops the fraction.
    push.percent = total != 0 ? done * 100 / total : 0;
    return push;
}

UploadReport DecodeUploadReport(std::span<const uint8_t> payload)
{
    UploadReport report;
    report.report = ByteOr0(payload, 0) == kQ2OfflineUploadReport;
    if (!report.report) return report;
    report.need = kQ2UploadReportBytes;
    report.outcome = ByteOr0(payload, 1);
    report.ftpResult = FtpFailureResult(report.outcome);
    if (payload.size() >= kQ2UploadReportBytes) report.file = ReadLe16(payload.data() + 2);
    return report;
}

int32_t FtpFailureResult(uint8_t outcome)
{
    if (outcome < kQ2FtpFirstFailure || outcome > kQ2FtpLastFailure) return 0;
    // Outcome kQ2FtpFirstFailure + 1 becomes kFtpLoginFailed + 1, so both ranges must keep the
    // same order.
    return fpd::kFtpLoginFailed + (outcome - kQ2FtpFirstFailure);
}

void LogFirmwareDownloadEnd(CLog* log, bool succeeded)
{
    if (log == nullptr) return;
    if (succeeded) log->info("CDetectorQ2::Firmware downloading Succeed.");
    else log->info("CDetectorQ2::Firmware downloading Failed.");
}

void LogUploadReport(CLog* log, int32_t file, int32_t result)
{
    if (log == nullptr) return;
    log->info("CDetectorQ2::Historical Image uploading progress...(File number %d, result %d)", file, result);
}

} // namespace q2
