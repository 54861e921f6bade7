// More acquisition commands of both Corvo plug-ins against the strict
// simulated panel on the fake tick, each to its end: the AEC pre-exposure,
// the synchronised acquisition in and outside the Acq2 flow, the light-first
// Acq2 flow's frames, the sequence's image limit above its 30 s floor, and a
// clear whose preparation the panel refuses.
#include <gtest/gtest.h>

#include <vector>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "platform/clock/TickClock.h"
#include "testing/Polling.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

constexpr uint32_t kDarkFrame = 0xAB21;
constexpr uint32_t kLightFrame = 0xAB22;
constexpr uint32_t kThirdFrame = 0xAB23;

/// The Acq2 flow without the panel's offset: prep trigger, Acq2 capture,
/// self-capture on.
void UseAcq2Flow(SimCorvoFields& f)
{
    f.triggerMode = 3;
    f.prepCapMode = 1;
    f.selfCapEnable = 1;
}

/// The soft trigger with the clear acquisition's capture.
void UseSoftTrigger(SimCorvoFields& f)
{
    f.triggerMode = 2;
    f.prepCapMode = 0;
    f.selfCapEnable = 0;
}

class CorvoAcquireCommandsTest : public CorvoAcquireTest {
protected:
    /// `cmd` ran to its success, its images reached the plug-in and the
    /// driver is back in Ready.
    void ExpectSucceededAndReady(int32_t cmd)
    {
        ASSERT_TRUE(RunUntil([&] { return Ended(cmd); }, 40000)) << Log();
        EXPECT_TRUE(Succeeded(cmd)) << Log();
        ASSERT_TRUE(RunUntil([&] { return InReady(); }, 10000)) << Log();
        EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
    }
};

// On one of the build's two products (large frames), on the prep trigger in
// the Acq2 flow: command 41 with the configured delay, then the dark and the light
// frame to the plug-in.
TEST_P(CorvoAcquireCommandsTest, AecPreExposureSendsItsDelayAndHandsBothFrames)
{
    const int32_t product = GetParam() ? 59 : 32;
    client.copyPixels = false; // only the plug-in's frames are looked at
    ASSERT_TRUE(Ready(product, UseAcq2Flow, "Cfg_ClearAcqParam_DelayTime=500\r\n"));
    ASSERT_EQ(Invoke(ids::Cmd_AecPreExp), 1);
    ExpectSucceededAndReady(ids::Cmd_AecPreExp);
    ASSERT_FALSE(Commands().empty());
    EXPECT_EQ(Commands()[0], 0x29);
    ASSERT_EQ(Sent(0x29).size(), 1u);
    EXPECT_EQ(Sent(0x29)[0].payload, (std::vector<uint8_t>{0x01, 0xF4}));
    EXPECT_EQ(CorrectedKinds(), (std::vector<uint32_t>{kDarkFrame, kLightFrame}));
}

struct SyncCase {
    const char* name;
    bool acq2Flow;
    int32_t request; ///< the acquisition's request
    std::vector<uint32_t> kinds;
};

// Cmd_SyncAcq is the Acq2 acquisition in the Acq2 flow, the clear
// acquisition outside it.
TEST_P(CorvoAcquireCommandsTest, SyncAcquisitionFollowsTheCaptureFlow)
{
    const SyncCase cases[] = {
        {"ClearAcquisition", false, 0x06, {kLightFrame}},
        {"Acq2Flow", true, 0x26, {kDarkFrame, kLightFrame}},
    };
    // The clear acquisition first: a detector made after an Acq2 one was
    // destroyed in the same test steps the tick slowly (200 ms a step).
    for (const SyncCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Ready(12, c.acq2Flow ? UseAcq2Flow : UseSoftTrigger, "Cfg_Acq2SubFlow=0\r\n"));
        ASSERT_EQ(Invoke(ids::Cmd_SyncAcq), 1);
        ExpectSucceededAndReady(ids::Cmd_SyncAcq);
        ASSERT_FALSE(Commands().empty());
        EXPECT_EQ(Commands()[0], c.request);
        EXPECT_EQ(CorrectedKinds(), c.kinds);
        DestroyNow();
    }
}

