// SimCalibration.so loaded by name through the calibration loader and
// driven as a driver drives its calibration plug-in.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "fpd/FpdResult.h"
#include "framework/files/FpdFileBase.h"

#include "framework/attributes/AttrValue.h"
#include "framework/plugins/PluginLoader.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "sim/common/SimThreadCpu.h"
#include "testing/PlantedFolder.h"
#include "testing/ScratchTmpfs.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace fs = boost::filesystem;

namespace {

// Limit in milliseconds of real time for a wait on the plug-in's thread. Waiting ends as soon as
// the awaited state is reached, so a generous value costs time only in a failing test.
constexpr uint32_t kWaitMs = 10000;

// Plays the driver's side. The callbacks store what they receive under the mutex, because they run
// on the plug-in's thread (offset counts on the caller's) while the test reads on its own.
// burnNanos and darkAnswer are set without the lock, so a test must set them before it queues work
// that leads to a callback.
class FakeCaliSink final : public ICalibrationEventSink {
public:
    // One answered frame, copied deeply: the pointers handed to CorrectFinished lead into a buffer
    // that the plug-in reuses for later frames.
    struct Finished {
        bool ok;
        std::vector<uint16_t> pixels; // the first byteCount / 2 pixels
        int32_t byteCount;
        FpdCaliFrameInfo info;
        std::thread::id thread;
        // Kept apart from `pixels` so that a test can see what lies past byteCount. It takes 8
        // pixels whatever byteCount says, so frames may only be sent after an Init whose size has
        // at least 8 pixels.
        std::vector<uint16_t> frame; // the whole frame of the Init size (4 x 2)
    };

    void CorrectFinished(bool ok, const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo* info) override
    {
        // A driver that takes its time over the frame: thread CPU time, not
        // real time, so that a busy machine makes it no shorter.
        const int64_t until = simcore::ThreadCpuNanos() + burnNanos;
        // Spins instead of sleeping: a sleeping thread gains hardly any CPU time, so the target
        // would be reached far too late. The mutex is not held yet, so readers are not blocked
        // meanwhile.
        while (simcore::ThreadCpuNanos() < until) {
        }
        std::lock_guard<std::mutex> lock(mutex);
        // byteCount / 2 rounds down, so an odd last byte is left out of `pixels`: 5 bytes give 2
        // pixels. The half-filled third pixel shows only in `frame`.
        finished.push_back({ok, std::vector<uint16_t>(pixels, pixels + byteCount / 2), byteCount, *info,
                            std::this_thread::get_id(), std::vector<uint16_t>(pixels, pixels + 8)});
    }
    void NotifyReserved() override {}
    bool GetAttr(int32_t, FpdAttrValue*) override { return false; }
    bool QueryReserved() override { return false; }
    bool RequestDarkImage(int32_t value, int32_t type) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        darkRequests.push_back({value, type});
        darkThread = std::this_thread::get_id();
        // The number of answers seen when the request came, which lets a test check the order of a
        // request and a frame's CorrectFinished. Each request overwrites it, so it describes the
        // latest one.
        darkAfterFrames = finished.size();
        return darkAnswer;
    }
    bool RequestAttrWrite(int32_t id, const FpdAttrValue* value) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A null value is stored as -1, so a missing value shows up in the comparison instead of
        // crashing the plug-in's thread.
        attrWrites.push_back({id, value != nullptr ? value->intValue : -1});
        attrAfterFrames = finished.size();
        // Answering false while RequestDarkImage answers true by default makes the two kinds
        // distinguishable in RequestResults. The frame counts of an offset run are written through
        // here too and go on in spite of the refusal.
        return false;
    }

    int64_t burnNanos = 0;
    /// What RequestDarkImage answers: a driver that takes the plug-in's
    /// requests, or one that takes its dark frames by itself (false).
    bool darkAnswer = true;
    // Guards the records below. It is not recursive, and the counts of an offset run are written
    // on the thread that calls CorrectImage or PrepareOffsetGeneration, so a test must not hold it
    // across those calls.
    std::mutex mutex;
    std::vector<Finished> finished;
    std::vector<std::pair<int32_t, int32_t>> darkRequests;
    std::thread::id darkThread;
    size_t darkAfterFrames = 0;
    std::vector<std::pair<int32_t, int32_t>> attrWrites;
    size_t attrAfterFrames = 0;
};

// Gives each test a plug-in object and a work directory of its own, so frame indices start at 0
// and no template of another test is found. Init is left to the test, as some need other sizes or
// folders, or the state before it.
class SimCalibrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        workDir = fs::temp_directory_path() / fs::unique_path("simcali-%%%%%%%%");
        fs::create_directories(workDir);
        ASSERT_EQ(loader.Load("SimCalibration.so", nullptr), 0);
        calibration = loader.Object();
        // The control comes from the same loaded library as the object and is valid only while
        // that object lives, so it must not be used after DestroyObject.
        control = fpdtest::SimCalibrationControlOf(loader.Library(), calibration);
        ASSERT_NE(control, nullptr);
    }
    void TearDown() override
    {
        // Has to happen here rather than in the loader's destructor: `sink` is declared after
        // `loader` and so is destroyed before it, and the plug-in's thread could then still call a
        // dead sink. Destroying the object stops that thread first, and only then does its folder
        // go.
        loader.DestroyObject();
        fs::remove_all(workDir);
    }
    void Init()
    {
        // A frame of 4 x 2 pixels is 16 bytes, the size most tests send. The sink records 8 pixels
        // per answer and relies on this size.
        calibration->Init(&sink, 4, 2, 4, 2, (workDir.string() + "/").c_str(), "Default", 1);
    }
    std::vector<FakeCaliSink::Finished> Finished()
    {
        // Returns a copy made under the lock, so the caller can walk it while further answers
        // arrive.
        std::lock_guard<std::mutex> lock(sink.mutex);
        return sink.finished;
    }

    fs::path workDir;
    CCalibrationLoader loader;
    IFpdCalibration* calibration = nullptr;
    ISimCalibrationControl* control = nullptr;
    FakeCaliSink sink;
};

