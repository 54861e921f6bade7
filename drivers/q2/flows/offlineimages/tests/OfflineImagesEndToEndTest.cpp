// The panel's stored images through Brisa.so and the simulated panel, on the
// fake tick: the short and the long list, the upload of a range with its
// watchdog, the stop, the clear, the last image id, the fetch of one image
// by its id (in-band, read back and handed to the calibration plug-in) and
// the fetch of the panel's fresh stitching images by their first id.
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/tests/Q2ConnectFlowFixture.h"
#include "fpd/FpdResult.h"
#include "sim/calibration/SimCalibrationControl.h"
#include "sim/q2panel/SimQ2OfflineControl.h"
#include "testing/SimCalibrationLookup.h"
#include "testing/TaskEndFollower.h"
#include "testing/TextChecks.h"

namespace q2 {

using namespace simq2;

namespace {

using namespace q2flow;
namespace fs = std::filesystem;

// The tests expect this serial in two places: as the last folder of the upload path, and with
// "-UP" appended as the user name of the panel's upload login.
constexpr const char* kSerial = "SIMQ2PANEL001";
// File numbers double as UTC seconds: the report prints each one as fileName and again, formatted,
// as fileTime. Image i gets this value plus 60 * i.
constexpr uint32_t kFirstFileNumber = 1700000000;

FpdParam Int(int32_t v)
{
    FpdParam param{};
    param.kind = FpdParamKind_Value;
    param.value = MakeIntValue(v);
    return param;
}

/// `n` stored images: file numbers a minute apart, ids from 1000.
std::vector<SimQ2StoredImage> Images(int n)
{
    // Position, id and pixels all derive from i, so a test can predict them: image 6 has id 1006,
    // sits at position 7 in the 1-based list and holds the pixels 600 to 607.
    std::vector<SimQ2StoredImage> images;
    for (int i = 0; i < n; ++i) {
        SimQ2StoredImage image;
        image.fileNumber = kFirstFileNumber + static_cast<uint32_t>(i) * 60;
        image.delay = static_cast<uint16_t>(i);
        image.attribute = static_cast<uint8_t>(i % 3);
        image.imageId = 1000 + static_cast<uint32_t>(i);
        image.pid = "PID-" + std::to_string(i);
        // The angle brackets are there on purpose: they make the report's escaping part of the
        // byte-for-byte comparison in the long-list test.
        image.pname = "Name <" + std::to_string(i) + ">";
        image.width = 4;
        image.height = 2;
        // Eight values fill the 4 by 2 image; change this bound together with width and height.
        for (uint16_t p = 0; p < 8; ++p) image.pixels.push_back(static_cast<uint16_t>(100 * i + p));
        images.push_back(image);
    }
    return images;
}

/// The text of an event's UTF-16LE data block (ASCII content), without its zero.
std::string Narrow(const std::vector<uint8_t>& block)
{
    std::string text;
    // The i + 1 bound keeps the second byte of a pair inside the block, so an empty block gives an
    // empty text and an odd last byte is ignored.
    for (size_t i = 0; i + 1 < block.size(); i += 2) {
        const uint16_t c = static_cast<uint16_t>(block[i] | block[i + 1] << 8);
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    return text;
}

// Formats seconds as UTC through gmtime_r, so the expected text does not depend on the time zone
// of the machine running the tests. tm counts years from 1900 and months from 0, hence the two
// corrections.
std::string Utc(uint32_t seconds)
{
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

/// The long report of type-3 records as the client must receive it: the
/// printer's declaration, four spaces per level, LF line ends, TinyXML's
/// escapes; UTF-16LE with the terminating zero.
std::vector<uint8_t> LongReport(const std::vector<SimQ2StoredImage>& images)
{
    // Goes through the input once, character by character, so the ampersand a replacement brings
    // in is not escaped a second time.
    auto escape = [](const std::string& s) {
        std::string out;
        for (char c : s) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
        return out;
    };
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<HistoricalImageList>\n";
    for (size_t i = 0; i < images.size(); ++i) {
        const SimQ2StoredImage& m = images[i];
        auto line = [&x](const char* tag, const std::string& value) {
            x += std::string("        <") + tag + ">" + value + "</" + tag + ">\n";
        };
        x += "    <item>\n";
        // The report counts from 1 while the vector counts from 0. Upload ranges use the same
        // 1-based positions.
        line("index", std::to_string(i + 1));
        line("ImageID", std::to_string(m.imageId));
        // The number is written as a signed 32-bit value, so one of 2^31 or more would be expected
        // with a minus sign; the numbers made by Images stay below that.
        line("fileName", std::to_string(static_cast<int32_t>(m.fileNumber)));
        line("fileTime", Utc(m.fileNumber));
        line("delayTime", std::to_string(m.delay));
        line("imageAttr", std::to_string(m.attribute));
        line("PID", escape(m.pid));
        line("PNAME", escape(m.pname));
        x += "    </item>\n";
    }
    x += "</HistoricalImageList>\n";
    std::vector<uint8_t> block;
    // Widening by a zero high byte is right only for ASCII, which holds for all the text Images
    // produces.
    for (char c : x) {
        block.push_back(static_cast<uint8_t>(c));
        block.push_back(0);
    }
    block.push_back(0);
    block.push_back(0);
    return block;
}

// Starts each test with a created and connected detector and an empty event list. Tests load the
// simulated panel through `offline` (images and plan), run a command, then compare the client's
// events with what the panel recorded.
class Q2OfflineImagesTest : public Q2FlowTest {
protected:
    // The order matters: the simulator's offline state is emptied before the detector exists, and
    // the events are forgotten last, so those raised while connecting do not count in a test.
    void SetUp() override
    {
        Q2FlowTest::SetUp();
        auto find = SimExport<SimQ2OfflineControlFn>(kSimQ2OfflineControlExport);
        ASSERT_NE(find, nullptr);
        offline = find();
        offline->Clear();
        ASSERT_TRUE(Create(PanelConfig()));
        ASSERT_TRUE(ConnectToPanel());
        ForgetEvents();
    }
    void TearDown() override
    {
        // googletest runs TearDown even when an assertion stopped SetUp early, and `offline` is
        // still null if that happened before the control was found.
        if (offline != nullptr) offline->Clear();
        Q2FlowTest::TearDown();
    }

    // The base plan that tests then alter. List type 0 makes the panel answer with the short list
    // at once, 3 with a long list fetched in packets; the other fields keep their defaults.
    SimQ2OfflinePlan Plan(uint8_t listType)
    {
        SimQ2OfflinePlan plan;
        plan.listType = listType;
        plan.expectedHost = kHostIp;
        return plan;
    }

    // Takes the vector by value because Invoke gets a plain pointer and a count; the copy stays
    // alive until Invoke returns.
    int32_t Invoke2(int32_t cmd, std::vector<FpdParam> params)
    {
        return detector->Invoke(cmd, params.data(), static_cast<int32_t>(params.size()));
    }

    /// The end of `cmd`'s task: the event and its code.
    TaskEvent Outcome(int32_t cmd)
    {
        // Returns the first match, so a test that runs the same command twice must call
        // ForgetEvents in between or it reads the old outcome again. Successful tasks end here
        // with event 4 and code 0, failed ones with event 5 and their error code.
        for (const TaskEvent& e : TaskEvents())
            if (e.id >= 4 && e.id <= 6 && e.param1 == cmd) return e;
        // No end found: all zeros, which equals none of the outcomes the tests expect, so the
        // comparison fails rather than passing by accident.
        return {0, 0, 0};
    }

    std::vector<RecordedEvent> EventsOf(int32_t id)
    {
        std::vector<RecordedEvent> out;
        for (const RecordedEvent& e : Events())
            if (e.eventId == id) out.push_back(e);
        return out;
    }

    /// Runs `cmd`'s task to its end and gives its outcome.
    TaskEvent RunTask(int32_t cmd, std::vector<FpdParam> params = {}, uint32_t maxMs = 60000)
    {
        // These checks do not stop the test, so a refused or hanging command still reaches Outcome
        // and shows up there as well. The extra 60 ms after the end let whatever follows the end
        // event settle before the caller looks at states and events.
        EXPECT_EQ(Invoke2(cmd, std::move(params)), fpd::kPending);
        EXPECT_TRUE(RunUntilEnded(cmd, maxMs));
        EXPECT_TRUE(Run(60));
        return Outcome(cmd);
    }

    // No separator is added after the work directory, so the attribute's text has to end with a
    // slash.
    std::string UploadDir() { return Text(ids::Attr_WorkDir) + "upload/" + kSerial + "/"; }

    ISimQ2OfflineControl* offline = nullptr;

private:
};

// Of 250 stored images the single event carries 200, the last with index 200. The empty
// packetRequests shows that a short list is never followed up by packet requests.
TEST_F(Q2OfflineImagesTest, ShortListKeepsTheFirst200Items)
{
    offline->SetImages(Images(250));
    offline->SetPlan(Plan(0));
    EXPECT_EQ(RunTask(ids::Cmd_QueryHistoricalImageList), (TaskEvent{4, ids::Cmd_QueryHistoricalImageList, 0}));
    const std::vector<RecordedEvent> lists = EventsOf(ids::Evt_HwHistoricalImageList);
    ASSERT_EQ(lists.size(), 1u);
    const std::string text = Narrow(lists[0].block);
    EXPECT_EQ(Occurrences(text, "<item>"), 200u);
    EXPECT_NE(text.find("<index>200</index>"), std::string::npos);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    EXPECT_TRUE(offline->Record().packetRequests.empty());
}

// The answer declares 250 items but carries 3. Exactly 3 must be reported, which shows the parser
// is bounded by the bytes received and not by the declared count.
TEST_F(Q2OfflineImagesTest, ShortListReadsNoItemBeyondThePayload)
{
    offline->SetImages(Images(5));
    SimQ2OfflinePlan plan = Plan(0);
    plan.shortDeclared = 250;
    plan.shortItems = 3;
    offline->SetPlan(plan);
    EXPECT_EQ(RunTask(ids::Cmd_QueryHistoricalImageList), (TaskEvent{4, ids::Cmd_QueryHistoricalImageList, 0}));
    const std::vector<RecordedEvent> lists = EventsOf(ids::Evt_HwHistoricalImageList);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Occurrences(Narrow(lists[0].block), "<item>"), 3u);
}

// 300 images take 30 requests with inclusive 1-based ranges: 1 to 10, 11 to 20, and so on up to
// 291 to 300. The report must then arrive as one event, identical byte for byte to LongReport's.
TEST_F(Q2OfflineImagesTest, LongListIsFetchedTenRecordsAtATime)
{
    const std::vector<SimQ2StoredImage> images = Images(300);
    offline->SetImages(images);
    offline->SetPlan(Plan(3));
    EXPECT_EQ(RunTask(ids::Cmd_QueryHistoricalImageList), (TaskEvent{4, ids::Cmd_QueryHistoricalImageList, 0}));
    const SimQ2OfflineRecord record = offline->Record();
    ASSERT_EQ(record.packetRequests.size(), 30u);
    for (size_t i = 0; i < 30; ++i)
        EXPECT_EQ(record.packetRequests[i], (std::pair<uint16_t, uint16_t>(static_cast<uint16_t>(10 * i + 1), static_cast<uint16_t>(10 * i + 10))));
    const std::vector<RecordedEvent> lists = EventsOf(ids::Evt_HwHistoricalImageList);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].block, LongReport(images));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

// The header announces type 3 but the packets come as type 1. Their records are dropped, yet the
// query still runs to a successful end and reports an empty list, which the printer writes as one
// self-closing element.
TEST_F(Q2OfflineImagesTest, PacketOfAnotherListTypeStoresNothing)
{
    offline->SetImages(Images(4));
    SimQ2OfflinePlan plan = Plan(3);
    plan.packetType = 1;
    offline->SetPlan(plan);
    EXPECT_EQ(RunTask(ids::Cmd_QueryHistoricalImageList), (TaskEvent{4, ids::Cmd_QueryHistoricalImageList, 0}));
    const std::vector<RecordedEvent> lists = EventsOf(ids::Evt_HwHistoricalImageList);
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(Narrow(lists[0].block), "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<HistoricalImageList />\n");
}

// The range is inclusive, so 3 to 5 means three files but a single upload request to the panel.
// Each file event carries the list position in param1 and its result in param2, 0 for success.
TEST_F(Q2OfflineImagesTest, UploadOfARangeReportsEachFile)
{
    offline->SetImages(Images(6));
    offline->SetPlan(Plan(3));
    EXPECT_EQ(RunTask(ids::Cmd_UploadHistoricalImages, {Int(3), Int(5)}),
              (TaskEvent{4, ids::Cmd_UploadHistoricalImages, 0}));
    const std::vector<RecordedEvent> files = EventsOf(ids::Evt_ImageFileUploadResult);
    ASSERT_EQ(files.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(files[static_cast<size_t>(i)].param1, 3 + i);
        EXPECT_EQ(files[static_cast<size_t>(i)].param2, 0);
    }
    const SimQ2OfflineRecord record = offline->Record();
    EXPECT_EQ(record.uploads, (std::vector<std::pair<uint16_t, uint16_t>>{{3, 5}}));
    EXPECT_EQ(record.users, std::vector<std::string>{std::string(kSerial) + "-UP"});
    // The message after the check is evaluated only when the check fails, so front() is not called
    // on an empty list.
    EXPECT_TRUE(record.problems.empty()) << record.problems.front();
    EXPECT_TRUE(fs::is_directory(Text(ids::Attr_WorkDir) + "upload"));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
}

// The panel reports two of the three files and then falls silent. At 19 s nothing may have been
// stopped; within the next 3 s the watchdog must send exactly one stop. The upload ends as failed
// with one file still missing, whereas the single-file upload of the next test ends well through
// the same watchdog.
TEST_F(Q2OfflineImagesTest, SilentUploadIsStoppedAfter20Seconds)
{
    offline->SetImages(Images(6));
    SimQ2OfflinePlan plan = Plan(3);
    plan.filesReported = 2;
    plan.finishPush = false;
    offline->SetPlan(plan);
    ASSERT_EQ(Invoke2(ids::Cmd_UploadHistoricalImages, {Int(3), Int(5)}), fpd::kPending);
    ASSERT_TRUE(Run(19000));
    EXPECT_FALSE(Ended(ids::Cmd_UploadHistoricalImages));
    EXPECT_EQ(offline->Record().stops, 0u);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadHistoricalImages, 3000));
    ASSERT_TRUE(Run(60));
    EXPECT_EQ(Outcome(ids::Cmd_UploadHistoricalImages),
              (TaskEvent{5, ids::Cmd_UploadHistoricalImages, fpd::kFtpPushFailed}));
    EXPECT_EQ(EventsOf(ids::Evt_ImageFileUploadResult).size(), 2u);
    EXPECT_EQ(offline->Record().stops, 1u);
    for (const std::string& p : offline->Record().problems) ADD_FAILURE() << p;
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
}

