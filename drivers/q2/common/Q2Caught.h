// The log line of an exception caught at a boundary that lets none out:
// "CDetectorQ2::<operation> failed: <what>" at alarm level. Call it inside a
// catch block; it lets nothing out either. Any thread.
#pragma once

class CLog;

namespace q2 {

/// Logs the exception being handled (null `log`: nothing).
void LogCaught(CLog* log, const char* operation) noexcept;

} // namespace q2
