// A stop of a continuous acquisition while the calibration plug-in is behind
// the panel, through Corvo_V1.so / Corvo_V2.so, SimCalibration and the strict
// simulated panel on the fake tick. The panel streams faster than the
// plug-in takes its frames, so complete frames wait in the driver for the
// machine to hand them on. A stop then goes before that backlog: the panel
// is told before any further frame goes to the plug-in, the backlog is not
// handed on (each of its frames reported by number), what the plug-in still
// holds is waited for no longer than the one bound from the stop, and the
// stop's end comes once, within that bound.
//
// The tick stands still from the stop until the panel has the stop request
// and every thread of the process is parked: what the driver did in that
// time is then counted whatever the machine's speed (a plug-in call it was
// in keeps it for real time, not fake). Afterwards the tick moves only when
// every thread is parked, so the fake time to the end is what the driver
// waits by design.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/tests/CorvoAcquireFixture.h"
#include "drivers/shared/calibration/CorrectionsInFlight.h"
#include "testing/Polling.h"
#include "testing/TextChecks.h"
#include "testing/TickPump.h"

namespace corvo {

namespace corvoconnecttest {

namespace {

/// How the plug-in is behind when the stop comes.
enum class Behind : uint8_t {
    /// It takes every frame but answers none: once it has four, each further
    /// frame keeps the machine's thread about a second before it is taken.
    kAnswersHeld,
    /// It keeps the machine's thread in its third frame's call until the test
    /// lets it go (after the stop), then answers at once.
    kCallHeld,
    /// It keeps up: nothing waits for it.
    kKeepsUp,
};

struct StopRow {
    const char* name;
    Behind behind;
    /// The stop's end: 4 succeeded, or 5 failed with `code`.
    int32_t endEvent;
    int32_t code;
};

const StopRow kStopRows[] = {
    {"AnswersHeld", Behind::kAnswersHeld, 5, 29},
    {"CallHeld", Behind::kCallHeld, 5, 29},
    {"PlugInKeepsUp", Behind::kKeepsUp, 4, 0},
};

/// Lets the plug-in go when a row ends, passed or not: the driver's thread
/// it holds must be free for the teardown.
struct ReleaseOnExit {
    ISimCalibrationControl& calibration;
    ~ReleaseOnExit() { calibration.HoldCorrections(false); }
};

class CorvoStopBehindPlugInTest : public CorvoAcquireTest {
protected:
    /// The stop's and the stream's ends since Ready.
    std::vector<RecordedEvent> EndsOf(int32_t cmd)
    {
        std::vector<RecordedEvent> ends;
        for (const RecordedEvent& e : Events())
            if (e.eventId >= 4 && e.eventId <= 6 && e.param1 == cmd) ends.push_back(e);
        return ends;
    }
    /// The frame numbers of the images and of the abandoned-frame reports
    /// since Ready.
    void Delivered(std::vector<int32_t>& images, std::vector<int32_t>& abandoned)
    {
        images.clear();
        abandoned.clear();
        for (const RecordedEvent& e : Events()) {
            if (e.eventId == ids::Evt_Image) {
                const FpdAttrEntry* number = e.Property(ids::Enm_ImageTag_FrameNo);
                images.push_back(number != nullptr ? number->value.intValue : -1);
            } else if (e.eventId == ids::Evt_ImageAbandoned) {
                abandoned.push_back(e.param1);
            }
        }
    }
    size_t Abandoned()
    {
        size_t n = 0;
        for (const RecordedEvent& e : Events()) n += e.eventId == ids::Evt_ImageAbandoned ? 1 : 0;
        return n;
    }

    /// Whether the log names frame `frame` ("FrameNo:<frame>", not the
    /// start of a longer number).
    static bool Names(const std::string& log, int32_t frame)
    {
        const std::string key = "FrameNo:" + std::to_string(frame);
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
            const size_t after = at + key.size();
            if (after >= log.size() || log[after] < '0' || log[after] > '9') return true;
        }
        return false;
    }

