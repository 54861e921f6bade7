// The calibration set-up over a host and a plug-in of the test's (what a
// second driver gives it): the plug-in initialised once with the frame
// size, work directory, subset and log level; the generations' codes and
// the validity marks; and nothing done without a plug-in. The host over a
// detector object answers from the detector and the pieces its driver
// passes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2CalibrationSetup.h"
#include "drivers/q2/common/Q2DetectorCalibrationHost.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdCalibration.h"

namespace q2 {

namespace {

/// Records Init and answers the generations with `code`.
class RecordingPlugin final : public IFpdCalibration {
public:
    // InitCall holds dir and subset as strings, so they are copied here and can still be compared
    // after the caller's buffers are gone. The braces fill InitCall in member order, which must
    // match this parameter order.
    int32_t Init(ICalibrationEventSink* s, int32_t w, int32_t h, int32_t w2, int32_t h2, const char* dir,
                 const char* subset, int32_t level) override
    {
        inits.push_back({s, w, h, w2, h2, dir, subset, level});
        return 0;
    }
    // The three generations share one code, so a test picks success or failure for whichever one
    // it runs.
    int32_t GainGeneration() override { return code; }
    int32_t DefectGeneration() override { return code; }
    int32_t GridGeneration() override { return code; }

    // The remaining methods only complete the interface. They record nothing, so a call to one of
    // them goes unnoticed by these tests.
    void SetLogLevel(int32_t) override {}
    int32_t SetCaliSubset(const char*) override { return 0; }
    int32_t SetCorrectOption(int32_t) override { return 0; }
    int32_t CorrectImage(const uint8_t*, int32_t, const FpdCaliFrameInfo*) override { return 0; }
    int32_t PrepareOffsetGeneration() override { return 0; }
    int32_t OffsetGeneration() override { return 0; }
    int32_t GetOffsetTemplateFile(char*) override { return 0; }
    int32_t GainInit() override { return 0; }
    int32_t GainSelectCurrent(int32_t, int32_t) override { return 0; }
    void SelectDynamicImage(int32_t) override {}
    int32_t GetGainTemplateFile(char*) override { return 0; }
    int32_t DefectInit() override { return 0; }
    int32_t LoadTemporaryDefectFile(int32_t, uint16_t*, int32_t, FpdCaliFrameInfo*) override { return 0; }
    int32_t DefectSelectCurrent(int32_t, int32_t) override { return 0; }
    int32_t GetDefectTemplateFile(char*) override { return 0; }
    int32_t GetTemplateDir(char*) override { return 0; }
    int32_t ExportDefectMap(char*, int32_t*) override { return 0; }
    void LagInit() override {}
    void GridInit() override {}
    int32_t GetGridTemplateFile(char*) override { return 0; }
    void FinishGenerationProcess() override {}
    int32_t ApplyDefectCorrection(uint16_t*, int32_t) override { return 0; }
    void AbortCalibration() override {}

    struct InitCall {
        ICalibrationEventSink* sink;
        int32_t width, height, width2, height2;
        std::string dir, subset;
        int32_t level;
    };
    std::vector<InitCall> inits;
    int32_t code = 0;
};

// Keeps attributes in a map and counts step restarts, so a test can check what the set-up wrote as
// well as what it answered.
class SetupHost final : public IQ2CalibrationHost {
public:
    IFpdCalibration* CaliPlugin() override { return plugin; }
    ICalibrationEventSink* CaliSink() override { return sink; }
    CLog* CaliLog() override { return nullptr; }
    // Reading an unset attribute inserts it with 0. The generation test checks that the validity
    // attribute has no entry after a failure, so even a read of it through here would fail that
    // check.
    int32_t CaliAttrInt(int32_t attrId) override { return attrs[attrId]; }
    void CaliSetAttrInt(int32_t attrId, int32_t value) override { attrs[attrId] = value; }
    std::string CaliDefaultSubset() override { return "Default"; }
    std::string CaliWorkDir() override { return "/work/panel"; }
    void CaliRestartSteps() override { ++restarts; }

