/*
 * Translates the panel's wireless block to and from the settings record, one field at a time at
 * the offsets of the shared layout. The two directions handle the same fields, so a field added to
 * one belongs in the other as well. The country goes through a table, and an unknown pair of
 * letters does not survive a round trip: it decodes to -1 and is encoded as US.
 */
#include "drivers/corvo/proto/CorvoWifiCodec.h"

#include <span>
#include <string_view>

#include "drivers/corvo/proto/CorvoWifiTables.h"
#include "framework/util/ByteOrder.h"

namespace corvo {

namespace {

namespace wl = q2::wifilayout;

/// Where the letters of every index outside 0 to 8 come from: "US".
constexpr int32_t kFallbackCountry = 9;

// Compares the two letters byte for byte, so case matters: lower-case "us" finds no entry and
// gives -1.
int32_t CountryIndex(const uint8_t* letters)
{
    const std::span<const std::string_view> codes = CorvoWifiCountryCodes();
    for (size_t i = 0; i < codes.size(); ++i)
        if (static_cast<uint8_t>(codes[i][0]) == letters[0] && static_cast<uint8_t>(codes[i][1]) == letters[1])
            return static_cast<int32_t>(i);
    return kUnknownWifiCountry;
}

std::string_view CountryLetters(int32_t index)
{
    // Keeps the subscript inside the ten entries: 3 stays 3 and gives GB, while -1 becomes 9 and
    // gives US.
    const int32_t chosen = index >= 0 && index < kFallbackCountry ? index : kFallbackCountry;
    return CorvoWifiCountryCodes()[static_cast<size_t>(chosen)];
}

} // namespace

void DecodeWifiSettings(const q2::WifiSettingsBlock& b, WifiSettingsRecord& record)
{
    record.apModeEnable = b[wl::kApModeEnable];
    record.band = b[wl::kBand];
    record.countryIndex = CountryIndex(&b[wl::kCountry]);
    record.width = b[wl::kWidth];
    record.channel = ReadLe16(&b[wl::kChannel]);
    record.security = b[wl::kSecurity];
    record.apSsid = q2::DecodeWifiText(&b[wl::kApSsid], wl::kTextField);
    record.apKey = q2::DecodeWifiText(&b[wl::kApKey], wl::kTextField);
    record.dhcpServerEnable = b[wl::kDhcpServer];
    record.clientListCount = b[wl::kClientListCount];
    record.currentClientSel = b[wl::kCurrentClient];
    // Each slot is decoded whatever clientListCount says, so the slots past the count are
    // overwritten in the record too.
    for (size_t i = 0; i < wl::kClientCount; ++i) {
        record.clients[i].ssid = q2::DecodeWifiText(&b[wl::kClientSsid + wl::kClientStride * i], wl::kTextField);
        record.clients[i].key = q2::DecodeWifiText(&b[wl::kClientKey + wl::kClientStride * i], wl::kTextField);
    }
}

void EncodeWifiSettings(const WifiSettingsRecord& record, q2::WifiSettingsBlock& b)
{
    // The casts keep the low byte, so a number must lie in 0 to 255 to come back unchanged; the
    // channel has 16 bits.
    b[wl::kApModeEnable] = static_cast<uint8_t>(record.apModeEnable);
    b[wl::kBand] = static_cast<uint8_t>(record.band);
    const std::string_view letters = CountryLetters(record.countryIndex);
    b[wl::kCountry] = static_cast<uint8_t>(letters[0]);
    b[wl::kCountry + 1] = static_cast<uint8_t>(letters[1]);
    b[wl::kWidth] = static_cast<uint8_t>(record.width);
    WriteLe16(&b[wl::kChannel], static_cast<uint16_t>(record.channel));
    b[wl::kSecurity] = static_cast<uint8_t>(record.security);
    q2::EncodeWifiText(record.apSsid, &b[wl::kApSsid], wl::kTextField);
    q2::EncodeWifiText(record.apKey, &b[wl::kApKey], wl::kTextField);
    b[wl::kDhcpServer] = static_cast<uint8_t>(record.dhcpServerEnable);
    b[wl::kClientListCount] = static_cast<uint8_t>(record.clientListCount);
    b[wl::kCurrentClient] = static_cast<uint8_t>(record.currentClientSel);
    for (size_t i = 0; i < wl::kClientCount; ++i) {
        q2::EncodeWifiText(record.clients[i].ssid, &b[wl::kClientSsid + wl::kClientStride * i], wl::kTextField);
        q2::EncodeWifiText(record.clients[i].key, &b[wl::kClientKey + wl::kClientStride * i], wl::kTextField);
    }
}

} // namespace corvo
