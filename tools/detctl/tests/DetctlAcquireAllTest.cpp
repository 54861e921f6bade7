// `acquire 255 PATTERN` on each driver's simulated panel, as a user runs it
// on a copy of the driver's sample work directory: every frame is saved, none
// is lost on the way (the panels send at their own pace; detctl's callback
// only copies and queues); and 300 frames of an acquisition that an invoke
// right before the acquire starts. A program of its own, one driver per
// shard: each case takes about half a minute of the panel's real time.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "testing/TempFolder.h"
#include "tools/detctl/tests/DetctlFixture.h"

namespace {

struct DriverCase {
    const char* name;
    const char* driver;
    const char* sample;
    /// What detctl prints for the Cmd_StopAcq it sends: its answer, and its
    /// task's end when it answers 1.
    std::vector<std::string> stopLines;
};

void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

constexpr int kFrames = 255;

class DetctlAcquireAllTest : public DetctlTest, public ::testing::WithParamInterface<DriverCase> {};

TEST_P(DetctlAcquireAllTest, SavesEveryFrameOfAContinuousAcquisition)
{
    const DriverCase& c = GetParam();
    TempFolder work;
    WriteFileBytes(work.File("config.ini"), ReadFileBytes(std::string(FPD_SOURCE_DIR "/samples/") + c.sample + "/config.ini"));
    const RunResult run = Run({"--quiet", "--timeout", "60000", c.driver, work.Path(), "invoke", "Cmd_Connect",
                               "acquire", std::to_string(kFrames), work.Path() + "/f-%03d.tiff"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> saved;
    for (const std::string& line : run.lines)
        if (StartsWith(line, "acquire\t")) saved.push_back(line);
    ASSERT_EQ(saved.size(), static_cast<size_t>(kFrames));
    for (int place = 1; place <= kFrames; ++place) {
        char name[16];
        std::snprintf(name, sizeof name, "f-%03d.tiff", place);
        EXPECT_TRUE(StartsWith(saved[static_cast<size_t>(place - 1)], "acquire\t1024x1024\t" + work.File(name) + "\t"))
            << saved[static_cast<size_t>(place - 1)];
        EXPECT_NE(ReadFileBytes(work.File(name)), "<missing>") << name;
    }
    EXPECT_FALSE(Contains(run.errors, "not saved: they came while")) << run.errors;
    EXPECT_FALSE(Contains(run.errors, "received for an acquire and not saved")) << run.errors;
    // The driver's output kept pace: no frame was refused on the way.
    const std::string log = ReadFileBytes(work.File("Detector.log"));
    EXPECT_FALSE(Contains(log, "Image buffer is full")) << c.driver;
    EXPECT_FALSE(Contains(log, "Callback image buffer capacity exceed")) << c.driver;
}

// `invoke Cmd_ForceContinuousAcq 0 acquire 300 PATTERN`, the way past the
// 255 frames of an acquisition that detctl starts: the invoke does not wait
// for the end of an acquisition that runs until it is stopped; the acquire
// saves 300 frames, every one since the start (none is left unasked), then
// stops it with Cmd_StopAcq, says that it stopped it, and its task prints as
// canceled whether the driver ends it as canceled or (where the stop's task
// took its place) not at all.
TEST_P(DetctlAcquireAllTest, SavesMoreFramesOfAnAcquisitionAnInvokeStartsThenStopsIt)
{
    constexpr int kMany = 300;
    const DriverCase& c = GetParam();
    TempFolder work;
    WriteFileBytes(work.File("config.ini"), ReadFileBytes(std::string(FPD_SOURCE_DIR "/samples/") + c.sample + "/config.ini"));
    const RunResult run = Run({"--quiet", "--timeout", "60000", c.driver, work.Path(), "invoke", "Cmd_Connect", "invoke",
                               "Cmd_ForceContinuousAcq", "0", "acquire", std::to_string(kMany),
                               work.Path() + "/f-%03d.tiff"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::vector<std::string> expected{"Cmd_Connect\t1", "task\tCmd_Connect\tsucceeded", "Cmd_ForceContinuousAcq\t1"};
    for (int place = 1; place <= kMany; ++place) {
        char name[16];
        std::snprintf(name, sizeof name, "f-%03d.tiff", place);
        expected.push_back("acquire\t1024x1024\t" + work.File(name) + "\t");
        EXPECT_NE(ReadFileBytes(work.File(name)), "<missing>") << name;
    }
    expected.insert(expected.end(), c.stopLines.begin(), c.stopLines.end());
    expected.push_back("Cmd_ForceContinuousAcq\tstopped after 300 frames (Cmd_StopAcq)");
    expected.push_back("task\tCmd_ForceContinuousAcq\tcanceled");
    // The saved lines end with the frame's number, which is the panel's.
    std::vector<std::string> lines = run.lines;
    for (std::string& line : lines)
        if (StartsWith(line, "acquire\t")) line.resize(line.rfind('\t') + 1);
    EXPECT_EQ(lines, expected);
    EXPECT_FALSE(Contains(run.errors, "no acquire asked for")) << run.errors;
    EXPECT_FALSE(Contains(run.errors, "not saved: they came while")) << run.errors;
    EXPECT_FALSE(Contains(run.errors, "received for an acquire and not saved")) << run.errors;
}

INSTANTIATE_TEST_SUITE_P(Drivers, DetctlAcquireAllTest,
                         ::testing::Values(DriverCase{"Brisa", "Brisa", "q2-workdir",
                                                      {"Cmd_StopAcq\t1", "task\tCmd_StopAcq\tsucceeded"}},
                                           DriverCase{"CorvoV1", "Corvo_V1", "corvo-workdir",
                                                      {"Cmd_StopAcq\t1", "task\tCmd_StopAcq\tsucceeded"}},
                                           DriverCase{"CorvoV2", "Corvo_V2", "corvo-v2-workdir",
                                                      {"Cmd_StopAcq\t1", "task\tCmd_StopAcq\tsucceeded"}},
                                           DriverCase{"Q1", "Q1", "q1-workdir", {"Cmd_StopAcq\t0"}}),
                         [](const ::testing::TestParamInfo<DriverCase>& info) { return std::string(info.param.name); });

} // namespace