    void StopRowRuns(const StopRow& row);
};

void CorvoStopBehindPlugInTest::StopRowRuns(const StopRow& row)
{
    ASSERT_TRUE(Ready()) << Log();
    SimCorvoAcquisition plan = panel->Acquisition();
    plan.sequenceIntervalMs = 30;
    panel->SetAcquisition(plan);
    ISimCalibrationControl& calibration = Calibration();
    ReleaseOnExit release{calibration};
    calibration.SetFrameRecordLimit(0);
    if (row.behind == Behind::kAnswersHeld) calibration.HoldAnswersFrom(0);
    if (row.behind == Behind::kCallHeld) calibration.HoldCorrectionsFrom(2);
    const size_t streamedBase = panel->StreamedFrames().size();

    // An endless stream, until the stop.
    ASSERT_EQ(InvokeWith(ids::Cmd_ForceContinuousAcq, {0}), 1);
    if (row.behind == Behind::kKeepsUp) {
        ASSERT_TRUE(RunUntil([&] { return calibration.FrameCount() >= 6; }, 10000)) << Log();
    } else {
        // Behind: the frames the driver keeps for the machine are all
        // taken (the next one was reported), and the plug-in holds the
        // machine's thread or has frames it does not answer.
        ASSERT_TRUE(RunUntil(
            [&] {
                const bool behind = row.behind == Behind::kCallHeld ? calibration.HeldCorrections() == 1
                                                                    : calibration.FrameCount() >= 5;
                return behind && Abandoned() > 0;
            },
            20000))
            << Log();
    }
    const int32_t handedAtStop = calibration.FrameCount();
    const size_t sentStopsBefore = Sent(0x04).size();
    const uint32_t stopTick = platform::GetTickCount();
    ASSERT_EQ(Invoke(ids::Cmd_StopAcq), 1);
    if (row.behind == Behind::kCallHeld) calibration.HoldCorrections(false);

    // The tick stands still: the stop goes out once the plug-in's call the
    // machine is in returns, before any further frame is handed on.
    ASSERT_TRUE(WaitUntil([&] { return Sent(0x04).size() > sentStopsBefore; }, 30000)) << Log();
    ASSERT_TRUE(AwaitOtherThreadsParked(30000));
    // The frame whose call the stop found running may still go in.
    EXPECT_LE(calibration.FrameCount(), handedAtStop + 1) << "frames handed on after the stop, before the panel was told";
    const int32_t handedWhenTold = calibration.FrameCount();

    // The end: once, within the bound from the stop, the stop's (the
    // stream gets none of its own).
    ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_StopAcq); }, 20000)) << Log();
    const uint32_t toEnd = platform::GetTickCount() - stopTick;
    EXPECT_LE(toEnd, drv::kCorrectionSettleMs + 10 * kStepMs) << Log();
    ASSERT_TRUE(RunUntil([&] { return InReady(); }, 5000)) << Log();
    ASSERT_TRUE(Run(500));
    const std::vector<RecordedEvent> ends = EndsOf(ids::Cmd_StopAcq);
    ASSERT_EQ(ends.size(), 1u) << Log();
    EXPECT_EQ(ends[0].eventId, row.endEvent) << Log();
    if (row.endEvent == 5) {
        EXPECT_EQ(ends[0].param2, row.code);
    }
    EXPECT_TRUE(EndsOf(ids::Cmd_ForceContinuousAcq).empty());
    // Nothing more went to the plug-in, and the panel sent no frame after
    // it had the stop.
    EXPECT_EQ(calibration.FrameCount(), handedWhenTold);
    const std::vector<SimCorvoLogEntry> stops = Sent(0x04);
    ASSERT_FALSE(stops.empty());
    const std::vector<SimCorvoStreamedFrame> streamedAll = panel->StreamedFrames();
    ASSERT_GE(streamedAll.size(), streamedBase);
    std::vector<int32_t> streamed;
    for (size_t i = streamedBase; i < streamedAll.size(); ++i) {
        EXPECT_LE(streamedAll[i].tick, stops.back().tick) << "frame " << streamedAll[i].frameNo;
        streamed.push_back(streamedAll[i].frameNo);
    }

    // Every frame the panel streamed is an image or reported lost, once,
    // and each one reported is named in the log by its number.
    calibration.HoldCorrections(false);
    ASSERT_TRUE(calibration.WaitDelivered(20000));
    ASSERT_TRUE(Run(300));
    std::vector<int32_t> images;
    std::vector<int32_t> abandoned;
    Delivered(images, abandoned);
    std::vector<int32_t> accounted = images;
    accounted.insert(accounted.end(), abandoned.begin(), abandoned.end());
    std::sort(accounted.begin(), accounted.end());
    std::sort(streamed.begin(), streamed.end());
    EXPECT_EQ(accounted, streamed);
    const std::string log = Log();
    for (const int32_t frame : abandoned)
        EXPECT_TRUE(Names(log, frame)) << frame;
    if (row.behind != Behind::kKeepsUp) {
        // The backlog the stop found is not handed on: its frames are
        // named as such.
        EXPECT_TRUE(Contains(log, "CDetectorQ2::Not handed to the calibration plug-in before its acquisition ended, FrameNo:"))
            << log;
    } else {
        EXPECT_TRUE(abandoned.empty());
    }
    if (row.behind == Behind::kAnswersHeld) {
        // What the plug-in held is given up at the bound, each named.
        EXPECT_TRUE(Contains(log, "CDetectorQ2::Not back from the calibration plug-in in time, FrameNo:")) << log;
    }
    EXPECT_TRUE(panel->Violations().empty()) << panel->Violations().front();
}

TEST_P(CorvoStopBehindPlugInTest, StopGoesBeforeTheBacklogAndEndsWithinTheSettleBound)
{
    for (const StopRow& row : kStopRows) {
        SCOPED_TRACE(row.name);
        StopRowRuns(row);
        DestroyNow();
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CorvoStopBehindPlugInTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "V2" : "V1"; });

} // namespace

} // namespace corvoconnecttest

} // namespace corvo
