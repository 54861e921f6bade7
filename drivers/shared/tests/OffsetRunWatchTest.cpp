// The offset generation's watch: what it awaits after each mark, and that a
// wait runs out only after the one bound, counted from the mark that began it
// and across the tick's wrap.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "drivers/shared/calibration/OffsetRunWatch.h"
#include "platform/clock/TickClock.h"

namespace drv {

namespace {

using platform::FakeClock;

struct WatchRow {
    const char* name;
    /// The marks made, in order, at the start tick.
    std::vector<void (COffsetRunWatch::*)()> marks;
    OffsetRunAwaits awaited;
};

const WatchRow kWatchRows[] = {
    {"Idle", {}, OffsetRunAwaits::kNothing},
    {"Prepared", {&COffsetRunWatch::PlugInPrepared}, OffsetRunAwaits::kPlugIn},
    {"CaptureUnderWay", {&COffsetRunWatch::PlugInPrepared, &COffsetRunWatch::CaptureSent}, OffsetRunAwaits::kNothing},
    {"CaptureAnswered", {&COffsetRunWatch::CaptureSent, &COffsetRunWatch::CaptureAnswered}, OffsetRunAwaits::kDarkFrame},
    {"FrameAfterTheAnswers",
     {&COffsetRunWatch::CaptureSent, &COffsetRunWatch::CaptureAnswered, &COffsetRunWatch::FrameHanded},
     OffsetRunAwaits::kPlugIn},
    // The frame overtook the capture's last answer: the plug-in, not the
    // frame, is awaited once the answers are in.
    {"FrameBeforeTheLastAnswer",
     {&COffsetRunWatch::CaptureSent, &COffsetRunWatch::FrameHanded, &COffsetRunWatch::CaptureAnswered},
     OffsetRunAwaits::kPlugIn},
    {"NextCaptureForgetsTheFrame",
     {&COffsetRunWatch::FrameHanded, &COffsetRunWatch::CaptureSent, &COffsetRunWatch::CaptureAnswered},
     OffsetRunAwaits::kDarkFrame},
    {"Stopped", {&COffsetRunWatch::PlugInPrepared, &COffsetRunWatch::Stop}, OffsetRunAwaits::kNothing},
};

class OffsetRunWatchTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override { FakeClock::Enable(GetParam()); }
    void TearDown() override { FakeClock::Disable(); }
};

TEST_P(OffsetRunWatchTest, AwaitsWhatTheLastMarksSayAndRunsOutAfterTheBound)
{
    for (const WatchRow& row : kWatchRows) {
        SCOPED_TRACE(row.name);
        FakeClock::Set(GetParam());
        COffsetRunWatch watch;
        for (auto mark : row.marks) (watch.*mark)();
        EXPECT_EQ(watch.Awaited(), row.awaited);
        FakeClock::Advance(kOffsetRunStepMs);
        EXPECT_EQ(watch.RanOut(), OffsetRunAwaits::kNothing) << "the bound itself is still in time";
        FakeClock::Advance(1);
        EXPECT_EQ(watch.RanOut(), row.awaited);
        EXPECT_EQ(watch.Awaited(), row.awaited) << "running out changes nothing by itself";
    }
}

TEST_P(OffsetRunWatchTest, EachMarkStartsTheWaitAfresh)
{
    COffsetRunWatch watch;
    watch.PlugInPrepared();
    FakeClock::Advance(kOffsetRunStepMs - 10);
    watch.CaptureSent();
    FakeClock::Advance(kOffsetRunStepMs - 10);
    watch.CaptureAnswered();
    FakeClock::Advance(kOffsetRunStepMs - 10);
    EXPECT_EQ(watch.RanOut(), OffsetRunAwaits::kNothing);
    watch.FrameHanded();
    FakeClock::Advance(kOffsetRunStepMs);
    EXPECT_EQ(watch.RanOut(), OffsetRunAwaits::kNothing);
    FakeClock::Advance(1);
    EXPECT_EQ(watch.RanOut(), OffsetRunAwaits::kPlugIn);
}

// An ordinary start tick, and one just before the 32-bit tick wraps.
INSTANTIATE_TEST_SUITE_P(Ticks, OffsetRunWatchTest, ::testing::Values(0x10000u, 0xFFFFFF00u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return info.param == 0x10000u ? std::string("Plain") : std::string("AcrossTheWrap");
                         });

} // namespace

} // namespace drv
