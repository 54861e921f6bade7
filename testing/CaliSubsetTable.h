// What every driver does with the names a client gives Cmd_SetCaliSubset. A
// subset is a folder below the work directory, where the calibration plug-in
// keeps its templates: a name from the root or with a ".." component (with
// either separator), or one that is or passes through a symbolic link to a
// folder outside the work directory, is refused with 20 before the driver
// sees it, so that Attr_CurrentSubset keeps its text, the plug-in is not
// asked, and the log names the refused name; a name below the work
// directory, through a link that stays inside or not, is taken by the
// driver's task. A subset taken is one the plug-in writes its templates
// into: through a link that stays inside, into the folder it leads to; a
// link swapped to lead out afterwards, or one planted at the template's own
// name, fails the offset generation with 11 (never as a full disk), the
// reason in the log, nothing written outside and no frame handed to the
// client.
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
#include "testing/EventRecorder.h"
#include "testing/PlantedFolder.h"
#include "testing/SimCalibrationLookup.h"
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

/// How an offset generation ended: its task's client event (4, 5, 6; 0 when
/// none came) and code, and every client event from the invoke until the
/// detector was ready again and settled, in order.
struct OffsetRunEnd {
    int32_t event = 0;
    int32_t code = 0;
    std::vector<int32_t> eventIds;
};

/// What the check needs of a driver's fixture: its connected, ready
/// detector (on SimCalibration, the only one of the process); its
/// "Detector.log"; a run of the tick until the task of a command has
/// ended, giving its client event (4, 5, 6; 0 when none came); and the
/// warnings (Evt_ImageAbandoned) the driver fires when an offset run fails,
/// of the template it did not make; and the previews (Evt_PreviewImage) of
/// the run's captures that the client sees, as it sees every preview.
struct CaliSubsetProbe {
    IDetector* detector = nullptr;
    std::string workDir;
    std::function<std::string()> log;
    std::function<int32_t(int32_t cmd)> awaitTaskEnd;
    size_t failedRunWarnings = 0;
    size_t runPreviews = 0;
};

/// A subset that is a link, taken, and an offset generation into it. The
/// link `subset` points at `linkTo` below the work directory when the subset
/// is set; by the generation it points outside (`swappedOut`), or a link to
/// a file outside stands at the template's name in the folder it leads to
/// (`templateLinked`).
struct SubsetLinkRow {
    const char* subset;
    const char* linkTo;
    bool swappedOut;
    bool templateLinked;
    /// The generation's end: 4, or 5 with 11 and `reason` in the log.
    int32_t event;
    const char* reason;
};

inline constexpr SubsetLinkRow kSubsetLinkRows[] = {
    {"usable", "inside/usable", false, false, 4, ""},
    {"swapped", "inside/swapped", true, false, 5, "/swapped leads out of the work directory"},
    {"linkedfile", "inside/linkedfile", false, true, 5, "/linkedfile/offset.tpl is a symbolic link"},
};

/// Whether the newest live SimCalibration object was asked for `subset`.
inline bool CalibrationAskedFor(const std::string& subset)
{
    sysutil::sysdll library;
    ISimCalibrationControl* control = SimCalibrationControlOf(library);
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

/// The client events that hand it a frame or say one was lost.
inline size_t FrameEventsIn(const std::vector<int32_t>& eventIds)
{
    return static_cast<size_t>(std::count_if(eventIds.begin(), eventIds.end(), IsFrameEvent));
}

/// Runs every row of kSubsetLinkRows through `probe`'s detector, in order;
/// `runOffsetGeneration` runs Cmd_OffsetGeneration to its end, with
/// SimCalibration's offset run scripted as the driver needs it.
inline void ExpectSubsetLinksAreWrittenInside(const CaliSubsetProbe& probe,
                                              const std::function<OffsetRunEnd()>& runOffsetGeneration)
{
    ASSERT_FALSE(probe.workDir.empty());
    TempFolder outside;
    const std::string away = outside.File("templates");
    std::filesystem::create_directories(away);
    const std::filesystem::path work(probe.workDir);
    for (const SubsetLinkRow& row : kSubsetLinkRows) {
        SCOPED_TRACE(row.subset);
        const std::filesystem::path real = work / row.linkTo;
        std::filesystem::create_directories(real);
        std::filesystem::create_directory_symlink(row.linkTo, work / row.subset);
        FpdParam name = TextArg(row.subset);
        ASSERT_EQ(probe.detector->Invoke(ids::Cmd_SetCaliSubset, &name, 1), fpd::kPending);
        ASSERT_EQ(probe.awaitTaskEnd(ids::Cmd_SetCaliSubset), 4);
        if (row.swappedOut) {
            std::filesystem::remove(work / row.subset);
            std::filesystem::create_directory_symlink(away, work / row.subset);
        }
        if (row.templateLinked) std::filesystem::create_symlink(away + "/offset.tpl", real / "offset.tpl");

        const OffsetRunEnd end = runOffsetGeneration();
        const std::string log = probe.log();
        if (row.event == 4) {
            EXPECT_EQ(end.event, 4) << "code " << end.code << "\n" << log;
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(real / "offset.tpl")));
            EXPECT_TRUE(std::filesystem::is_symlink(work / row.subset));
        } else {
            EXPECT_EQ(end.event, 5) << log;
            EXPECT_EQ(end.code, fpd::kOpenFileFailed) << "a refused write, never a full disk";
            EXPECT_TRUE(Contains(log, "CSimCalibration::OffsetGeneration: the offset template is not written, "
                                      "error code 11: refused to write "))
                << log;
            EXPECT_TRUE(Contains(log, std::string(row.reason))) << log;
            const auto warnings = static_cast<size_t>(std::count(end.eventIds.begin(), end.eventIds.end(), ids::Evt_ImageAbandoned));
            EXPECT_EQ(warnings, probe.failedRunWarnings) << log;
            const auto previews = static_cast<size_t>(std::count(end.eventIds.begin(), end.eventIds.end(), ids::Evt_PreviewImage));
            EXPECT_EQ(previews, probe.runPreviews) << log;
            EXPECT_EQ(FrameEventsIn(end.eventIds) - warnings - previews, 0u)
                << "a failed offset run hands the client no image\n"
                << log;
        }
        EXPECT_EQ(NothingWrittenIn(away), "");
    }
}

} // namespace fpdtest
