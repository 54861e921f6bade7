/*
 * Tests the Linux network probe without depending on the machine's interfaces. The LinuxNetProbe
 * tests point the probe at scratch folders, one laid out like sysfs and one for lock files. The
 * Nl80211Answers tests build netlink attributes in memory with PutAttr and hand the bytes straight
 * to the readers, so no wireless device or kernel socket is involved.
 */
#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include "platform/linuxnet/LinuxNetProbe.h"
#include "platform/linuxnet/Nl80211Answers.h"

namespace fs = boost::filesystem;

namespace {

class ScratchFolder {
public:
    ScratchFolder() : path(fs::temp_directory_path() / fs::unique_path("netprobe-%%%%%%%%"))
    {
        fs::create_directories(path);
    }
    ~ScratchFolder()
    {
        // With an error_code, a failed removal is not thrown; an exception leaving a destructor
        // would end the program.
        boost::system::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path.string()) << text;
}

TEST(LinuxNetProbeTest, InterfaceKindAndCarrierFromSysfs)
{
    ScratchFolder scratch;
    const fs::path net = scratch.path / "net";
    // Either entry alone marks an interface as wireless: wlan0 has only "wireless", wlp2s0 only
    // "phy80211".
    fs::create_directories(net / "wlan0" / "wireless");
    fs::create_directories(net / "wlp2s0" / "phy80211");
    WriteFile(net / "eth0" / "carrier", "1\n");
    WriteFile(net / "eth1" / "carrier", "0\n");
    fs::create_directories(net / "eth2");
    WriteFile(scratch.path / "carrier", "1\n"); // reachable only through ".."
    platform::LinuxNetProbe probe(net.string(), scratch.path.string());

    EXPECT_TRUE(probe.IsWireless("wlan0"));
    EXPECT_TRUE(probe.IsWireless("wlp2s0"));
    EXPECT_FALSE(probe.IsWireless("eth0"));
    EXPECT_FALSE(probe.IsWireless("missing"));
    EXPECT_TRUE(probe.HasCarrier("eth0"));
    EXPECT_FALSE(probe.HasCarrier("eth1"));
    EXPECT_FALSE(probe.HasCarrier("eth2")); // no carrier file (device down)
    // net/../carrier exists and holds 1, so joining the name to the folder unchecked would answer
    // true.
    EXPECT_FALSE(probe.HasCarrier(".."));
}

TEST(LinuxNetProbeTest, LockIsHeldUntilReleasedAndFollowsNoLink)
{
    ScratchFolder folder;
    platform::LinuxNetProbe probe("/sys/class/net", folder.path.string());
    {
        // The returned object holds the lock, so the end of this block frees the name for the
        // attempt after it.
        auto first = probe.TryLock("VANTOR_SDK_NetAdapterCheck");
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(probe.TryLock("VANTOR_SDK_NetAdapterCheck"), nullptr); // another open file: refused at once
        // Locks are per name: a held one does not block another.
        EXPECT_NE(probe.TryLock("OtherCheck"), nullptr);
    }
    EXPECT_NE(probe.TryLock("VANTOR_SDK_NetAdapterCheck"), nullptr);

    // A link planted under the lock's name is not followed: nothing is made
    // at its target, and the check runs unguarded.
    fs::create_symlink(folder.path / "target", folder.path / "Planted");
    EXPECT_NE(probe.TryLock("Planted"), nullptr);
    EXPECT_FALSE(fs::exists(folder.path / "target"));
    // Null is the answer for a lock already held, so a name that gets no file still returns an
    // object.
    EXPECT_NE(probe.TryLock("../escape"), nullptr); // no lock file outside the folder
    EXPECT_FALSE(fs::exists(folder.path.parent_path() / "escape"));
}

// Attribute bytes as the kernel lays them out.
void PutAttr(std::vector<uint8_t>& out, uint16_t type, const std::vector<uint8_t>& payload)
{
    // The length counts header and payload but not the padding: a 6-byte SSID gives 4 + 6 = 10,
    // and the buffer then grows to 12, where the next attribute starts. Length and type go low
    // byte first, the order of a little-endian host.
    const uint16_t length = static_cast<uint16_t>(NLA_HDRLEN + payload.size());
    out.push_back(uint8_t(length));
    out.push_back(uint8_t(length >> 8));
    out.push_back(uint8_t(type));
    out.push_back(uint8_t(type >> 8));
    out.insert(out.end(), payload.begin(), payload.end());
    out.resize(NLA_ALIGN(out.size()), 0);
}

TEST(Nl80211AnswersTest, ReadsSsidSignalAndFamily)
{
    std::vector<uint8_t> iface;
    PutAttr(iface, NL80211_ATTR_IFINDEX, {3, 0, 0, 0});
    PutAttr(iface, NL80211_ATTR_SSID, {'L', 'a', 'b', 'N', 'e', 't'});
    std::string ssid;
    EXPECT_TRUE(platform::nl80211::ReadInterfaceSsid(iface.data(), iface.size(), ssid));
    EXPECT_EQ(ssid, "LabNet");

    std::vector<uint8_t> notConnected;
    PutAttr(notConnected, NL80211_ATTR_IFINDEX, {3, 0, 0, 0});
    EXPECT_FALSE(platform::nl80211::ReadInterfaceSsid(notConnected.data(), notConnected.size(), ssid));

    std::vector<uint8_t> info;
    PutAttr(info, NL80211_STA_INFO_INACTIVE_TIME, {1, 0, 0, 0});
    // The signal is one signed byte: -61 is stored as 195, and a reader that did not extend the
    // sign would report 195 dBm.
    PutAttr(info, NL80211_STA_INFO_SIGNAL, {uint8_t(-61)});
    std::vector<uint8_t> station;
    PutAttr(station, NL80211_ATTR_MAC, {2, 0, 0, 0, 0, 1});
    // The nested flag is a high bit of the type field, so the reader has to match the attribute
    // with that bit set.
    PutAttr(station, NL80211_ATTR_STA_INFO | NLA_F_NESTED, info);
    int32_t dbm = 0;
    EXPECT_TRUE(platform::nl80211::ReadStationSignal(station.data(), station.size(), dbm));
    EXPECT_EQ(dbm, -61);

    std::vector<uint8_t> family;
    PutAttr(family, CTRL_ATTR_FAMILY_NAME, {'n', 'l', '8', '0', '2', '1', '1', 0});
    // Low byte first: 0x1C, 0x00 reads as 0x001C.
    PutAttr(family, CTRL_ATTR_FAMILY_ID, {0x1C, 0x00});
    EXPECT_EQ(platform::nl80211::ReadFamilyId(family.data(), family.size()), 0x1C);
}

TEST(Nl80211AnswersTest, MalformedAttributesEndTheWalk)
{
    std::vector<uint8_t> bytes;
    PutAttr(bytes, NL80211_ATTR_IFINDEX, {3, 0, 0, 0});
    // Only 5 bytes remain here, so trusting the claimed length would read past the buffer.
    bytes.insert(bytes.end(), {200, 0, NL80211_ATTR_SSID, 0, 'x'}); // claims 200 bytes
    std::string ssid = "kept";
    EXPECT_FALSE(platform::nl80211::ReadInterfaceSsid(bytes.data(), bytes.size(), ssid));
    // A failed read leaves the caller's string as it was.
    EXPECT_EQ(ssid, "kept");
    // Two bytes cannot hold even the 4-byte attribute header.
    const std::vector<uint8_t> tooShort{4, 0};
    int32_t dbm = 5;
    EXPECT_FALSE(platform::nl80211::ReadStationSignal(tooShort.data(), tooShort.size(), dbm));
    std::vector<uint8_t> longSsid;
    // 40 bytes are cut to 32, the longest SSID that 802.11 allows.
    PutAttr(longSsid, NL80211_ATTR_SSID, std::vector<uint8_t>(40, 'A'));
    EXPECT_TRUE(platform::nl80211::ReadInterfaceSsid(longSsid.data(), longSsid.size(), ssid));
    EXPECT_EQ(ssid.size(), 32u);
}

} // namespace
