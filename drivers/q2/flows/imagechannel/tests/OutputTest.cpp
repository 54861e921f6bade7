// The corrected-image output of CDetectorQ2 (CorrectFinished), the dark-frame
// requests, the attribute calls of the calibration plug-in and the calls the
// driver makes into it.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/modes/Q2ModeKinds.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/tests/Q2ImageFixture.h"
#include "framework/attributes/AttrValue.h"

namespace q2 {

namespace {

using Access = CDetectorQ2TestAccess;

// Fields without a parameter stay zero, except exposureLine; a test that needs exposureDelay,
// averageValue or centreValue sets them on the returned record.
FpdCaliFrameInfo Record(uint32_t frame, uint32_t kind, uint32_t flag = 0, uint8_t status = 2, uint32_t imageId = 0)
{
    FpdCaliFrameInfo info{};
    info.frameNumber = frame;
    info.frameKind = kind;
    info.correctFlag = flag;
    info.exposureStatus = status;
    info.imageId = imageId;
    info.exposureLine = 0xFFFF;
    return info;
}

// Drives the output by calling CorrectFinished directly, with no acquisition behind it. Images are
// then read from what the client recorded, so a test waits for a count before it looks at them.
class Q2OutputTest : public Q2ImageFixture {
protected:
    /// A corrected frame of the full size, pixel i = i.
    void Finish(const FpdCaliFrameInfo& info, int32_t pixelCount = -1)
    {
        // Any negative count means the full frame; 0 is a valid count and gives an empty one.
        const int32_t count = pixelCount >= 0 ? pixelCount : m_full.width * m_full.height;
        std::vector<uint16_t> pixels(static_cast<size_t>(count));
        // The value wraps at 16 bits: pixel 65535 is 65535, pixel 65536 is 0 again. Comparisons
        // need the same cast.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i);
        // The length is in bytes, two per pixel: 1000 pixels are passed as 2000. Both the vector
        // and the caller's record may be gone once Finish returns, so CorrectFinished has to take
        // what it needs before it returns.
        m_detector->CorrectFinished(true, pixels.data(), count * 2, &info);
    }

    /// The image events so far, in order.
    std::vector<RecordedEvent> Images()
    {
        std::vector<RecordedEvent> out;
        // Events without an image are skipped, so index n is the n-th image delivered, whatever
        // was reported in between.
        for (RecordedEvent& e : m_client.Events())
            if (e.hasImage) out.push_back(e);
        return out;
    }

    // Satisfied by n or more images. A test that must rule out an extra one also checks the exact
    // size, after a marker image where nothing else would show that the output has caught up.
    bool WaitImages(size_t n)
    {
        return WaitUntil([&] { return Images().size() >= n; });
    }
};

// One corrected frame, the detector settings it arrives under and the expected outcome. statusTag
// is compared just for delivered frames of a kind other than 0x11.
struct OutputCase {
    const char* name;
    uint32_t kind;
    uint32_t flag;
    uint8_t status;
    int32_t triggerMode;
    int32_t freeSyncSubFlow;
    int32_t event;        ///< 0: nothing delivered
    int32_t statusTag;    ///< 32792 of a full image
};

class Q2OutputCaseTest : public Q2OutputTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(Q2OutputCaseTest, DeliversOrDropsByKindAndFlag)
{
    const OutputCase& c = GetParam();
    CDetectorQ2& d = Create(12);
    // Both attributes are set before the frame is finished, because the same kind and flag can be
    // delivered or dropped depending on them.
    d.WriteAttrInt(ids::Attr_UROM_TriggerMode, c.triggerMode);
    d.WriteAttrInt(ids::Attr_UROM_FreesyncSubFlow, c.freeSyncSubFlow);
    Finish(Record(5, c.kind, c.flag, c.status, 7));
    // A marker image after it: every case has gone out or not by then.
    Finish(Record(6, 0xAB22));
    // A dropped frame leaves just the marker to wait for, a delivered one comes before it.
    ASSERT_TRUE(WaitImages(c.event != 0 ? 2 : 1));
    const std::vector<RecordedEvent> images = Images();
    if (c.event == 0) {
        ASSERT_EQ(images.size(), 1u);
        // Tag 32769 is the frame number. Had frame 5 slipped through, it would stand first and
        // this would read 5 instead of 6.
        EXPECT_EQ(images[0].Property(32769)->value.intValue, 6);
        return;
    }
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].eventId, c.event);
    EXPECT_EQ(images[0].Property(32793)->value.intValue, 7);
    // A 0x11 record gives the half-width image with exactly six properties, so the status and flag
    // checks below don't apply to it.
    if (c.kind == 0x11) {
        EXPECT_EQ(images[0].width, 512);
        EXPECT_EQ(images[0].properties.size(), 6u);
        return;
    }
    EXPECT_EQ(images[0].width, 1024);
    EXPECT_EQ(images[0].Property(32792)->value.intValue, c.statusTag);
    EXPECT_EQ(images[0].Property(32780)->value.intValue, static_cast<int32_t>(c.flag));
}