TEST_F(SimCalibrationTest, EachFrameComesBackUnchangedOnThePluginsThread)
{
    Init();
    const SimCaliInit init = control->InitArgs();
    EXPECT_TRUE(init.called);
    EXPECT_EQ(init.width, 4);
    EXPECT_EQ(init.height2, 2);
    EXPECT_EQ(init.subset, "Default");
    EXPECT_EQ(init.logLevel, 1);

    const std::vector<uint16_t> pixels = {1, 2, 3, 4, 5, 6, 7, 0xFFFF};
    FpdCaliFrameInfo info;
    std::memset(&info, 0, sizeof info);
    info.frameNumber = 7;
    info.frameKind = 0xAB22;
    info.imageId = 0x01020304;
    for (int i = 0; i < 2; ++i) {
        info.frameNumber = 7 + i;
        EXPECT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
    }
    // The answers come on another thread, so nothing about them may be checked before this returns
    // true.
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));

    const auto finished = Finished();
    ASSERT_EQ(finished.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(finished[i].ok);
        EXPECT_EQ(finished[i].pixels, pixels);
        EXPECT_EQ(finished[i].byteCount, 16);
        EXPECT_EQ(uint32_t{finished[i].info.frameNumber}, 7u + i); // in order
        EXPECT_EQ(uint32_t{finished[i].info.imageId}, 0x01020304u); // a packed field: read by value
        EXPECT_NE(finished[i].thread, std::this_thread::get_id());
    }
    const auto frames = control->Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].bytes.size(), 16u);
    EXPECT_EQ(uint32_t{frames[1].info.frameNumber}, 8u);
    const auto calls = control->Calls();
    // Init and two CorrectImage calls. The calls made through the control interface, such as
    // WaitDelivered and Frames, do not appear in the list.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "Init(4,2,4,2," + workDir.string() + "/,Default,1)");
    EXPECT_EQ(calls[1], "CorrectImage(16)");
}

// A hold from a given frame lets the frames before it through and keeps that
// one's caller waiting until it is released.
TEST_F(SimCalibrationTest, AHoldFromAFrameLetsTheEarlierOnesThrough)
{
    Init();
    // Counted from 0: calls 0 and 1 pass, and the third call is the one that waits.
    control->HoldCorrectionsFrom(2);
    const std::vector<uint16_t> pixels(8, 100);
    FpdCaliFrameInfo info{};
    const auto correct = [&] {
        return calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info);
    };
    ASSERT_EQ(correct(), 0);
    ASSERT_EQ(correct(), 0);
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_EQ(Finished().size(), 2u);
    EXPECT_EQ(control->HeldCorrections(), 0);

    // The held call blocks its caller, so it needs a thread of its own; on the test's thread
    // nobody would be left to release it.
    std::thread third([&] { EXPECT_EQ(correct(), 0); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // Polls until the other thread has really reached the hold. Without this the checks below
    // could run before the call was made and pass for the wrong reason; the deadline keeps a
    // broken hold from looping forever.
    while (control->HeldCorrections() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // An EXPECT, not an ASSERT: leaving the test here would destroy a thread that is still
    // joinable, which ends the whole process.
    EXPECT_EQ(control->HeldCorrections(), 1);
    EXPECT_EQ(Finished().size(), 2u);
    // Must come before the join, which would otherwise last until the plug-in gives up the hold by
    // itself after as much as a minute.
    control->HoldCorrections(false);
    third.join();
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_EQ(Finished().size(), 3u);
    EXPECT_EQ(control->HeldCorrections(), 0);
}

// A held offset generation keeps its caller waiting, with no template made,
// until it is released.
TEST_F(SimCalibrationTest, AHeldOffsetGenerationWritesItsTemplateOnlyWhenReleased)
{
    Init();
    control->HoldOffsetGeneration(true);
    const std::string file = (workDir / "Default" / "offset.tpl").string();
    std::thread generation([&] { EXPECT_EQ(calibration->OffsetGeneration(), 0); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (control->HeldCorrections() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(control->HeldCorrections(), 1);
    // Means something only after the wait above: with the call known to be inside the hold, a
    // missing file shows that the hold comes before the write and not that the thread was late.
    EXPECT_FALSE(fs::exists(file));
    control->HoldOffsetGeneration(false);
    generation.join();
    EXPECT_EQ(control->HeldCorrections(), 0);
    EXPECT_TRUE(fs::exists(file));
}

// A benchmark splits the CPU time of a correction into the plug-in's and the
// driver's: the time the driver's sink takes on the plug-in's thread is the
// driver's, not the plug-in's.
TEST_F(SimCalibrationTest, TheSinksCpuTimeIsTheDriversNotThePlugIns)
{
    Init();
    constexpr int64_t kSinkNanos = 30000000;
    // Each answer now costs the plug-in's thread at least 30 ms of CPU time inside the sink, far
    // more than handling 8 pixels takes, so time booked on the wrong side is easy to see.
    sink.burnNanos = kSinkNanos;
    const double plugInBefore = control->PlugInCpuSeconds();
    const double sinkBefore = control->SinkCpuSeconds();
    const std::vector<uint16_t> pixels(8, 100);
    FpdCaliFrameInfo info{};
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    ASSERT_EQ(Finished().size(), 2u);

    // Two answers of 30 ms each make at least 0.06 s. The difference to the earlier reading is
    // used so that anything counted before the frames does not matter.
    EXPECT_GE(control->SinkCpuSeconds() - sinkBefore, 2 * kSinkNanos * 1e-9);
    // Two 8-pixel frames cost the plug-in itself far less than one sink call.
    const double plugIn = control->PlugInCpuSeconds() - plugInBefore;
    // The lower bound shows that the plug-in's own work is measured at all; the upper one, 0.03 s,
    // would be broken if even one sink call were added to it.
    EXPECT_GT(plugIn, 0.0);
    EXPECT_LT(plugIn, kSinkNanos * 1e-9);
}

// The frame buffers are reused from frame to frame: a short frame after a
// full one still reads as zero past its bytes, never the older frame.
TEST_F(SimCalibrationTest, AShortFrameAfterAFullOneIsZeroPastItsBytes)
{
    Init();
    control->ReadyFrameBuffers(2);
    const std::vector<uint16_t> full = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint16_t> shortFrame = {9, 10, 11};
    FpdCaliFrameInfo info{};
    // More frames than the plug-in keeps buffers for, each awaited, so that
    // every buffer has held a full frame before the short ones come.
    for (int i = 0; i < 6; ++i) {
        ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(full.data()), 16, &info), 0);
        ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    }
    // These are not awaited one by one, so several buffers are in use at a time and more than one
    // reused buffer is put to the test.
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(shortFrame.data()), 5, &info), 0);
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));

    const auto finished = Finished();
    ASSERT_EQ(finished.size(), 12u);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(finished[i].frame, full) << i;
    // 5 bytes: two whole pixels and the low byte of the third.
    const std::vector<uint16_t> expected = {9, 10, 11 & 0xFF, 0, 0, 0, 0, 0};
    for (size_t i = 6; i < 12; ++i) EXPECT_EQ(finished[i].frame, expected) << i;
}

