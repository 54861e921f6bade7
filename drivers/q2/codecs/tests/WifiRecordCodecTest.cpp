/*
 * Checks the codec between the Wi-Fi and network records and their fixed-size byte blocks. Round
 * trips show that encoding and decoding undo each other, and blocks written by hand show that the
 * bytes themselves are right, which a round trip cannot tell. Further tests cover country letters,
 * address order, text that is not UTF-8, short input and the link status record. The fixture's
 * database is never opened, so decoding finds countries in the built-in table unless a test opens
 * a database of its own.
 */
#include "drivers/q2/codecs/wifi/WifiRecordCodec.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/tests/TestDatabase.h"
#include "testing/TempFolder.h"

namespace q2 {

namespace {

// Compares each client slot, including those past clientListCount, so stray data in an unused slot
// counts as a difference too.
bool SameClients(const WifiConfigRecord& a, const WifiConfigRecord& b)
{
    for (size_t k = 0; k < a.clients.size(); ++k)
        if (a.clients[k].ssid != b.clients[k].ssid || a.clients[k].key != b.clients[k].key) return false;
    return true;
}

// Names the fields by hand, so a field added to the record must be added here too, or a codec that
// loses it would still pass the round trip.
bool SameRecord(const WifiConfigRecord& a, const WifiConfigRecord& b)
{
    return a.apSsid == b.apSsid && a.apKey == b.apKey && a.countryIndex == b.countryIndex && a.band == b.band &&
           a.width == b.width && a.channel == b.channel && a.security == b.security &&
           a.apModeEnable == b.apModeEnable && a.dhcpServerEnable == b.dhcpServerEnable &&
           a.clientListCount == b.clientListCount && a.currentClientSel == b.currentClientSel &&
           a.countryLetters == b.countryLetters && SameClients(a, b) && a.networkFlags == b.networkFlags;
}

// Index 9 and the letters US have to agree, because the block stores the letters and decoding
// derives the index from them. The flags run from 0 to 9 * 25 = 225, which still fits a byte.
WifiConfigRecord FullRecord()
{
    WifiConfigRecord r;
    r.apSsid = "Panel-AP";
    r.apKey = "0123456789abcdef0123456789ABCDEF"; // 32 bytes: no terminator in the block
    r.countryIndex = 9;
    r.countryLetters = "US";
    r.band = 1;
    r.width = 3;
    r.channel = 165;
    r.security = 2;
    r.apModeEnable = 1;
    r.dhcpServerEnable = 1;
    r.clientListCount = 10;
    r.currentClientSel = 9;
    for (int k = 0; k < kWifiClientCount; ++k) {
        r.clients[k].ssid = "Net" + std::to_string(k);
        r.clients[k].key = "Key-\xC3\xA9-" + std::to_string(k);
    }
    for (int i = 0; i < kWifiNetworkFlagCount; ++i) r.networkFlags[i] = i * 25;
    return r;
}

class WifiCodecTest : public ::testing::Test {
protected:
    CountryChannelDb noDb;
};

struct RoundTripCase {
    const char* name;
    WifiConfigRecord record;
    NetworkSettingsRecord net;
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class WifiRoundTripTest : public WifiCodecTest, public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(WifiRoundTripTest, EncodeThenDecodeGivesTheRecordsBack)
{
    WifiConfigBlock wifi;
    WifiNetBlock net;
    EncodeWifiNetConfig(GetParam().record, GetParam().net, wifi, net);
    WifiConfigRecord record;
    NetworkSettingsRecord netRecord;
    ASSERT_TRUE(DecodeWifiNetConfig(wifi.data(), wifi.size(), net.data(), net.size(), record, netRecord, noDb));
    EXPECT_TRUE(SameRecord(record, GetParam().record));
    EXPECT_EQ(netRecord.wlanDhcpEnable, GetParam().net.wlanDhcpEnable);
    EXPECT_EQ(netRecord.lanDhcpEnable, GetParam().net.lanDhcpEnable);
    EXPECT_EQ(netRecord.addresses, GetParam().net.addresses);
}

// Holds what decoding gives back. Index 0 is written as CN, so those letters return, and an
// address of four zero bytes returns as the text 0.0.0.0.
RoundTripCase DefaultCase()
{
    RoundTripCase c{"Default", WifiConfigRecord{}, NetworkSettingsRecord{}};
    c.record.countryLetters = "CN"; // index 0
    for (auto& a : c.net.addresses) a = "0.0.0.0";
    return c;
}

RoundTripCase FullCase()
{
    RoundTripCase c{"Full", FullRecord(), NetworkSettingsRecord{}};
    c.net.wlanDhcpEnable = 1;
    c.net.lanDhcpEnable = 0;
    for (int k = 0; k < kNetworkAddressCount; ++k) c.net.addresses[k] = "10.0." + std::to_string(k) + ".255";
    return c;
}

// Index 11 is the last country of the built-in table, and 0xFFFF sets both bytes of the channel
// field, the largest value it can carry.
RoundTripCase JapanCase()
{
    RoundTripCase c = FullCase();
    c.name = "Japan";
    c.record.countryIndex = 11;
    c.record.countryLetters = "JP";
    c.record.channel = 0xFFFF;
    return c;
}

INSTANTIATE_TEST_SUITE_P(Table, WifiRoundTripTest, ::testing::Values(DefaultCase(), FullCase(), JapanCase()),
                         [](const auto& info) { return std::string(info.param.name); });

// The AP key fills bytes 40 to 71 with no terminator, so it is read with an explicit length.
// Client slot k starts at 78 + 64 * k with its key 32 bytes later, which puts the name of slot 9
// at 654 and its key at 686.
TEST_F(WifiCodecTest, ChannelAndTextLayout)
{
    WifiConfigBlock block;
    EncodeWifiConfig(FullRecord(), block);
    EXPECT_EQ(block[5], 0xA5); // channel 165
    EXPECT_EQ(block[6], 0x00);
    EXPECT_EQ(block[2], 'U');
    EXPECT_EQ(block[3], 'S');
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[40]), 32), "0123456789abcdef0123456789ABCDEF");
    EXPECT_EQ(block[72], 1);
    EXPECT_EQ(block[73] | block[74] | block[75], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[78 + 64 * 9])), "Net9");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[110 + 64 * 9])), "Key-\xC3\xA9-9");
}

