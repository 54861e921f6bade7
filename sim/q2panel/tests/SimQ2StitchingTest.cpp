// The simulated Q2 panel's stitching services: the fresh-image query and
// clear with their payload checks, the exposures of the stitching flow
// (their answers, the image kept, the finish push after the read-out), and
// the panel's own exit from the flow.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q2panel/SimQ2StitchingControl.h"
#include "sim/q2panel/tests/SimQ2Fixture.h"

namespace simq2 {

// External linkage is needed here too, hence the place outside the unnamed namespace. The tests
// steer the stitching state through this control, send requests and move simulated time forward,
// then compare all frames received since the last clear as short strings.
extern "C" ISimQ2StitchingControl* SimQ2StitchingControl();

namespace {

/// What the driver side got, in short: "A80:C7/00:E803000003" an answer
/// (result, command, sub-status, payload), "PEB:0680" a push.
std::vector<std::string> Summary(const std::vector<Bytes>& frames)
{
    // Prints the half-open range from..to; the four-byte buffer holds two digits and the
    // terminator.
    auto hex = [](const Bytes& bytes, size_t from, size_t to) {
        std::string out;
        char text[4];
        for (size_t i = from; i < to; ++i) {
            std::snprintf(text, sizeof text, "%02X", bytes[i]);
            out += text;
        }
        return out;
    };
    std::vector<std::string> out;
    for (const Bytes& f : frames) {
        // Byte 2 tells pushes (0xA5) from answers. A push has its payload from byte 10, an answer
        // from byte 12 after command and sub-status; the last two bytes, checksum and end byte,
        // are left out of both.
        if (f[2] == 0xA5)
            out.push_back("P" + hex(f, 9, 10) + ":" + hex(f, 10, f.size() - 2));
        else
            out.push_back("A" + hex(f, 9, 10) + ":" + hex(f, 10, 11) + "/" + hex(f, 11, 12) + ":" + hex(f, 12, f.size() - 2));
    }
    return out;
}

// The well-formed enter request, nine leading bytes padded with zeros to 257, which the exposure
// tests send before exposing.
Bytes EnterStitching()
{
    Bytes payload = {1, 0x30, 0x75, 0, 0, 2, 1, 1, 0};
    payload.resize(257, 0);
    return payload;
}

class SimQ2StitchingTest : public SimQ2Fixture {
protected:
    void SetUp() override
    {
        SimQ2Fixture::SetUp();
        sink.keepOnlyControl = true;
        stitching = SimQ2StitchingControl();
        ASSERT_NE(stitching, nullptr);
        Exchange(Sync(0));
        sink.Clear();
    }
    // Covers everything since the last sink.Clear(), so a test that does not clear sees earlier
    // answers again.
    std::vector<std::string> Got() { return Summary(sink.Frames()); }

    ISimQ2StitchingControl* stitching = nullptr;
};

TEST_F(SimQ2StitchingTest, TheQueryReportsTheFreshImagesAndTheClearDropsThem)
{
    // 1000 is 0x03E8 and travels low byte first as E8 03 00 00, followed by the count 03.
    stitching->SetFreshImages(1000, 3);
    Exchange(Request(1, 0xC7, {0, 0}));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:C7/00:E803000003"}));
    sink.Clear();
    Exchange(Request(2, 0xC8, {0, 0}));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:C8/00:"}));
    sink.Clear();
    Exchange(Request(3, 0xC7, {0, 0}));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:C7/00:0000000000"}));
    const SimQ2StitchingRecord record = stitching->Record();
    EXPECT_EQ(record.queries, 2);
    EXPECT_EQ(record.clears, 1);
    EXPECT_EQ(record.count, 0);
    EXPECT_TRUE(panel->Violations().empty());
}

TEST_F(SimQ2StitchingTest, AQueryOrClearWithAPayloadIsAViolation)
{
    stitching->SetFreshImages(1000, 3);
    Exchange(Request(1, 0xC8, {1, 0}));
    // Three zero bytes are refused although two are accepted, so the length is checked and not
    // only the content.
    Exchange(Request(2, 0xC7, {0, 0, 0}));
    EXPECT_EQ(Got(), (std::vector<std::string>{"AC2:C8/00:", "AC2:C7/00:"}));
    EXPECT_EQ(panel->Violations().size(), 2u);
    // The refused clear has dropped nothing.
    EXPECT_EQ(stitching->Record().count, 3);
}

TEST_F(SimQ2StitchingTest, AnExposureInTheFlowKeepsItsImageAndFinishesAfterTheReadOut)
{
    Exchange(Request(1, 0xC5, EnterStitching()));
    sink.Clear();
    // 0x012C, high byte first, is a window of 300 ms, which the next Advance lets run out exactly.
    Exchange(Request(2, 0x06, {0x01, 0x2C}));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:06/00:A500", "A80:06/01:5A00"}));
    ASSERT_TRUE(Advance(300));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:06/00:A500", "A80:06/01:5A00", "A80:06/00:012C"}));
    EXPECT_EQ(stitching->Record().count, 1);
    // The finish push is due 1000 ms after the window closes: at 999 the last frame is still the
    // window's answer, and one more millisecond brings the push.
    ASSERT_TRUE(Advance(999));
    EXPECT_EQ(Got().back(), "A80:06/00:012C");
    ASSERT_TRUE(Advance(1));
    EXPECT_EQ(Got().back(), "PEB:0680");
    // In this flow the image stays in the panel and adds to the count; nothing goes out over the
    // image channel.
    EXPECT_TRUE(panel->StreamedFrames().empty());

    sink.Clear();
    Exchange(Request(3, 0x02));
    // The answer carries 0x0064, 100, so 1100 ms spans that time plus the 1000 ms read-out.
    ASSERT_TRUE(Advance(1100));
    EXPECT_EQ(Got(), (std::vector<std::string>{"A80:02/00:0064", "PEB:0280"}));
    const SimQ2StitchingRecord record = stitching->Record();
    EXPECT_EQ(record.count, 2);
    EXPECT_EQ(record.exposures, 2);
    EXPECT_TRUE(panel->StreamedFrames().empty());
}

TEST_F(SimQ2StitchingTest, AnExposureWithoutWindowIsAViolation)
{
    Exchange(Request(1, 0xC5, EnterStitching()));
    sink.Clear();
    // A zero window gets a single error answer, without the follow-up frames of an accepted
    // exposure.
    Exchange(Request(2, 0x06, {0x00, 0x00}));
    EXPECT_EQ(Got(), (std::vector<std::string>{"AC2:06/00:"}));
    EXPECT_EQ(panel->Violations().size(), 1u);
}

TEST_F(SimQ2StitchingTest, ThePanelLeavesTheFlowWithItsReason)
{
    Exchange(Request(1, 0xC5, EnterStitching()));
    EXPECT_TRUE(stitching->Record().inFlow);
    sink.Clear();
    // The panel ends the flow without a quit request, and the value given here becomes the push's
    // only payload byte.
    stitching->PushFlowLeft(2);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(Got(), (std::vector<std::string>{"PC6:02"}));
    EXPECT_FALSE(stitching->Record().inFlow);
}

} // namespace

} // namespace simq2
