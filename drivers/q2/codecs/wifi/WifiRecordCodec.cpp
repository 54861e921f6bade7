#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/wifi/WifiCountryCodes.h"
#include "framework/util/ByteOrder.h"
#include "framework/util/TextConvert.h"
#include "framework/util/UnicodeText.h"

namespace q2 {

namespace {

// Wi-Fi block offsets.
constexpr size_t kApModeEnable = 0;
constexpr size_t kBand = 1;
constexpr size_t kCountry = 2;
constexpr size_t kWidth = 4;
constexpr size_t kChannel = 5;
constexpr size_t kSecurity = 7;
constexpr size_t kApSsid = 8;
constexpr size_t kApKey = 40;
constexpr size_t kDhcpServer = 72;
constexpr size_t kClientListCount = 76;
constexpr size_t kCurrentClient = 77;
constexpr size_t kClientSsid = 78;
constexpr size_t kClientKey = 110;
constexpr size_t kClientStride = 64;
constexpr size_t kTextField = 32;

// Network block offsets.
constexpr size_t kWlanDhcp = 82;
constexpr size_t kLanDhcp = 83;
constexpr size_t kAddresses = 84;

// Status record offsets.
constexpr size_t kStatusBand = 32;
constexpr size_t kStatusSignal = 34;
constexpr size_t kStatusQuality = 36;
constexpr size_t kStatusTxPower = 38;
constexpr size_t kStatusInterface = 40;

// Text of a field of `width` bytes: up to its first zero, UTF-8 repaired.
std::string DecodeText(const uint8_t* field, size_t width)
{
    const auto* chars = reinterpret_cast<const char*>(field);
    const size_t length = strnlen(chars, width);
    return RepairUtf8(std::string_view(chars, length));
}

// The text's first `width` bytes, zero-padded; text that is not UTF-8 is
// unrepresentable and written as empty.
void EncodeText(const std::string& text, uint8_t* field, size_t width)
{
    const std::string narrow = WideToNarrow(text);
    std::memset(field, 0, width);
    std::memcpy(field, narrow.data(), std::min(narrow.size(), width));
}

int16_t ReadI16(const uint8_t* p) { return static_cast<int16_t>(ReadLe16(p)); }

void CountryLetters(const WifiConfigRecord& record, uint8_t out[2])
{
    std::string_view letters = "WW";
    std::string byLetter;
    if (record.countryIndex >= 0 && record.countryIndex < static_cast<int32_t>(kWifiCountryLetters.size())) {
        letters = kWifiCountryLetters[static_cast<size_t>(record.countryIndex)];
    } else if (record.countryIndex == kWifiCountryByLetter) {
        // Exactly two characters: the low byte of each.
        const std::u16string units = Utf8ToUtf16(record.countryLetters);
        if (units.size() == 2) {
            byLetter = {static_cast<char>(units[0] & 0xFF), static_cast<char>(units[1] & 0xFF)};
            letters = byLetter;
        }
    }
    out[0] = static_cast<uint8_t>(letters[0]);
    out[1] = static_cast<uint8_t>(letters[1]);
}

// "%d.%d.%d.%d" as the C library reads it; false when four numbers are not there.
bool ParseDottedQuad(const std::string& text, int32_t numbers[4])
{
    const char* p = text.c_str();
    const char* end = p + text.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
        if (p != end && *p == '+') ++p;
        int32_t value = 0;
        const auto result = std::from_chars(p, end, value);
        if (result.ec != std::errc()) return false;
        numbers[i] = value;
        p = result.ptr;
    }
    return true;
}

} // namespace

bool DecodeWifiConfig(const uint8_t* block, size_t length, WifiConfigRecord& record, const CountryChannelDb& db)
{
    if (block == nullptr || length < kWifiConfigBlockSize) return false;
    record.apModeEnable = block[kApModeEnable];
    record.band = block[kBand];
    record.width = block[kWidth];
    record.channel = ReadLe16(&block[kChannel]);
    record.security = block[kSecurity];
    record.apSsid = DecodeText(block + kApSsid, kTextField);
    record.apKey = DecodeText(block + kApKey, kTextField);
    record.dhcpServerEnable = block[kDhcpServer];
    record.clientListCount = block[kClientListCount];
    record.currentClientSel = block[kCurrentClient];
    for (size_t k = 0; k < record.clients.size(); ++k) {
        record.clients[k].ssid = DecodeText(block + kClientSsid + kClientStride * k, kTextField);
        record.clients[k].key = DecodeText(block + kClientKey + kClientStride * k, kTextField);
    }

    record.countryLetters = DecodeText(block + kCountry, 2);
    const int32_t tableIndex = WifiTableCountryIndex(record.countryLetters);
    if (tableIndex >= 0) record.countryIndex = tableIndex;
    if (db.IdByCode(record.countryLetters) >= 0) record.countryIndex = kWifiCountryByLetter;
    return true;
}