// The watchdog ends its upload before the panel confirms the stop. A task
// started at that end is not ended by the late confirmation: the next upload
// runs to its own watchdog and sends its own stop.
TEST_F(Q2OfflineImagesTest, ALateStopConfirmationDoesNotEndTheNextTask)
{
    offline->SetImages(Images(6));
    SimQ2OfflinePlan plan = Plan(3);
    plan.filesReported = 1;
    plan.finishPush = false;
    offline->SetPlan(plan);
    ASSERT_EQ(Invoke2(ids::Cmd_UploadHistoricalImages, {Int(1), Int(1)}), fpd::kPending);
    // Waiting for the file's event makes sure the start request has been answered, so the fault
    // added next hits the stop and not the start.
    ASSERT_TRUE(RunUntil([&] { return EventsOf(ids::Evt_ImageFileUploadResult).size() == 1; }, 5000));
    // The next request of the command is the watchdog's stop.
    panel->AddFault(SimQ2Fault::Late(Q2CMD_UPLOAD_LOCAL_OFFLINE_IMG, 5000));
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadHistoricalImages, 25000));
    EXPECT_EQ(Outcome(ids::Cmd_UploadHistoricalImages), (TaskEvent{4, ids::Cmd_UploadHistoricalImages, 0}));
    ASSERT_EQ(offline->Record().stops, 1u);
    // Without this, Outcome would return the first upload's end for the second one, and the file
    // event count below would be 2.
    ForgetEvents();
    // The delayed confirmation, 5 s late, falls well inside this upload's own 20 s of silence,
    // which is when it could wrongly end it.
    ASSERT_EQ(Invoke2(ids::Cmd_UploadHistoricalImages, {Int(2), Int(2)}), fpd::kPending);
    ASSERT_TRUE(RunUntilEnded(ids::Cmd_UploadHistoricalImages, 30000));
    EXPECT_EQ(offline->Record().stops, 2u) << "the second upload ended before its own watchdog";
    EXPECT_EQ(Outcome(ids::Cmd_UploadHistoricalImages), (TaskEvent{4, ids::Cmd_UploadHistoricalImages, 0}));
    EXPECT_EQ(EventsOf(ids::Evt_ImageFileUploadResult).size(), 1u);
    // The panel's record is not touched by ForgetEvents, so uploads and stops add up over both
    // runs.
    EXPECT_EQ(offline->Record().uploads, (std::vector<std::pair<uint16_t, uint16_t>>{{1, 1}, {2, 2}}));
    for (const std::string& p : offline->Record().problems) ADD_FAILURE() << p;
}

