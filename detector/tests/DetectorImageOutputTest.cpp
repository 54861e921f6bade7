// Finished images on their way to the client: the return policy, the output
// list and the image events with their descriptor.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <regex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "detector/tests/SharedDetectorFixture.h"
#include "detector/tests/TestDetector.h"
#include "framework/fsm/tests/FsmTestKit.h"
#include "framework/attributes/AttrValue.h"
#include "platform/clock/TickClock.h"
#include "testing/DeadlockGuard.h"
#include "testing/EventRecorder.h"
#include "testing/StopRequest.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"

namespace {

using Image = CDetectorBase::Image;

/// A 3 x 2 image whose first pixel is `mark`.
Image Marked(uint16_t mark, int32_t kind = kImageKindNormal)
{
    const uint16_t pixels[6] = {mark, 1, 2, 3, 4, 5};
    Image image(3, 2, pixels);
    image.SetKind(kind);
    return image;
}

// Start is called by the tests rather than from SetUp, so that a test can choose the output policy
// and install m_client.onEvent before the detector exists.
class DetectorImageOutputTest : public ::testing::Test {
protected:
    // A timingOutput of 1 selects the timed policy. The 9 is the detector id that the events must
    // carry back.
    void Start(int timingOutput = 0)
    {
        m_dir = std::make_unique<TestWorkDir>(TestConfigText("SimConnection", "SimCalibration", timingOutput).c_str());
        m_detector = std::make_unique<CTestDetector>();
        ASSERT_EQ(m_detector->Initialize(m_dir->Path().c_str(), &EventRecorder::Callback, 9), 0);
    }

    // The first pixels of the 1001 events in order of arrival. Preview and retransferred images
    // have other event ids and are left out.
    std::vector<uint16_t> Marks()
    {
        std::vector<uint16_t> marks;
        for (const RecordedEvent& event : m_client.EventsOf(1001)) marks.push_back(event.pixels.at(0));
        return marks;
    }

    // Members are destroyed in reverse order: the detector goes first, while the recorder its
    // callback writes to and its work directory still exist.
    EventRecorder m_client;
    std::unique_ptr<TestWorkDir> m_dir;
    std::unique_ptr<CTestDetector> m_detector;
};

struct KindCase {
    const char* name;
    int32_t kind;
    int32_t eventId;
};

void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

// The last row shows the fallback: a kind without an event of its own, here 7, is sent as 1001
// like a normal image.
const KindCase kKinds[] = {
    {"Normal", kImageKindNormal, 1001},
    {"Preview", kImageKindPreview, 1002},
    {"Retransferred", kImageKindRetransferred, 1012},
    {"OtherKind", 7, 1001},
};

// Adds the parameter to the existing fixture through WithParamInterface, since TestWithParam would
// bring in a second ::testing::Test base.
class DetectorImageKindTest : public DetectorImageOutputTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(DetectorImageKindTest, ChoosesTheEvent)
{
    Start();
    ASSERT_TRUE(m_detector->PushImage(Marked(1, GetParam().kind)));
    ASSERT_TRUE(m_client.WaitFor(GetParam().eventId));
    // One image gives exactly one event, so a kind with its own event is not reported as 1001 as
    // well.
    EXPECT_EQ(m_client.Events().size(), 1u);
    EXPECT_EQ(m_client.Events().front().detectorId, 9);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DetectorImageKindTest, ::testing::ValuesIn(kKinds), CaseName<KindCase>);

TEST_F(DetectorImageOutputTest, DescriptorCarriesPixelsAndPropertiesWithTheTimeStamp)
{
    Start();
    Image image = Marked(7);
    image.Properties().SetText(271, "Maker");
    ASSERT_TRUE(m_detector->PushImage(image));
    ASSERT_TRUE(m_client.WaitFor(1001));

    const RecordedEvent event = m_client.Events().front();
    // The callback runs on another thread than the one that pushed the image.
    EXPECT_NE(event.thread, std::this_thread::get_id());
    EXPECT_EQ(event.dataLength, 32);
    EXPECT_EQ(event.width, 3);
    EXPECT_EQ(event.height, 2);
    EXPECT_EQ(event.bytesPerPixel, 2);
    EXPECT_EQ(event.pixels, (std::vector<uint16_t>{7, 1, 2, 3, 4, 5}));
    // The test set just 271. Tags 258, 256 and 257 come before it, and the time stamp 306, which
    // the image lacked, is added at the end.
    ASSERT_EQ(event.propertyCount, 5);
    std::vector<int32_t> tags;
    for (const FpdAttrEntry& entry : event.properties) tags.push_back(entry.id);
    EXPECT_EQ(tags, (std::vector<int32_t>{258, 256, 257, 271, 306}));
    const std::string stamp = ReadTextField(event.Property(306)->value.text);
    EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}:\d\d:\d\d \d\d:\d\d:\d\d)"))) << stamp;
    // The output thread logs the callback's end after it returned.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string log = m_dir->Log();
        // The inner search gives the start of the outer one. While "Before image callback" is
        // missing it yields npos, from which nothing is found, so the wait goes on.
        return log.find("After image callback", log.find("Before image callback")) != std::string::npos;
    }));
}