// The blocks of FullCase() written by hand from the layouts.
std::vector<uint8_t> HandWifiBlock()
{
    std::vector<uint8_t> b(718, 0);
    auto text = [&](size_t at, const std::string& t) { std::memcpy(&b[at], t.data(), t.size()); };
    b[0] = 1;           // AP mode enable
    b[1] = 1;           // band: 5 GHz
    text(2, "US");      // country index 9
    b[4] = 3;           // width HT80
    b[5] = 0xA5;        // channel 165, LE
    b[6] = 0x00;
    b[7] = 2;           // security
    text(8, "Panel-AP");
    text(40, "0123456789abcdef0123456789ABCDEF");
    b[72] = 1;          // DHCP server enable
    b[76] = 10;         // client list count
    b[77] = 9;          // current client selection
    for (size_t k = 0; k < 10; ++k) {
        text(78 + 64 * k, "Net" + std::to_string(k));
        text(110 + 64 * k, "Key-\xC3\xA9-" + std::to_string(k));
    }
    return b;
}

// Address k takes four bytes from 84 + 4 * k, so the ninth ends at byte 119. Bytes 10 to 81 and
// 120 to 181 stay zero, and the encoded block must have zeros there too.
std::vector<uint8_t> HandNetBlock()
{
    std::vector<uint8_t> b(182, 0);
    for (size_t i = 0; i < 10; ++i) b[i] = static_cast<uint8_t>(i * 25); // network flags
    b[82] = 1;                                                           // WLAN DHCP enable
    b[83] = 0;                                                           // LAN DHCP enable
    for (size_t k = 0; k < 9; ++k) {                                     // "10.0.k.255", first number highest
        b[84 + 4 * k + 3] = 10;
        b[84 + 4 * k + 2] = 0;
        b[84 + 4 * k + 1] = static_cast<uint8_t>(k);
        b[84 + 4 * k + 0] = 255;
    }
    return b;
}

TEST_F(WifiCodecTest, BlocksMatchTheLayoutsByteForByte)
{
    const RoundTripCase c = FullCase();
    WifiConfigBlock wifi;
    WifiNetBlock net;
    // A filler other than zero exposes a byte that the encoder leaves unwritten, since the gaps
    // between fields must come out as zero.
    wifi.fill(0xEE);
    net.fill(0xEE);
    EncodeWifiNetConfig(c.record, c.net, wifi, net);
    const std::vector<uint8_t> handWifi = HandWifiBlock();
    const std::vector<uint8_t> handNet = HandNetBlock();
    for (size_t i = 0; i < wifi.size(); ++i) EXPECT_EQ(wifi[i], handWifi[i]) << "Wi-Fi byte " << i;
    for (size_t i = 0; i < net.size(); ++i) EXPECT_EQ(net[i], handNet[i]) << "network byte " << i;

    WifiConfigRecord record;
    NetworkSettingsRecord netRecord;
    ASSERT_TRUE(DecodeWifiNetConfig(handWifi.data(), handWifi.size(), handNet.data(), handNet.size(), record,
                                    netRecord, noDb));
    EXPECT_TRUE(SameRecord(record, c.record));
    EXPECT_EQ(netRecord.wlanDhcpEnable, 1);
    EXPECT_EQ(netRecord.lanDhcpEnable, 0);
    EXPECT_EQ(netRecord.addresses, c.net.addresses);
}