// A file the panel failed to send in-band marks the upload failed; when that
// upload ends by the watchdog, the next upload still succeeds on its own.
TEST_F(Q2OfflineImagesTest, AFailedFileOfAnEarlierUploadDoesNotFailTheNext)
{
    offline->SetImages(Images(6));
    SimQ2OfflinePlan plan = Plan(3);
    plan.fileResult = 0x28;
    plan.finishPush = false;
    offline->SetPlan(plan);
    // The push never finishes, so the task lasts until the watchdog; 25 s leaves room for its 20
    // s. The only file was reported, but with a failure, and that makes the outcome a failure too.
    EXPECT_EQ(RunTask(ids::Cmd_UploadHistoricalImages, {Int(1), Int(1)}, 25000),
              (TaskEvent{5, ids::Cmd_UploadHistoricalImages, fpd::kFtpPushFailed}));
    const std::vector<RecordedEvent> files = EventsOf(ids::Evt_ImageFileUploadResult);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].param2, fpd::kDetTransferFlowFailed);
    ForgetEvents();
    // Replaces the failing plan with a normal one while the stored images stay, so only a failure
    // mark left over from the first upload could spoil this run.
    offline->SetPlan(Plan(3));
    EXPECT_EQ(RunTask(ids::Cmd_UploadHistoricalImages, {Int(2), Int(3)}),
              (TaskEvent{4, ids::Cmd_UploadHistoricalImages, 0}));
}

