// The one log line of a connect that a panel's configuration block refuses
// because it does not match the work directory's configuration: which item
// differs, with the work directory's value and the panel's. Shared by the
// drivers that read a Q2 configuration block at their connect (Brisa, Corvo);
// any thread.
#pragma once

#include <string>

class CLog;

namespace q2 {

/// An item of config.ini that the connect compares with the panel's block.
enum class Q2ConnectItem {
    kSerialNumber,  ///< Cfg_SN
    kProductNumber, ///< Cfg_ProductNo
};

/// Writes at warn level "Work directory does not match the panel: <item>
/// (<key>) is '<workDir>' in the work directory, '<panel>' on the panel".
/// Control characters of the panel's text are written as '?'. `log` may be
/// null.
void LogConnectMismatch(CLog* log, Q2ConnectItem item, const std::string& workDirValue, const std::string& panelValue);

} // namespace q2