    IFpdCalibration* plugin = nullptr;
    // Only an address to compare: RecordingPlugin stores the sink and calls nothing on it.
    ICalibrationEventSink* sink = reinterpret_cast<ICalibrationEventSink*>(this);
    // Width and height differ, so a set-up that swapped them would fail the size checks.
    std::map<int32_t, int32_t> attrs{{ids::Attr_Width, 3072}, {ids::Attr_Height, 2560}, {ids::Cfg_LogLevel, 4}};
    int restarts = 0;
};

TEST(CalibrationSetup, InitialisesThePluginOnceWithTheFrameSize)
{
    RecordingPlugin plugin;
    SetupHost host;
    host.plugin = &plugin;
    CQ2CalibrationSetup setup(host);
    EXPECT_TRUE(setup.InitCalibrationObj());
    // The second call still answers true but must not reach the plug-in: the inits list keeps its
    // single entry with the width of 3072.
    host.attrs[ids::Attr_Width] = 1024; // a later size does not initialise again
    EXPECT_TRUE(setup.InitCalibrationObj());
    ASSERT_EQ(plugin.inits.size(), 1u);
    const RecordingPlugin::InitCall& call = plugin.inits[0];
    EXPECT_EQ(call.sink, host.sink);
    EXPECT_EQ(call.width, 3072);
    EXPECT_EQ(call.height, 2560);
    EXPECT_EQ(call.width2, 3072);
    EXPECT_EQ(call.height2, 2560);
    EXPECT_EQ(call.dir, "/work/panel");
    EXPECT_EQ(call.subset, "Default");
    EXPECT_EQ(call.level, 4);
}

TEST(CalibrationSetup, WithoutAPluginNothingIsInitialisedAndGenerationsAnswerSix)
{
    SetupHost host;
    CQ2CalibrationSetup setup(host);
    // Having no plug-in is not a failure of the initialisation, whereas each generation refuses
    // with a code of its own.
    EXPECT_TRUE(setup.InitCalibrationObj());
    EXPECT_EQ(setup.GenerateGainFile(), fpd::kNotInitialized);
    EXPECT_EQ(setup.DefectGeneration(), fpd::kNotInitialized);
    EXPECT_EQ(setup.GridGeneration(), fpd::kNotInitialized);
    // A plug-in that comes later is initialised then.
    RecordingPlugin plugin;
    // The call made without a plug-in must not count as the one initialisation, or a plug-in that
    // arrives later would never receive its Init.
    host.plugin = &plugin;
    EXPECT_TRUE(setup.InitCalibrationObj());
    EXPECT_EQ(plugin.inits.size(), 1u);
}

// One generation, reached through a member pointer so that a single test body covers all three,
// with the effects its success should have.
struct GenerationCase {
    const char* name;
    int32_t (CQ2CalibrationSetup::*generate)();
    int32_t validityAttr; ///< marked 1 on success, 0 none
    int restarts;         ///< step restarts on success
};

class GenerationTest : public ::testing::TestWithParam<GenerationCase> {};

// The failure runs first on the same host because a success leaves its mark and its restart
// behind, which would hide whether the failure had any effect.
TEST_P(GenerationTest, AnswersThePluginsCodeAndMarksTheTemplateOnSuccess)
{
    const GenerationCase& c = GetParam();
    RecordingPlugin plugin;
    SetupHost host;
    host.plugin = &plugin;
    CQ2CalibrationSetup setup(host);

    // Any code other than fpd::kOk would do; the set-up has to hand it back unchanged.
    plugin.code = 3006;
    EXPECT_EQ((setup.*c.generate)(), 3006);
    if (c.validityAttr != 0) {
        // Looks the entry up with count, since operator[] would create the very entry whose
        // absence is checked.
        EXPECT_EQ(host.attrs.count(c.validityAttr), 0u);
    }
    EXPECT_EQ(host.restarts, 0);

    plugin.code = fpd::kOk;
    EXPECT_EQ((setup.*c.generate)(), fpd::kOk);
    if (c.validityAttr != 0) {
        EXPECT_EQ(host.attrs[c.validityAttr], 1);
    }
    // The failed run added nothing, so this counts the restarts of the successful run alone.
    EXPECT_EQ(host.restarts, c.restarts);
}

// Gain marks its template and restarts the steps, defect marks without a restart, and grid does
// neither, which its attribute 0 tells the test to skip.
INSTANTIATE_TEST_SUITE_P(
    Q2, GenerationTest,
    ::testing::Values(GenerationCase{"Gain", &CQ2CalibrationSetup::GenerateGainFile, ids::Attr_GainValidityState, 1},
                      GenerationCase{"Defect", &CQ2CalibrationSetup::DefectGeneration, ids::Attr_DefectValidityState, 0},
                      GenerationCase{"Grid", &CQ2CalibrationSetup::GridGeneration, 0, 0}),
    [](const ::testing::TestParamInfo<GenerationCase>& info) { return std::string(info.param.name); });

/// A detector object as the host over it sees one: the plug-in's sink, with
/// a log, integer attributes and a configured subset.
class SinkDetector final : public ICalibrationEventSink {
public:
    // The sink methods do nothing and refuse every request; the test needs only the object's
    // address as a sink.
    void CorrectFinished(bool, const uint16_t*, int32_t, const FpdCaliFrameInfo*) override {}
    void NotifyReserved() override {}
    bool GetAttr(int32_t, FpdAttrValue*) override { return false; }
    bool QueryReserved() override { return false; }
    bool RequestDarkImage(int32_t, int32_t) override { return false; }
    bool RequestAttrWrite(int32_t, const FpdAttrValue*) override { return false; }

