// A calibration plug-in that falls behind a continuous acquisition, through
// Corvo_V1.so, SimCalibration and the strict simulated panel on the fake
// tick: the frames the panel delivered complete wait for the plug-in, in
// order, and reach the client; beyond what the driver keeps waiting, each
// frame it cannot keep is reported to the client (Evt_ImageAbandoned with its frame
// number). No frame disappears unreported.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/image/CorvoFrameSlots.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

class CorvoSlowCalibrationTest : public CorvoAcquireTest {
protected:
    /// The frame numbers of the client's images and of the abandoned-frame
    /// reports, in the order they came.
    void Delivered(std::vector<int32_t>& images, std::vector<int32_t>& abandoned)
    {
        images.clear();
        abandoned.clear();
        for (const RecordedEvent& e : client.EventsOf(ids::Evt_Image)) {
            const FpdAttrEntry* number = e.Property(ids::Enm_ImageTag_FrameNo);
            images.push_back(number != nullptr ? number->value.intValue : -1);
        }
        for (const RecordedEvent& e : client.EventsOf(ids::Evt_ImageAbandoned)) abandoned.push_back(e.param1);
    }
    /// Images and abandoned-frame reports so far, nothing copied.
    int32_t Accounted()
    {
        return static_cast<int32_t>(client.CountOf(ids::Evt_Image) + client.CountOf(ids::Evt_ImageAbandoned));
    }
};

/// Lets the plug-in go when the test ends, passed or not: the driver's
/// thread it holds must be free for the teardown.
struct ReleaseOnExit {
    ISimCalibrationControl& calibration;
    ~ReleaseOnExit() { calibration.HoldCorrections(false); }
};

TEST_P(CorvoSlowCalibrationTest, FramesWaitForALatePlugInAndEachOneNotKeptIsReported)
{
    // More frames than the driver keeps while the plug-in holds the first:
    // that one, the slot's and those waiting behind it.
    constexpr int32_t kFrames = 14;
    constexpr int32_t kMostKept = 2 + static_cast<int32_t>(FrameSlots::kMostWaiting);
    ASSERT_TRUE(Ready());
    SimCorvoAcquisition plan = panel->Acquisition();
    plan.sequenceIntervalMs = 10;
    panel->SetAcquisition(plan);
    ISimCalibrationControl& calibration = Calibration();
    calibration.HoldCorrections(true);
    ReleaseOnExit release{calibration};

    ASSERT_EQ(InvokeWith(ids::Cmd_ForceContinuousAcq, {kFrames}), 1);
    // Every frame reaches the driver while its machine waits in the plug-in
    // with the first one.
    ASSERT_TRUE(RunUntil(
        [&] {
            return static_cast<int32_t>(panel->StreamedFrames().size()) >= kFrames &&
                   calibration.HeldCorrections() == 1;
        },
        5000))
        << Log();
    ASSERT_TRUE(Run(100));
    std::vector<int32_t> images;
    std::vector<int32_t> abandoned;
    Delivered(images, abandoned);
    EXPECT_TRUE(images.empty());
    EXPECT_GE(static_cast<int32_t>(abandoned.size()), kFrames - kMostKept);

    calibration.HoldCorrections(false);
    // The machine hands the kept frames on as the tick moves; each step
    // waits for the delivery thread's callbacks to the client, so a loaded
    // machine takes longer, not more of the tick.
    ASSERT_TRUE(RunUntil([&] { return Accounted() >= kFrames; }, 20000)) << Log();
    ASSERT_TRUE(calibration.WaitDelivered(20000));
    ASSERT_TRUE(Run(200));
    Delivered(images, abandoned);

    std::vector<int32_t> streamed;
    for (const SimCorvoStreamedFrame& f : panel->StreamedFrames()) streamed.push_back(f.frameNo);
    ASSERT_EQ(static_cast<int32_t>(streamed.size()), kFrames);
    // Each streamed frame is either an image or reported, once.
    std::vector<int32_t> accounted = images;
    accounted.insert(accounted.end(), abandoned.begin(), abandoned.end());
    std::sort(accounted.begin(), accounted.end());
    std::vector<int32_t> expected = streamed;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(accounted, expected);
    // The kept frames reach the client in the panel's order: the slot and
    // those waiting behind it, and the plug-in's first.
    EXPECT_TRUE(std::is_sorted(images.begin(), images.end()));
    EXPECT_GE(static_cast<int32_t>(images.size()), kMostKept - 1);
    EXPECT_LE(static_cast<int32_t>(images.size()), kMostKept);
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images.front(), streamed.front());
    for (const RecordedEvent& e : client.EventsOf(ids::Evt_Image))
        if (e.Property(ids::Enm_ImageTag_FrameNo) != nullptr) {
            const auto frame = static_cast<uint16_t>(e.Property(ids::Enm_ImageTag_FrameNo)->value.intValue);
            EXPECT_TRUE(e.pixels == panel->FramePixels(SimCorvoStream::Main, frame)) << frame;
        }
    const std::string log = Log();
    for (int32_t frame : abandoned)
        EXPECT_TRUE(Contains(log, "CDetectorQ2::Image buffer is full, FrameNo:" + std::to_string(frame))) << frame;
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
    // The run ends, back in Ready, and not as a plain success: it lost frames.
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_ForceContinuousAcq) && InReady(); }, 40000))
        << "state " << MachineState() << "\n" << Log();
    if (!abandoned.empty()) {
        EXPECT_EQ(FailedWith(ids::Cmd_ForceContinuousAcq), 29);
    }
    else EXPECT_TRUE(Succeeded(ids::Cmd_ForceContinuousAcq));
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoSlowCalibrationTest, ::testing::Values(false),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
