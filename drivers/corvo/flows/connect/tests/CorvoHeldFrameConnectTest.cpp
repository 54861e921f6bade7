// A connect to a panel that still holds a frame, through both Corvo plug-ins
// and the strict simulated panel on the fake tick: the held-frame check is
// answered "one frame", the driver asks for all its packets again and the
// re-sent frame reaches the client as a retransferred image (Evt_RetransferredImage)
// with its serial and frame number; the acquisition it opened then ends and
// the driver is Ready. The panel re-sends before its answer, with it, or
// well after it: the frame is the held one and ends the wait in every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoConnectFixture.h"
#include "testing/Polling.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

constexpr uint16_t kHeldFrameNo = 5;
/// Product 12: 4096 packets a frame, asked for as 0 .. 4095.
const std::vector<uint8_t> kAllPackets{0x00, 0x00, 0x0F, 0xFF};

/// When the panel re-sends the held frame, against its answer.
struct ResendCase {
    const char* name;
    uint32_t answerLateMs; ///< the answer goes this late (the frame does not wait for it)
    uint32_t resendDelayMs; ///< the frame goes this long after the answer
    bool acquiringSeen;     ///< the machine waits in acquiring for the frame
};

const ResendCase kResendCases[] = {
    {"FrameBeforeTheAnswer", 300, 0, false},
    {"FrameWithTheAnswer", 0, 0, false},
    {"FrameWellAfterTheAnswer", 0, 600, true},
};

} // namespace

class CorvoHeldFrameConnectTest : public CorvoConnectTest {
protected:
    /// The states the machine was seen in, each change once, from now on.
    bool RunNoting(const std::function<bool()>& done, uint32_t maxMs)
    {
        return RunUntil(
            [&] {
                const int32_t state = Attr(ids::Attr_FsmState);
                if (states.empty() || states.back() != state) states.push_back(state);
                return done();
            },
            maxMs);
    }
    std::vector<SimCorvoLogEntry> Requests(uint8_t command)
    {
        std::vector<SimCorvoLogEntry> out;
        for (const SimCorvoLogEntry& entry : FromDriver())
            if (entry.command == command) out.push_back(entry);
        return out;
    }

    /// The panel holds light frame 5 and says so when asked; it re-sends
    /// `resendDelayMs` after its answer.
    void HoldAFrame(uint32_t resendDelayMs)
    {
        SimCorvoReadings readings = panel->Readings();
        readings.heldFrames = 1;
        panel->SetReadings(readings);
        SimCorvoHeldFrame held;
        held.held = held.any = true;
        held.imageKind = 0x22;
        held.frameNo = kHeldFrameNo;
        held.imageId = 77;
        panel->HoldFrame(held, resendDelayMs);
    }
    bool HasEvent(int32_t id)
    {
        for (const RecordedEvent& e : Events())
            if (e.eventId == id) return true;
        return false;
    }

    std::vector<int32_t> states;
};

