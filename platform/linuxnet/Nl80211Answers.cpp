/*
 * Picks single values out of the attributes of generic netlink answers. ForEachAttr cannot be
 * stopped from its callback, so the SSID and signal readers use a flag to keep the first match,
 * and without one they leave the output untouched.
 */
#include "platform/linuxnet/Nl80211Answers.h"

#include <algorithm>
#include <cstring>

#include <linux/genetlink.h>
#include <linux/nl80211.h>

#include "platform/linuxnet/Netlink.h"

namespace platform::nl80211 {

namespace {
constexpr size_t kMaxSsid = 32;
}

bool ReadInterfaceSsid(const uint8_t* attrs, size_t length, std::string& ssid)
{
    bool found = false;
    netlink::ForEachAttr(attrs, length, [&](uint16_t type, const uint8_t* payload, size_t size) {
        if (type != NL80211_ATTR_SSID || found) return;
        // Capped at 32 bytes, the longest SSID that 802.11 allows; the bytes are copied as they
        // are and may include zeros.
        ssid.assign(reinterpret_cast<const char*>(payload), std::min(size, kMaxSsid));
        found = true;
    });
    return found;
}

bool ReadStationSignal(const uint8_t* attrs, size_t length, int32_t& dbm)
{
    bool found = false;
    netlink::ForEachAttr(attrs, length, [&](uint16_t type, const uint8_t* payload, size_t size) {
        if (type != NL80211_ATTR_STA_INFO || found) return;
        netlink::ForEachAttr(payload, size, [&](uint16_t info, const uint8_t* value, size_t valueSize) {
            if (info != NL80211_STA_INFO_SIGNAL || valueSize < 1 || found) return;
            // The byte is a signed number: 0xC4 (196) reads as -60 dBm.
            dbm = static_cast<int8_t>(value[0]);
            found = true;
        });
    });
    return found;
}

uint16_t ReadFamilyId(const uint8_t* attrs, size_t length)
{
    // Stays 0 when no id is found, which the caller takes as failure.
    uint16_t id = 0;
    netlink::ForEachAttr(attrs, length, [&](uint16_t type, const uint8_t* payload, size_t size) {
        if (type == CTRL_ATTR_FAMILY_ID && size >= sizeof id) std::memcpy(&id, payload, sizeof id);
    });
    return id;
}

} // namespace platform::nl80211
