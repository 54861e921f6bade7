// Brisa.so with the simulated panel and the test program's fake host: the
// panel's Wi-Fi scan list reaches the client as Evt_HwWiFiScanList with its
// "WifiScanList" report, and the plug-in's detector flushes the fake host's
// adapter of Cfg_HostIP when it enters kDisconnected, never the machine's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "drivers/q2/tests/Q2FakeHost.h"
#include "fpd/FpdResult.h"

namespace q2 {

namespace q2flow {
namespace {

// The data block of a report: `text` (ASCII here) as UTF-16LE with the
// terminating zero character.
std::vector<uint8_t> Utf16LeBlock(const std::string& text)
{
    // Each character becomes its own byte followed by a zero high byte, so 'A' gives 41 00. This
    // holds for ASCII only. A text of n characters makes a block of 2n + 2 bytes.
    std::vector<uint8_t> block;
    for (const char c : text) block.insert(block.end(), {static_cast<uint8_t>(c), 0});
    block.insert(block.end(), {0, 0});
    return block;
}

TEST_F(Q2FlowTest, TheWifiScanListReachesTheClientAsItsReport)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(ConnectToPanel());
    // 26 letters and 6 digits make 32 characters, the longest name a Wi-Fi network can have.
    const std::string longSsid = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
    // The second name holds characters that XML must escape, and the third level is above 100 and
    // has to arrive unchanged.
    panel->SetWifiScanList({{"LabNet", 80}, {"a&b<c", 35}, {longSsid, 200}});
    // Drops what connecting left in the client's record, so that the counts below belong to this
    // scan list alone.
    ForgetEvents();

    panel->PushWifiScanList();
    const auto reported = [&] { return client.CountOf(ids::Evt_HwWiFiScanList) != 0; };
    ASSERT_TRUE(RunUntil(reported, 1000));
    const std::vector<RecordedEvent> events = client.EventsOf(ids::Evt_HwWiFiScanList);
    // Exactly one report may come from one push; the indexing below relies on it too.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].param1, 0);
    EXPECT_EQ(events[0].param2, 0);
    // The report is compared byte for byte, so indentation, line breaks and the order of the items
    // count as well as the values.
    const std::vector<uint8_t> expected = Utf16LeBlock("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                                                       "<WifiScanList>\n"
                                                       "    <item>\n"
                                                       "        <ssid>LabNet</ssid>\n"
                                                       "        <signalLevel>80</signalLevel>\n"
                                                       "    </item>\n"
                                                       "    <item>\n"
                                                       "        <ssid>a&amp;b&lt;c</ssid>\n"
                                                       "        <signalLevel>35</signalLevel>\n"
                                                       "    </item>\n"
                                                       "    <item>\n"
                                                       "        <ssid>" + longSsid + "</ssid>\n"
                                                       "        <signalLevel>200</signalLevel>\n"
                                                       "    </item>\n"
                                                       "</WifiScanList>\n");
    // The length is in bytes and includes the two zero bytes at the end.
    EXPECT_EQ(events[0].dataLength, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(events[0].block, expected);
    // The idle machine stays where it is.
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    EXPECT_TRUE(panel->Violations().empty());
}

TEST_F(Q2FlowTest, QueryWifiScanListEndsWithTheReportOfThePanelsScan)
{
    ASSERT_TRUE(Create());
    ASSERT_TRUE(ConnectToPanel());
    panel->SetWifiScanList({{"LabNet", 80}});
    ForgetEvents();

    // The call only starts the command. Its result comes later as a task event, so the test runs
    // on until the command has ended before it looks at any event.
    ASSERT_EQ(Invoke(ids::Cmd_QueryWifiScanList), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_QueryWifiScanList));
    // The one task event is Evt_TaskSucceed (4), with the command as its first parameter and 0 as
    // its second.
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_QueryWifiScanList, 0}}));
    const std::vector<RecordedEvent> events = client.EventsOf(ids::Evt_HwWiFiScanList);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].block, Utf16LeBlock("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                                            "<WifiScanList>\n"
                                            "    <item>\n"
                                            "        <ssid>LabNet</ssid>\n"
                                            "        <signalLevel>80</signalLevel>\n"
                                            "    </item>\n"
                                            "</WifiScanList>\n"));
    const std::vector<int32_t> sent = Commands();
    // Counting the command, instead of just finding it, makes a repeated request fail even when
    // the report is right.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0x66), 1);
    // The machine may still be on its way back when the task ends, so state 2 is waited for and
    // not read once.
    EXPECT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
    EXPECT_TRUE(panel->Violations().empty());
}

TEST_F(Q2FlowTest, ThePluginsDetectorFlushesTheFakeHostsAdapterOfTheHostAddress)
{
    // Empties the fake host now and again on leaving the test, also when an ASSERT returns early.
    Q2FakeHostScope host;
    // Set before Create, since the flush comes with entering kDisconnected. Only simlan0 has the
    // host address; simlan1 is there to show that another adapter is left alone.
    Q2FakeHost::Edit([](platform::FakeNetProbe& fake) {
        fake.addresses = {{"simlan0", 21, kHostIp}, {"simlan1", 22, kRemoteIp}};
    });
    ASSERT_TRUE(Create()); // settles in kDisconnected
    EXPECT_TRUE(WaitUntil([&] { return !Q2FakeHost::Snapshot().flushed.empty(); }));
    // 0x15 is 21, the interface index of simlan0.
    EXPECT_TRUE(WaitUntil([&] { return Contains(Log(), "CDetectorQ2::Deletes all ARP entries in table 0x15."); }));
    // The whole list is compared: a second flush, or one of index 22, would fail.
    EXPECT_EQ(Q2FakeHost::Snapshot().flushed, (std::vector<uint32_t>{21}));
}

} // namespace
} // namespace q2flow

} // namespace q2
