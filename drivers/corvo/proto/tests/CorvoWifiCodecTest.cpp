// The Corvo Wi-Fi settings codec: the country rule (ten countries, -1 for
// other letters, "US" for an index outside 0 to 8), texts that fill their
// 32-byte field, the last client's key at the block's end, and an encoder
// that writes its fields only.
#include "drivers/corvo/proto/CorvoWifiCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace corvo {

namespace wifitest {

using Block = q2::WifiSettingsBlock;

Block Filled(uint8_t value)
{
    Block block;
    block.fill(value);
    return block;
}

struct CountryDecodeCase {
    const char* letters;
    int32_t index;
};

class CorvoWifiCountryDecodeTest : public ::testing::TestWithParam<CountryDecodeCase> {};

TEST_P(CorvoWifiCountryDecodeTest, LettersGiveTheirIndex)
{
    Block block = Filled(0);
    std::memcpy(&block[2], GetParam().letters, 2);
    WifiSettingsRecord record;
    record.countryIndex = 77;
    DecodeWifiSettings(block, record);
    EXPECT_EQ(record.countryIndex, GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(Letters, CorvoWifiCountryDecodeTest,
                         ::testing::Values(CountryDecodeCase{"CN", 0}, CountryDecodeCase{"IT", 5},
                                           CountryDecodeCase{"US", 9}, CountryDecodeCase{"JP", -1},
                                           CountryDecodeCase{"WW", -1}, CountryDecodeCase{"us", -1},
                                           CountryDecodeCase{"U\0", -1}));

struct CountryEncodeCase {
    int32_t index;
    const char* letters;
};

class CorvoWifiCountryEncodeTest : public ::testing::TestWithParam<CountryEncodeCase> {};

TEST_P(CorvoWifiCountryEncodeTest, IndexGivesItsLetters)
{
    WifiSettingsRecord record;
    record.countryIndex = GetParam().index;
    Block block = Filled(0);
    EncodeWifiSettings(record, block);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[2]), 2), GetParam().letters);
}

INSTANTIATE_TEST_SUITE_P(Indexes, CorvoWifiCountryEncodeTest,
                         ::testing::Values(CountryEncodeCase{0, "CN"}, CountryEncodeCase{8, "RU"},
                                           CountryEncodeCase{9, "US"}, CountryEncodeCase{-1, "US"},
                                           CountryEncodeCase{10, "US"}, CountryEncodeCase{0xFFFF, "US"}));

TEST(CorvoWifiCodecTest, FieldsDecodeFromTheirBytes)
{
    Block block = Filled(0);
    block[0] = 1;
    block[1] = 1;
    block[4] = 3;
    block[5] = 0x95; // channel 149
    block[6] = 0x00;
    block[7] = 4;
    block[72] = 1;
    block[76] = 2;
    block[77] = 1;
    std::memcpy(&block[8], "corvo-ap", 8);
    std::memset(&block[40], 'k', 32); // a key of 32 characters, no zero after it
    std::memset(&block[686], 'z', 32); // client key 9, the block's last bytes
    std::memcpy(&block[78 + 64], "client-1", 8);
    WifiSettingsRecord record;
    DecodeWifiSettings(block, record);
    EXPECT_EQ(record.apModeEnable, 1);
    EXPECT_EQ(record.band, 1);
    EXPECT_EQ(record.width, 3);
    EXPECT_EQ(record.channel, 149);
    EXPECT_EQ(record.security, 4);
    EXPECT_EQ(record.dhcpServerEnable, 1);
    EXPECT_EQ(record.clientListCount, 2);
    EXPECT_EQ(record.currentClientSel, 1);
    EXPECT_EQ(record.apSsid, "corvo-ap");
    EXPECT_EQ(record.apKey, std::string(32, 'k'));
    EXPECT_EQ(record.clients[1].ssid, "client-1");
    EXPECT_EQ(record.clients[9].key, std::string(32, 'z'));
    EXPECT_EQ(record.clients[9].ssid, "");
}

TEST(CorvoWifiCodecTest, EncoderWritesItsFieldsOnly)
{
    WifiSettingsRecord record;
    record.apSsid = std::string(40, 's'); // cut at its field
    record.clients[9].key = "last-key";
    record.channel = 0x1234;
    Block block = Filled(0xEE);
    EncodeWifiSettings(record, block);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[8]), 32), std::string(32, 's'));
    EXPECT_EQ(block[40], 0); // the key field follows, empty
    EXPECT_EQ(block[5], 0x34);
    EXPECT_EQ(block[6], 0x12);
    // Bytes 73 to 75 are no field.
    EXPECT_EQ(block[73], 0xEE);
    EXPECT_EQ(block[74], 0xEE);
    EXPECT_EQ(block[75], 0xEE);
    // Client key 9 fills 686 to 717, zero-padded.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&block[686])), "last-key");
    for (size_t i = 686 + 8; i < 718; ++i) EXPECT_EQ(block[i], 0) << i;

    // And decodes back to the same record.
    WifiSettingsRecord back;
    DecodeWifiSettings(block, back);
    EXPECT_EQ(back.apSsid, std::string(32, 's'));
    EXPECT_EQ(back.clients[9].key, "last-key");
    EXPECT_EQ(back.channel, 0x1234);
}

} // namespace wifitest

} // namespace corvo
