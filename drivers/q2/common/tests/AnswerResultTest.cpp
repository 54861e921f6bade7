// The decoding of an answer's result byte over a host of the test's: the
// exposure time-out by trigger (a cycle acquisition's own report where the
// rule has one), an interrupted exposure, the next sequence number after an
// out-of-sequence or busy answer, and a decoding without effects, which
// gives the code alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2AnswerResult.h"
#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/proto/Q2Response.h"
#include "fpd/FpdResult.h"
#include "testing/HexBytes.h"

namespace q2 {

namespace {

// These numbers come back as text in the expected calls: kArCycleMessage shows up as "post 95" and
// kArWindow as "keep 1500". A change here has to be made in those strings too.
constexpr uint32_t kArCycleMessage = 95;
constexpr uint32_t kArInnerMessage = 30;
constexpr uint32_t kArOtherMessage = 25;
constexpr uint32_t kArInterruptedMessage = 154;
constexpr int32_t kArWindow = 1500;

// The two rules share the inner, other and interrupted messages, so a case run under both shows
// what the family and the two flags change. A busy answer with payload byte 4 is expected to give
// 1021 under this rule and fpd::kDetBusy under the next.
constexpr Q2AnswerResultRule kArWithCycle{Q2PanelFamily::kQ2, true, true, kArCycleMessage, kArInnerMessage, kArOtherMessage,
                                        kArInterruptedMessage};
constexpr Q2AnswerResultRule kArWithoutCycle{Q2PanelFamily::kCorvo, false, false, 0, kArInnerMessage, kArOtherMessage,
                                           kArInterruptedMessage};

// Gives the link neither a connection nor a log. The tests use the link only for its sequence
// number.
class ArLinkHost final : public IQ2LinkHost {
public:
    IFpdConnection* LinkConnection() override { return nullptr; }
    CLog* LinkLog() override { return nullptr; }
    bool DecodeAnswer(uint8_t, uint32_t&) override { return false; }
};

uint8_t ArFlagOne(uint8_t) { return 1; }

/// Writes down what the decoding asks, in order.
class ArHost final : public IQ2AnswerResultHost {
public:
    explicit ArHost(CQ2CommandLink& link) : m_link(link) {}

    CLog* AnswerLog() override { return nullptr; }
    // The call is written down before the code is handed over, and successArrived becomes the
    // return value, so a test can set the code and the arrival independently.
    bool Success(CQ2Response&, int32_t& result) override
    {
        calls.push_back("success");
        result = successCode;
        return successArrived;
    }
    // An attribute the test did not set reads 0, because operator[] inserts a zero entry.
    int32_t ReadInt(int32_t attrId) override { return attrs[attrId]; }
    void FireEvent(int32_t eventId, int32_t param1, int32_t param2, const char* text) override
    {
        // The text is added only when there is one, so an event without text ends after its second
        // parameter, as in "1500 0".
        calls.push_back("event " + std::to_string(eventId) + " " + std::to_string(param1) + " " +
                        std::to_string(param2) + (text != nullptr ? std::string(" ") + text : ""));
    }
    void Post(uint32_t message) override { calls.push_back("post " + std::to_string(message)); }
    void KeepInnerTimeout(int32_t window) override { calls.push_back("keep " + std::to_string(window)); }
    void CancelRunningTask() override { calls.push_back("cancel"); }
    CQ2CommandLink& Link() override { return m_link; }

