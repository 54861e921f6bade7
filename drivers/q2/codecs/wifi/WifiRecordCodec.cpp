/*
 * Copies Wi-Fi settings, network settings and link status between fixed byte layouts and records,
 * field by field at set offsets. Each decoder tests its input lengths before the first write, and
 * the combined network calls run the plain Wi-Fi call for the Wi-Fi block. The country travels as
 * two letters: decoding turns them into an index or into the by-letter mark, and CountryLetters
 * turns that choice back into letters when encoding. Addresses are text in the record and four
 * reversed bytes in the block.
 */
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/wifi/WifiCountryCodes.h"
#include "drivers/q2/proto/WifiSettingsLayout.h"
#include "framework/util/ByteOrder.h"
#include "framework/util/TextConvert.h"
#include "framework/util/UnicodeText.h"

namespace q2 {

namespace {

namespace wl = wifilayout;

// Network block offsets.
constexpr size_t kWlanDhcp = 82;
constexpr size_t kLanDhcp = 83;
constexpr size_t kAddresses = 84;

// Status record offsets.
constexpr size_t kStatusBand = 32;
constexpr size_t kStatusSignal = 34;
constexpr size_t kStatusQuality = 36;
constexpr size_t kStatusTxPower = 38;
// The last number ends at byte 42, the size of the whole record, so one length check covers all
// five.
constexpr size_t kStatusInterface = 40;

// Goes through int16_t so that negative readings survive: the bytes C4 FF are 0xFFC4, which gives
// -60.
int16_t ReadI16(const uint8_t* p) { return static_cast<int16_t>(ReadLe16(p)); }

// An index inside the array gives its letters, the by-letter mark takes the record's own text, and
// anything else, including text that is not two UTF-16 units long, gives WW.
void CountryLetters(const WifiConfigRecord& record, uint8_t out[2])
{
    std::string_view letters = "WW";
    // Declared out here because letters may end up viewing it, so it must live until the two bytes
    // are copied.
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
        // from_chars takes neither leading white space nor a plus sign, so both are skipped by
        // hand.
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
    record.apModeEnable = block[wl::kApModeEnable];
    record.band = block[wl::kBand];
    record.width = block[wl::kWidth];
    record.channel = ReadLe16(&block[wl::kChannel]);
    record.security = block[wl::kSecurity];
    record.apSsid = DecodeWifiText(block + wl::kApSsid, wl::kTextField);
    record.apKey = DecodeWifiText(block + wl::kApKey, wl::kTextField);
    record.dhcpServerEnable = block[wl::kDhcpServer];
    record.clientListCount = block[wl::kClientListCount];
    record.currentClientSel = block[wl::kCurrentClient];
    for (size_t k = 0; k < record.clients.size(); ++k) {
        record.clients[k].ssid = DecodeWifiText(block + wl::kClientSsid + wl::kClientStride * k, wl::kTextField);
        record.clients[k].key = DecodeWifiText(block + wl::kClientKey + wl::kClientStride * k, wl::kTextField);
    }

    record.countryLetters = DecodeWifiText(block + wl::kCountry, 2);
    // The table is tried first and the database second, so when both know the letters the
    // by-letter mark replaces the table index. With that mark, encoding takes the letters from
    // countryLetters instead of the array.
    const int32_t tableIndex = WifiTableCountryIndex(record.countryLetters);
    if (tableIndex >= 0) record.countryIndex = tableIndex;
    if (db.IdByCode(record.countryLetters) >= 0) record.countryIndex = kWifiCountryByLetter;
    return true;
}

bool DecodeWifiNetConfig(const uint8_t* wifiBlock, size_t wifiLength, const uint8_t* netBlock, size_t netLength,
                         WifiConfigRecord& record, NetworkSettingsRecord& netRecord, const CountryChannelDb& db)
{
    // Checked ahead of the Wi-Fi decode, which writes record; a short network block must not leave
    // the two records half updated.
    if (netBlock == nullptr || netLength < kWifiNetBlockSize) return false;
    if (!DecodeWifiConfig(wifiBlock, wifiLength, record, db)) return false;
    for (size_t i = 0; i < record.networkFlags.size(); ++i) record.networkFlags[i] = netBlock[i];
    netRecord.wlanDhcpEnable = netBlock[kWlanDhcp];
    netRecord.lanDhcpEnable = netBlock[kLanDhcp];
    for (size_t k = 0; k < netRecord.addresses.size(); ++k) {
        // The first number of the address is in the last byte: 01 00 A8 C0 becomes 192.168.0.1.
        const uint8_t* a = netBlock + kAddresses + 4 * k;
        netRecord.addresses[k] = std::to_string(a[3]) + "." + std::to_string(a[2]) + "." + std::to_string(a[1]) +
                                 "." + std::to_string(a[0]);
    }
    return true;
}

void EncodeWifiConfig(const WifiConfigRecord& record, WifiConfigBlock& block)
{
    // A reused block would otherwise keep old bytes wherever no field is written.
    block.fill(0);
    block[wl::kApModeEnable] = static_cast<uint8_t>(record.apModeEnable);
    block[wl::kBand] = static_cast<uint8_t>(record.band);
    CountryLetters(record, &block[wl::kCountry]);
    block[wl::kWidth] = static_cast<uint8_t>(record.width);
    WriteLe16(&block[wl::kChannel], static_cast<uint16_t>(record.channel));
    block[wl::kSecurity] = static_cast<uint8_t>(record.security);
    EncodeWifiText(record.apSsid, &block[wl::kApSsid], wl::kTextField);
    EncodeWifiText(record.apKey, &block[wl::kApKey], wl::kTextField);
    block[wl::kDhcpServer] = static_cast<uint8_t>(record.dhcpServerEnable);
    block[wl::kClientListCount] = static_cast<uint8_t>(record.clientListCount);
    block[wl::kCurrentClient] = static_cast<uint8_t>(record.currentClientSel);
    for (size_t k = 0; k < record.clients.size(); ++k) {
        EncodeWifiText(record.clients[k].ssid, &block[wl::kClientSsid + wl::kClientStride * k], wl::kTextField);
        EncodeWifiText(record.clients[k].key, &block[wl::kClientKey + wl::kClientStride * k], wl::kTextField);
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
        // A failed parse may already have filled some numbers, as 10.0.x does with two, so all
        // four go back to 0.
        if (!ParseDottedQuad(WideToNarrow(netRecord.addresses[k]), n)) std::fill(n, n + 4, 0);
        uint8_t* a = &netBlock[kAddresses + 4 * k];
        // Reversed to match the decoder. The casts keep the low byte, so 300 is stored as 44.
        a[3] = static_cast<uint8_t>(n[0]);
        a[2] = static_cast<uint8_t>(n[1]);
        a[1] = static_cast<uint8_t>(n[2]);
        a[0] = static_cast<uint8_t>(n[3]);
    }
}

bool DecodeWifiLinkStatus(const uint8_t* record, size_t length, WifiLinkStatus& status)
{
    if (record == nullptr || length < kWifiStatusRecordSize) return false;
    status.linkedAp = DecodeWifiText(record, wl::kTextField);
    status.workingBand = ReadI16(record + kStatusBand);
    status.signalIntensity = ReadI16(record + kStatusSignal);
    // Scales a reading of 70 to 100. Multiplying first keeps the precision: 45 gives 4500 / 70 =
    // 64, where 45 / 70 would already be 0. Nothing caps the result, so 77 gives 110.
    status.linkQuality = ReadI16(record + kStatusQuality) * 100 / 70; // truncates toward zero
    status.txPower = ReadI16(record + kStatusTxPower);
    status.networkInterface = ReadI16(record + kStatusInterface);
    return true;
}

} // namespace q2