// Covers refusals at three points. A stop without a running upload is refused by Invoke itself, so
// no task starts. A range starting at 0 is accepted as a task but ends with an error before the
// panel is asked. The clear does reach the panel, whose status 1 becomes the task's error. The
// machine must be back in Ready afterwards.
TEST_F(Q2OfflineImagesTest, RefusalsAndTheClear)
{
    offline->SetImages(Images(3));
    SimQ2OfflinePlan plan = Plan(3);
    plan.clearStatus = 1;
    offline->SetPlan(plan);
    EXPECT_EQ(Invoke(ids::Cmd_StopUploadingHistoricalImages), fpd::kStateError);
    EXPECT_EQ(RunTask(ids::Cmd_UploadHistoricalImages, {Int(0), Int(5)}),
              (TaskEvent{5, ids::Cmd_UploadHistoricalImages, fpd::kInvalidParamValue}));
    EXPECT_TRUE(offline->Record().uploads.empty());
    EXPECT_EQ(RunTask(ids::Cmd_ClearHistoricalImages),
              (TaskEvent{5, ids::Cmd_ClearHistoricalImages, fpd::kDetGeneralError}));
    EXPECT_EQ(offline->Record().clears, 1u);
    for (const std::string& p : offline->Record().problems) ADD_FAILURE() << p;
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

// 25 images need three packets, and all three are fetched before id 77 is declared unknown. A
// search by id reports no list to the client, whether or not it finds the image.
TEST_F(Q2OfflineImagesTest, ImageIdNotInTheListFailsAfterTheWholeList)
{
    offline->SetImages(Images(25));
    offline->SetPlan(Plan(3));
    EXPECT_EQ(RunTask(ids::Cmd_GetImageByImageID, {Int(77)}),
              (TaskEvent{5, ids::Cmd_GetImageByImageID, fpd::kInvalidParamValue}));
    EXPECT_EQ(offline->Record().packetRequests.size(), 3u);
    EXPECT_TRUE(offline->Record().uploads.empty());
    EXPECT_TRUE(EventsOf(ids::Evt_HwHistoricalImageList).empty());
}

// Id 1006 is images[6], so the search turns it into the one-image upload 7 to 7. The file is
// stored under its file number, then read back and passed to the calibration plug-in, where the
// test picks up the frame.
TEST_F(Q2OfflineImagesTest, ImageByIdComesInBandToTheCalibrationPlugin)
{
    const std::vector<SimQ2StoredImage> images = Images(10);
    offline->SetImages(images);
    SimQ2OfflinePlan plan = Plan(3);
    plan.inBand = true;
    offline->SetPlan(plan);
    EXPECT_EQ(RunTask(ids::Cmd_GetImageByImageID, {Int(1006)}), (TaskEvent{4, ids::Cmd_GetImageByImageID, 0}));
    EXPECT_EQ(offline->Record().uploads, (std::vector<std::pair<uint16_t, uint16_t>>{{7, 7}}));
    EXPECT_TRUE(fs::exists(UploadDir() + std::to_string(images[6].fileNumber) + ".tif"));

    sysutil::sysdll calibrationLib;
    ISimCalibrationControl* calibration = fpdtest::SimCalibrationControlOf(calibrationLib);
    ASSERT_NE(calibration, nullptr);
    const std::vector<SimCaliFrame> frames = calibration->Frames();
    ASSERT_FALSE(frames.empty());
    // The last frame is the delivered one; the plug-in may have been given others before.
    const SimCaliFrame& frame = frames.back();
    std::vector<uint8_t> expected;
    // The plug-in gets 16-bit pixels low byte first: 600, which is 0x0258, becomes 0x58 then 0x02.
    for (uint16_t v : images[6].pixels) {
        expected.push_back(static_cast<uint8_t>(v));
        expected.push_back(static_cast<uint8_t>(v >> 8));
    }
    EXPECT_EQ(frame.bytes, expected);
    const FpdCaliFrameInfo info = frame.info; // packed: read through a copy
    // The braces make a temporary of each field, because EXPECT_EQ binds its arguments to
    // references and a packed member may be misaligned.
    EXPECT_EQ(uint32_t{info.frameNumber}, 0u);
    EXPECT_EQ(uint32_t{info.frameKind}, 0xCDu);
    EXPECT_EQ(uint32_t{info.exposureLine}, 0xFFFFu);
    EXPECT_EQ(uint32_t{info.exposureStatus}, 0xFFu);
    EXPECT_EQ(uint32_t{info.imageId}, 1006u);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
}

// The transfer itself goes through; the failure comes from reading the file back. The bytes begin
// like a little-endian TIFF, but the offset after the signature, 0x7FFFFFFF, points far past the
// eleven bytes sent.
TEST_F(Q2OfflineImagesTest, CorruptStoredImageFailsWith11)
{
    offline->SetImages(Images(3));
    SimQ2OfflinePlan plan = Plan(3);
    plan.inBand = true;
    plan.inBandFile = {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
    offline->SetPlan(plan);
    EXPECT_EQ(RunTask(ids::Cmd_GetImageByImageID, {Int(1001)}),
              (TaskEvent{5, ids::Cmd_GetImageByImageID, fpd::kOpenFileFailed}));
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
}

// A short list goes straight to the client and has no search step, so the requested id leads to no
// upload and the task still ends successfully with the list event.
TEST_F(Q2OfflineImagesTest, ImageByIdOnAShortListPanelReportsTheList)
{
    offline->SetImages(Images(3));
    offline->SetPlan(Plan(0));
    EXPECT_EQ(RunTask(ids::Cmd_GetImageByImageID, {Int(1001)}), (TaskEvent{4, ids::Cmd_GetImageByImageID, 0}));
    EXPECT_EQ(EventsOf(ids::Evt_HwHistoricalImageList).size(), 1u);
    EXPECT_TRUE(offline->Record().uploads.empty());
}

TEST_F(Q2OfflineImagesTest, LastImageIdAndItsTransferredTag)
{
    offline->SetImages(Images(3));
    offline->SetPlan(Plan(3));
    EXPECT_EQ(RunTask(ids::Cmd_QueryLastImageID), (TaskEvent{4, ids::Cmd_QueryLastImageID, 0}));
    // This local hides the namespace `ids` for plain use only. A name in front of :: is looked up
    // among namespaces and types, so ids::Evt_LastImageID still compiles.
    std::vector<RecordedEvent> ids = EventsOf(ids::Evt_LastImageID);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0].param1, 1002);
    EXPECT_EQ(ids[0].param2, 1);
    // Needed before the command is repeated, otherwise its first outcome and first event would be
    // counted again.
    ForgetEvents();
    SimQ2OfflinePlan plan = Plan(3);
    plan.lastIdFlag = 0x80;
    offline->SetPlan(plan);
    EXPECT_EQ(RunTask(ids::Cmd_QueryLastImageID), (TaskEvent{4, ids::Cmd_QueryLastImageID, 0}));
    ids = EventsOf(ids::Evt_LastImageID);
    ASSERT_EQ(ids.size(), 1u);
    // With 0x80 in the answer's flag param2 turns from 1 to 0. The empty fetches below covers both
    // queries: neither led to a fetch of the image.
    EXPECT_EQ(ids[0].param2, 0);
    EXPECT_TRUE(offline->Record().fetches.empty());
}

