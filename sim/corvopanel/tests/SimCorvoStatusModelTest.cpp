// What the simulated Corvo panel's model answers to sleep and wake-up, the
// shock log and its threshold, the device read-outs, the Wi-Fi settings
// write and scan list and the recovery, with the answers and pushes that
// follow (and when), and the busy period after a configuration write.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/corvomodel/SimCorvoModel.h"

namespace simcorvo {

namespace statusmodel {

using Bytes = std::vector<uint8_t>;
using FollowUp = SimCorvoReply::FollowUp;

/// A follow-up as one comparable text: "push 81 [1a] @0" or "answer 80 [] @400".
std::string Text(const FollowUp& f)
{
    // Numbers are written in decimal and a comma follows each payload byte: 0xA1 reads "161," and
    // the result 0x80 reads "128".
    std::string s = f.push ? "push " + std::to_string(f.command) : "answer " + std::to_string(f.result);
    s += " [";
    for (uint8_t b : f.payload) s += std::to_string(b) + ",";
    return s + "] @" + std::to_string(f.afterMs);
}
// Keeps the order of the follow-ups, so comparing the lists checks their order as well as their
// content.
std::vector<std::string> Texts(const SimCorvoReply& reply)
{
    std::vector<std::string> out;
    for (const FollowUp& f : reply.followUps) out.push_back(Text(f));
    return out;
}

// GoogleTest builds a new fixture for each test, so readings changed in one do not reach another.
// Within a test the model keeps its state between requests, as the shock log and Wi-Fi tests need.
class SimCorvoStatusModelTest : public ::testing::Test {
protected:
    SimCorvoReply Ask(uint8_t command, const Bytes& payload = {}) { return AnswerRequest(model, command, payload); }

