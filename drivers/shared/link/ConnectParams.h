// The parameter list that the drivers hand to IFpdConnection::Connect.
//
// ConnectParams owns its entries; Get() points into them and stays valid
// while the object lives (the plug-in copies what it keeps during Connect).
// The functions are stateless; the builder reads attributes (their own locks).
#pragma once

#include <string>
#include <vector>

#include "fpd/FpdConnParams.h"

#include "framework/attributes/PropertyT.h"

class CAttr;

namespace drv {

class ConnectParams {
public:
    void Add(const FpdAttrEntry& entry) { m_entries.push_back(entry); }
    const std::vector<FpdAttrEntry>& Entries() const { return m_entries; }
    /// The list as the plug-in takes it.
    const FpdConnParams* Get()
    {
        m_params.count = static_cast<int32_t>(m_entries.size());
        m_params.entries = m_entries.data();
        return &m_params;
    }

private:
    std::vector<FpdAttrEntry> m_entries;
    FpdConnParams m_params{};
};

/// What a list holds besides the "Connection" attributes.
enum class ConnectExtras {
    kNone,    ///< nothing
    kOnce,    ///< Attr_WorkDir and Cfg_LogLevel in their id places
    kDoubled, ///< those two, each repeated right after its first copy
};

/// One entry per attribute of category "Connection" (plus the extras), in
/// ascending id, with the current values of `attributes` (a detector's
/// Attribute property). A non-null `remoteOverride` replaces Cfg_RemoteIP's
/// text.
ConnectParams BuildConnectParams(const CPropertyT<CAttr*>& attributes, const char* remoteOverride,
                                 ConnectExtras extras);

} // namespace drv