// One request with -1 as second value brings all three images in order, ids 1000 to 1002. Frames
// are counted from a baseline taken beforehand, so any streamed earlier do not matter.
TEST_F(Q2OfflineImagesTest, FreshStitchingImagesStreamAfterTheirFirstId)
{
    offline->SetStitchingImages(1000, 3);
    const size_t streamedBefore = panel->StreamedFrames().size();
    // The stitching flow's request: the first fresh id with -1.
    static_cast<CDetectorQ2*>(detector)->PostWithData(q2msg::kMsgUploadImageById, 1000, 0xFFFFFFFFu);
    ASSERT_TRUE(RunUntil([&] { return panel->StreamedFrames().size() >= streamedBefore + 3; }, 5000));
    // The extra time would let a surplus fetch show up in the record, which must hold exactly one.
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(offline->Record().fetches, (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 0xFFFFFFFFu}}));
    const std::vector<SimQ2StreamedFrame> streamed = panel->StreamedFrames();
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(streamed[streamedBefore + i].imageId, 1000 + i);
    EXPECT_EQ(Attr(ids::Attr_FsmState), 2);
}

// One fetch as posted to the detector and the way it should end: either the image is streamed or a
// given text appears in the log.
struct FetchCase {
    const char* what;
    uint32_t id;
    uint32_t second;
    const char* logged; ///< null: the fetch went through and the image was streamed
};
class Q2ImageFetch : public Q2OfflineImagesTest, public testing::WithParamInterface<FetchCase> {};

