/*
 * Collects a detector's connection attributes into the parameter list for a connection plug-in by
 * walking the whole id range once, which gives the ascending order.
 */
#include "drivers/shared/link/ConnectParams.h"

#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"

namespace drv {

namespace {

constexpr int32_t kLastAttrId = 5999;
constexpr const char* kConnectionCategory = "Connection";

} // namespace

ConnectParams BuildConnectParams(const CPropertyT<CAttr*>& attributes, const char* remoteOverride,
                                 ConnectExtras extras)
{
    ConnectParams params;
    const bool doubled = extras == ConnectExtras::kDoubled;
    for (int32_t id = 0; id <= kLastAttrId; ++id) {
        const CAttr* attr = attributes.GetAt(id);
        // Ids without an attribute are gaps in the range, not its end.
        if (attr == nullptr) continue;
        // The two extras are let in by id, whatever their category.
        const bool extra = extras != ConnectExtras::kNone && (id == ids::Attr_WorkDir || id == ids::Cfg_LogLevel);
        if (!extra && attr->Category.Get() != kConnectionCategory) continue;
        FpdAttrEntry entry{};
        entry.id = id;
        attr->GetValue(entry.value);
        // Only the entry's copy is overwritten; the attribute keeps its own address.
        if (id == ids::Cfg_RemoteIP && remoteOverride != nullptr)
            WriteTextFieldZ(entry.value.text, sizeof(entry.value.text), remoteOverride);
        params.Add(entry);
        if (extra && doubled) params.Add(entry);
    }
    return params;
}

} // namespace drv
