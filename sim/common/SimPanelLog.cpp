/*
 * Keeps a panel's bounded frame log and its list of broken rules, and makes the short texts and
 * byte heads for them.
 */
#include "sim/common/SimPanelLog.h"

#include <algorithm>
#include <cstdio>

namespace simcore {

namespace {

// Once full, the list keeps the earliest violations and ignores new ones, whereas the log drops
// its oldest entries.
constexpr size_t kMaxViolations = 10000;
constexpr size_t kLoggedBytes = 64;

} // namespace

void CSimPanelLog::Append(SimLogEntry entry, size_t maxEntries)
{
    m_entries.push_back(std::move(entry));
    Trim(maxEntries);
}

// A limit of 0 counts as 1, so Append never drops the entry it has just added.
void CSimPanelLog::Trim(size_t maxEntries)
{
    while (m_entries.size() > std::max<size_t>(maxEntries, 1)) m_entries.pop_front();
}

void CSimPanelLog::AddViolation(const std::string& text)
{
    if (m_violations.size() < kMaxViolations) m_violations.push_back(text);
}

void CSimPanelLog::Clear()
{
    m_entries.clear();
    m_violations.clear();
}

std::string HexText(uint32_t value)
{
    char text[16];
    // Two digits are a minimum: 5 gives "0x05" and 0x1234 gives "0x1234".
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string JoinNotes(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
    return out;
}

std::vector<uint8_t> LoggedHead(const std::vector<uint8_t>& bytes)
{
    return std::vector<uint8_t>(bytes.begin(),
                                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), kLoggedBytes)));
}

} // namespace simcore