TEST_F(SimCalibrationTest, AFailedCorrectionAnswersWithOkFalse)
{
    Init();
    ASSERT_TRUE(control->FailOperation("CorrectImage", 3005));
    const uint8_t bytes[16] = {};
    FpdCaliFrameInfo info{};
    // FailOperation took the bare number 3005, and the call must hand back exactly that code, here
    // compared by its name.
    EXPECT_EQ(calibration->CorrectImage(bytes, 16, &info), fpd::kCaliNeedMoreImages);
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    ASSERT_EQ(Finished().size(), 1u);
    // A failed call still produces one answer. A driver that waits for an answer per frame would
    // hang if the failure suppressed it.
    EXPECT_FALSE(Finished()[0].ok);

    ASSERT_TRUE(control->FailOperation("CorrectImage", 0));
    EXPECT_EQ(calibration->CorrectImage(bytes, 16, &info), 0);
    // No failure is set any more, so this code comes from the check of the null data pointer
    // itself.
    EXPECT_EQ(calibration->CorrectImage(nullptr, 16, &info), fpd::kInvalidParamValue);
}

// One operation with a result, called as the driver calls it.
struct FailCase {
    // Serves both as the key for FailOperation and as the name of the test case, so it must match
    // the interface's method name and be unique in the list.
    const char* operation;
    std::function<int32_t(IFpdCalibration&)> call;
};

// Found by GoogleTest through the argument's namespace; without it a failing case would be printed
// as raw bytes.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.operation; }

class SimCalibrationFailTest : public SimCalibrationTest, public ::testing::WithParamInterface<FailCase> {};

// Makes the same call three times on one object: plain, told to fail, and plain again. An
// operation added to the list must therefore succeed when it is repeated right after Init.
TEST_P(SimCalibrationFailTest, AnOperationToldToFailReturnsTheCode)
{
    Init();
    EXPECT_EQ(GetParam().call(*calibration), 0);
    ASSERT_TRUE(control->FailOperation(GetParam().operation, -7));
    EXPECT_EQ(GetParam().call(*calibration), -7);
    ASSERT_TRUE(control->FailOperation(GetParam().operation, 0));
    EXPECT_EQ(GetParam().call(*calibration), 0);
}

// Shared by the lambdas below, which can reach it without a capture because it has static storage.
// It starts zeroed, so ExportDefectMap, which reads its path argument, gets a terminated string.
char g_path[kFpdCaliPathSize];

// CorrectImage has a test of its own because its failure also reaches the sink. The offset, gain
// and defect generation steps are made to fail in the template tests, where the missing file is
// checked too.
INSTANTIATE_TEST_SUITE_P(
    Operations, SimCalibrationFailTest,
    ::testing::Values(FailCase{"SetCaliSubset", [](IFpdCalibration& c) { return c.SetCaliSubset("Other"); }},
                      FailCase{"SetCorrectOption", [](IFpdCalibration& c) { return c.SetCorrectOption(0x10000); }},
                      FailCase{"PrepareOffsetGeneration", [](IFpdCalibration& c) { return c.PrepareOffsetGeneration(); }},
                      FailCase{"GainInit", [](IFpdCalibration& c) { return c.GainInit(); }},
                      FailCase{"GainSelectCurrent", [](IFpdCalibration& c) { return c.GainSelectCurrent(0, 1); }},
                      FailCase{"DefectInit", [](IFpdCalibration& c) { return c.DefectInit(); }},
                      FailCase{"DefectSelectCurrent", [](IFpdCalibration& c) { return c.DefectSelectCurrent(2, 0); }},
                      FailCase{"GridGeneration", [](IFpdCalibration& c) { return c.GridGeneration(); }},
                      FailCase{"GetTemplateDir", [](IFpdCalibration& c) { return c.GetTemplateDir(g_path); }},
                      FailCase{"ExportDefectMap",
                               [](IFpdCalibration& c) {
                                   int32_t value = 0;
                                   return c.ExportDefectMap(g_path, &value);
                               }},
                      FailCase{"ApplyDefectCorrection",
                               [](IFpdCalibration& c) {
                                   uint16_t pixels[8] = {};
                                   return c.ApplyDefectCorrection(pixels, 0);
                               }}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.operation); });