// The fetch by id as the last-image-id answer and the stitching flow post it
// (kMsgUploadImageById with the id and the second value), without a task of its own.
TEST_P(Q2ImageFetch, EndsByThePanelsAnswer)
{
    const FetchCase& c = GetParam();
    offline->SetImages(Images(3));
    offline->SetPlan(Plan(3));
    const size_t streamedBefore = panel->StreamedFrames().size();
    static_cast<CDetectorQ2*>(detector)->PostWithData(q2msg::kMsgUploadImageById, c.id, c.second);
    // Both conditions are needed. The machine is in state 2 before the message is even handled, so
    // the state alone would pass at once, while the recorded fetch alone does not show that it has
    // ended.
    ASSERT_TRUE(RunUntil([&] { return !offline->Record().fetches.empty() && Attr(ids::Attr_FsmState) == 2; }, 5000));
    ASSERT_TRUE(Run(300));
    EXPECT_EQ(offline->Record().fetches, (std::vector<std::pair<uint32_t, uint32_t>>{{c.id, c.second}}));
    const std::vector<SimQ2StreamedFrame> streamed = panel->StreamedFrames();
    if (c.logged == nullptr) {
        // A fatal check, because back() on the next line needs at least one frame.
        ASSERT_EQ(streamed.size(), streamedBefore + 1);
        EXPECT_EQ(streamed.back().imageId, c.id);
    } else {
        EXPECT_EQ(streamed.size(), streamedBefore);
        // With no task there is no end event to carry the error, so the log is the evidence. The
        // text is matched literally, so it changes together with the detector's message.
        EXPECT_NE(Log().find(c.logged), std::string::npos) << c.logged;
    }
    EXPECT_EQ(Attr(ids::Attr_State), ids::Enm_State_Ready);
}

