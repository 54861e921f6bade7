#include "drivers/q2/common/Q2ConnectMismatch.h"

#include "platform/log/Log.h"

namespace q2 {

namespace {

/// The text on one line: a control character (a CR or LF from the panel's
/// block, say) would split or forge a log line.
std::string OneLine(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return out;
}

} // namespace

void LogConnectMismatch(CLog* log, Q2ConnectItem item, const std::string& workDirValue, const std::string& panelValue)
{
    if (log == nullptr) return;
    const bool serial = item == Q2ConnectItem::kSerialNumber;
    log->warn("CDetectorQ2::Work directory does not match the panel: %s (%s) is '%s' in the work directory, '%s' on "
              "the panel",
              serial ? "serial number" : "product number", serial ? "Cfg_SN" : "Cfg_ProductNo",
              OneLine(workDirValue).c_str(), OneLine(panelValue).c_str());
}

} // namespace q2