TEST_F(SimCalibrationTest, OnlyOperationsWithAResultCanFail)
{
    // LagInit returns nothing, so there is no result through which a code could be reported; it is
    // refused just like an unknown name.
    EXPECT_FALSE(control->FailOperation("LagInit", 5));
    EXPECT_FALSE(control->FailOperation("NoSuchOperation", 5));
}

// A generation step, the template getter that finds its file, and the file.
struct TemplateCase {
    // Names the generation step in three places: as the key for FailOperation, in the expected log
    // line, and as the test case's name. It must therefore be the exact method name.
    const char* label;
    std::function<int32_t(IFpdCalibration&)> generate;
    std::function<int32_t(IFpdCalibration&, char*)> get;
    const char* file;
    const char* kind;
};

void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.label; }

class SimCalibrationTemplateTest : public SimCalibrationTest, public ::testing::WithParamInterface<TemplateCase> {};

TEST_P(SimCalibrationTemplateTest, GenerationWritesTheTemplateThatTheGetterThenNames)
{
    Init();
    const TemplateCase& c = GetParam();
    char path[kFpdCaliPathSize];
    // Filled with a character other than zero, so that the empty string expected next can only
    // come from the getter writing a terminator.
    std::memset(path, 'x', sizeof path);
    // A template that does not exist yet is no error for the getter: it answers 0 and an empty
    // path, so a caller has to look at the path and not only at the result.
    EXPECT_EQ(c.get(*calibration, path), 0);
    EXPECT_STREQ(path, "");

    // A failed step writes nothing.
    ASSERT_TRUE(control->FailOperation(c.label, 3001));
    EXPECT_EQ(c.generate(*calibration), fpd::kCaliGeneralError);
    const std::string expected = (workDir / "Default" / c.file).string();
    EXPECT_FALSE(fs::exists(expected));
    ASSERT_TRUE(control->FailOperation(c.label, 0));

    EXPECT_EQ(c.generate(*calibration), 0);
    ASSERT_TRUE(fs::exists(expected));
    EXPECT_GT(fs::file_size(expected), 0u);
    // Looks for leftovers named like the template with ".tmp" behind it: after a successful step
    // only the finished file may remain in the folder.
    EXPECT_EQ(NamesBeginningWith(expected + ".tmp"), std::vector<std::string>{});
    EXPECT_EQ(c.get(*calibration, path), 0);
    EXPECT_EQ(std::string(path), expected);

    // The template is a work-directory data file of its kind and frame size.
    CFpdFileBase written;
    ASSERT_EQ(written.Load(expected), 0);
    // The expected type is the file name up to its dot: for "offset.tpl" the dot is at position 6,
    // which gives "offset".
    EXPECT_EQ(written.GetFileType(), std::string(c.file).substr(0, std::string(c.file).find('.')));
    EXPECT_EQ(written.GetWidth(), 4);
    EXPECT_EQ(written.GetHeight(), 2);
}

// The subset taken, then a link to a folder outside swapped in at its
// folder, at a folder inside it, or at the template's own name: the
// generation fails with 11, never as a full disk, the reason goes into the
// work directory's log, and nothing reaches the outside. A work directory
// reached through a link of its own is written as usual.
TEST_P(SimCalibrationTemplateTest, GenerationWritesThroughNoLinkSwappedInBelowTheWorkDirectory)
{
    const TemplateCase& c = GetParam();
    fs::create_directories(workDir / "real");
    fs::create_directory_symlink(workDir / "real", workDir / "work");
    // The work directory itself is given through a link, without a trailing slash. The log lines
    // checked below name paths as given here, through `work`, while the test changes the folders
    // through `real`.
    calibration->Init(&sink, 4, 2, 4, 2, (workDir / "work").c_str(), "Default", 1);
    const std::string outside = (workDir / "outside").string();
    const std::string real = (workDir / "real").string();
    const std::string work = (workDir / "work").string();
    // Searches the whole log, which grows through the three attempts. Each attempt expects a
    // reason with a different path or wording, so an earlier line cannot satisfy a later check.
    const auto logged = [&](const std::string& reason) {
        return Contains(ReadFileBytes(work + "/Detector.log"), std::string("CSimCalibration::") + c.label + ": the " +
                                                                  c.kind + " template is not written, error code 11: " + reason);
    };

    // The control case: a link above the subset is allowed. It also creates the Default folder, so
    // the later failures come from the swapped links and not from the setup.
    ASSERT_EQ(c.generate(*calibration), 0);
    EXPECT_TRUE(fs::is_regular_file(workDir / "real" / "Default" / c.file));

    ASSERT_EQ(fpdtest::PlantFolderLink(real + "/Default", outside), "");
    EXPECT_EQ(c.generate(*calibration), fpd::kOpenFileFailed);
    EXPECT_EQ(fpdtest::NothingWrittenIn(outside), "");
    EXPECT_TRUE(logged("refused to write " + work + "/Default/" + c.file + ": " + work +
                       "/Default leads out of the work directory " + work))
        << ReadFileBytes(work + "/Detector.log");

    ASSERT_EQ(calibration->SetCaliSubset("Default/Dynamic"), 0);
    // Removes the link and not the folder it leads to, so that Default can be an ordinary folder
    // again and the next link sits one level deeper.
    fs::remove(real + "/Default");
    ASSERT_EQ(fpdtest::PlantFolderLink(real + "/Default/Dynamic", outside), "");
    EXPECT_EQ(c.generate(*calibration), fpd::kOpenFileFailed);
    EXPECT_EQ(fpdtest::NothingWrittenIn(outside), "");
    EXPECT_TRUE(logged("refused to write " + work + "/Default/Dynamic/" + c.file + ": " + work +
                       "/Default/Dynamic leads out of the work directory " + work));

    fs::remove(real + "/Default/Dynamic");
    fs::create_directory(real + "/Default/Dynamic");
    // Nothing exists at the link's target. If the write followed the link it would create that
    // file outside, which the check after the generation would find.
    fs::create_symlink(outside + "/" + c.file, real + "/Default/Dynamic/" + c.file);
    EXPECT_EQ(c.generate(*calibration), fpd::kOpenFileFailed);
    EXPECT_EQ(fpdtest::NothingWrittenIn(outside), "");
    // The refused step must leave the link alone as well: it is neither followed nor replaced by a
    // regular file.
    EXPECT_TRUE(fs::is_symlink(real + "/Default/Dynamic/" + c.file));
    EXPECT_TRUE(logged("refused to write " + work + "/Default/Dynamic/" + c.file + ": " + work + "/Default/Dynamic/" +
                       c.file + " is a symbolic link"));
}