struct CountryCase {
    int32_t index;
    std::string letters;
    std::string written;
};

class CountryEncodeTest : public WifiCodecTest, public ::testing::WithParamInterface<CountryCase> {};

TEST_P(CountryEncodeTest, WritesTheLetters)
{
    WifiConfigRecord r;
    r.countryIndex = GetParam().index;
    r.countryLetters = GetParam().letters;
    WifiConfigBlock block;
    EncodeWifiConfig(r, block);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[2]), 2), GetParam().written);
}

// Index 45 still gives its own letters, while 46 and -1 fall back to WW. With 0xFFFF the record's
// letters are written, case unchanged, if they are exactly two characters. The last row shows that
// characters count, not bytes: three UTF-8 bytes make two characters, each written as its low
// byte. Its literals are split because B would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(Table, CountryEncodeTest,
                         ::testing::Values(CountryCase{0, "", "CN"}, CountryCase{10, "", "WW"},
                                           CountryCase{12, "", "EU"}, CountryCase{45, "", "AE"},
                                           CountryCase{46, "", "WW"}, CountryCase{-1, "", "WW"},
                                           CountryCase{0xFFFF, "kr", "kr"}, CountryCase{0xFFFF, "K", "WW"},
                                           CountryCase{0xFFFF, "KRX", "WW"},
                                           CountryCase{0xFFFF, "\xC3\x84" "B", "\xC4" "B"})); // low byte of 'Ä'

TEST_F(WifiCodecTest, CountryLettersDecodeByTableAndDatabase)
{
    TempFolder dir;
    BuildDatabase(dir.File("CountryChannels.db"), CountryChannelsScript());
    CountryChannelDb db;
    ASSERT_TRUE(db.Open(dir.File("CountryChannels.db")));

    WifiConfigBlock block{};
    block[2] = 'K';
    block[3] = 'R';
    WifiConfigRecord r;
    ASSERT_TRUE(DecodeWifiConfig(block.data(), block.size(), r, noDb));
    EXPECT_EQ(r.countryIndex, 6);
    EXPECT_EQ(r.countryLetters, "KR");
    // With the open database the index becomes kWifiCountryByLetter instead of 6, so the letters
    // carry the country until CheckWifiChannel turns them into an index.
    ASSERT_TRUE(DecodeWifiConfig(block.data(), block.size(), r, db));
    EXPECT_EQ(r.countryIndex, kWifiCountryByLetter);

    block[2] = 'E';
    block[3] = 'U';
    // Preset so that an index left alone can be told from one that was reset.
    r.countryIndex = 3;
    ASSERT_TRUE(DecodeWifiConfig(block.data(), block.size(), r, noDb));
    EXPECT_EQ(r.countryIndex, 3); // not a table country: the index stays
    EXPECT_EQ(r.countryLetters, "EU");
    ASSERT_TRUE(DecodeWifiConfig(block.data(), block.size(), r, db));
    EXPECT_EQ(r.countryIndex, 3); // and the database does not know EU
}

TEST_F(WifiCodecTest, AddressesLeastSignificantByteFirst)
{
    WifiNetBlock net{};
    net[84] = 0x0A;
    net[85] = 0x01;
    net[86] = 0xA8;
    net[87] = 0xC0;
    WifiConfigBlock wifi{};
    WifiConfigRecord r;
    NetworkSettingsRecord n;
    ASSERT_TRUE(DecodeWifiNetConfig(wifi.data(), wifi.size(), net.data(), net.size(), r, n, noDb));
    EXPECT_EQ(n.addresses[kWlanAddressIndex], "192.168.1.10");
    EXPECT_EQ(n.addresses[1], "0.0.0.0");

    WifiNetBlock encoded;
    EncodeWifiNetConfig(r, n, wifi, encoded);
    EXPECT_EQ(encoded, net);
}

// Text that does not parse as four numbers clears its own four bytes, and a number too large for
// 32 bits counts as a failed parse. addresses[4] does parse, so its numbers are cut to their low
// bytes: 300 gives 44 and -1 gives 255.
TEST_F(WifiCodecTest, AddressThatIsNotFourNumbersIsWrittenAsZeros)
{
    WifiConfigRecord r;
    NetworkSettingsRecord n;
    n.addresses[0] = "192.168.1.10";
    n.addresses[1] = "192.168.1"; // would repeat the address before it
    n.addresses[2] = "abc";
    n.addresses[3] = "99999999999.1.1.1";
    n.addresses[4] = "300.-1.2.3"; // four numbers: their low bytes
    WifiConfigBlock wifi;
    WifiNetBlock net;
    EncodeWifiNetConfig(r, n, wifi, net);
    for (int k = 1; k <= 3; ++k)
        for (int b = 0; b < 4; ++b) EXPECT_EQ(net[84 + 4 * k + b], 0) << "address " << k;
    EXPECT_EQ(net[84 + 16 + 3], 300 & 0xFF);
    EXPECT_EQ(net[84 + 16 + 2], 0xFF);
}