// Neighbouring rows differ in one input to pin the deciding one: 0x40000 against 0x40002 shows
// that bit 0x2 decides for kind 0xAB23 in trigger mode 5, and sub-flow 3 against 2 decides for
// 0xAB11. Status 0xFF must come out as -1, not 255.
const OutputCase kOutputCases[] = {
    {"PreviewRecordIsAPreviewImage", 0x11, 0, 2, 0, 0, 1002, 0},
    {"StatusNoneIsMinusOne", 0xAB22, 0, 0xFF, 0, 0, 1001, -1},
    {"StatusTwoIsTwo", 0xAB22, 0, 2, 0, 0, 1001, 2},
    {"FreeSyncFrameWithGainOnlyIsDropped", 0xAB23, 0x40000, 2, 5, 0, 0, 0},
    {"FreeSyncFrameWithOffsetIsDelivered", 0xAB23, 0x40002, 2, 5, 0, 1001, 2},
    {"FreeSync21WithoutOffsetIsDropped", 0xAB21, 0, 2, 5, 0, 0, 0},
    {"FullPreviewInFreeSyncSubFlow3IsDropped", 0xAB11, 0x10000, 2, 5, 3, 0, 0},
    {"FullPreviewInFreeSyncSubFlow2IsAPreview", 0xAB11, 0x10000, 2, 5, 2, 1002, 2},
    {"StoredFrameIsRetransferred", 0xCD, 0, 2, 0, 0, 1012, 2},
};
// The row's name becomes the test's name, so it must be unique within the table and hold no spaces
// or punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, Q2OutputCaseTest, ::testing::ValuesIn(kOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Q2OutputTest, ImagesBelowTheRetransferMarkerAreRetransferredAndTheMarkerClears)
{
    Create(12);
    m_detector->Flows().ImageChannel().SetRetransferMarker(100);
    // Against marker 100, ids 98 and 99 are below it and go out as 1012. Id 100 is not below, goes
    // out as 1001 and clears the marker, so the second 99 is an ordinary 1001 too. Frame number
    // and image id are given the same value.
    for (uint32_t id : {98u, 99u, 100u, 99u}) Finish(Record(id, 0xAB22, 0, 2, id));
    ASSERT_TRUE(WaitImages(4));
    std::vector<int32_t> events;
    for (const RecordedEvent& e : Images()) events.push_back(e.eventId);
    EXPECT_EQ(events, (std::vector<int32_t>{1012, 1012, 1001, 1001}));
}

// Each number put in the record is different, so a value delivered under the wrong tag fails the
// comparison.
TEST_F(Q2OutputTest, TheFullImagePropertiesCarryTheRecordAndTheDetector)
{
    CDetectorQ2& d = Create(12);
    FpdCaliFrameInfo info = Record(300, 0xAB22, 0x20000, 4, 4242);
    info.exposureDelay = 1500;
    info.exposureLine = 77;
    info.averageValue = 1234;
    info.centreValue = 2345;
    Finish(info);
    ASSERT_TRUE(WaitImages(1));
    const RecordedEvent image = Images()[0];
    const auto intOf = [&](int32_t tag) { return image.Property(tag)->value.intValue; };
    EXPECT_EQ(intOf(32780), 0x20000);
    EXPECT_EQ(intOf(32769), 300);
    EXPECT_EQ(intOf(32772), 1500);
    EXPECT_EQ(intOf(32779), 77);
    EXPECT_EQ(intOf(32792), 4);
    // This value comes from the detector, not the record: it is the 12 given to Create.
    EXPECT_EQ(intOf(32791), 12);
    EXPECT_EQ(intOf(32787), 1234);
    EXPECT_EQ(intOf(32788), 2345);
    EXPECT_EQ(intOf(32793), 4242);
    FpdAttrValue description{};
    ASSERT_EQ(d.GetAttr(1002, &description), 0);
    EXPECT_EQ(std::string(image.Property(272)->value.text), std::string(description.text));
    EXPECT_EQ(image.Property(40964)->value.type, FpdValueType_Text);
    // Step 4099 is four rows of 1024 plus 3, so the 256 samples move across the columns instead of
    // checking the same one.
    for (size_t i = 0; i < image.pixels.size(); i += 4099) EXPECT_EQ(image.pixels[i], static_cast<uint16_t>(i));
}

