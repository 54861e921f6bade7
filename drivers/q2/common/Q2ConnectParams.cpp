/*
 * Collects the attributes a connection needs into one parameter list, and checks dotted host
 * addresses as text. BuildConnectParams walks the attribute table by id, so the entries come out
 * in ascending id order. The two address checks share SplitFour, which only counts parts; judging
 * their content is left to the caller.
 */
#include "drivers/q2/common/Q2ConnectParams.h"

#include <array>
#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"

namespace q2 {

namespace {

constexpr int32_t kLastAttrId = 5999;
constexpr const char* kConnectionCategory = "Connection";

/// Splits at '.'; false unless there are exactly four parts.
bool SplitFour(std::string_view text, std::array<std::string_view, 4>& parts)
{
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t dot = text.find('.', start);
        // Tested before the write, so a fifth part ends the split instead of overrunning the
        // array. Empty parts count: "1..3.4" has four, "1.2.3" only three.
        if (count == parts.size()) return false;
        parts[count++] = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return count == parts.size();
}

} // namespace

Q2ConnectParams BuildConnectParams(const CPropertyT<CAttr*>& attributes, const char* remoteOverride,
                                   ConnectExtras extras)
{
    Q2ConnectParams params;
    const bool doubled = extras == ConnectExtras::kDoubled;
    for (int32_t id = 0; id <= kLastAttrId; ++id) {
        const CAttr* attr = attributes.GetAt(id);
        if (attr == nullptr) continue;
        // The work directory and the log level pass whatever their category, but only when the
        // caller asks for extras.
        const bool extra = extras != ConnectExtras::kNone && (id == ids::Attr_WorkDir || id == ids::Cfg_LogLevel);
        if (!extra && attr->Category.Get() != kConnectionCategory) continue;
        FpdAttrEntry entry{};
        entry.id = id;
        attr->GetValue(entry.value);
        // The override goes into the copied entry only; the attribute keeps its own value.
        if (id == ids::Cfg_RemoteIP && remoteOverride != nullptr)
            WriteTextFieldZ(entry.value.text, sizeof(entry.value.text), remoteOverride);
        params.Add(entry);
        if (extra && doubled) params.Add(entry);
    }
    return params;
}

bool SameNetworkArea(std::string_view host, std::string_view remote)
{
    if (host.empty() || remote.empty()) return false;
    std::array<std::string_view, 4> a;
    std::array<std::string_view, 4> b;
    if (!SplitFour(host, a) || !SplitFour(remote, b)) return false;
    // Parts are compared as text, so "010" and "10" count as different.
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

bool IsValidDottedQuad(std::string_view text)
{
    std::array<std::string_view, 4> parts;
    if (!SplitFour(text, parts)) return false;
    for (std::string_view part : parts) {
        // Three digits at most keep the value within 999, so it cannot overflow; leading zeros, as
        // in "007", are accepted.
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
    }
    return true;
}

} // namespace q2