// A subset that is a link staying inside the work directory is written
// through: the template lands in the folder the link leads to, and the link
// stays a link.
TEST_P(SimCalibrationTemplateTest, GenerationWritesThroughASubsetLinkThatStaysInside)
{
    const TemplateCase& c = GetParam();
    fs::create_directories(workDir / "templates" / "Bone");
    // The target is relative, so it is resolved from the folder that holds the link, which is the
    // work directory; the link therefore stays inside it.
    fs::create_directory_symlink("templates/Bone", workDir / "inlink");
    calibration->Init(&sink, 4, 2, 4, 2, (workDir.string() + "/").c_str(), "inlink", 1);
    ASSERT_EQ(c.generate(*calibration), 0) << ReadFileBytes((workDir / "Detector.log").string());
    EXPECT_TRUE(fs::is_regular_file(workDir / "templates" / "Bone" / c.file));
    EXPECT_TRUE(fs::is_symlink(workDir / "inlink"));
    char path[kFpdCaliPathSize] = {};
    EXPECT_EQ(c.get(*calibration, path), 0);
    // The getter names the file through the subset as it was given, not through the folder the
    // link leads to, although both paths reach the same file.
    EXPECT_EQ(std::string(path), (workDir / "inlink" / c.file).string());
}

// Only a disk that is really full makes a generation answer 37.
TEST_P(SimCalibrationTemplateTest, AFullDiskIsTheOnlyCauseOf37)
{
    ScratchTmpfs disk;
    // The test needs a small file system of its own that it can fill up. Where none can be had it
    // is skipped, not failed.
    if (!disk.Available()) GTEST_SKIP() << disk.WhyNot();
    const TemplateCase& c = GetParam();
    // A frame whose template needs more than the disk has left.
    calibration->Init(&sink, 1024, 1024, 1024, 1024, (disk.Path() + "/").c_str(), "Default", 1);
    // Succeeds while there is still room, which rules out the folder and the frame size as causes
    // of the failure below.
    ASSERT_EQ(c.generate(*calibration), 0);
    std::string filler(64 * 1024, 'f');
    {
        std::ofstream fill(disk.File("filler"), std::ios::binary);
        // Writes pieces of 64 KiB until one fails. The flush pushes each piece out of the stream's
        // buffer, so that a full disk ends the loop at that piece; the enclosing block then closes
        // the file before the generation runs.
        while (fill.write(filler.data(), static_cast<std::streamsize>(filler.size())) && fill.flush()) {
        }
    }
    EXPECT_EQ(c.generate(*calibration), fpd::kNoDiskSpace);
    // A write that ran out of space must remove its partial temporary file, which would otherwise
    // go on taking up room on the full disk.
    EXPECT_EQ(NamesBeginningWith(disk.File("Default/") + c.file + ".tmp"), std::vector<std::string>{});
}

// Each row goes through the four template tests above, so a new kind of template needs only a row
// here: the step, its getter, the file name and the word the log uses.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SimCalibrationTemplateTest,
    ::testing::Values(
        TemplateCase{"OffsetGeneration", [](IFpdCalibration& c) { return c.OffsetGeneration(); },
                     [](IFpdCalibration& c, char* p) { return c.GetOffsetTemplateFile(p); }, "offset.tpl", "offset"},
        TemplateCase{"GainGeneration", [](IFpdCalibration& c) { return c.GainGeneration(); },
                     [](IFpdCalibration& c, char* p) { return c.GetGainTemplateFile(p); }, "gain.tpl", "gain"},
        TemplateCase{"DefectGeneration", [](IFpdCalibration& c) { return c.DefectGeneration(); },
                     [](IFpdCalibration& c, char* p) { return c.GetDefectTemplateFile(p); }, "defect.tpl", "defect"},
        TemplateCase{"GridGeneration", [](IFpdCalibration& c) { return c.GridGeneration(); },
                     [](IFpdCalibration& c, char* p) { return c.GetGridTemplateFile(p); }, "grid.tpl", "grid"}),
    [](const ::testing::TestParamInfo<TemplateCase>& info) { return std::string(info.param.label); });

TEST_F(SimCalibrationTest, TemplatePathsFollowTheSubset)
{
    Init();
    char path[kFpdCaliPathSize] = {};
    EXPECT_EQ(calibration->GetTemplateDir(path), 0);
    EXPECT_EQ(std::string(path), workDir.string() + "/Default/");

    // A backslash in the subset separates folders just like a slash and comes back as one in the
    // path.
    EXPECT_EQ(calibration->SetCaliSubset("Default\\Dynamic"), 0);
    EXPECT_EQ(calibration->GetTemplateDir(path), 0);
    EXPECT_EQ(std::string(path), workDir.string() + "/Default/Dynamic/");
    // Neither Default nor Default/Dynamic exists at this point, so the step has to create both
    // levels before it can write.
    EXPECT_EQ(calibration->GainGeneration(), 0);
    EXPECT_TRUE(fs::exists(workDir / "Default" / "Dynamic" / "gain.tpl"));
}