    SimCorvoModel model;
};

TEST_F(SimCorvoStatusModelTest, SleepAndWakeAnswersAndNotices)
{
    // The reply itself is the first of the two answers, so only one more appears among the
    // follow-ups, at 400 ms.
    model.readings.sleepAnswers = 2;
    model.readings.sleepAnswerGapMs = 400;
    model.readings.sleepPushAfterMs = 900;
    SimCorvoReply sleep = Ask(kCmdSleep);
    EXPECT_EQ(sleep.result, kResultOk);
    EXPECT_EQ(Texts(sleep), (std::vector<std::string>{"answer 128 [] @400", "push 10 [161,] @900"}));
    model.readings.wakeDoneAfterMs = 1500;
    model.readings.wakePushAfterMs = 2000;
    EXPECT_EQ(Texts(Ask(kCmdWakeup)), (std::vector<std::string>{"answer 128 [161,] @1500", "push 11 [161,] @2000"}));
    // Fresh readings drop the times set above. Sleep then has no follow-up by default, and wake-up
    // has none once its done time is -1.
    model.readings = SimCorvoReadings{};
    model.readings.wakeDoneAfterMs = -1;
    EXPECT_TRUE(Ask(kCmdSleep).followUps.empty());
    EXPECT_TRUE(Ask(kCmdWakeup).followUps.empty());
}

TEST_F(SimCorvoStatusModelTest, ShockLogRecordsAnnouncedCountAndClear)
{
    model.readings.shockLog = {{2023, 5, 6, 7, 8, 9, 75}};
    // One count byte, then a record of 14 bytes: the year high byte first (2023 is 0x07E7), the
    // five date and time bytes, six zeros and the last value, 75.
    Bytes expected{1, 0x07, 0xE7, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 75};
    EXPECT_EQ(Ask(kCmdReadShockLog).payload, expected);
    // The announced number replaces only the count byte; the payload still holds one record.
    model.readings.shockLogAnnounced = 3;
    expected[0] = 3;
    EXPECT_EQ(Ask(kCmdReadShockLog).payload, expected);
    EXPECT_EQ(Ask(kCmdClearShockLog).result, kResultOk);
    // Clearing wins over the announced count: the answer is a single 0, not 3.
    EXPECT_EQ(Ask(kCmdReadShockLog).payload, Bytes{0});
}

TEST_F(SimCorvoStatusModelTest, ShockThresholdTakesExactlyItsFiveBytes)
{
    EXPECT_EQ(Ask(kCmdSetShockThreshold, Bytes{0, 0, 0x01, 0x2C, 1}).result, kResultOk);
    // The third and fourth bytes are taken high byte first: 0x012C is 300.
    EXPECT_EQ(model.readings.shockWords[3], 300);
    // In turn: one byte short, a last byte other than 1, a first byte other than 0, and one byte
    // too long. They carry 0x0101, which is 257, so a value stored by mistake would show in the
    // final check for 300.
    for (const Bytes& bad : {Bytes{0, 0, 1, 1}, Bytes{0, 0, 1, 1, 0}, Bytes{1, 0, 1, 1, 1}, Bytes{0, 0, 1, 1, 1, 0}}) {
        const SimCorvoReply reply = Ask(kCmdSetShockThreshold, bad);
        EXPECT_EQ(reply.result, kResultParameterError);
        EXPECT_FALSE(reply.violation.empty());
    }
    EXPECT_EQ(model.readings.shockWords[3], 300);
}

TEST_F(SimCorvoStatusModelTest, DeviceReadOutsByKey)
{
    model.readings.wifiStatus = Bytes(20, 7);
    model.readings.power = {0xFF, 1, 0, 1, 0, 1};
    model.readings.livingSeconds = 3600;
    Bytes wifiStatus{1, 0x61};
    wifiStatus.insert(wifiStatus.end(), 20, 7);
    EXPECT_EQ(Ask(kCmdDeviceInfo, Bytes{1, 0x61}).payload, wifiStatus);
    EXPECT_EQ(Ask(kCmdDeviceInfo, Bytes{1, 0x63}).payload, (Bytes{1, 0x63, 0xFF, 1, 0, 1, 0, 1}));
    // 3600 is 0x0E10 and is sent low byte first, after six zero bytes.
    EXPECT_EQ(Ask(kCmdDeviceInfo, Bytes{1, 0x65}).payload, (Bytes{1, 0x65, 0, 0, 0, 0, 0, 0, 0x10, 0x0E, 0, 0}));
    // An unknown key and a missing key are refused alike.
    EXPECT_EQ(Ask(kCmdDeviceInfo, Bytes{1, 0x70}).result, kResultParameterError);
    EXPECT_EQ(Ask(kCmdDeviceInfo, Bytes{1}).result, kResultParameterError);
}

TEST_F(SimCorvoStatusModelTest, AWifiWriteOfExactly718BytesIsReadBack)
{
    Bytes block(kWifiBlockSize);
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so a block read back
    // shifted by a few bytes would not match.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(Ask(kCmdWriteWifi, Bytes(kWifiBlockSize - 1, 1)).result, kResultParameterError);
    EXPECT_EQ(Ask(kCmdWriteWifi, block).result, kResultOk);
    const Bytes read = Ask(kCmdDeviceInfo, Bytes{1, 0x62}).payload;
    // The block follows two leading bytes, which the comparison below skips.
    ASSERT_EQ(read.size(), 2 + kWifiBlockSize);
    EXPECT_EQ(Bytes(read.begin() + 2, read.end()), block);
}

TEST_F(SimCorvoStatusModelTest, ScanListPushedAfterItsTimeOrNever)
{
    model.readings.scanList = {{"ap", 60}};
    model.readings.scanListAfterMs = 2500;
    const SimCorvoReply reply = Ask(kCmdWifiScanList);
    ASSERT_EQ(reply.followUps.size(), 1u);
    const FollowUp& push = reply.followUps[0];
    EXPECT_TRUE(push.push);
    EXPECT_EQ(push.command, kPushAsyncFinish);
    EXPECT_EQ(push.afterMs, 2500u);
    Bytes expected{102, 0, 1, 0, 0, 0, 'a', 'p'};
    // The name is padded with zeros to 32 bytes after a head of six. The strength 60 follows as
    // four bytes, low byte first, which makes 42 bytes in all.
    expected.resize(6 + 32, 0);
    expected.insert(expected.end(), {60, 0, 0, 0});
    EXPECT_EQ(push.payload, expected);
    model.readings.scanListAfterMs = -1;
    EXPECT_TRUE(Ask(kCmdWifiScanList).followUps.empty());
}

TEST_F(SimCorvoStatusModelTest, AConfigurationWriteMayBeFollowedByABusyPeriod)
{
    const Bytes block(kBlockSize, 0);
    EXPECT_TRUE(Ask(kCmdWriteUserRom, block).followUps.empty());
    model.readings.busyAfterWrite = true;
    model.readings.busyEndsAfterMs = 5000;
    // The busy notice (26) comes at once and the end notice (161) after the set time. With -1
    // below, the end never comes.
    EXPECT_EQ(Texts(Ask(kCmdWriteUser, block)), (std::vector<std::string>{"push 81 [26,] @0", "push 81 [161,] @5000"}));
    model.readings.busyEndsAfterMs = -1;
    EXPECT_EQ(Texts(Ask(kCmdWriteUserRom, block)), (std::vector<std::string>{"push 81 [26,] @0"}));
    // A refused write is not followed by anything.
    EXPECT_TRUE(Ask(kCmdWriteUserRom, Bytes(10, 0)).followUps.empty());
}

TEST_F(SimCorvoStatusModelTest, RecoverIsAnswered)
{
    const SimCorvoReply reply = Ask(kCmdRecover);
    EXPECT_TRUE(reply.answered);
    EXPECT_EQ(reply.result, kResultOk);
}

} // namespace statusmodel

} // namespace simcorvo