TEST_F(Q2OutputTest, AShortFrameIsReadNoFurtherThanItsBytes)
{
    Create(12);
    Finish(Record(1, 0xAB22), 1000);
    ASSERT_TRUE(WaitImages(1));
    const RecordedEvent image = Images()[0];
    // With 1000 pixels given, index 999 is the last one from the frame; from 1000 on the image
    // must be zero, not whatever lay behind the 2000 bytes.
    EXPECT_EQ(image.pixels[999], 999);
    EXPECT_EQ(image.pixels[1000], 0);
    EXPECT_EQ(image.pixels.back(), 0);
}

// Previews and full images in turn refill memory of earlier images: each
// comes out with its own size and pixels, and a short preview shows nothing
// of the one before it past its end.
TEST_F(Q2OutputTest, PreviewsAndFullImagesInTurnShowNothingOfEarlierImages)
{
    Create(12);
    struct Step {
        uint32_t kind;
        int32_t pixelCount; ///< -1: the full frame's
        int32_t event;
        uint16_t width;
    };
    // Sizes alternate so that each image follows one of the other size. The two short frames come
    // after full ones have filled memory with non-zero pixels, which would show past pixel 1000 if
    // it weren't cleared.
    const Step steps[] = {{0x11, -1, 1002, 512}, {0xAB22, -1, 1001, 1024}, {0x11, 1000, 1002, 512},
                          {0xAB22, 1000, 1001, 1024}, {0x11, -1, 1002, 512}};
    uint32_t frame = 1;
    for (const Step& step : steps) Finish(Record(frame++, step.kind), step.pixelCount);
    ASSERT_TRUE(WaitImages(std::size(steps)));
    const std::vector<RecordedEvent> images = Images();
    ASSERT_EQ(images.size(), std::size(steps));
    for (size_t n = 0; n < images.size(); ++n) {
        const RecordedEvent& image = images[n];
        const Step& step = steps[n];
        EXPECT_EQ(image.eventId, step.event) << n;
        ASSERT_EQ(image.width, step.width) << n;
        // Both sizes are square: 512 gives 262144 pixels, 1024 gives 1048576.
        ASSERT_EQ(image.pixels.size(), size_t{step.width} * step.width) << n;
        // For -1 the bound is the image's own size, not the frame's: a preview is handed 1048576
        // pixels and shows the first 262144.
        const size_t given = step.pixelCount < 0 ? image.pixels.size() : static_cast<size_t>(step.pixelCount);
        // For a short frame, samples 0 and 997 carry their index and those from 1994 on must be 0.
        for (size_t i = 0; i < image.pixels.size(); i += 997)
            ASSERT_EQ(image.pixels[i], i < given ? static_cast<uint16_t>(i) : 0) << n << " pixel " << i;
        // The step of 997 doesn't land on the last pixel in either size, so it is checked by
        // itself: 65535 when filled, 0 after a short frame.
        EXPECT_EQ(image.pixels.back(), given == image.pixels.size() ? static_cast<uint16_t>(given - 1) : 0) << n;
    }
}