// A text under 306 is overwritten where it stands: it keeps index 3, ahead of 271 at index 4,
// whereas a missing stamp is appended last. An integer under 306 stays as it is, here 42.
TEST_F(DetectorImageOutputTest, ExistingTimeStampIsReplacedInPlaceUnlessItIsAnInteger)
{
    Start();
    Image text = Marked(1);
    text.Properties().SetText(306, "old");
    text.Properties().SetText(271, "Maker");
    Image integer = Marked(2);
    integer.Properties().SetProperty(306, MakeIntValue(42));
    ASSERT_TRUE(m_detector->PushImage(text));
    ASSERT_TRUE(m_detector->PushImage(integer));
    ASSERT_TRUE(m_client.WaitFor(1001, 2));

    const auto events = m_client.EventsOf(1001);
    EXPECT_EQ(events[0].properties[3].id, 306);
    EXPECT_NE(ReadTextField(events[0].Property(306)->value.text), "old");
    EXPECT_EQ(events[0].properties[4].id, 271);
    EXPECT_EQ(events[1].Property(306)->value.type, FpdValueType_Int);
    EXPECT_EQ(events[1].Property(306)->value.intValue, 42);
}

// Two images are stored. The first ready signal drops image 1 and leaves 2 in front, the second
// empties the list, and the third finds it empty and does nothing. No event reaches the client.
TEST_F(DetectorImageOutputTest, WithoutOutputPermissionEachReadyDropsOneImage)
{
    Start();
    m_detector->canOutput = false;
    // Straight into the output list, as a policy stores them.
    iNotifyOutputImageSink& sink = *m_detector;
    EXPECT_EQ(sink.PushImage(Marked(1), 0), 1);
    EXPECT_EQ(sink.PushImage(Marked(2), 0), 1);
    EXPECT_EQ(sink.GetCapacity(), 10);
    sink.OnImageReady();
    EXPECT_EQ(sink.GetFront(0)->Pixels()[0], 2);
    sink.OnImageReady();
    EXPECT_TRUE(sink.IsEmpty());
    sink.OnImageReady();
    EXPECT_TRUE(m_client.Events().empty());
}

