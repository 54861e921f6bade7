// The panel's read-outs as a client of both Corvo plug-ins gets them from the
// strict simulated panel: the power status into the battery attributes, the
// run time as Evt_LivingTime, the shock log as "ShockLog.txt" in the work
// directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "drivers/corvo/fsm/CorvoStates.h"
#include "drivers/corvo/tests/CorvoPinnedClock.h"
#include "drivers/corvo/tests/CorvoTaskFixture.h"
#include "fpd/FpdResult.h"
#include "testing/PlantedFile.h"
#include "testing/TextChecks.h"

namespace corvo {

namespace corvotasktest {

class CorvoReadoutsEndToEndTest : public CorvoTaskTest {
protected:
    /// `cmd` invoked and succeeded.
    bool Completes(int32_t cmd)
    {
        ForgetEvents();
        return Invoke(cmd) == 1 && RunUntil([&] { return Ended(cmd); }, 7000) && EndedWith(cmd, 4);
    }
};

TEST_P(CorvoReadoutsEndToEndTest, PowerRunTimeAndShockLogReachTheClient)
{
    corvotest::PinnedClock clock;
    ASSERT_TRUE(Connected());
    SimCorvoReadings r = panel->Readings();
    r.power = {0xFF, 1, 0, 1, 0, 1};
    r.livingSeconds = 3600;
    r.shockLog = {{2023, 5, 6, 7, 8, 9, 75}};
    panel->SetReadings(r);

    ASSERT_TRUE(Completes(ids::Cmd_ReadBatteryStatus)) << Log();
    EXPECT_EQ(Attr(ids::Attr_Battery_Exist), 0);
    EXPECT_EQ(Attr(ids::Attr_Battery_Remaining), 0);
    EXPECT_EQ(Attr(ids::Attr_Battery_PowerWarnStatus), 2);

    ASSERT_TRUE(Completes(ids::Cmd_QueryLivingTime)) << Log();
    const auto living = FindEvent(16, 3600);
    ASSERT_NE(living, nullptr);

    ASSERT_TRUE(Completes(ids::Cmd_UploadShockLog)) << Log();
    std::ifstream in(Text(ids::Attr_WorkDir) + "ShockLog.txt", std::ios::binary);
    ASSERT_TRUE(in);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string narrow;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        EXPECT_EQ(bytes[i + 1], '\0');
        narrow.push_back(bytes[i]);
    }
    EXPECT_EQ(narrow, "\r\nShock Log read out time:2026-03-04 13:14:15\r\n"
                      "Shock Log: 0 | 2023-05-06 07:08:09 | Height(cm):75\r\n");
    EXPECT_TRUE(panel->Violations().empty()) << FirstViolation();
}

// A link, a dangling link, a FIFO or a folder at "ShockLog.txt": the file
// the task delivers cannot be written, so the task fails with 11, the log
// names the file, and nothing is written through what was planted.
TEST_P(CorvoReadoutsEndToEndTest, AShockLogThatCannotBeWrittenFailsTheTask)
{
    ASSERT_TRUE(Connected());
    SimCorvoReadings r = panel->Readings();
    r.shockLog = {{2023, 5, 6, 7, 8, 9, 75}};
    panel->SetReadings(r);
    const std::string file = Text(ids::Attr_WorkDir) + "ShockLog.txt";
    const std::string outside = Text(ids::Attr_WorkDir) + "outside.txt";
    for (const fpdtest::PlantedKind& kind : fpdtest::kPlantedKinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_EQ(fpdtest::Plant(file, kind.planted, outside), "");
        ForgetEvents();
        ASSERT_EQ(Invoke(ids::Cmd_UploadShockLog), 1);
        ASSERT_TRUE(RunUntil([&] { return Ended(ids::Cmd_UploadShockLog); }, 7000)) << Log();
        EXPECT_TRUE(EndedWith(ids::Cmd_UploadShockLog, 5, fpd::kOpenFileFailed)) << Log();
        EXPECT_EQ(fpdtest::PlantedIntact(file, kind.planted, outside), "");
        EXPECT_TRUE(Contains(Log(), "refused to write " + file)) << Log();
        ASSERT_TRUE(RunUntil([&] { return Attr(ids::Attr_FsmState) == corvostate::kReady; }, 2000));
        std::error_code error;
        std::filesystem::remove_all(file, error);
        std::filesystem::remove(outside, error);
    }
    // With the way clear, the next read delivers the file again.
    ASSERT_TRUE(Completes(ids::Cmd_UploadShockLog)) << Log();
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

CORVO_TASK_BUILDS(CorvoReadoutsEndToEndTest);

} // namespace corvotasktest

} // namespace corvo
