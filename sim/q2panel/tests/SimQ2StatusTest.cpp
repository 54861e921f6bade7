// The simulated panel's status services as a driver meets them: the clock
// record at an offset from the calendar clock, the shock log by level, the
// payload checks of the threshold and Wi-Fi writes, and the scan list pushed
// after the scan's answer.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/clock/WallClock.h"
#include "sim/q2panel/SimQ2StatusControl.h"
#include "sim/q2panel/tests/SimQ2Fixture.h"

namespace simq2 {

// Declared outside the unnamed namespace so that it keeps external linkage and binds to the
// panel's own definition. The tests prepare status data through this control, send raw requests
// through the fixture, and compare both the answered bytes and what the control recorded.
extern "C" ISimQ2StatusControl* SimQ2StatusControl();

namespace {

class SimQ2StatusTest : public SimQ2Fixture {
protected:
    // The base fixture must be set up before anything is sent. The sync's own answer is then
    // cleared, so that the first frame a test sees belongs to its own request.
    void SetUp() override
    {
        SimQ2Fixture::SetUp();
        status = SimQ2StatusControl();
        status->Reset();
        ASSERT_TRUE(Send(Sync(0)));
        ASSERT_TRUE(Settle());
        sink.Clear();
    }
    // The fake clock is process-wide, so it is switched off here even for tests that never set it.
    void TearDown() override
    {
        status->Reset();
        platform::FakeWallClock::Disable();
        SimQ2Fixture::TearDown();
    }

    ISimQ2StatusControl* status = nullptr;
};

TEST_F(SimQ2StatusTest, ClockRecordAtItsOffsetInUtc)
{
    const char* old = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer getenv returned; afterwards the
    // pointer serves only to tell whether TZ was set at all.
    const std::string saved = old != nullptr ? old : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    platform::FakeWallClock::Set(1797159600); // 2026-12-13 11:00:00 UTC
    // 90 seconds after 11:00:00 is 11:01:30, which the record shows as 0B 01 1E after the year 07
    // EA (2026), month 0C and day 0D.
    status->SetClock(90, 0xFF);
    const std::vector<Bytes> got = Exchange(Request(1, 0x0D, Bytes(7, 0)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(PayloadOf(got[0]), Hex("FF 07 EA 0C 0D 0B 01 1E 07 EA 0C 0D 0B 01 1E"));
    sink.Clear();
    // Seven zero bytes read the clock, while a real date in the same seven bytes sets it, here to
    // 10:00:00.
    const std::vector<Bytes> set = Exchange(Request(2, 0x0D, Hex("07 EA 0C 0D 0A 00 00")));
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(PayloadOf(set[0]), Hex("80 00"));
    EXPECT_EQ(status->TimesSet(), (std::vector<SimQ2DateTime>{{2026, 12, 13, 10, 0, 0}}));
    if (old != nullptr)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST_F(SimQ2StatusTest, ShockLogLevelsAndLayouts)
{
    // One entry with a last argument of 2 is answered with a leading 3 but only one 8-byte entry,
    // whose final 3C is the 60 given here.
    status->SetShockLog(4, {{{2026, 1, 2, 3, 4, 5}, 60}}, 2);
    std::vector<Bytes> got = Exchange(Request(1, 0x0E, {4, 0}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(PayloadOf(got[0]), Hex("03 07 EA 01 02 03 04 05 3C"));
    sink.Clear();
    status->SetShockLayout(true);
    status->SetShockLog(0, {{{2026, 1, 2, 3, 4, 5}, 60}});
    got = Exchange(Request(2, 0x0E, {2, 0}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(PayloadOf(got[0]).size(), 15u); // count and one 14-byte entry of level 0
    sink.Clear();
    status->SetShockLevelAnswer(3, SimQ2LevelAnswer::Silent);
    // A silent level sends no frame, yet the read is still listed below as level 3.
    EXPECT_TRUE(Exchange(Request(3, 0x0E, {3, 0})).empty());
    EXPECT_EQ(status->ShockLevelsRead(), (std::vector<uint8_t>{4, 2, 3}));
}

TEST_F(SimQ2StatusTest, WritesWithTheWrongLengthAreRefused)
{
    std::vector<Bytes> got = Exchange(Request(1, 0x13, Hex("FF FF FF FF FF 41 30 00 0A 00 09 00 08 00 07 00 06 00")));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][9], 0xC2);
    sink.Clear();
    // 899 bytes is one short of the 900 accepted further down. A refused write is counted as a
    // violation and leaves no entry among the Wi-Fi writes.
    got = Exchange(Request(2, 0x62, Bytes(899, 0)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][9], 0xC2);
    EXPECT_EQ(status->Violations().size(), 2u);
    EXPECT_TRUE(status->WifiWrites().empty());
    sink.Clear();
    got = Exchange(Request(3, 0x62, Bytes(900, 7)));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0][9], 0x80);
    EXPECT_EQ(status->WifiWrites().size(), 1u);
}

} // namespace

} // namespace simq2