// The three answers a fetch can meet here: id 1001 is among the stored 1000 to 1002, 555 is not,
// and id 0 with -1 ends as aborted. `what` becomes part of the test's name, so it may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Q2ImageFetch,
    testing::Values(FetchCase{"StoredImage", 1001, 0, nullptr},
                    FetchCase{"UnknownImage", 555, 0, "CDetectorQ2::Get Image by ImageID filed, error code:1015"},
                    FetchCase{"NothingAskedFor", 0, 0xFFFFFFFFu, "CDetectorQ2::Get Image by ImageID aborted"}),
    [](const testing::TestParamInfo<FetchCase>& info) { return std::string(info.param.what); });

// A client acts on the fetch's end from inside its callback: a second fetch,
// which only Ready admits, is taken there and runs to its own end.
struct FetchFollowCase {
    const char* name;
    int32_t id;
    int32_t event;
    int32_t followId;
    int32_t followEvent;
};

class Q2FetchEndCallbackTest : public Q2OfflineImagesTest, public ::testing::WithParamInterface<FetchFollowCase> {
protected:
    Q2FetchEndCallbackTest()
    {
        // Set in the constructor, before SetUp creates the detector; the follower then sees each
        // event inside the client's callback, which is where the second fetch has to start.
        client.onEvent = [this](const RecordedEvent& event) { ends.OnEvent(event); };
    }
    TaskEndFollower ends;
};

