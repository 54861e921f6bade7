// The firmware download push and the stored-image upload report as both Q2
// drivers decode them: the kind, the bytes it needs, the progress in 64 bits,
// the outcome with its FTP failure code and the file number, a field the
// payload lacks read as 0; and the two log lines.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "drivers/q2/common/Q2TransferPushes.h"
#include "drivers/q2/proto/Q2Command.h"
#include "fpd/FpdResult.h"
#include "platform/log/Log.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace q2 {

namespace {

// One decoding case. `name` becomes part of the generated test's name, so it must be unique and
// made of letters, digits or underscores, as GoogleTest requires.
struct FirmwarePushRow {
    const char* name;
    std::vector<uint8_t> payload;
    uint8_t kind;
    // Bytes the kind calls for, not bytes received: a five-byte progress payload still expects 9,
    // while a failure with two extra bytes expects 1.
    size_t need;
    // Expected whole percent, e.g. done 50 of total 100 gives 50. It is 0 for the kinds that carry
    // no progress, for a total of zero and for a payload too short to hold both numbers.
    uint64_t percent;
};

// Progress payloads: kind 0, done and total little-endian.
const FirmwarePushRow kFirmwarePushRows[] = {
    {"ProgressHalf", {0, 50, 0, 0, 0, 100, 0, 0, 0}, kQ2FirmwareProgress, 9, 50},
    {"ProgressOfTotalZero", {0, 50, 0, 0, 0, 0, 0, 0, 0}, kQ2FirmwareProgress, 9, 0},
    // 3e9 of 4e9: done x 100 wraps in 32 bits (to a share of 0).
    {"ProgressPast32Bits", {0, 0x00, 0x5E, 0xD0, 0xB2, 0x00, 0x28, 0x6B, 0xEE}, kQ2FirmwareProgress, 9, 75},
    {"ProgressWithTrailingBytes", {0, 1, 0, 0, 0, 4, 0, 0, 0, 0xFF}, kQ2FirmwareProgress, 9, 25},
    {"Downloaded", {kQ2FirmwareDownloaded}, kQ2FirmwareDownloaded, 1, 0},
    {"Failed", {kQ2FirmwareFailed, 9, 9}, kQ2FirmwareFailed, 1, 0},
    {"UnknownKind", {7, 50, 0, 0, 0, 100, 0, 0, 0}, 7, 1, 0},
    {"EmptyReadsAsProgress", {}, kQ2FirmwareProgress, 9, 0},
    {"ProgressWithoutTotal", {0, 50, 0, 0, 0}, kQ2FirmwareProgress, 9, 0},
    {"ProgressOneByteShort", {0, 50, 0, 0, 0, 100, 0, 0}, kQ2FirmwareProgress, 9, 0},
};

class FirmwarePushTable : public ::testing::TestWithParam<FirmwarePushRow> {};

TEST_P(FirmwarePushTable, DecodesKindNeedAndPercent)
{
    const FirmwarePushRow& row = GetParam();
    // Short and empty payloads go through the same call as whole ones, so the decoder must check
    // the length before it reads each field.
    const FirmwarePush push = DecodeFirmwarePush(row.payload);
    EXPECT_EQ(push.kind, row.kind);
    EXPECT_EQ(push.need, row.need);
    EXPECT_EQ(push.percent, row.percent);
}

INSTANTIATE_TEST_SUITE_P(TransferPushes, FirmwarePushTable, ::testing::ValuesIn(kFirmwarePushRows),
                         [](const auto& info) { return std::string(info.param.name); });

// One upload report case. Rows with missing bytes pin down that each field is judged by itself: an
// outcome is still decoded when the file number after it is absent.
struct UploadReportRow {
    const char* name;
    std::vector<uint8_t> payload;
    // Set by the first byte alone. When it is false the other fields stay 0, even though the
    // "NotAReport" payload has bytes where they would lie.
    bool report;
    size_t need;
    uint8_t outcome;
    // Nonzero for outcomes 1 to 4 only; 5 and 0x21 keep their outcome but get no FTP code.
    int32_t ftpResult;
    // Little-endian 16 bits: bytes 0x34, 0x12 give 0x1234 and bytes 0, 1 give 256. A single byte
    // of the two reads as 0, not as a partial number.
    uint16_t file;
};

const UploadReportRow kUploadReportRows[] = {
    {"Uploaded", {kQ2OfflineUploadReport, 0, 0x34, 0x12}, true, 4, 0, 0, 0x1234},
    {"FtpFirstFailure", {kQ2OfflineUploadReport, 1, 7, 0}, true, 4, 1, fpd::kFtpLoginFailed, 7},
    {"FtpSecondFailure", {kQ2OfflineUploadReport, 2, 7, 0}, true, 4, 2, fpd::kFtpPathError, 7},
    {"FtpLastFailure", {kQ2OfflineUploadReport, 4, 0, 1}, true, 4, 4, fpd::kFtpPushFailed, 256},
    {"OutcomePastFtpRange", {kQ2OfflineUploadReport, 5, 3, 0}, true, 4, 5, 0, 3},
    {"OutcomeOfInBandFailure", {kQ2OfflineUploadReport, 0x21, 3, 0}, true, 4, 0x21, 0, 3},
    {"NotAReport", {3, 1, 7, 0}, false, 1, 0, 0, 0},
    {"Empty", {}, false, 1, 0, 0, 0},
    {"ReportWithoutOutcome", {kQ2OfflineUploadReport}, true, 4, 0, 0, 0},
    {"ReportWithoutFileNumber", {kQ2OfflineUploadReport, 1}, true, 4, 1, fpd::kFtpLoginFailed, 0},
    {"ReportHalfAFileNumber", {kQ2OfflineUploadReport, 0, 9}, true, 4, 0, 0, 0},
};

class UploadReportTable : public ::testing::TestWithParam<UploadReportRow> {};

TEST_P(UploadReportTable, DecodesOutcomeAndFile)
{
    const UploadReportRow& row = GetParam();
    const UploadReport report = DecodeUploadReport(row.payload);
    EXPECT_EQ(report.report, row.report);
    EXPECT_EQ(report.need, row.need);
    EXPECT_EQ(report.outcome, row.outcome);
    EXPECT_EQ(report.ftpResult, row.ftpResult);
    // Ties the decoder to the public mapping, so a change to one without the other fails here.
    EXPECT_EQ(report.ftpResult, FtpFailureResult(row.outcome));
    EXPECT_EQ(report.file, row.file);
}

INSTANTIATE_TEST_SUITE_P(TransferPushes, UploadReportTable, ::testing::ValuesIn(kUploadReportRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TransferPushes, FtpFailureResultOutsideTheRangeIsZero)
{
    EXPECT_EQ(FtpFailureResult(0), 0);
    // Outcome 3 has no row in the table above, so this is its check.
    EXPECT_EQ(FtpFailureResult(3), fpd::kFtpOpenFileError);
    EXPECT_EQ(FtpFailureResult(5), 0);
    EXPECT_EQ(FtpFailureResult(0xFF), 0);
}

TEST(TransferPushes, LogLinesAtInfo)
{
    TempFolder folder;
    auto log = std::make_unique<CLog>(folder.File("pushes.log"));
    log->SetPriority(static_cast<int>(LogLevel::Info));
    LogFirmwareDownloadEnd(log.get(), true);
    LogFirmwareDownloadEnd(log.get(), false);
    LogUploadReport(log.get(), 12, fpd::kFtpPushFailed);
    // The log is destroyed before its file is read, so the checks do not depend on lines it might
    // still hold.
    log.reset();
    // Both functions must accept a null log and simply return.
    LogFirmwareDownloadEnd(nullptr, true);
    LogUploadReport(nullptr, 1, 0);

    const std::string text = ReadFileBytes(folder.File("pushes.log"));
    EXPECT_TRUE(Contains(LineWith(text, "CDetectorQ2::Firmware downloading Succeed."), "INFO"));
    EXPECT_TRUE(Contains(LineWith(text, "CDetectorQ2::Firmware downloading Failed."), "INFO"));
    // The line shows the result as a plain number, so 2004 must be the value of the constant
    // passed above.
    EXPECT_TRUE(Contains(LineWith(text, "CDetectorQ2::Historical Image uploading progress...(File number 12, result 2004)"),
                         "INFO"));
    // One line for each call made with a log, and nothing else in the file.
    EXPECT_EQ(ReadFileLines(folder.File("pushes.log")).size(), 3u);
}

} // namespace

} // namespace q2
