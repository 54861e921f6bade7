// The offset base read from the calibration plug-in's settings file: its name
// is the plug-in's name less three characters, then "ini"; a file without the
// key gives 400, no file nothing.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "drivers/shared/calibration/OffsetBaseIni.h"
#include "testing/TempFolder.h"

namespace drv {

namespace {

struct OffsetBaseIniCase {
    const char* name;
    const char* caliImp;
    const char* fileName; ///< null: no file
    const char* text;
    std::optional<int32_t> base;
};

class OffsetBaseIniTest : public ::testing::TestWithParam<OffsetBaseIniCase> {};

TEST_P(OffsetBaseIniTest, ReadsTheKeyOfTheNamedFile)
{
    const OffsetBaseIniCase& c = GetParam();
    TempFolder folder;
    if (c.fileName != nullptr) WriteFileBytes(folder.File(c.fileName), c.text);
    EXPECT_EQ(ReadOffsetBaseIni(folder.Path() + "/", c.caliImp), c.base);
}

INSTANTIATE_TEST_SUITE_P(
    Files, OffsetBaseIniTest,
    ::testing::Values(OffsetBaseIniCase{"Key", "Cali.dll", "Cali.ini", "[offset]\r\nCfg_Base=250\r\n", 250},
                      OffsetBaseIniCase{"NoKey", "Cali.dll", "Cali.ini", "[offset]\r\nOther=3\r\n", 400},
                      OffsetBaseIniCase{"NoFile", "Cali.dll", nullptr, "", std::nullopt},
                      OffsetBaseIniCase{"OtherName", "Cali.dll", "Cali.dll.ini", "[offset]\r\nCfg_Base=250\r\n",
                                        std::nullopt},
                      // A name of fewer than three characters leaves nothing
                      // of itself: the file is "ini" in the work directory.
                      OffsetBaseIniCase{"ShortName", "ab", "ini", "[offset]\r\nCfg_Base=7\r\n", 7}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

} // namespace drv
