// The log line of an exception caught at a boundary that lets none out:
// "CDetectorQ2::<operation> failed: <what>" at alarm level. Call it inside a
// catch block; it lets nothing out either. Any thread.
#pragma once

class CAttr;
class CLog;
struct FpdAttrValue;
struct FsmControlBlock;

namespace q2 {

/// Logs the exception being handled (null `log`: nothing).
void LogCaught(CLog* log, const char* operation) noexcept;

/// Logs what a state machine's action let out: "CDetectorQ2::<machine>
/// action in state <state> failed: <what>" (the row adapter's report).
void LogActionCaught(CLog* log, const FsmControlBlock* block, const char* what) noexcept;

/// The calibration plug-in's write of an attribute: sets `attr` from
/// `value`, without the client's access and range checks. False for a null
/// attribute or value, or a value the attribute refuses (logged).
bool WriteAttrFromCalibration(CLog* log, CAttr* attr, const FpdAttrValue* value) noexcept;

} // namespace q2