TEST_F(SimCalibrationTest, CallsAreRecordedWithTheirArguments)
{
    Init();
    calibration->SetLogLevel(3);
    calibration->SelectDynamicImage(4);
    EXPECT_EQ(calibration->GainSelectCurrent(1, 2), 0);
    uint16_t pixels[8] = {};
    FpdCaliFrameInfo info{};
    // Only integer and text arguments are recorded, so the pixel and record pointers do not show:
    // this call reads "LoadTemporaryDefectFile(0,16)".
    EXPECT_EQ(calibration->LoadTemporaryDefectFile(0, pixels, 16, &info), 0);
    char exported[kFpdCaliExportPathSize] = "/tmp/x.dft";
    int32_t value = 0;
    EXPECT_EQ(calibration->ExportDefectMap(exported, &value), 0);
    EXPECT_STREQ(exported, "/tmp/x.dft");
    calibration->LagInit();
    calibration->GridInit();
    calibration->FinishGenerationProcess();
    calibration->AbortCalibration();
    const std::vector<std::string> expected = {
        "SetLogLevel(3)", "SelectDynamicImage(4)", "GainSelectCurrent(1,2)", "LoadTemporaryDefectFile(0,16)",
        "ExportDefectMap(/tmp/x.dft)", "LagInit()", "GridInit()", "FinishGenerationProcess()", "AbortCalibration()"};
    auto calls = control->Calls();
    // The Init entry holds the random name of the work directory and is checked in another test;
    // dropping it leaves a list of fixed text.
    calls.erase(calls.begin()); // Init
    EXPECT_EQ(calls, expected);
}

TEST_F(SimCalibrationTest, ATestCanCallTheSinkOnThePluginsThread)
{
    // Without a sink there is nothing to pass to the function, so the answer is false and the
    // function does not run.
    EXPECT_FALSE(control->RunOnCalibrationThread([](ICalibrationEventSink&) {}, kWaitMs)); // no sink yet
    Init();
    ASSERT_TRUE(control->RunOnCalibrationThread(
        [](ICalibrationEventSink& s) { EXPECT_TRUE(s.RequestDarkImage(500, 1)); }, kWaitMs));
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(sink.darkRequests.size(), 1u);
    EXPECT_EQ(sink.darkRequests[0], (std::pair<int32_t, int32_t>{500, 1}));
    EXPECT_NE(sink.darkThread, std::this_thread::get_id());
}

// Four by two pixels 1 .. 8 as little-endian bytes.
std::vector<uint16_t> EightPixels() { return {1, 2, 3, 4, 5, 6, 7, 8}; }

// The braces zero every field, so a value other than zero in a returned record, apart from the
// frame number, was put there by the plug-in.
FpdCaliFrameInfo InfoOf(uint32_t frameNumber)
{
    FpdCaliFrameInfo info{};
    info.frameNumber = frameNumber;
    return info;
}

TEST_F(SimCalibrationTest, TheRecordCarriesAverageCentreAndTheLastOption)
{
    Init();
    EXPECT_EQ(calibration->SetCorrectOption(0x10000), 0);
    ASSERT_TRUE(control->FailOperation("SetCorrectOption", 3001));
    EXPECT_EQ(calibration->SetCorrectOption(0x20000), fpd::kCaliGeneralError); // refused: the flag stays
    const std::vector<uint16_t> pixels = EightPixels();
    FpdCaliFrameInfo info = InfoOf(1);
    // A flag that comes in with the frame must not survive: the answer has to carry the last
    // accepted option, 0x10000, instead.
    info.correctFlag = 0x77;
    ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
    // Three pixels do not make up the 4 x 2 frame of Init, so the centre is taken from the middle
    // of the buffer: 3 / 2 is index 1, which holds 20.
    const std::vector<uint16_t> odd = {10, 20, 40};
    info = InfoOf(2);
    ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(odd.data()), 6, &info), 0);
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    const auto finished = Finished();
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(uint32_t{finished[0].info.averageValue}, 4u);   // 36 / 8
    // Row 2 / 2 = 1 and column 4 / 2 = 2 give index 1 * 4 + 2 = 6, and the pixel there is 7.
    EXPECT_EQ(uint32_t{finished[0].info.centreValue}, 7u);    // row 1, column 2 of 4 x 2
    EXPECT_EQ(uint32_t{finished[0].info.correctFlag}, 0x10000u);
    EXPECT_EQ(uint32_t{finished[1].info.averageValue}, 23u);  // 70 / 3
    EXPECT_EQ(uint32_t{finished[1].info.centreValue}, 20u);   // another size: the middle pixel
    EXPECT_EQ(uint32_t{finished[1].info.frameNumber}, 2u);
}

TEST_F(SimCalibrationTest, ALargeBrightFrameIsCopiedWholeAndAveragedExactly)
{
    // Past one summing block, a count that is no multiple of the vector
    // width, and pixels at the top of the 16-bit range.
    Init();
    // 32773 pixels, or 65546 bytes, although Init gave a size of 8 pixels: a frame larger than
    // that size must also come back whole.
    std::vector<uint16_t> pixels(16384 * 2 + 5);
    uint64_t sum = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        // The values run from 0xFFFF down to 0x9999 in a cycle of seven, which does not line up
        // with blocks of a power of two, so a block left out or counted twice would change the
        // average.
        pixels[i] = static_cast<uint16_t>(0xFFFF - (i % 7) * 0x1111);
        sum += pixels[i];
    }
    FpdCaliFrameInfo info = InfoOf(1);
    ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()),
                                        static_cast<int32_t>(pixels.size() * 2), &info),
              0);
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    const auto finished = Finished();
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].pixels, pixels);
    EXPECT_EQ(uint32_t{finished[0].info.averageValue}, static_cast<uint32_t>(sum / pixels.size()));
}