TEST_F(WifiCodecTest, TextThatIsNotUtf8)
{
    WifiConfigBlock block{};
    block[8] = 'c';
    // This byte would open a three-byte UTF-8 sequence, but a zero follows, so decoding puts the
    // replacement character U+FFFD, bytes EF BF BD, in its place.
    block[9] = 0xE9; // a Latin-1 byte
    WifiConfigRecord r;
    ASSERT_TRUE(DecodeWifiConfig(block.data(), block.size(), r, noDb));
    EXPECT_EQ(r.apSsid, "c\xEF\xBF\xBD");

    // Encoding treats bad text differently: one bad byte leaves the field empty. The SSID is valid
    // UTF-8 by now, so its replacement character is written as it stands.
    r.apKey = "bad\xFF";
    WifiConfigBlock encoded;
    EncodeWifiConfig(r, encoded);
    EXPECT_EQ(encoded[40], 0); // unrepresentable: written empty
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&encoded[8])), "c\xEF\xBF\xBD");
}

TEST_F(WifiCodecTest, ShortBlocksAreRefusedAndNothingChanges)
{
    // Filled with 7 so that a partial decode would overwrite the preset values checked below.
    const std::vector<uint8_t> wifi(kWifiConfigBlockSize, 7);
    const std::vector<uint8_t> net(kWifiNetBlockSize, 7);
    WifiConfigRecord r;
    r.apSsid = "kept";
    NetworkSettingsRecord n;
    n.wlanDhcpEnable = 5;
    EXPECT_FALSE(DecodeWifiConfig(wifi.data(), wifi.size() - 1, r, noDb));
    // The Wi-Fi block is complete here and just the network block is short, so both sizes have to
    // be checked before r is written.
    EXPECT_FALSE(DecodeWifiNetConfig(wifi.data(), wifi.size(), net.data(), net.size() - 1, r, n, noDb));
    EXPECT_FALSE(DecodeWifiNetConfig(wifi.data(), wifi.size() - 1, net.data(), net.size(), r, n, noDb));
    EXPECT_FALSE(DecodeWifiConfig(nullptr, 718, r, noDb));
    EXPECT_EQ(r.apSsid, "kept");
    EXPECT_EQ(n.wlanDhcpEnable, 5);
    WifiLinkStatus s;
    s.linkedAp = "kept";
    EXPECT_FALSE(DecodeWifiLinkStatus(wifi.data(), kWifiStatusRecordSize - 1, s));
    EXPECT_EQ(s.linkedAp, "kept");
}

// The percentages fit raw * 100 / 70 with the fraction dropped: 69 gives 98.57 and so 98. A
// negative value keeps its sign and is not raised to 0.
struct QualityCase {
    int16_t raw;
    int32_t percent;
};

class LinkStatusTest : public ::testing::TestWithParam<QualityCase> {};

TEST_P(LinkStatusTest, DecodesFieldsAndQualityInPercent)
{
    std::vector<uint8_t> record(42, 0);
    std::memcpy(record.data(), "LabNet", 6);
    // Writes the low byte first. -61 is 0xFFC3 in 16 bits, so C3 goes to offset 34 and FF to 35.
    auto put = [&](size_t at, int16_t v) {
        record[at] = uint8_t(v);
        record[at + 1] = uint8_t(uint16_t(v) >> 8);
    };
    put(32, 1);
    put(34, -61);
    put(36, GetParam().raw);
    put(38, 20);
    put(40, 2);
    WifiLinkStatus s;
    s.batteryRemaining = 77;
    ASSERT_TRUE(DecodeWifiLinkStatus(record.data(), record.size(), s));
    EXPECT_EQ(s.linkedAp, "LabNet");
    EXPECT_EQ(s.workingBand, 1);
    EXPECT_EQ(s.signalIntensity, -61);
    EXPECT_EQ(s.linkQuality, GetParam().percent);
    EXPECT_EQ(s.txPower, 20);
    EXPECT_EQ(s.networkInterface, 2);
    EXPECT_EQ(s.batteryRemaining, 77); // the power fields are not the record's
}

INSTANTIATE_TEST_SUITE_P(Table, LinkStatusTest,
                         ::testing::Values(QualityCase{69, 98}, QualityCase{70, 100}, QualityCase{35, 50},
                                           QualityCase{-35, -50}, QualityCase{0, 0}));

} // namespace

} // namespace q2