bool DecodeWifiNetConfig(const uint8_t* wifiBlock, size_t wifiLength, const uint8_t* netBlock, size_t netLength,
                         WifiConfigRecord& record, NetworkSettingsRecord& netRecord, const CountryChannelDb& db)
{
    if (netBlock == nullptr || netLength < kWifiNetBlockSize) return false;
    if (!DecodeWifiConfig(wifiBlock, wifiLength, record, db)) return false;
    for (size_t i = 0; i < record.networkFlags.size(); ++i) record.networkFlags[i] = netBlock[i];
    netRecord.wlanDhcpEnable = netBlock[kWlanDhcp];
    netRecord.lanDhcpEnable = netBlock[kLanDhcp];
    for (size_t k = 0; k < netRecord.addresses.size(); ++k) {
        const uint8_t* a = netBlock + kAddresses + 4 * k;
        netRecord.addresses[k] = std::to_string(a[3]) + "." + std::to_string(a[2]) + "." + std::to_string(a[1]) +
                                 "." + std::to_string(a[0]);
    }
    return true;
}

void EncodeWifiConfig(const WifiConfigRecord& record, WifiConfigBlock& block)
{
    block.fill(0);
    block[kApModeEnable] = static_cast<uint8_t>(record.apModeEnable);
    block[kBand] = static_cast<uint8_t>(record.band);
    CountryLetters(record, &block[kCountry]);
    block[kWidth] = static_cast<uint8_t>(record.width);
    WriteLe16(&block[kChannel], static_cast<uint16_t>(record.channel));
    block[kSecurity] = static_cast<uint8_t>(record.security);
    EncodeText(record.apSsid, &block[kApSsid], kTextField);
    EncodeText(record.apKey, &block[kApKey], kTextField);
    block[kDhcpServer] = static_cast<uint8_t>(record.dhcpServerEnable);
    block[kClientListCount] = static_cast<uint8_t>(record.clientListCount);
    block[kCurrentClient] = static_cast<uint8_t>(record.currentClientSel);
    for (size_t k = 0; k < record.clients.size(); ++k) {
        EncodeText(record.clients[k].ssid, &block[kClientSsid + kClientStride * k], kTextField);
        EncodeText(record.clients[k].key, &block[kClientKey + kClientStride * k], kTextField);
    }
}

void EncodeWifiNetConfig(const WifiConfigRecord& record, const NetworkSettingsRecord& netRecord,
                         WifiConfigBlock& wifiBlock, WifiNetBlock& netBlock)
{
    EncodeWifiConfig(record, wifiBlock);
    netBlock.fill(0);
    for (size_t i = 0; i < record.networkFlags.size(); ++i) netBlock[i] = static_cast<uint8_t>(record.networkFlags[i]);
    netBlock[kWlanDhcp] = static_cast<uint8_t>(netRecord.wlanDhcpEnable);
    netBlock[kLanDhcp] = static_cast<uint8_t>(netRecord.lanDhcpEnable);
    for (size_t k = 0; k < netRecord.addresses.size(); ++k) {
        int32_t n[4] = {0, 0, 0, 0};
        if (!ParseDottedQuad(WideToNarrow(netRecord.addresses[k]), n)) std::fill(n, n + 4, 0);
        uint8_t* a = &netBlock[kAddresses + 4 * k];
        a[3] = static_cast<uint8_t>(n[0]);
        a[2] = static_cast<uint8_t>(n[1]);
        a[1] = static_cast<uint8_t>(n[2]);
        a[0] = static_cast<uint8_t>(n[3]);
    }
}

bool DecodeWifiLinkStatus(const uint8_t* record, size_t length, WifiLinkStatus& status)
{
    if (record == nullptr || length < kWifiStatusRecordSize) return false;
    status.linkedAp = DecodeText(record, kTextField);
    status.workingBand = ReadI16(record + kStatusBand);
    status.signalIntensity = ReadI16(record + kStatusSignal);
    status.linkQuality = ReadI16(record + kStatusQuality) * 100 / 70; // truncates toward zero
    status.txPower = ReadI16(record + kStatusTxPower);
    status.networkInterface = ReadI16(record + kStatusInterface);
    return true;
}

} // namespace q2
