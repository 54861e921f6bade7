/*
 * Turns the one-byte codes of the panel's answers into result codes and log texts by searching
 * constant tables. Result bytes are matched against ranges with a column per panel family, busy
 * sub-codes index an array, and the FTP and transfer outcomes share one exact-match search. Each
 * lookup has a fallback, so no byte is left without an answer. Nothing is logged here: the texts
 * are format strings that the caller fills in.
 */
#include "drivers/q2/common/Q2ResultMaps.h"

#include <iterator>

#include "fpd/FpdResult.h"

namespace q2 {

namespace {

using A = Q2ResultArgs;
using L = LogLevel;

/// How one family logs a result byte.
struct ResultText {
    // The result code reported for the byte; the byte itself shows up only in texts that print it
    // as ack.
    int32_t code;
    LogLevel level;
    const char* text;
    // Must fit the placeholders of `text`: none for kNone, one for kCmd, two for kCmdAndResult
    // with the command first. Change both together, or the log call reads a value that was not
    // passed.
    Q2ResultArgs args;
};

/// A family's column where it knows no row of its own for the byte.
constexpr ResultText kGeneral = {fpd::kDetGeneralError, L::Info,
                                 "CDetectorQ2[ACK]::[cmd:%x]General detector error[ack:%x]", A::kCmdAndResult};

/// One result byte, or a range of them, with a column per panel family.
struct FamilyRow {
    // Both ends belong to the range: 0xA0 to 0xA2 covers three bytes. The ranges in the table do
    // not overlap, and a new row must keep it so, because the search stops at the first match.
    uint8_t first;
    uint8_t last;
    ResultText q2;
    // May differ from the other column in the text alone, as for 0x9A, or in the code as well, as
    // for 0xC5, where this family gets the general error.
    ResultText corvo;
};

/// A row both families log alike.
constexpr FamilyRow Same(uint8_t first, uint8_t last, ResultText text) { return {first, last, text, text}; }

// The result bytes an answer may carry, in byte order.
constexpr FamilyRow kResultRows[] = {
    Same(0x81, 0x81, {fpd::kDetUnknownCommand, L::Warn, "CDetectorQ2::Not support cmd:0x%x", A::kCmd}),
    Same(0x85, 0x85, {fpd::kDetSeqOutOfSync, L::Info, "CDetectorQ2[ACK]::[cmd:%x]out of sync", A::kCmd}),
    Same(0x89, 0x89, {fpd::kDetGeneralError, L::Info, "CDetectorQ2[ACK]::Exposure Interrupt", A::kNone}),
    Same(0x8A, 0x8A, {fpd::kDetOccupied, L::Info, "CDetectorQ2[ACK]::[cmd:%x]Detector occupied", A::kCmd}),
    Same(0x8B, 0x8B, {fpd::kDetSleepWakeupFailed, L::Info, "CDetectorQ2[ACK]::[cmd:%x]Sleep/Wakeup failed", A::kCmd}),
    {0x9A, 0x9A,
     {fpd::kDetSleepCaptureError, L::Info, "CDetectorQ2[ACK]::[cmd:%x]Exposure during detector sleeping", A::kCmd},
     {fpd::kDetSleepCaptureError, L::Info, "CDetectorQ2[ACK]::[cmd:%x]Detector occupied", A::kCmd}},
    Same(0xA0, 0xA2,
         {fpd::kDetControlBoxError, L::Info, "CDetectorQ2[ACK]::[cmd:%x]General control box error[ack:%x]",
          A::kCmdAndResult}),
    Same(0xA4, 0xA8,
         {fpd::kDetControlBoxError, L::Info, "CDetectorQ2[ACK]::[cmd:%x]General control box error[ack:%x]",
          A::kCmdAndResult}),
    Same(0xA9, 0xAA,
         {fpd::kDetUpgradeError, L::Info, "CDetectorQ2[ACK]::[cmd:%x]General firmware upgrade error[ack:%x]",
          A::kCmdAndResult}),
    Same(0xAB, 0xB1,
         {fpd::kDetGSensorError, L::Info, "CDetectorQ2[ACK]::[cmd:%x]General GSensor error[ack:%x]",
          A::kCmdAndResult}),
    Same(0xB2, 0xB2, {fpd::kDetExecuteTimeout, L::Info, "CDetectorQ2[ACK]::[cmd:%x]Command execute timeout", A::kCmd}),
    {0xB3, 0xB3,
     {fpd::kDetFirmwareFallback, L::Info, "CDetectorQ2[ACK]::[cmd:%x]Detector firmware fallback", A::kCmd},
     {fpd::kDetFirmwareFallback, L::Info, "CDetectorQ2[ACK]::[cmd:%x]Detector occupied", A::kCmd}},
    Same(0xC0, 0xC0,
         {fpd::kDetNotSupportedInMode, L::Info,
          "CDetectorQ2[ACK]::[cmd:%x]The operation is not supported in current mode", A::kCmd}),
    Same(0xC1, 0xC1, {fpd::kDetNoStorage, L::Info, "CDetectorQ2[ACK]::[cmd:%x]No enough storage space", A::kCmd}),
    Same(0xC2, 0xC2, {fpd::kInvalidParamValue, L::Info, "CDetectorQ2[ACK]::[cmd:%x]Command parameters error", A::kCmd}),
    Same(0xC4, 0xC4,
         {fpd::kDetTemplateNotReady, L::Info,
          "CDetectorQ2[ACK]::[cmd:%x]HW calibration template file not ready error", A::kCmd}),
    {0xC5, 0xC5,
     {fpd::kDetLastImageNotSent, L::Info,
      "CDetectorQ2[ACK]::[cmd:%x]Can not do acquisition due to orphan image exist error", A::kCmd},
     kGeneral},
};

// Sub-codes 1 .. 11 of a busy answer.
constexpr int32_t kBusyCodes[] = {
    fpd::kDetInitNotCompleted,   fpd::kDetBusyLastCommand,  fpd::kDetBusyModeNotSupported, fpd::kDetBusyMcu,
    fpd::kDetBusyFpga,           fpd::kDetBusyFpgaTimeout,  fpd::kDetUpdatingGTemplate,    fpd::kDetUpdatingOTemplate,
    fpd::kDetTransferringFiles,  fpd::kDetRecoveringCapture, fpd::kDetFatalSystemError,
};

// Matches one exact byte, so unlike the result rows it needs an entry for each outcome.
struct OutcomeRow {
    uint8_t outcome;
    Q2CodeText value;
};

// 0 has no row here and ends in kFtpOther, whereas kTransferRows maps 0 to kOk.
constexpr OutcomeRow kFtpRows[] = {
    {1, {fpd::kFtpLoginFailed, "CDetectorQ2[ACK]::[cmd:%x]Ftp open or login failed"}},
    {2, {fpd::kFtpPathError, "CDetectorQ2[ACK]::[cmd:%x]Ftp dir operate error"}},
    {3, {fpd::kFtpOpenFileError, "CDetectorQ2[ACK]::[cmd:%x]Ftp local file open failed"}},
    {4, {fpd::kFtpPushFailed, "CDetectorQ2[ACK]::[cmd:%x]Ftp file upload failed"}},
    {5, {fpd::kFtpGetFailed, "CDetectorQ2[ACK]::[cmd:%x]Ftp file download failed"}},
    {6, {fpd::kFtpVerifyFailed, "CDetectorQ2[ACK]::[cmd:%x]Ftp file verify failed"}},
    {7, {fpd::kFtpFileTypeError, "CDetectorQ2[ACK]::[cmd:%x]Ftp file type error"}},
    {0xB2, {fpd::kDetCannotOpenFile, "CDetectorQ2[ACK]::[cmd:%x]Ftp file not exist in detector error"}},
};
// Has a placeholder for the command only, so an unknown outcome byte does not show in the log
// line.
constexpr Q2CodeText kFtpOther = {fpd::kDetFtpServerError, "CDetectorQ2[ACK]::[cmd:%x]Ftp server access error"};

// Agrees with the FTP rows for 1 to 4 only: 5 is a failed download there but an undefined code
// here, so the two tables cannot stand in for each other. The text for 0 takes no value, the other
// rows take the command.
constexpr OutcomeRow kTransferRows[] = {
    {0, {fpd::kOk, "CDetectorQ2[ACK]::File transition success"}},
    {1, {fpd::kFtpLoginFailed, "CDetectorQ2[ACK]::[cmd:%x]Ftp open or login failed"}},
    {2, {fpd::kFtpPathError, "CDetectorQ2[ACK]::[cmd:%x]Ftp dir operate error"}},
    {3, {fpd::kFtpOpenFileError, "CDetectorQ2[ACK]::[cmd:%x]Ftp local file open failed"}},
    {4, {fpd::kFtpPushFailed, "CDetectorQ2[ACK]::[cmd:%x]Ftp file upload failed"}},
    {33, {fpd::kDetTransferNotReady, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, State not ready."}},
    {34, {fpd::kDetTransferParamError, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Parameter error."}},
    {35, {fpd::kDetOpenLocalFileError, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Local file open failed."}},
    {36, {fpd::kDetNetworkError, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Net error."}},
    {37, {fpd::kDetTransferStartTimeout, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Start timeout."}},
    {38, {fpd::kDetTransferStartError, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Start error."}},
    {39, {fpd::kDetTransferFinishTimeout, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Finished timeout."}},
    {40, {fpd::kDetTransferFlowFailed, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Finished error."}},
    {41, {fpd::kDetTransferAborted, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Task abort."}},
    {42, {fpd::kDetDownloadTimeout, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Download timeout."}},
    {43, {fpd::kDetDownloadIncomplete, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Download not complete."}},
    {44, {fpd::kDetUploadTimeout, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Upload timeout."}},
    {45, {fpd::kDetTcpBreak, "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Tcp break."}},
};
// Takes two values, the command and then the outcome, one more than the rows above.
constexpr Q2CodeText kTransferOther = {fpd::kUnknownError,
                                       "CDetectorQ2[ACK]::[cmd:%x]File transition failed, Code undefine[%x]."};

// The array's size is deduced, so a table can grow without a count to keep in step. If an outcome
// were listed twice, the earlier row would win.
template <size_t N>
Q2CodeText Find(const OutcomeRow (&rows)[N], uint8_t outcome, const Q2CodeText& other)
{
    for (const OutcomeRow& row : rows)
        if (row.outcome == outcome) return row.value;
    return other;
}

} // namespace

// The returned range tells a listed byte from an unlisted one. 0xA6 falls in the row 0xA4 to 0xA8
// and gives the control box error with that range; 0xA3 lies in a gap and gives the general error
// with 0x00 to 0xFF. 0xC5 for Corvo also gives the general error, but with the range 0xC5 to 0xC5.
// Byte 0 has no row either, so it too comes out as a general error.
Q2ResultRow Q2ResultByteRow(uint8_t result, Q2PanelFamily family)
{
    uint8_t first = 0x00;
    uint8_t last = 0xFF;
    ResultText text = kGeneral;
    for (const FamilyRow& row : kResultRows) {
        if (result < row.first || result > row.last) continue;
        first = row.first;
        last = row.last;
        // A family other than kCorvo reads the q2 column.
        text = family == Q2PanelFamily::kCorvo ? row.corvo : row.q2;
        break;
    }
    return {first, last, text.code, text.level, text.text, text.args};
}

// The position in kBusyCodes is the sub-code less one: 1 reads entry 0 and 11 reads entry 10,
// while 0 and 12 upwards give the plain busy code. An entry put in the middle of the array would
// shift the meaning of those after it.
int32_t MapBusyCode(uint8_t subCode)
{
    // The lower bound is tested first, so that 0 never becomes index -1.
    if (subCode >= 1 && subCode <= std::size(kBusyCodes)) return kBusyCodes[subCode - 1];
    return fpd::kDetBusy;
}

// 0xB2 gives kDetCannotOpenFile; 8 matches no row and gives the server error.
Q2CodeText MapFtpOutcome(uint8_t outcome) { return Find(kFtpRows, outcome, kFtpOther); }

// 36 gives the network error; 46, just past the last row, gives kUnknownError.
Q2CodeText MapTransferOutcome(uint8_t outcome) { return Find(kTransferRows, outcome, kTransferOther); }

} // namespace q2
