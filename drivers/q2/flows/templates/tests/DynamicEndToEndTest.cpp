// The dynamic templates through Brisa.so on the simulated panel as product
// 61 in the continuous exposure mode, on the fake tick: the offset run's
// sequence and its generation, and a gain run aborted while it waits for
// the client. Product 61's frames are 10 MB: each case takes only a few.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/SimCalibrationLookup.h"

namespace q2 {

namespace q2flow {
namespace {

constexpr int32_t kProduct = 61;
constexpr size_t kOffSequenceInterval = 55; ///< panel block: uint16 LE, ms
constexpr size_t kOffExpMode = 134;
constexpr uint8_t kExpModeContinuous = 0x81;
constexpr uint16_t kFrameIntervalMs = 200;

class Q2DynamicEndToEndTest : public Q2FlowTest {
protected:
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        SimQ2Identity identity = panel->Identity();
        identity.productNo = kProduct;
        ASSERT_TRUE(panel->SetIdentity(identity));
        ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kOffExpMode, {kExpModeContinuous}));
        ASSERT_TRUE(panel->SetBlockBytes(SimQ2Block::All, kOffSequenceInterval,
                                         {static_cast<uint8_t>(kFrameIntervalMs), 0}));
        Q2Config config = PanelConfig();
        config.product = kProduct;
        ASSERT_TRUE(Create(config));
        ASSERT_TRUE(ConnectToPanel());
        ASSERT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        calibration = fpdtest::SimCalibrationControlOf(m_calibrationLib);
        ASSERT_NE(calibration, nullptr);
        calibration->SetFrameRecordLimit(0);
        ForgetEvents();
        m_logStart = panel->Log().size();
        m_callStart = calibration->Calls().size();
    }

    /// The next `count` frames come back from the plug-in as not corrected:
    /// the offset run does not wait for them, and their 10 MB images are
    /// not delivered to the client.
    void KeepCorrectedFrames(int32_t count)
    {
        const int32_t first = calibration->FrameCount();
        for (int32_t i = 0; i < count; ++i) {
            SimCaliFrameScript script;
            script.frameIndex = first + i;
            script.ok = false;
            calibration->ScriptFrame(script);
        }
    }

    /// Attr_OffsetTotalFrames, as the calibration plug-in sets it.
    void SetOffsetTotalFrames(int32_t frames)
    {
        ASSERT_TRUE(calibration->RunOnCalibrationThread(
            [frames](ICalibrationEventSink& sink) {
                const FpdAttrValue value = MakeIntValue(frames);
                sink.RequestAttrWrite(ids::Attr_OffsetTotalFrames, &value);
            },
            5000));
        ASSERT_EQ(Attr(ids::Attr_OffsetTotalFrames), frames);
    }

    /// The requests of `command` the driver sent since SetUp.
    std::vector<SimQ2LogEntry> Sent(int32_t command)
    {
        std::vector<SimQ2LogEntry> out;
        const std::vector<SimQ2LogEntry> log = panel->Log();
        for (size_t i = m_logStart; i < log.size(); ++i)
            if (log[i].direction == SimQ2Direction::FromDriver && log[i].channel != SimChannel::Image &&
                log[i].command == command)
                out.push_back(log[i]);
        return out;
    }

    std::vector<std::string> CallsNamed(const std::string& prefix)
    {
        std::vector<std::string> out;
        const std::vector<std::string> calls = calibration->Calls();
        for (size_t i = m_callStart; i < calls.size(); ++i)
            if (calls[i].rfind(prefix, 0) == 0) out.push_back(calls[i]);
        return out;
    }

    size_t Count(int32_t eventId)
    {
        size_t n = 0;
        for (const RecordedEvent& e : Events())
            if (e.eventId == eventId) ++n;
        return n;
    }

    ISimCalibrationControl* calibration = nullptr;
    sysutil::sysdll m_calibrationLib;
    size_t m_logStart = 0;
    size_t m_callStart = 0;
};