    std::map<int32_t, int32_t> attrs;
    std::vector<std::string> calls;
    int32_t successCode = 0;
    bool successArrived = true;

private:
    CQ2CommandLink& m_link;
};

/// A response frame with result byte `result` to command 0x05, sequence
/// number `seq`, carrying `payload` (L = payload + 5, the frame L + 9 bytes).
std::vector<uint8_t> ArAnswer(uint8_t result, std::vector<uint8_t> payload = {}, uint8_t seq = 0x37)
{
    // A payload of one byte gives length 6 and a frame of 15 bytes: 12 of head, 1 of payload and 2
    // of tail. The length goes into bytes 5 and 6, high byte first, followed by the sequence
    // number in byte 7, the result in byte 9 and the command in byte 10.
    const auto length = static_cast<uint16_t>(payload.size() + 5);
    const std::vector<uint8_t> head{0x55, 0xAB, 0, 0, 0, static_cast<uint8_t>(length >> 8),
                                    static_cast<uint8_t>(length & 0xFF), seq, 0, result, 0x05, 0};
    return fpdtest::Join({head, payload, {0x00, 0xAA}});
}

class AnswerResultTest : public ::testing::Test {
protected:
    // Returns what DecodeAnswerResult returns, which is whether the answer counts as arrived; the
    // code comes back separately in result.
    bool Decode(const std::vector<uint8_t>& frame, const Q2AnswerResultRule& rule, bool effects, int32_t& result)
    {
        CQ2Response answer(frame.data(), static_cast<uint32_t>(frame.size()));
        return DecodeAnswerResult(host, answer, rule, effects, result);
    }

