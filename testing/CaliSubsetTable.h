// What every driver does with the names a client gives Cmd_SetCaliSubset. A
// subset is a folder below the work directory, where the calibration plug-in
// keeps its templates: a name from the root or with a ".." component (with
// either separator), or one that is or passes through a symbolic link to a
// folder outside the work directory, is refused with 20 before the driver
// sees it, so that Attr_CurrentSubset keeps its text, the plug-in is not
// asked, and the log names the refused name; a name below the work
// directory, through a link that stays inside or not, is taken by the
// driver's task.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "fpd/IDetector.h"
#include "framework/plugins/SysDll.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "testing/DetectorFixture.h"
#include "testing/PlantedFolder.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace fpdtest {

struct CaliSubsetRow {
    const char* subset;
    bool leadsOut;
};

/// The rows name these links, which ExpectCaliSubsetsStayInTheWorkDir
/// plants in the work directory first: "linkout" to a folder outside it,
/// "inside/linkout" the same one folder down, and "linkin" to its folder
/// "inside".
inline constexpr CaliSubsetRow kCaliSubsetRows[] = {
    {"/tmp/outside", true},         {"../../../outside", true}, {"a/../..", true},
    {"a\\..\\..", true},            {"linkout", true},          {"linkout/notyet", true},
    {"inside/linkout", true},       {"inside\\linkout", true},  {"sub/dir", false},
    {"linkin", false},              {"linkin/notyet", false},
};

/// What the check needs of a driver's fixture: its connected, ready
/// detector (on SimCalibration, the only one of the process); its
/// "Detector.log"; and a run of the tick until the task of a command has
/// ended, giving its client event (4, 5, 6; 0 when none came).
struct CaliSubsetProbe {
    IDetector* detector = nullptr;
    std::string workDir;
    std::function<std::string()> log;
    std::function<int32_t(int32_t cmd)> awaitTaskEnd;
};

/// Whether the newest live SimCalibration object was asked for `subset`.
inline bool CalibrationAskedFor(const std::string& subset)
{
    sysutil::sysdll library;
    library.Load("SimCalibration.so");
    auto find = reinterpret_cast<SimCalibrationControlFn>(library.Symbol(kSimCalibrationControlExport));
    ISimCalibrationControl* control = find != nullptr ? find(nullptr) : nullptr;
    EXPECT_NE(control, nullptr);
    if (control == nullptr) return false;
    const std::vector<std::string> calls = control->Calls();
    return std::find(calls.begin(), calls.end(), "SetCaliSubset(" + subset + ")") != calls.end();
}

inline std::string CurrentSubsetOf(IDetector& detector)
{
    FpdAttrValue value{};
    EXPECT_EQ(detector.GetAttr(ids::Attr_CurrentSubset, &value), 0);
    return ReadTextField(value.text, sizeof value.text);
}

/// Plants the links the rows name in `workDir`, to `outside` (made empty).
inline void PlantSubsetLinks(const std::string& workDir, const std::string& outside)
{
    std::filesystem::create_directories(outside);
    std::filesystem::create_directories(workDir + "/inside");
    std::filesystem::create_directory_symlink(outside, workDir + "/linkout");
    std::filesystem::create_directory_symlink(outside, workDir + "/inside/linkout");
    std::filesystem::create_directory_symlink(workDir + "/inside", workDir + "/linkin");
}

/// Runs every row of kCaliSubsetRows through `probe`'s detector, in order.
inline void ExpectCaliSubsetsStayInTheWorkDir(const CaliSubsetProbe& probe)
{
    ASSERT_FALSE(probe.workDir.empty());
    TempFolder outside;
    PlantSubsetLinks(probe.workDir, outside.File("templates"));
    for (const CaliSubsetRow& row : kCaliSubsetRows) {
        SCOPED_TRACE(row.subset);
        const std::string before = CurrentSubsetOf(*probe.detector);
        FpdParam name = TextArg(row.subset);
        const int32_t result = probe.detector->Invoke(ids::Cmd_SetCaliSubset, &name, 1);
        if (row.leadsOut) {
            EXPECT_EQ(result, fpd::kInvalidParamValue);
            EXPECT_EQ(CurrentSubsetOf(*probe.detector), before);
            EXPECT_FALSE(CalibrationAskedFor(row.subset));
            EXPECT_TRUE(Contains(probe.log(), "Invoke failed, CaliSubset '" + std::string(row.subset) +
                                                  "' leads out of the work directory, Cmd = Cmd_SetCaliSubset"));
        } else {
            ASSERT_EQ(result, fpd::kPending);
            EXPECT_EQ(probe.awaitTaskEnd(ids::Cmd_SetCaliSubset), 4);
            EXPECT_EQ(CurrentSubsetOf(*probe.detector), row.subset);
            EXPECT_TRUE(CalibrationAskedFor(row.subset));
        }
    }
    EXPECT_EQ(NothingWrittenIn(outside.File("templates")), "");
}

} // namespace fpdtest
