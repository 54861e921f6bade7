// The simulated Q2 panel's special work flows: well-formed enter and quit
// requests of both flows are taken, malformed ones answered with the
// parameter error and recorded as violations.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/q2panel/tests/SimQ2Fixture.h"

namespace simq2 {

namespace {

using SimQ2SpecialFlowTest = SimQ2Fixture;

// Lays out one type byte, the head and then the fill byte up to 257 bytes in all. FlowPayload(2,
// {2}, 0xFF) gives 02 02 followed by 255 bytes of FF.
Bytes FlowPayload(uint8_t type, Bytes head, uint8_t fill)
{
    Bytes payload = {type};
    payload.insert(payload.end(), head.begin(), head.end());
    payload.resize(257, fill);
    return payload;
}

struct FlowCase {
    const char* name;
    uint8_t command;
    Bytes payload;
    uint8_t result;
};

TEST_F(SimQ2SpecialFlowTest, RequestsAreCheckedByFlowType)
{
    const Bytes stitchingEnter = FlowPayload(1, {0x30, 0x75, 0, 0, 2, 1, 1, 0}, 0);
    Bytes badPadding = stitchingEnter;
    // The type and head take the first nine bytes, so index 200 lies in the padding and only the
    // padding check can object.
    badPadding[200] = 1;
    // The accepted padding depends on the flow: zeros for type 1, 0xFF for type 2. The "short"
    // case is one byte below the 257 expected.
    const std::vector<FlowCase> cases = {
        {"stitching enter", 0xC5, stitchingEnter, 0x80},
        {"stitching quit", 0xC6, FlowPayload(1, {}, 0), 0x80},
        {"template enter gain", 0xC5, FlowPayload(2, {2}, 0xFF), 0x80},
        {"template quit defect", 0xC6, FlowPayload(2, {3}, 0xFF), 0x80},
        {"stitching padding", 0xC5, badPadding, 0xC2},
        {"template zero padding", 0xC5, FlowPayload(2, {1}, 0), 0xC2},
        {"unknown flow", 0xC5, FlowPayload(3, {}, 0), 0xC2},
        {"short", 0xC6, Bytes(256, 0), 0xC2},
    };
    Exchange(Sync(0));
    uint8_t seqNo = 1;
    size_t violations = 0;
    for (const FlowCase& c : cases) {
        SCOPED_TRACE(c.name);
        sink.Clear();
        const auto answered = Exchange(Request(seqNo++, c.command, c.payload));
        ASSERT_EQ(answered.size(), 1u);
        EXPECT_EQ(answered[0][9], c.result);
        EXPECT_EQ(answered[0][10], c.command);
        // The panel's violations add up over the loop: the total stays 0 through the four accepted
        // cases, then goes from 1 to 4.
        if (c.result != 0x80) ++violations;
        EXPECT_EQ(panel->Violations().size(), violations);
    }
}

} // namespace

} // namespace simq2