    // Members are initialised in the order they are declared. The link is built from the four
    // members above it and the host from the link, so moving either one up would hand it members
    // that are not constructed yet.
    ArLinkHost linkHost;
    uint8_t sequence = 0;
    StepTracker steps;
    drv::CResponseRing::Ring ring;
    CQ2CommandLink link{linkHost, sequence, steps, ring, &ArFlagOne};
    ArHost host{link};
};

// Ends in a space so that a case can append the two event parameters directly.
const std::string kArTimeoutEvent = "event " + std::to_string(ids::Evt_ExposureTimeout) + " ";
const std::string kArBadImageWarning = "event " + std::to_string(ids::Evt_GeneralWarn) + " " +
                                     std::to_string(fpd::kBadImageQuality) + " 0 Possible image quality bad.";

// One trigger and sub-flow under one rule, with the exact list of host calls a time-out answer
// must cause.
struct ArTimeoutCase {
    const char* name;
    const Q2AnswerResultRule* rule;
    int32_t trigger;
    int32_t subFlow;
    std::vector<std::string> calls;
};

class ExposureTimeoutTest : public AnswerResultTest, public ::testing::WithParamInterface<ArTimeoutCase> {};

TEST_P(ExposureTimeoutTest, ReportsByTrigger)
{
    const ArTimeoutCase& c = GetParam();
    host.attrs[ids::Attr_UROM_TriggerMode] = c.trigger;
    host.attrs[ids::Attr_UROM_ExpWindowTime] = kArWindow;
    host.attrs[ids::Attr_UROM_InnerSubFlow] = c.subFlow;
    // Starting at -1 makes a decoding that never writes the code fail the comparison with
    // fpd::kOk.
    int32_t result = -1;
    EXPECT_TRUE(Decode(ArAnswer(0x87), *c.rule, true, result));
    EXPECT_EQ(result, fpd::kOk);
    // Compares whole lists, so an extra, missing or reordered call fails the case.
    EXPECT_EQ(host.calls, c.calls);
}

// For the inner trigger the event comes first, then the window is kept before the message is
// posted, and the image quality warning comes last. The list is built from the two strings above,
// which must stay ahead of it in the file to be initialised first.
const std::vector<std::string> kArInnerCalls{kArTimeoutEvent + "1500 0", "keep 1500", "post 30", kArBadImageWarning};

// The cycle case expects -1000 although the window attribute holds 1500, so its report does not
// carry the window. The first Soft case also sets the cycle sub-flow, to show that the sub-flow
// counts only with the inner trigger. The third case gives a rule without the cycle report the
// same attributes as the first and expects the plain inner calls.
INSTANTIATE_TEST_SUITE_P(
    AnswerResult, ExposureTimeoutTest,
    ::testing::Values(
        ArTimeoutCase{"CycleAcquisition", &kArWithCycle, ids::Enm_TriggerMode_Inner, ids::Enm_InnerSubFlow_CycleAcq,
                    {kArTimeoutEvent + "-1000 0", "post 95"}},
        ArTimeoutCase{"Inner", &kArWithCycle, ids::Enm_TriggerMode_Inner, 0, kArInnerCalls},
        ArTimeoutCase{"CycleWithoutItsOwnReport", &kArWithoutCycle, ids::Enm_TriggerMode_Inner,
                    ids::Enm_InnerSubFlow_CycleAcq, kArInnerCalls},
        ArTimeoutCase{"Soft", &kArWithCycle, ids::Enm_TriggerMode_Soft, ids::Enm_InnerSubFlow_CycleAcq,
                    {kArTimeoutEvent + "1500 0", "post 25"}},
        ArTimeoutCase{"SoftWithoutCycle", &kArWithoutCycle, ids::Enm_TriggerMode_Soft, 0,
                    {kArTimeoutEvent + "1500 0", "post 25"}}),
    [](const ::testing::TestParamInfo<ArTimeoutCase>& info) { return std::string(info.param.name); });

TEST_F(AnswerResultTest, AnInterruptedExposureCancelsTheTaskThenPosts)
{
    int32_t result = -1;
    EXPECT_TRUE(Decode(ArAnswer(0x89), kArWithoutCycle, true, result));
    EXPECT_EQ(result, fpd::kDetGeneralError);
    // The task has to be cancelled before the message is posted, and no event is fired.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"cancel", "post 154"}));
}

TEST_F(AnswerResultTest, OutOfSequenceAndBusySetTheNextSequenceNumber)
{
    int32_t result = -1;
    // A start value that no answer below leads to, so a number left unchanged would show.
    link.SetSequenceNumber(0x50);
    EXPECT_TRUE(Decode(ArAnswer(0x85), kArWithCycle, true, result));
    EXPECT_EQ(result, fpd::kDetSeqOutOfSync);
    // The answer itself carries 0x37, yet the next number is 2: an out-of-sequence answer does not
    // pass its own number on.
    EXPECT_EQ(link.SequenceNumber(), 2);
    EXPECT_TRUE(Decode(ArAnswer(0x86, {4}, 0x37), kArWithCycle, true, result));
    EXPECT_EQ(result, 1021);
    // A busy answer does pass its own number on, here 0x37 and below 0x41, whichever rule applies.
    EXPECT_EQ(link.SequenceNumber(), 0x37);
    EXPECT_TRUE(Decode(ArAnswer(0x86, {4}, 0x41), kArWithoutCycle, true, result));
    EXPECT_EQ(result, fpd::kDetBusy);
    EXPECT_EQ(link.SequenceNumber(), 0x41);
}

TEST_F(AnswerResultTest, WithoutEffectsOnlyTheCodeComes)
{
    // With the inner trigger a time-out decoded with effects would fire events and post, so the
    // empty call list at the end proves something for 0x87 as well.
    host.attrs[ids::Attr_UROM_TriggerMode] = ids::Enm_TriggerMode_Inner;
    link.SetSequenceNumber(0x50);
    struct Row {
        uint8_t resultByte;
        int32_t code;
    };
    for (const Row row : {Row{0x85, fpd::kDetSeqOutOfSync}, Row{0x86, fpd::kDetBusy}, Row{0x87, fpd::kOk},
                          Row{0x89, fpd::kDetGeneralError}}) {
        int32_t result = -1;
        // Each row carries the payload byte 4, though only the busy row's twin in the test above
        // uses it to get 1021; under this rule the code stays fpd::kDetBusy.
        EXPECT_TRUE(Decode(ArAnswer(row.resultByte, {4}), kArWithoutCycle, false, result)) << int(row.resultByte);
        EXPECT_EQ(result, row.code) << int(row.resultByte);
    }
    EXPECT_TRUE(host.calls.empty());
    EXPECT_EQ(link.SequenceNumber(), 0x50);
}

TEST_F(AnswerResultTest, ASuccessIsTheHostsAndMayCountAsNotArrived)
{
    host.successCode = fpd::kDetOccupied;
    host.successArrived = false;
    int32_t result = -1;
    // Effects are off here and the host is still asked about the success, so its Success runs in
    // both modes. The false it returns reaches the caller together with the code.
    EXPECT_FALSE(Decode(ArAnswer(0x80), kArWithCycle, false, result));
    EXPECT_EQ(result, fpd::kDetOccupied);
    EXPECT_EQ(host.calls, std::vector<std::string>{"success"});
}

} // namespace

} // namespace q2