// A template image held back goes out once, whole, when its run delivers it.
TEST_F(Q2OutputTest, AHeldTemplateImageGoesOutOnceWithItsPixels)
{
    CDetectorQ2& d = Create(12);
    d.Modes().Install(CountingMode(kModeGainTemplate));
    Finish(Record(4, 0xAB22));
    // Read without waiting: the image is already held when CorrectFinished returns.
    ASSERT_EQ(d.Flows().ImageChannel().HeldImages(), 1u);
    // The held image outlives the change of mode; installing another mode neither sends nor
    // discards it.
    d.Modes().Install(CountingMode(1));
    EXPECT_EQ(d.Flows().ImageChannel().DeliverHeldImage(), 1);
    EXPECT_EQ(d.Flows().ImageChannel().HeldImages(), 0u);
    EXPECT_EQ(d.Flows().ImageChannel().DeliverHeldImage(), 1); // nothing left to deliver
    Finish(Record(5, 0xAB22));                                 // a marker behind it
    ASSERT_TRUE(WaitImages(2));
    const std::vector<RecordedEvent> images = Images();
    // A second delivery of frame 4 would come ahead of the marker and make this three.
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(images[0].Property(32769)->value.intValue, 4);
    ASSERT_EQ(images[0].pixels.size(), size_t{1024} * 1024);
    for (size_t i = 0; i < images[0].pixels.size(); i += 4099)
        EXPECT_EQ(images[0].pixels[i], static_cast<uint16_t>(i));
    EXPECT_EQ(images[1].Property(32769)->value.intValue, 5);
}

TEST_F(Q2OutputTest, AFailedCorrectionDoesNothing)
{
    CDetectorQ2& d = Create(12);
    d.Modes().Install(CountingMode(9));
    const FpdCaliFrameInfo info = Record(1, 0xAB22);
    std::vector<uint16_t> pixels(1024 * 1024, 1);
    // Buffer, length and record are all valid, so the false flag alone has to stop the frame.
    d.CorrectFinished(false, pixels.data(), 2 * 1024 * 1024, &info);
    Finish(Record(2, 0xAB22));
    ASSERT_TRUE(WaitImages(1));
    EXPECT_EQ(Images().size(), 1u);
    // The one count belongs to frame 2: a failed correction isn't reported to the mode either.
    EXPECT_EQ(m_counters.acquireEnds.load(), 1);
}

// One mode, with or without a pending calibration abort; buffered is the number of images held
// after two frames.
struct ModeOutputCase {
    const char* name;
    int32_t mode;
    bool abortPending;
    uint32_t buffered;
};

class Q2ModeOutputTest : public Q2OutputTest, public ::testing::WithParamInterface<ModeOutputCase> {};

TEST_P(Q2ModeOutputTest, TemplateModesKeepOrWithholdTheImageAndAreToldAllTheSame)
{
    const ModeOutputCase& c = GetParam();
    CDetectorQ2& d = Create(12);
    d.Modes().Install(CountingMode(c.mode));
    d.Shared().calibAbortPending = c.abortPending;
    Finish(Record(1, 0xAB22));
    Finish(Record(2, 0xAB22));
    // The mode is told of both frames in every row, including those where no image is kept.
    EXPECT_EQ(m_counters.acquireEnds.load(), 2);
    // Two frames leave at most one held image: the second finds the buffer occupied, which the log
    // line checked below records.
    EXPECT_EQ(d.Flows().ImageChannel().HeldImages(), c.buffered);
    // Mode 1 delivers directly, so frame 3 acts as the marker. The abort flag is still set in its
    // row and doesn't stop it.
    d.Modes().Install(CountingMode(1));
    Finish(Record(3, 0xAB22));
    ASSERT_TRUE(WaitImages(1));
    EXPECT_EQ(Images().size(), 1u);
    EXPECT_EQ(Images()[0].Property(32769)->value.intValue, 3);
    if (c.buffered != 0) {
        EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorQ2::Second Image buffer is full, clear period data..."));
    }
}

