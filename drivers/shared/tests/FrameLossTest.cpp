// The log line of a lost frame, by cause: its level, its words, whether it
// carries the frame number and the running count of dropped frames.
#include "drivers/shared/image/FrameLoss.h"

#include <gtest/gtest.h>

#include "platform/log/Log.h"
#include "testing/TempFolder.h"

namespace {

struct LineCase {
    // Becomes the suffix of the generated test's name, so it must be unique in the table and hold
    // only letters, digits and underscores.
    const char* name;
    drv::FrameLoss cause;
    // The rows with -1 expect no count in the text. ChannelBroken passes 2 and expects none
    // either, so the cause matters as well as the number.
    int64_t droppedSoFar;
    /// The line after the time stamp, without the thread id; "" for none.
    const char* level;
    const char* text;
};

const LineCase kLineCases[] = {
    {"BufferFull", drv::FrameLoss::kBufferFull, -1, "WARN", "CDet::Image buffer is full, FrameNo:7"},
    {"CorrectionFailedWithCount", drv::FrameLoss::kCorrectionFailed, 3, "WARN",
     "CDet::Correction failed, FrameNo:7, 3 dropped"},
    {"NotBackInTime", drv::FrameLoss::kNotBackInTime, -1, "WARN",
     "CDet::Not back from the calibration plug-in in time, FrameNo:7"},
    {"PreviewRefused", drv::FrameLoss::kPreviewRefused, -1, "WARN",
     "CDet::Image buffer is full, can not push prev-image."},
    {"HeldImageRefused", drv::FrameLoss::kHeldImageRefused, -1, "DEBUG", "CDet::Image buffer is full"},
    {"NoPanelBuffer", drv::FrameLoss::kNoPanelBuffer, -1, "ALARM",
     "CDet::Image transfer aborted since no transmission buffer in panel"},
    {"ChannelBroken", drv::FrameLoss::kChannelBroken, 2, "ALARM",
     "CDet::Image transfer aborted since image channel is break"},
    {"RunFailed", drv::FrameLoss::kRunFailed, 4, "", ""},
};

class FrameLossLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(FrameLossLineTest, WritesTheCausesLine)
{
    const LineCase& c = GetParam();
    TempFolder folder;
    const std::string path = folder.File("Detector.log");
    {
        // The inner block ends the log's life before its file is read back.
        CLog log(path);
        log.SetPriority(0);
        drv::LogFrameLost(&log, "CDet::", 7, c.cause, c.droppedSoFar);
    }
    const std::vector<std::string> lines = ReadFileLines(path);
    std::vector<std::string> written;
    for (const std::string& line : lines)
        if (!line.empty()) written.push_back(line);
    // An empty level marks a cause that must write nothing. The return keeps front() below from
    // running on an empty vector.
    if (c.level[0] == '\0') {
        // The streamed front() is evaluated only on failure, when there is a line to show.
        EXPECT_TRUE(written.empty()) << written.front();
        return;
    }
    ASSERT_EQ(written.size(), 1u);
    const std::string& line = written.front();
    EXPECT_NE(line.find(std::string(" ") + c.level + " "), std::string::npos) << line;
    const std::string text = c.text;
    // Without this the unsigned subtraction below would wrap on a short line and substr would
    // throw.
    ASSERT_GE(line.size(), text.size()) << line;
    // Compares the line's end, so BufferFull must stop at "FrameNo:7" with no count after it.
    EXPECT_EQ(line.substr(line.size() - text.size()), text) << line;
}

INSTANTIATE_TEST_SUITE_P(Causes, FrameLossLineTest, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

} // namespace