TEST_P(Q2FetchEndCallbackTest, ASecondFetchFromTheEndsCallbackIsTaken)
{
    const FetchFollowCase& c = GetParam();
    offline->SetImages(Images(10));
    offline->SetPlan(Plan(3));
    // Armed before the first fetch starts, so its end cannot be missed. On that end the follower
    // invokes the same command with followId and keeps what Invoke returned for Result.
    ends.Arm(detector, ids::Cmd_GetImageByImageID, ids::Cmd_GetImageByImageID, {Int(c.followId)});
    ASSERT_EQ(Invoke2(ids::Cmd_GetImageByImageID, {Int(c.id)}), fpd::kPending);
    ASSERT_TRUE(RunUntil([&] { return ends.Result().has_value(); }, 60000));
    std::vector<TaskEvent> fetches;
    // Rebuilds the list from all events on each call; without the clear, repeated polling would
    // count the same end several times.
    const auto ended = [&] {
        fetches.clear();
        for (const TaskEvent& e : TaskEvents())
            if (e.id >= 4 && e.id <= 6 && e.param1 == ids::Cmd_GetImageByImageID) fetches.push_back(e);
        return fetches.size() >= 2;
    };
    // Does not stop the test on failure, so the first fetch's outcome is still checked when the
    // second was refused.
    EXPECT_EQ(*ends.Result(), fpd::kPending) << "the second fetch refused, machine in " << Attr(ids::Attr_FsmState);
    if (*ends.Result() == fpd::kPending) {
        ASSERT_TRUE(RunUntil(ended, 60000));
        // Each fetch ends once, by its own outcome (the first one's late stop
        // confirmation does not end the second).
        ASSERT_TRUE(Run(2000));
        // Counts again after 2 more seconds: a stray confirmation that ended something twice would
        // now show as a third end.
        ended();
        ASSERT_EQ(fetches.size(), 2u);
        EXPECT_EQ(fetches[1].id, c.followEvent);
    } else {
        ended();
    }
    ASSERT_FALSE(fetches.empty());
    EXPECT_EQ(fetches[0].id, c.event);
    // Leaves the follower without a detector to call, so events during teardown start no further
    // fetch.
    ends.Arm(nullptr, 0, 0);
}

// Both orders are run, since state left by a failed fetch and by a successful one could each
// disturb the next. Images(10) holds ids 1000 to 1009, so 1003 and 1006 are found and 77 is not.
INSTANTIATE_TEST_SUITE_P(Table, Q2FetchEndCallbackTest,
                         ::testing::Values(FetchFollowCase{"UnknownIdThenKnown", 77, 5, 1003, 4},
                                           FetchFollowCase{"KnownIdThenUnknown", 1006, 4, 77, 5}),
                         [](const ::testing::TestParamInfo<FetchFollowCase>& info) { return std::string(info.param.name); });

} // namespace

} // namespace q2