TEST_P(CorvoHeldFrameConnectTest, TheResentHeldFrameReachesTheClientAndTheDriverIsReady)
{
    for (const ResendCase& c : kResendCases) {
        SCOPED_TRACE(c.name);
        if (detector != nullptr) {
            DestroyNow();
            panel->Reset();
        }
        ForgetEvents();
        states.clear();
        ASSERT_TRUE(Create());
        HoldAFrame(c.resendDelayMs);
        if (c.answerLateMs != 0) panel->AddFault(SimCorvoFault::Late(0x07, c.answerLateMs));

        ASSERT_TRUE(StartConnect());
        AnswerScan();
        ASSERT_TRUE(RunNoting([&] { return Ended(ids::Cmd_Connect); }, 20000)) << Log();
        // Ready well before an acquisition's no-image limit: the frame's end
        // was taken in acquiring whenever it came.
        ASSERT_TRUE(RunNoting([&] { return InReady(); }, 2000)) << Log();
        // The return policy hands the image to the client on its own thread.
        ASSERT_TRUE(WaitUntil([&] { return HasEvent(ids::Evt_RetransferredImage); })) << Log();
        ASSERT_TRUE(Run(300));

        EXPECT_NE(FindEvent(4, ids::Cmd_Connect), nullptr) << Log();
        std::vector<RecordedEvent> images;
        for (const RecordedEvent& e : Events())
            if (e.eventId == ids::Evt_RetransferredImage || e.eventId == 1001 || e.eventId == 1003) images.push_back(e);
        ASSERT_EQ(images.size(), 1u);
        const RecordedEvent& image = images.front();
        EXPECT_EQ(image.eventId, ids::Evt_RetransferredImage);
        EXPECT_EQ(image.pixels, panel->FramePixels(SimCorvoStream::Main, kHeldFrameNo));
        const FpdAttrEntry* number = image.Property(ids::Enm_ImageTag_FrameNo);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(number->value.intValue, kHeldFrameNo);
        const FpdAttrEntry* serial = image.Property(ids::Enm_ImageTag_FpdSerialNo);
        ASSERT_NE(serial, nullptr);
        EXPECT_EQ(ReadTextField(serial->value.text), "SIMCORVOPNL01");

        // One held-frame check, then one request for every packet.
        EXPECT_EQ(Requests(0x69).size(), 1u);
        const std::vector<SimCorvoLogEntry> replenish = Requests(0x07);
        ASSERT_EQ(replenish.size(), 1u);
        EXPECT_EQ(replenish.front().payload, kAllPackets);
        EXPECT_FALSE(panel->HeldFrame().held) << "the re-sent frame was not acknowledged complete";
        EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();

        // The road: connected, re-requested, acquiring, Ready; no failure
        // state, and no message left without a row on the way. The search
        // hands over to the connect through kDisconnected (its end is a message
        // taken there), which a late sample may see right after kSearching (the first
        // sample follows StartConnect's kSearching); kDisconnected after any later state is a
        // failed connect.
        std::string road;
        for (int32_t state : states) road += std::to_string(state) + " ";
        for (size_t i = 0; i < states.size(); ++i) {
            const int32_t state = states[i];
            if (state == corvostate::kDisconnected) {
                EXPECT_TRUE(i == 0 || states[i - 1] == corvostate::kSearching) << "state 7 off the search's hand-over: " << road;
                continue;
            }
            EXPECT_TRUE(state == corvostate::kSearching || state == corvostate::kConnecting ||
                        state == corvostate::kInitialisingDevice || state == corvostate::kCheckingLeftOverImages ||
                        state == corvostate::kFetchingLeftOverFrames || state == corvostate::kReceivingImage ||
                        state == corvostate::kReady)
                << state;
        }
        if (c.acquiringSeen) {
            EXPECT_NE(std::find(states.begin(), states.end(), corvostate::kReceivingImage), states.end());
        }
        EXPECT_FALSE(Contains(Log(), "No transition behavior for state 76")) << Log();
        EXPECT_FALSE(Contains(Log(), "Wait replenish timeout"));
        EXPECT_TRUE(Contains(Log(), "CDetectorQ2::pop orphan image FrameNo:5"));
    }
}

// A panel that answers the request but never re-sends: the machine gives up
// after the acquisition's no-image limit; a normal frame afterwards is an
// image of its own, not taken for the held one.
TEST_P(CorvoHeldFrameConnectTest, RefusedRequestLeavesLaterFramesNormal)
{
    ASSERT_TRUE(Create());
    HoldAFrame(0);
    panel->AddFault(SimCorvoFault::ResultByte(0x07, 0xC0));
    ASSERT_TRUE(StartConnect());
    AnswerScan();
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 20000)) << Log();
    EXPECT_TRUE(Contains(Log(), "CDetectorQ2::Replenish failed, error code:"));
    ASSERT_EQ(Requests(0x07).size(), 1u);
    ForgetEvents();
    panel->StreamFrame(SimCorvoFrameJob{});
    ASSERT_TRUE(RunUntil([&] { return Contains(Log(), "CDetectorQ2::pop image FrameNo:"); }, 3000)) << Log();
    EXPECT_FALSE(Contains(Log(), "CDetectorQ2::pop orphan image")) << Log();
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoHeldFrameConnectTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Second" : "First"; });

} // namespace corvoconnecttest

} // namespace corvo
