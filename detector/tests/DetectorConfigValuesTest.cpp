// Values of "config.ini" outside what the catalogue allows for their item:
// each is loaded as reading the file has always loaded it, and one warning
// names the item, the file, the value (never a text, which may be a
// password) and what is wrong with it. A text that is not UTF-8 is read the
// same way by the client and by the driver. The file stays byte for byte.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "detector/tests/TestDetector.h"
#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrValue.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"

namespace {

struct ConfigValueCase {
    const char* name;
    std::string lines; ///< added at the end of the test's "config.ini"
    int32_t attrId;
    const char* key;
    std::string warning; ///< after "Config item KEY in 'PATH': "; "" for none
    std::string readText; ///< what a text item reads; "" for a number item
    int32_t readInt;      ///< what a number item reads
};

void PrintTo(const ConfigValueCase& c, std::ostream* os) { *os << c.name; }

const ConfigValueCase kConfigValueCases[] = {
    {"NegativeProductNumber", "[System]\r\nCfg_ProductNo=-5\r\n", ids::Cfg_ProductNo, "Cfg_ProductNo",
     "'-5' is outside the range 0..65535, kept", "", -5},
    {"TwentyDigits", "[System]\r\nCfg_ProductNo=99999999999999999999\r\n", ids::Cfg_ProductNo, "Cfg_ProductNo",
     "'99999999999999999999' is not a 32-bit integer (read as 2147483647) and is outside the range 0..65535, kept",
     "", 2147483647},
    {"TrailingLetters", "[Connection]\r\nCfg_HostPort=4001x\r\n", ids::Cfg_HostPort, "Cfg_HostPort",
     "'4001x' is not a 32-bit integer (read as 4001), kept", "", 4001},
    {"PacketSizeZero", "[Connection]\r\nCfg_PleoraPacketSize=0\r\n", ids::Cfg_PleoraPacketSize, "Cfg_PleoraPacketSize",
     "'0' is outside the range 72..16260, kept", "", 0},
    {"PacketSizeTooLarge", "[Connection]\r\nCfg_PleoraPacketSize=65535\r\n", ids::Cfg_PleoraPacketSize, "Cfg_PleoraPacketSize",
     "'65535' is outside the range 72..16260, kept", "", 65535},
    {"LogLevelNotAnItem", "[System]\r\nCfg_LogLevel=9\r\n", ids::Cfg_LogLevel, "Cfg_LogLevel",
     "'9' is not an item of Enm_LogLevel, kept", "", 9},
    {"LongConnectString", "[Connection]\r\nCfg_USBConnStr=" + std::string(4096, 'u') + "\r\n", ids::Cfg_USBConnStr, "Cfg_USBConnStr",
     "a text of 4096 bytes is longer than its maximum of 256 bytes, cut to 256 bytes", std::string(256, 'u'), 0},
    // A serial number's editor kind checks nothing else; its maximum holds.
    {"LongSerial", "[System]\r\nCfg_SN=" + std::string(2 << 20, 's') + "\r\n", ids::Cfg_SN, "Cfg_SN",
     "a text of 2097152 bytes is longer than its maximum of 256 bytes, cut to 256 bytes", std::string(256, 's'), 0},
    // The cut never splits a character: 85 three-byte characters fit 256 bytes.
    {"LongSerialCutAtACharacter", "[System]\r\nCfg_SN=" + [] {
         std::string text;
         for (int i = 0; i < 100; ++i) text += "\xE2\x82\xAC";
         return text;
     }() + "\r\n",
     ids::Cfg_SN, "Cfg_SN", "a text of 300 bytes is longer than its maximum of 256 bytes, cut to 255 bytes", [] {
         std::string text;
         for (int i = 0; i < 85; ++i) text += "\xE2\x82\xAC";
         return text;
     }(), 0},
    {"HostAddressNotUtf8", "[Connection]\r\nCfg_HostIP=192.168.8.\xFF\r\n", ids::Cfg_HostIP, "Cfg_HostIP",
     "a text of 11 bytes is not valid UTF-8 (read with U+FFFD for each invalid byte) and is not an IPv4 address, kept",
     "192.168.8.\xEF\xBF\xBD", 0},
    {"HostAddressNotAnAddress", "[Connection]\r\nCfg_HostIP=192.168.8\r\n", ids::Cfg_HostIP, "Cfg_HostIP",
     "a text of 9 bytes is not an IPv4 address, kept", "192.168.8", 0},
    {"ValidValuesSayNothing", "[Connection]\r\nCfg_HostPort=4001\r\nCfg_PleoraPacketSize=8000\r\n", ids::Cfg_HostPort, "Cfg_HostPort",
     "", "", 4001},
};

class DetectorConfigValuesTest : public ::testing::TestWithParam<ConfigValueCase> {};

TEST_P(DetectorConfigValuesTest, LoadedAsBeforeAndWarnedOnce)
{
    const ConfigValueCase& c = GetParam();
    const std::string config = TestConfigText() + c.lines;
    TestWorkDir dir(config.c_str());
    std::string log;
    {
        CTestDetector detector;
        ASSERT_EQ(detector.Initialize(dir.Path().c_str(), nullptr, 1), 0);
        CAttr* attr = detector.Attribute.GetAt(c.attrId);
        ASSERT_NE(attr, nullptr);
        FpdAttrValue value{};
        ASSERT_EQ(detector.GetAttr(c.attrId, &value), 0);
        if (c.readText.empty()) {
            EXPECT_EQ(attr->GetInt(), c.readInt);
            EXPECT_EQ(value.intValue, c.readInt);
        } else {
            // What the driver uses is what the client reads (up to the
            // record's field).
            EXPECT_EQ(attr->GetString(), c.readText);
            const std::string read = ReadTextField(value.text);
            EXPECT_FALSE(read.empty());
            EXPECT_TRUE(StartsWith(c.readText, read)) << read;
        }
        log = dir.Log();
    }
    const std::string prefix = "Config item " + std::string(c.key) + " in '" + dir.File("config.ini") + "': ";
    size_t lines = 0;
    for (size_t at = log.find("Config item "); at != std::string::npos; at = log.find("Config item ", at + 1)) ++lines;
    if (c.warning.empty()) {
        EXPECT_EQ(lines, 0u) << log;
    } else {
        EXPECT_EQ(lines, 1u) << log;
        EXPECT_TRUE(Contains(log, "WARN") && Contains(log, prefix + c.warning + "\n")) << log;
    }
    // Nothing was changed, so nothing was written.
    EXPECT_EQ(dir.Read("config.ini"), config);
}

INSTANTIATE_TEST_SUITE_P(Values, DetectorConfigValuesTest, ::testing::ValuesIn(kConfigValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
