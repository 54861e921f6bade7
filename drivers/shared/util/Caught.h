// The log line of an exception caught at a boundary that lets none out:
// "<owner>::<operation> failed: <what>" at alarm level, where the owner is
// the class name the calling driver's log lines carry. Call it inside a
// catch block; it lets nothing out either. Any thread.
#pragma once

class CAttr;
class CLog;
struct FpdAttrValue;
struct FsmControlBlock;

namespace drv {

/// Logs the exception being handled (null `log`: nothing).
void LogCaught(CLog* log, const char* owner, const char* operation) noexcept;

/// Logs what a state machine's action let out: "<owner>::<machine> action
/// in state <state> failed: <what>" (the row adapter's report).
void LogActionCaught(CLog* log, const char* owner, const FsmControlBlock* block, const char* what) noexcept;

/// The calibration plug-in's write of an attribute: sets `attr` from
/// `value`, without the client's access and range checks. False for a null
/// attribute or value, or a value the attribute refuses (logged as
/// `owner`'s).
bool WriteAttrFromCalibration(CLog* log, const char* owner, CAttr* attr, const FpdAttrValue* value) noexcept;

} // namespace drv