    // Gives the detector a Log member with a Get method, the shape a host template expects, and
    // answers null so that no lines are written.
    struct LogSlot {
        CLog* Get() const { return nullptr; }
    } Log;
    // Being const it cannot use operator[], so an unset attribute reads 0 without gaining an
    // entry.
    int32_t ReadAttrInt(int32_t attrId) const { return attrs.count(attrId) != 0 ? attrs.at(attrId) : 0; }
    void WriteAttrInt(int32_t attrId, int32_t value) { attrs[attrId] = value; }
    // True says that a subset is configured, and the test then expects this name, not a default,
    // in the plug-in's Init.
    bool ConfiguredSubset(std::string& subset) const
    {
        subset = "Subset7";
        return true;
    }

    // Sizes and log level differ from those of SetupHost, so the values checked below can only
    // come from this detector.
    std::map<int32_t, int32_t> attrs{{ids::Attr_Width, 2048}, {ids::Attr_Height, 1536}, {ids::Cfg_LogLevel, 2}};
};

TEST(DetectorCalibrationHost, AnswersFromTheDetectorAndThePiecesItsDriverPasses)
{
    RecordingPlugin plugin;
    SinkDetector detector;
    StepTracker steps;
    // The plug-in and the work directory come as callables while the rest is read from the
    // detector. The host is declared after the plug-in, detector and tracker, so it is destroyed
    // before them.
    CQ2DetectorCalibrationHost<SinkDetector> host(
        detector, steps, [&plugin] { return &plugin; }, [] { return std::string("/work/driver/"); });
    CQ2CalibrationSetup setup(host);
    EXPECT_TRUE(setup.InitCalibrationObj());
    ASSERT_EQ(plugin.inits.size(), 1u);
    const RecordingPlugin::InitCall& call = plugin.inits[0];
    // The cast gives the address of the detector's sink base, which is the pointer the plug-in
    // should have received.
    EXPECT_EQ(call.sink, static_cast<ICalibrationEventSink*>(&detector));
    EXPECT_EQ(call.width, 2048);
    EXPECT_EQ(call.height, 1536);
    EXPECT_EQ(call.dir, "/work/driver/");
    EXPECT_EQ(call.subset, "Subset7");
    EXPECT_EQ(call.level, 2);

    // A new gain template restarts the tracker the driver passed and marks
    // the detector's attribute.
    steps.step.store(3);
    EXPECT_EQ(setup.GenerateGainFile(), fpd::kOk);
    EXPECT_EQ(steps.step.load(), 1);
    EXPECT_EQ(detector.attrs[ids::Attr_GainValidityState], 1);
}

} // namespace

} // namespace q2
