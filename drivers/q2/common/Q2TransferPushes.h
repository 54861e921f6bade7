// The two pushes of the panel's file transfers that the drivers of Q2 frames
// decode alike: the firmware download's (Q2CMD_FIRMWAREUPDATA: its progress,
// its success, its failure) and the stored-image upload's report of one file
// (Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG), with the FTP failures of an outcome byte
// as result codes, and the log lines both drivers write for them.
//
// A field the payload lacks reads 0; `need` says how many bytes the push's
// kind reads, for a driver that refuses a shorter push. What a driver does
// with a push (its progress, messages, task ends, other failure codes) stays
// its own. Pure functions: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

class CLog;

namespace q2 {

/// The bytes a firmware download's progress reads: its kind, done and total.
inline constexpr size_t kQ2FirmwareProgressBytes = 9;
/// The bytes of a stored-image upload report: its kind, outcome, file number.
inline constexpr size_t kQ2UploadReportBytes = 4;

/// A firmware download push.
struct FirmwarePush {
    /// Byte 0: kQ2FirmwareProgress, kQ2FirmwareDownloaded, kQ2FirmwareFailed
    /// or another (an empty payload reads as progress).
    uint8_t kind = 0;
    /// The bytes its kind reads: kQ2FirmwareProgressBytes for progress, else 1.
    size_t need = 1;
    /// Progress: done (bytes 1..4) x 100 / total (bytes 5..8), both 32-bit
    /// little-endian, in 64 bits since done x 100 passes 32 bits for a large
    /// image; 0 for a total of 0 or one the payload does not hold.
    uint64_t percent = 0;
};

/// A stored-image upload push.
struct UploadReport {
    /// Byte 0 is kQ2OfflineUploadReport: the push reports one file.
    bool report = false;
    /// The bytes it reads: kQ2UploadReportBytes for a report, else 1.
    size_t need = 1;
    /// Byte 1: an FTP failure, a driver's own failure, or the file uploaded.
    uint8_t outcome = 0;
    /// FtpFailureResult(outcome).
    int32_t ftpResult = 0;
    /// Bytes 2..3, little-endian: the file's number.
    uint16_t file = 0;
};

FirmwarePush DecodeFirmwarePush(std::span<const uint8_t> payload);
UploadReport DecodeUploadReport(std::span<const uint8_t> payload);

/// The result code of an outcome byte that reports an FTP failure
/// (kQ2FtpFirstFailure .. kQ2FtpLastFailure, in order from
/// fpd::kFtpLoginFailed); 0 for any other outcome.
int32_t FtpFailureResult(uint8_t outcome);

/// Writes at info level "CDetectorQ2::Firmware downloading Succeed." or
/// "CDetectorQ2::Firmware downloading Failed.". `log` may be null.
void LogFirmwareDownloadEnd(CLog* log, bool succeeded);
/// Writes at info level "CDetectorQ2::Historical Image uploading
/// progress...(File number <file>, result <result>)". `log` may be null.
void LogUploadReport(CLog* log, int32_t file, int32_t result);

} // namespace q2