TEST_F(SimCalibrationTest, AScriptedFrameOverridesItsOutcome)
{
    Init();
    SimCaliFrameScript script;
    // Counted from 0, so this is the second of the three frames; the first and third must keep the
    // default outcome.
    script.frameIndex = 1;
    script.ok = false;
    script.correctFlag = 5;
    script.averageValue = 100;
    script.centreValue = 200;
    control->ScriptFrame(script);
    const std::vector<uint16_t> pixels = EightPixels();
    for (uint32_t i = 0; i < 3; ++i) {
        const FpdCaliFrameInfo info = InfoOf(i);
        ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
    }
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    const auto finished = Finished();
    ASSERT_EQ(finished.size(), 3u);
    EXPECT_TRUE(finished[0].ok);
    EXPECT_FALSE(finished[1].ok);
    EXPECT_EQ(uint32_t{finished[1].info.correctFlag}, 5u);
    EXPECT_EQ(uint32_t{finished[1].info.averageValue}, 100u);
    EXPECT_EQ(uint32_t{finished[1].info.centreValue}, 200u);
    EXPECT_TRUE(finished[2].ok);
    EXPECT_EQ(uint32_t{finished[2].info.averageValue}, 4u);
}

TEST_F(SimCalibrationTest, AScriptedRequestCallsTheSinkRightAfterItsFrame)
{
    Init();
    SimCaliRequest dark;
    dark.kind = SimCaliRequest::Kind::DarkImage;
    // Counted from 1, unlike a frame script's index, so this request follows the second frame and
    // the write below follows the first.
    dark.afterFrame = 2;
    dark.value = 500;
    dark.type = 3;
    control->ScriptRequest(dark);
    SimCaliRequest write;
    write.kind = SimCaliRequest::Kind::AttrWrite;
    write.afterFrame = 1;
    write.attrId = 5004;
    write.attrValue = MakeIntValue(9);
    control->ScriptRequest(write);
    const std::vector<uint16_t> pixels = EightPixels();
    for (uint32_t i = 0; i < 3; ++i) {
        const FpdCaliFrameInfo info = InfoOf(i);
        ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
    }
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    // The order is that of the calls made, not of the scripting: the write after frame 1 comes
    // first with the sink's false, then the dark request after frame 2 with its true.
    EXPECT_EQ(control->RequestResults(), (std::vector<bool>{false, true}));
    std::lock_guard<std::mutex> lock(sink.mutex);
    ASSERT_EQ(sink.attrWrites.size(), 1u);
    EXPECT_EQ(sink.attrWrites[0], (std::pair<int32_t, int32_t>{5004, 9}));
    EXPECT_EQ(sink.attrAfterFrames, 1u);
    ASSERT_EQ(sink.darkRequests.size(), 1u);
    EXPECT_EQ(sink.darkRequests[0], (std::pair<int32_t, int32_t>{500, 3}));
    EXPECT_EQ(sink.darkAfterFrames, 2u);
    EXPECT_NE(sink.darkThread, std::this_thread::get_id());
}

TEST_F(SimCalibrationTest, TheRecordLimitKeepsTheFirstFramesAndAnswersAll)
{
    Init();
    control->SetFrameRecordLimit(1);
    const std::vector<uint16_t> pixels = EightPixels();
    for (uint32_t i = 0; i < 3; ++i) {
        const FpdCaliFrameInfo info = InfoOf(i);
        ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
    }
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_EQ(Finished().size(), 3u);
    ASSERT_EQ(control->Frames().size(), 1u);
    EXPECT_EQ(uint32_t{control->Frames()[0].info.frameNumber}, 0u);
    EXPECT_EQ(control->FrameCount(), 3);
    control->SetFrameRecordLimit(0);
    // Lowering the limit also drops frames that are already recorded; it does not only stop
    // further recording.
    EXPECT_TRUE(control->Frames().empty());
}

TEST_F(SimCalibrationTest, TheRecordKeepsTheFirstFramesOfALongStreamByDefault)
{
    Init();
    const std::vector<uint16_t> pixels = EightPixels();
    // With a limit of 16 this sends 19 frames: 0 to 15 stay recorded, and 16 to 18 are only
    // counted and answered.
    const uint32_t streamed = static_cast<uint32_t>(kSimCaliFrameRecordLimit) + 3;
    for (uint32_t i = 0; i < streamed; ++i) {
        const FpdCaliFrameInfo info = InfoOf(i);
        ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
    }
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_EQ(Finished().size(), streamed);
    EXPECT_EQ(control->FrameCount(), static_cast<int32_t>(streamed));
    const std::vector<SimCaliFrame> frames = control->Frames();
    ASSERT_EQ(frames.size(), kSimCaliFrameRecordLimit);
    for (uint32_t i = 0; i < frames.size(); ++i) EXPECT_EQ(uint32_t{frames[i].info.frameNumber}, i);
}

} // namespace

TEST_F(SimCalibrationTest, AScriptedOffsetRunCountsItsFramesAndAsksForEachNextOne)
{
    Init();
    SimCaliOffsetRun run;
    run.totalFrames = 3;
    // Fewer types than frames, so the last one repeats: the three requests carry the types 1, 0
    // and 0.
    run.types = {1, 0};
    run.value = 7;
    control->ScriptOffsetRun(run);
    ASSERT_EQ(calibration->PrepareOffsetGeneration(), 0);
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    {
        // The block frees the mutex before the loop, because CorrectImage writes the frame count
        // into the sink on this same thread and would block on it.
        std::lock_guard<std::mutex> lock(sink.mutex);
        // The valid count is reset before the total is announced, and both writes are made while
        // PrepareOffsetGeneration runs.
        EXPECT_EQ(sink.attrWrites, (std::vector<std::pair<int32_t, int32_t>>{{5029, 0}, {5028, 3}}));
        EXPECT_EQ(sink.darkRequests, (std::vector<std::pair<int32_t, int32_t>>{{7, 1}}));
    }
    const std::vector<uint16_t> pixels = EightPixels();
    for (uint32_t i = 0; i < 4; ++i) {
        const FpdCaliFrameInfo info = InfoOf(i);
        ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
        // Counted before the call returns, as the offset mode reads it then.
        std::lock_guard<std::mutex> lock(sink.mutex);
        if (i < 3) {
            EXPECT_EQ(sink.attrWrites.back(), (std::pair<int32_t, int32_t>{5029, static_cast<int32_t>(i + 1)}));
        }
    }
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    std::lock_guard<std::mutex> lock(sink.mutex);
    // The last type repeats; the third frame ends the run, the fourth is not counted.
    EXPECT_EQ(sink.darkRequests, (std::vector<std::pair<int32_t, int32_t>>{{7, 1}, {7, 0}, {7, 0}}));
    // Two writes from the preparation and one for each of the three counted frames; a sixth would
    // mean that the fourth frame was counted too.
    EXPECT_EQ(sink.attrWrites.size(), 5u);
}

