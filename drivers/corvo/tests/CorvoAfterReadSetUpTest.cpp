// A user configuration taken in from the panel prepares what the frames of
// its product need: the preview composer at the preview scale and the
// calibration plug-in (once per object), on a first read; a read during a
// re-connection leaves both as they are. The read is the strict simulated
// panel's answer to the configuration request.
#include <gtest/gtest.h>

#include <string>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoPanelFixture.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"
#include "framework/files/DataBlock.h"

namespace corvo {

namespace corvotest {

namespace {

struct SetUpCase {
    const char* name;
    bool reconnecting;
};

class CorvoAfterReadSetUpTest : public CorvoPanelTest, public ::testing::WithParamInterface<SetUpCase> {
protected:
    /// The panel's answer to a configuration read, taken in by AfterRead.
    int32_t ReadAndTakeIn()
    {
        q2::CQ2RequestT<q2::Q2CMD_READ> read;
        if (!m_detector->SendCmd(read) || !Quiet()) return -1;
        CDataBlock answer;
        if (!m_detector->Link().Responses().Find(q2::Q2CMD_READ, answer)) return -1;
        return m_detector->AfterRead(answer.Data(), answer.Length(), false);
    }
};

TEST_P(CorvoAfterReadSetUpTest, FirstReadPreparesThePreviewComposerAndTheCalibrationPlugin)
{
    const SetUpCase& c = GetParam();
    CreateOnPanel();
    // Parked where the machine waits unconnected: a live machine there
    // answers the re-connection flag with a resync of its own, which empties
    // the answers the test reads.
    ParkMachine(corvostate::kDisconnected);
    ASSERT_EQ(m_detector->PreviewComposer().PacketCount(), 0);
    m_detector->Shared().reconnecting.store(c.reconnecting);
    ASSERT_EQ(ReadAndTakeIn(), 0) << m_dir->Log();
    const int32_t scale = m_detector->Shared().previewDivisor.load();
    ASSERT_GT(scale, 0);
    const int32_t packets = Read(ids::Attr_Prod_TotalPacketNumber);
    ASSERT_GT(packets, 0);
    EXPECT_EQ(m_detector->PreviewComposer().PacketCount(), c.reconnecting ? 0 : packets / scale);
    EXPECT_EQ(Calibration().InitArgs().called, !c.reconnecting);
    // A second read initialises the plug-in no second time.
    ASSERT_EQ(ReadAndTakeIn(), 0);
    size_t inits = 0;
    for (const std::string& call : Calibration().Calls())
        if (call.rfind("Init(", 0) == 0) ++inits;
    EXPECT_EQ(inits, c.reconnecting ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Reads, CorvoAfterReadSetUpTest,
                         ::testing::Values(SetUpCase{"FirstRead", false}, SetUpCase{"WhileReconnecting", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace corvotest

} // namespace corvo