// Light first (Cfg_Acq2SubFlow 1): the light and the third frame fill
// slots 1 and 2 and go to the plug-in in this order, once each.
TEST_P(CorvoAcquireCommandsTest, LightFirstAcq2HandsTheLightThenTheThirdFrame)
{
    SimCorvoAcquisition plan = panel->Acquisition();
    plan.kinds = {0x22, 0x23};
    panel->SetAcquisition(plan);
    ASSERT_TRUE(Ready(12, UseAcq2Flow, "Cfg_Acq2SubFlow=1\r\n"));
    ASSERT_EQ(Invoke(ids::Cmd_Acq2), 1);
    ExpectSucceededAndReady(ids::Cmd_Acq2);
    EXPECT_EQ(CorrectedKinds(), (std::vector<uint32_t>{kLightFrame, kThirdFrame}));
}

// With a frame interval of 31 s the sequence waits interval + 3 s after its
// last image, not the 30 s floor.
TEST_P(CorvoAcquireCommandsTest, SequenceOfALongIntervalWaitsItPlusThreeSeconds)
{
    // Bytes 55-56 of the user block: the sequence interval, 31000 ms.
    ASSERT_TRUE(panel->SetBlockBytes(SimCorvoBlock::Both, 55, {0x18, 0x79}));
    ASSERT_TRUE(Ready());
    ASSERT_EQ(Attr(ids::Attr_UROM_SequenceIntervalTime), 31000);
    panel->AddFault(SimCorvoFault::NoPushes(0x03));
    ASSERT_EQ(InvokeWith(ids::Cmd_ForceContinuousAcq, {1}), 1);
    ASSERT_TRUE(RunUntil([&] { return panel->StreamedFrames().size() == 1; }, 5000)) << Log();
    ASSERT_TRUE(RunUntil([&] { return MachineState() != corvostate::kSequenceRunning; }, 40000)) << Log();
    const uint32_t left = platform::GetTickCount() - panel->StreamedFrames().back().tick;
    EXPECT_GE(left, 34000u);
    EXPECT_LE(left, 34500u);
}

struct PrepRefusalCase {
    const char* name;
    int32_t trigger;
};

// The panel refuses the preparation at once: the clear fails with the
// panel's code, once, and the driver is Ready again.
TEST_P(CorvoAcquireCommandsTest, ClearWhosePreparationIsRefusedFailsWithThePanelsCode)
{
    for (const PrepRefusalCase& c : {PrepRefusalCase{"Soft", 2}, PrepRefusalCase{"Inner", 1}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Ready(12, [&](SimCorvoFields& f) { f.triggerMode = static_cast<uint8_t>(c.trigger); }));
        panel->AddFault(SimCorvoFault::ResultByte(0x05, 0xB2));
        ASSERT_EQ(Invoke(ids::Cmd_Clear), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_Clear); }, 10000)) << Log();
        EXPECT_EQ(FailedWith(ids::Cmd_Clear), 1011);
        ASSERT_TRUE(RunUntil([&] { return MachineState() == corvostate::kReady; }, 5000)) << Log();
        ASSERT_TRUE(Run(4000));
        size_t ends = 0;
        for (const RecordedEvent& e : Events())
            if ((e.eventId == 4 || e.eventId == 5) && e.param1 == ids::Cmd_Clear) ++ends;
        EXPECT_EQ(ends, 1u);
        EXPECT_EQ(MachineState(), static_cast<int32_t>(corvostate::kReady));
        EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
        EXPECT_EQ(Sent(0x05).size(), 1u);
        DestroyNow();
        panel->ClearFaults();
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoAcquireCommandsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