// The last row is the gain row with the abort flag added, so the flag alone accounts for 0 instead
// of 1.
const ModeOutputCase kModeOutputCases[] = {
    {"OffsetTemplateDeliversNothing", 4, false, 0},
    {"GainTemplateKeepsTheLatest", 5, false, 1},
    {"DefectTemplateKeepsTheLatest", 6, false, 1},
    {"AbortPendingKeepsNothing", 5, true, 0},
};
INSTANTIATE_TEST_SUITE_P(Modes, Q2ModeOutputTest, ::testing::ValuesIn(kModeOutputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Dark-frame requests ---------------------------------------------------------

struct DarkCase {
    const char* name;
    int32_t mode;
    int32_t kind;
    // The exact message sequence expected, empty if the request posts nothing.
    std::vector<uint32_t> posted;
};

class Q2DarkRequestTest : public Q2OutputTest, public ::testing::WithParamInterface<DarkCase> {};

TEST_P(Q2DarkRequestTest, PostsByKindAndAlwaysAnswersTrue)
{
    const DarkCase& c = GetParam();
    CDetectorQ2& d = Create(12);
    d.Modes().Install(CountingMode(c.mode));
    Access::ParkMainMachine(d, q2state::kReady);
    // Zeroed so that the check for non-zero below proves the request itself stamped the tick.
    d.Shared().lastImagePacketTick = 0;
    // A capture's wait under way.
    constexpr int32_t kCaptureWaitMs = 4321;
    d.StepWaits().WaitMs().store(kCaptureWaitMs);
    EXPECT_TRUE(d.RequestDarkImage(33, c.kind));
    // Whole lists are compared, so an additional message fails as well as a missing one. Kind 3
    // posts none, yet must still answer true, keep the parameter and stamp the tick.
    EXPECT_EQ(Access::PostedToMain(d), c.posted);
    EXPECT_EQ(d.Flows().ImageChannel().RequestedDarkParam(), 33);
    EXPECT_NE(d.Shared().lastImagePacketTick.load(), 0u);
    // The offset run's wait for the panel's readiness starts where the
    // machine takes the request (ArmFpdReadyWait), not under a capture's
    // wait that a request overtaking its last answer would cut short.
    EXPECT_EQ(d.StepWaits().WaitMs().load(), kCaptureWaitMs);
}

// Kind 0 is tried in two modes because its message depends on the mode: 223 in mode 4, 97 in mode
// 1.
const DarkCase kDarkCases[] = {
    {"OffsetKind0", 4, 0, {223}},
    {"OtherModeKind0", 1, 0, {97}},
    {"Kind1", 1, 1, {99}},
    {"Kind2", 1, 2, {150}},
    {"Kind3PostsNothing", 1, 3, {}},
};
INSTANTIATE_TEST_SUITE_P(Kinds, Q2DarkRequestTest, ::testing::ValuesIn(kDarkCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The plug-in's attribute calls and the driver's calls into it ----------------

TEST_F(Q2OutputTest, ThePlugInReadsAndWritesAttributesWithoutTheClientsChecks)
{
    CDetectorQ2& d = Create(12);
    // Called through the plug-in's interface, GetAttr answers true on success, whereas the
    // detector's own GetAttr used in other tests answers 0.
    ICalibrationEventSink& sink = d;
    FpdAttrValue value{};
    EXPECT_TRUE(sink.GetAttr(5007, &value));
    EXPECT_EQ(value.intValue, 1024);
    EXPECT_FALSE(sink.GetAttr(5999, &value));
    // Attr_Width is read-only for the client.
    const FpdAttrValue width = MakeIntValue(640);
    EXPECT_TRUE(sink.RequestAttrWrite(5007, &width));
    // Read back through the detector to show that the write changed the attribute itself.
    EXPECT_EQ(d.ReadAttrInt(5007), 640);
    EXPECT_FALSE(sink.RequestAttrWrite(5999, &width));
}

TEST_F(Q2OutputTest, TheCalibrationPlugInIsInitialisedOnceWithTheFrameSize)
{
    CDetectorQ2& d = Create(12);
    d.InitCalibrationObj();
    // A repeated call must still report success, though it doesn't initialise the plug-in again.
    EXPECT_TRUE(d.InitCalibrationObj());
    const SimCaliInit init = Calibration().InitArgs();
    EXPECT_TRUE(init.called);
    EXPECT_EQ(init.width, 1024);
    EXPECT_EQ(init.height2, 1024);
    FpdAttrValue workDir{};
    ASSERT_EQ(d.GetAttr(5001, &workDir), 0);
    EXPECT_EQ(init.workDir, std::string(workDir.text));
    int inits = 0;
    // rfind with position 0 can match just at the start, so this counts the calls whose text
    // begins with "Init(".
    for (const std::string& call : Calibration().Calls()) inits += call.rfind("Init(", 0) == 0 ? 1 : 0;
    EXPECT_EQ(inits, 1);
}

TEST_F(Q2OutputTest, TemplatePathsAreReadWithinTheBuffer)
{
    CDetectorQ2& d = Create(12);
    // A path built from the whole buffer instead of up to its terminator would contain NUL
    // characters, which find would locate.
    for (int32_t kind = 0; kind < 4; ++kind) EXPECT_EQ(d.CalibrationTemplatePath(kind).find('\0'), std::string::npos);
    // A kind outside the four gives an empty path.
    EXPECT_EQ(d.CalibrationTemplatePath(9), "");
}

} // namespace

} // namespace q2
