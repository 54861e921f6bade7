// Brisa.so loaded by a process whose current folder holds a FIFO at the
// country database's name, as a new user meets it through detctl: the load,
// the creation, the connect and one acquisition end in their usual time, and
// the detector's log says why the built-in channel table serves.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/plugins/SysDll.h"
#include "testing/SpawnProgram.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace {

TEST(CountryChannelDbEndToEndTest, AFifoInTheCurrentFolderHoldsNothingUp)
{
    TempFolder current;
    TempFolder work;
    const std::string database = current.File("CountryChannels.db");
    ASSERT_EQ(::mkfifo(database.c_str(), 0600), 0);
    WriteFileBytes(work.File("config.ini"), ReadFileBytes(FPD_Q2_SAMPLE_WORKDIR "/config.ini"));
    const std::string image = work.File("image.tiff");

    // The connect waits 6 s for an answer to its scan; 40 s bound a hang.
    std::string output;
    const int exitCode = SpawnProgram({"timeout", "40", "env", "-C", current.Path(),
                                       sysutil::sysdll::LoadingModuleFolder() + "detctl", "--timeout", "20000",
                                       "Brisa", work.Path(), "invoke", "Cmd_Connect", "acquire", image},
                                      &output);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_TRUE(Contains(output, "task\tCmd_Connect\tsucceeded")) << output;
    EXPECT_TRUE(Contains(output, "acquire\t1024x1024\t" + image)) << output;
    const std::string log = ReadFileBytes(work.File("Detector.log"));
    EXPECT_TRUE(Contains(log, "Country channel database " + database +
                                  ": not a regular file, the built-in channel table is used"));
}

} // namespace