TEST_F(SimCalibrationTest, AnOffsetRunThatOnlyCountsAsksForNoFrame)
{
    Init();
    SimCaliOffsetRun run;
    run.totalFrames = 2;
    run.requestsFrames = false;
    control->ScriptOffsetRun(run);
    ASSERT_EQ(calibration->PrepareOffsetGeneration(), 0);
    const std::vector<uint16_t> pixels = EightPixels();
    for (uint32_t i = 0; i < 2; ++i) {
        const FpdCaliFrameInfo info = InfoOf(i);
        ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
    }
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    std::lock_guard<std::mutex> lock(sink.mutex);
    EXPECT_TRUE(sink.darkRequests.empty());
    EXPECT_EQ(sink.attrWrites, (std::vector<std::pair<int32_t, int32_t>>{{5029, 0}, {5028, 2}, {5029, 1}, {5029, 2}}));
}

namespace {

/// The plain offset run, by the driver's answer to its requests.
struct PlainRunRow {
    const char* name;
    bool driverTakesRequests;
    // The expected (value, type) pairs in order. With two frames in a plain run there are at most
    // two requests: one at the preparation and one after the first frame.
    std::vector<std::pair<int32_t, int32_t>> requests;
};

std::ostream& operator<<(std::ostream& out, const PlainRunRow& row) { return out << row.name; }

class SimCalibrationPlainRunTest : public SimCalibrationTest, public ::testing::WithParamInterface<PlainRunRow> {};

// Without a scripted run the plug-in drives one of its own: it counts
// kSimCaliPlainOffsetFrames frames, asks for the first when prepared and for
// the next after each frame, and asks no more once the driver refused.
TEST_P(SimCalibrationPlainRunTest, CountsItsFramesAndAsksForThemUntilRefused)
{
    const PlainRunRow& row = GetParam();
    Init();
    // Set before the preparation, because the first request is made on the plug-in's thread and
    // could otherwise still see the old answer.
    sink.darkAnswer = row.driverTakesRequests;
    ASSERT_EQ(calibration->PrepareOffsetGeneration(), 0);
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    const std::vector<uint16_t> pixels = EightPixels();
    for (uint32_t i = 0; i < 3; ++i) {
        const FpdCaliFrameInfo info = InfoOf(i);
        ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
        // Waiting after each frame lets the request behind its answer be made before the next
        // frame goes in, as with a driver that takes its frames on demand.
        ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    }
    std::lock_guard<std::mutex> lock(sink.mutex);
    // A refusal stops only the asking. The counts checked below are the same in both rows, as the
    // frames of a driver that helps itself still belong to the run.
    EXPECT_EQ(sink.darkRequests, row.requests);
    // The third frame is past the run.
    EXPECT_EQ(sink.attrWrites, (std::vector<std::pair<int32_t, int32_t>>{
                                   {5029, 0}, {5028, kSimCaliPlainOffsetFrames}, {5029, 1}, {5029, 2}}));
}

INSTANTIATE_TEST_SUITE_P(
    Offset, SimCalibrationPlainRunTest,
    ::testing::Values(PlainRunRow{"ADriverThatTakesTheRequests", true, {{0, 1}, {0, 1}}},
                      PlainRunRow{"ADriverThatTakesItsDarkFramesItself", false, {{0, 1}}}),
    [](const ::testing::TestParamInfo<PlainRunRow>& info) { return std::string(info.param.name); });

} // namespace

// A request the run queued behind a frame's answer is not made once the
// driver has ended the run (here by AbortCalibration): a plug-in asks an
// aborted generation for nothing.
TEST_F(SimCalibrationTest, ARequestQueuedBeforeTheRunEndedIsNotMade)
{
    Init();
    SimCaliOffsetRun run;
    run.totalFrames = 3;
    control->ScriptOffsetRun(run);
    ASSERT_EQ(calibration->PrepareOffsetGeneration(), 0);
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    // FrameCount is the number of calls so far and thus the index of the next one, so the hold
    // applies to the frame sent below.
    control->HoldAnswersFrom(control->FrameCount());
    const std::vector<uint16_t> pixels = EightPixels();
    const FpdCaliFrameInfo info = InfoOf(0);
    ASSERT_EQ(calibration->CorrectImage(reinterpret_cast<const uint8_t*>(pixels.data()), 16, &info), 0);
    // Ends the run while the frame's answer is still held, so the request for the next dark frame,
    // due only after that answer, cannot have been made yet.
    calibration->AbortCalibration();
    // Releases held answers as well as held corrections; until then the plug-in's thread waits and
    // WaitDelivered could not succeed.
    control->HoldCorrections(false);
    ASSERT_TRUE(control->WaitDelivered(kWaitMs));
    EXPECT_EQ(Finished().size(), 1u);
    std::lock_guard<std::mutex> lock(sink.mutex);
    // Only the request from the preparation is there. A second {0, 1} would mean that the plug-in
    // still asked after the abort, although the held frame itself was rightly answered.
    EXPECT_EQ(sink.darkRequests, (std::vector<std::pair<int32_t, int32_t>>{{0, 1}}));
}