TEST_F(Q2DynamicEndToEndTest, TheOffsetRunStopsThePanelAfterItsFramesAndGeneratesTheTemplate)
{
    SetOffsetTotalFrames(4);
    KeepCorrectedFrames(8);
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 5000));
    ASSERT_TRUE(Run(100));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_OffsetGeneration, fpd::kOk}}));
    const std::vector<SimQ2LogEntry> sequence = Sent(0x03);
    ASSERT_EQ(sequence.size(), 1u);
    EXPECT_EQ(sequence[0].payload, (std::vector<uint8_t>{0x00, 0x04}));
    const std::vector<SimQ2LogEntry> stop = Sent(0x04);
    ASSERT_EQ(stop.size(), 1u);
    // Two warm-up frames, then the four the template is made of: the mode
    // stops the panel with the sixth frame. (A frame the panel began before
    // the stop reached it goes to the plain mode that follows.)
    const std::vector<SimQ2StreamedFrame> frames = panel->StreamedFrames();
    ASSERT_GE(frames.size(), 6u);
    EXPECT_GE(stop[0].tick, frames[5].tick);
    EXPECT_GE(calibration->FrameCount(), 4);
    EXPECT_EQ(CallsNamed("OffsetGeneration").size(), 1u);
    EXPECT_EQ(Attr(ids::Attr_OffsetValidFrames), 4);
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 1);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_EQ(CallsNamed("SetCorrectOption"), (std::vector<std::string>{"SetCorrectOption(0)", "SetCorrectOption(0)"}));
}

TEST_F(Q2DynamicEndToEndTest, AFailedOffsetGenerationFailsTheTaskWithItsCodeAndWarnsTheClient)
{
    SetOffsetTotalFrames(1);
    KeepCorrectedFrames(1);
    calibration->FailOperation("OffsetGeneration", 3004);
    ASSERT_EQ(Invoke(ids::Cmd_OffsetGeneration), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_OffsetGeneration, 5000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{5, ids::Cmd_OffsetGeneration, 3004}}));
    EXPECT_EQ(Count(ids::Evt_ImageAbandoned), 1u);
    EXPECT_EQ(Attr(ids::Attr_OffsetValidityState), 0);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2; }, 1000));
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

TEST_F(Q2DynamicEndToEndTest, AGainRunAbortedWhileWaitingForTheClientEndsCancelledWithTheOptionBack)
{
    ASSERT_EQ(Invoke(ids::Cmd_GainInit), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 98; }, 3000));
    EXPECT_EQ(TaskEvents(), (std::vector<TaskEvent>{{4, ids::Cmd_GainInit, fpd::kOk}}));
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0x10000);
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 1);
    EXPECT_EQ(CallsNamed("GainInit").size(), 1u);

    EXPECT_EQ(detector->Abort(), fpd::kPending);
    const auto cancelled = [&] {
        for (const TaskEvent& e : TaskEvents())
            if (e.id == 6) return true;
        return false;
    };
    ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == 2 && cancelled(); }, 3000))
        << "state " << Attr(ids::Attr_FsmState) << ", " << TaskEvents().size() << " task events";
    ASSERT_TRUE(Run(100));
    EXPECT_EQ(TaskEvents(),
              (std::vector<TaskEvent>{{4, ids::Cmd_GainInit, fpd::kOk}, {6, ids::Cmd_GainInit, fpd::kOk}}));
    EXPECT_EQ(CallsNamed("AbortCalibration").size(), 1u);
    EXPECT_EQ(CallsNamed("SetCorrectOption").back(), "SetCorrectOption(0)");
    EXPECT_EQ(Attr(ids::Attr_CurrentCorrectOption), 0);
    EXPECT_EQ(Attr(ids::Attr_CurrentTransaction), 0);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
    EXPECT_TRUE(Sent(0x03).empty());
}

} // namespace
} // namespace q2flow

} // namespace q2
