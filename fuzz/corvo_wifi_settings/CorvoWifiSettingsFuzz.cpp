// The Corvo Wi-Fi settings block: decode, encode into a copy, decode again.
//
// Input: the block (cut or zero-padded to 718 bytes).
//
// Properties: bytes 73 to 75, no field, keep their value; every number
// decodes again as it was; the country does too when it is one of 0 to 8,
// and any other (-1, or "US" itself) comes back as 9, "US"; a text comes
// back as it was when its bytes fit its field, and is otherwise written as
// its first 32 bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "drivers/corvo/proto/CorvoWifiCodec.h"
#include "fuzz/FuzzCheck.h"

namespace {

namespace wl = q2::wifilayout;

void CheckText(const std::string& before, const std::string& after, const uint8_t* field)
{
    if (before.size() <= wl::kTextField) {
        FUZZ_CHECK(after == before);
    } else {
        FUZZ_CHECK(std::memcmp(field, before.data(), wl::kTextField) == 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    q2::WifiSettingsBlock block{};
    std::copy(data, data + std::min(size, block.size()), block.begin());

    corvo::WifiSettingsRecord first;
    corvo::DecodeWifiSettings(block, first);

    q2::WifiSettingsBlock copy = block;
    corvo::EncodeWifiSettings(first, copy);
    for (size_t i = 73; i <= 75; ++i) FUZZ_CHECK(copy[i] == block[i]);

    corvo::WifiSettingsRecord second;
    corvo::DecodeWifiSettings(copy, second);
    FUZZ_CHECK(second.apModeEnable == first.apModeEnable && second.band == first.band);
    FUZZ_CHECK(second.width == first.width && second.channel == first.channel);
    FUZZ_CHECK(second.security == first.security && second.dhcpServerEnable == first.dhcpServerEnable);
    FUZZ_CHECK(second.clientListCount == first.clientListCount);
    FUZZ_CHECK(second.currentClientSel == first.currentClientSel);
    FUZZ_CHECK(second.countryIndex == (first.countryIndex >= 0 && first.countryIndex < 9 ? first.countryIndex : 9));
    CheckText(first.apSsid, second.apSsid, &copy[wl::kApSsid]);
    CheckText(first.apKey, second.apKey, &copy[wl::kApKey]);
    for (size_t i = 0; i < wl::kClientCount; ++i) {
        CheckText(first.clients[i].ssid, second.clients[i].ssid, &copy[wl::kClientSsid + wl::kClientStride * i]);
        CheckText(first.clients[i].key, second.clients[i].key, &copy[wl::kClientKey + wl::kClientStride * i]);
    }
    return 0;
}