// Image 0 is held inside its callback and still takes up one of the ten places: 1 to 9 fit, and 10
// is refused with a log line.
TEST_F(DetectorImageOutputTest, EleventhImageIsRefusedAndTheTenGoOutInOrder)
{
    std::latch release(1);
    std::atomic<bool> inCallback{false};
    m_client.onEvent = [&](const RecordedEvent& event) {
        // Just image 0 blocks; the others must pass straight through once the latch is open.
        if (event.pixels.at(0) != 0) return;
        inCallback = true;
        release.wait();
    };
    Start();
    ASSERT_TRUE(m_detector->PushImage(Marked(0)));
    while (!inCallback) std::this_thread::yield();
    for (uint16_t mark = 1; mark <= 9; ++mark) ASSERT_TRUE(m_detector->PushImage(Marked(mark)));
    EXPECT_FALSE(m_detector->PushImage(Marked(10)));
    EXPECT_TRUE(Contains(m_dir->Log(), "Callback image buffer capacity exceed while push last image"));
    // Must come before the wait below, as no further event can arrive while the output thread is
    // held.
    release.count_down();

    ASSERT_TRUE(m_client.WaitFor(1001, 10));
    EXPECT_EQ(Marks(), (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// The callback moves a fake clock forward, so no real time is spent. 301 ms is logged and 300 ms
// is not: the limit itself is still allowed.
TEST_F(DetectorImageOutputTest, CallbackOfMoreThan300MsIsLogged)
{
    Start();
    std::atomic<uint32_t> callbackMs{301};
    m_client.onEvent = [&](const RecordedEvent&) { platform::FakeClock::Advance(callbackMs); };
    platform::FakeClock::Enable(1000);
    iNotifyOutputImageSink& sink = *m_detector;
    sink.PushImage(Marked(1), 0);
    // Called directly, so the image goes out on this thread and the log can be read right
    // afterwards.
    sink.OnImageReady();
    const std::string slow = m_dir->Log();
    callbackMs = 300;
    sink.PushImage(Marked(2), 0);
    sink.OnImageReady();
    const std::string log = m_dir->Log();
    // The fake clock is switched through static calls, so it is turned off before the checks and
    // does not carry over into other tests.
    platform::FakeClock::Disable();

    EXPECT_TRUE(Contains(slow, "Image callback cost:301"));
    EXPECT_FALSE(Contains(After(log, slow.size()), "Image callback cost"));
    EXPECT_EQ(m_client.CountOf(1001), 2u);
}

TEST_F(DetectorImageOutputTest, TimedPolicyDeliversInOrder)
{
    Start(1);
    ASSERT_TRUE(m_detector->PushImage(Marked(1)));
    ASSERT_TRUE(m_detector->PushImage(Marked(2)));
    ASSERT_TRUE(m_client.WaitFor(1001, 2));
    EXPECT_EQ(Marks(), (std::vector<uint16_t>{1, 2}));
}

// The callback is held until the destruction asks the output thread to stop, and then calls Invoke
// on the detector being destroyed. A destructor that held a lock Invoke needs while waiting for
// that thread would hang here.
TEST_F(DetectorImageOutputTest, DestructionWhileTheCallbackInvokesEndsWithoutDeadlock)
{
    std::latch inCallback(1);
    std::atomic<bool> stopAsked{false};
    std::atomic<int32_t> invoked{-1};
    CTestDetector* detector = nullptr;
    m_client.onEvent = [&](const RecordedEvent&) {
        inCallback.count_down();
        // The destruction has reached the end of the output thread.
        stopAsked = AwaitStopRequest();
        invoked = detector->Invoke(2, nullptr, 0);
    };
    Start();
    // Set before the push, since the callback uses this pointer on the output thread.
    detector = m_detector.get();
    ASSERT_TRUE(detector->PushImage(Marked(1)));
    inCallback.wait();
    // release() empties the unique_ptr first, so the fixture does not delete the detector a second
    // time.
    RunOrReportDeadlock([&] { delete m_detector.release(); });
    EXPECT_TRUE(stopAsked);
    // Still -1 if the callback never got as far as Invoke; 0 means the call was carried out even
    // during destruction.
    EXPECT_EQ(invoked.load(), 0);
    EXPECT_TRUE(Contains(m_dir->Log(), "CDetectorBase::Destory"));
}

} // namespace
