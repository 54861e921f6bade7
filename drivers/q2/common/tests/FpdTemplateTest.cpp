// The template object on its own, over a command link and a step host of
// the test's: each operation sends one MANAGE_FILE frame with its operation
// and arguments, logs its line through the host and keeps what it sent.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "drivers/q2/common/Q2CommandLink.h"
#include "drivers/q2/common/Q2FpdTemplate.h"
#include "drivers/q2/common/Q2StepWaits.h"
#include "drivers/q2/proto/Q2Command.h"
#include "platform/log/Log.h"
#include "testing/FakeConnection.h"
#include "testing/TempFolder.h"

namespace q2 {

namespace {

// Sends template operations through a real command link into a fake connection and checks the
// frame, the state and the log line each leaves. This host serves both sides: it gives the link
// its connection and the template object its log. The link is built on the host and the template
// object on both, so they are declared in that order. The table covers operations that go out, and
// a test of its own covers one that can't.
class TemplateHost final : public drv::IStepHost, public IQ2LinkHost {
public:
    void StepPost(uint32_t) override {}
    void StepFail(int32_t) override {}
    void StepSucceed() override {}
    void StepCancel() override {}
    void StepState(int32_t) override {}
    CLog* StepLog() override { return log; }
    IFpdConnection* LinkConnection() override { return &connection; }
    CLog* LinkLog() override { return nullptr; }
    bool DecodeAnswer(uint8_t, uint32_t&) override { return false; }

    fpdtest::FakeConnection connection;
    CLog* log = nullptr;
};

// One operation with its expected frame, state and log text. The first payload byte tells the
// operations apart, 3 for Select and 4 for TurnOn.
struct OperationCase {
    const char* name;
    bool select;
    uint8_t kind;
    uint8_t value;
    std::vector<uint8_t> payload; ///< operation, kind, value
    int32_t state;
    const char* logged;
};

class FpdTemplateTest : public ::testing::TestWithParam<OperationCase> {
protected:
    void SetUp() override
    {
        log = std::make_unique<CLog>(folder.Path() + "/template.log");
        // The fixture keeps ownership of the log; the host has a plain pointer, set before an
        // operation can ask for it.
        host.log = log.get();
    }

    // Reads the file afresh and looks for the text anywhere in a line, so whatever else the line
    // holds does not matter.
    bool Logged(const std::string& text)
    {
        for (const std::string& line : ReadFileLines(folder.File("template.log")))
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    // Declared before the log, so that the log is closed before the folder object goes.
    TempFolder folder;
    std::unique_ptr<CLog> log;
    TemplateHost host;
    uint8_t sequence = 0;
    StepTracker steps;
    drv::CResponseRing::Ring ring;
    CQ2CommandLink link{host, sequence, steps, ring, [](uint8_t) -> uint8_t { return 1; }};
    CQ2FpdTemplate fpdTemplate{link, host};
};

TEST_P(FpdTemplateTest, SendsOneManageFileFrameAndLogsIt)
{
    const OperationCase& c = GetParam();
    EXPECT_EQ(fpdTemplate.State(), CQ2FpdTemplate::kIdle);
    const bool sent = c.select ? fpdTemplate.Select(c.kind, c.value) : fpdTemplate.TurnOn(c.kind, c.value);
    EXPECT_TRUE(sent);
    EXPECT_EQ(fpdTemplate.State(), c.state);
    ASSERT_EQ(host.connection.Pieces().size(), 1u);
    const std::vector<uint8_t> frame = host.connection.Pieces()[0].bytes;
    // Stops the test here if the frame is too short, since the payload is read by offset below.
    ASSERT_GE(frame.size(), CQ2Request::kPayloadOffset + 3);
    EXPECT_EQ(frame[9], Q2CMD_MANAGE_FILE);
    // For Select with kind 4 and value 2 the three bytes must be 3, 4, 2.
    EXPECT_EQ(std::vector<uint8_t>(frame.begin() + CQ2Request::kPayloadOffset,
                                   frame.begin() + CQ2Request::kPayloadOffset + 3),
              c.payload);
    // The host's pointer is stale from here on, so no operation may follow.
    log.reset(); // flushed
    EXPECT_TRUE(Logged(c.logged));
}

// The log texts are compared letter for letter, spelling included.
INSTANTIATE_TEST_SUITE_P(
    Q2, FpdTemplateTest,
    ::testing::Values(OperationCase{"Select", true, 4, 2, {3, 4, 2}, CQ2FpdTemplate::kSelectSent,
                                    "CDetectorQ2::Select FPD Template fileIndex:2!"},
                      OperationCase{"TurnOn", false, 2, 1, {4, 2, 1}, CQ2FpdTemplate::kTurnOnSent,
                                    "CDetectorQ2::TrunOn FPD Template !"}),
    [](const ::testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.name); });

TEST(FpdTemplateLink, AFailedSendIsReported)
{
    TemplateHost host;
    host.connection.connected = false;
    uint8_t sequence = 0;
    StepTracker steps;
    drv::CResponseRing::Ring ring;
    CQ2CommandLink link{host, sequence, steps, ring, [](uint8_t) -> uint8_t { return 1; }};
    CQ2FpdTemplate fpdTemplate{link, host};
    EXPECT_FALSE(fpdTemplate.Select(1, 0));
    // The state moves on although nothing went out: it tells which operation was tried, and the
    // return value tells whether it was sent.
    EXPECT_EQ(fpdTemplate.State(), CQ2FpdTemplate::kSelectSent);
    EXPECT_TRUE(host.connection.Pieces().empty());
}

} // namespace

} // namespace q2
