// How a Q2 panel's result bytes and detail codes become the driver's result
// codes: the result byte of an answer, the sub-code of a "busy" answer, the
// outcome byte of an FTP failure, and the code of a file-transfer report.
// Each is a constant table of rows with the log text the driver writes for
// it, shared by the drivers of Q2 frames. Constant data: any thread.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/log/Log.h"

namespace q2 {

/// What a log text of a result row takes after its format.
enum class Q2ResultArgs : uint8_t {
    kNone,          ///< no argument
    kCmd,           ///< the answer's command code
    kCmdAndResult,  ///< the command code, then the result byte
};

/// One result byte, or a range of them, of an answer to a request.
struct Q2ResultRow {
    uint8_t first;       ///< the range first .. last of result bytes
    uint8_t last;
    int32_t code;        ///< the driver's result code
    LogLevel level;
    const char* text;    ///< printf format, arguments as `args` says
    Q2ResultArgs args;
};

/// The two families of Q2 panels, each of which has its own column of the
/// result-byte table: the Q2 panels (Brisa) and the second family (Corvo).
enum class Q2PanelFamily : uint8_t { kQ2, kCorvo };

/// The row of a result byte other than 0x80, 0x86, 0x87 and 0xC3 (which
/// have their own handling) in `family`'s column; an unlisted byte (0xA3
/// among them) gets the "General detector error" row with code 1001. The
/// columns differ where the families' panels do: the second family logs
/// 0x9A and 0xB3 as "Detector occupied" (with their own codes) and knows
/// no 0xC5.
Q2ResultRow Q2ResultByteRow(uint8_t result, Q2PanelFamily family);

/// The error code of a "busy" answer (result 0x86) by its sub-code, payload
/// byte 0: 1 .. 11 map to 1018 .. 1028, anything else to 1007.
int32_t MapBusyCode(uint8_t subCode);

/// A code with its log text (printf format).
struct Q2CodeText {
    int32_t code;
    const char* text;
};

/// The failure of an FTP transfer that an answer with result 0xC3 reports
/// by its payload byte 0; the text takes the command code.
Q2CodeText MapFtpOutcome(uint8_t outcome);

/// The outcome of a file transfer that the panel reports: code 0 is success
/// ({0, "...File transition success"}, no argument); a known failure's text
/// takes the command; an unknown one gives 2 and a text that takes the
/// command and then the outcome.
Q2CodeText MapTransferOutcome(uint8_t outcome);

/// Logs a row of the result-byte table with the command code (and byte).
inline void LogResultRow(CLog& log, const Q2ResultRow& row, unsigned cmd, unsigned result)
{
    switch (row.args) {
    case Q2ResultArgs::kNone: log.Write(row.level, row.text); return;
    case Q2ResultArgs::kCmd:
    case Q2ResultArgs::kCmdAndResult: break;
    }
    char text[256];
    std::snprintf(text, sizeof text, row.text, cmd, result);
    log.Write(row.level, text);
}

} // namespace q2
