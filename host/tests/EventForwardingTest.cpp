// Events into the block: what the event area holds while the event is
// pending, that the firing thread waits for the client, and what is dropped.
#include <condition_variable>
#include <cstring>
#include <future>
#include <ostream>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdImageDesc.h"

#include "host/tests/ServiceFixture.h"
#include "sim/hostclient/HostWorkDir.h"

namespace {

// Checks what ForwardEvent, and the static OnDetectorEvent in front of it, put into the one event
// area of the shared block. In most tests FireAndTake gets two callables: the first fires the
// event, the second inspects m_block->event, so checks on the area's content belong in the second.
// The area is reused from event to event, and several tests fire a first event just to leave known
// bytes for the next. The stopping tests work without FireAndTake, because there no client takes
// the event and the firing call has to come back by itself.
std::string EventText(const MailboxEvent& event) { return std::string(event.text, strnlen(event.text, 256)); }

using EventForwardingTest = ServiceFixture;

TEST_F(EventForwardingTest, CopiesTheEventAndWaitsUntilTheClientTakesIt)
{
    const uint8_t data[5] = {1, 2, 3, 4, 5};
    // The arguments are detector, event, level, text, param1, param2, data length and data. Nearly
    // all differ in value, so two swapped fields would show in the checks.
    FireAndTake([&] { m_service->ForwardEvent(9, 17, 2, "Transaction aborted", 3, 22, 5, data); },
                [&] {
                    const MailboxEvent& event = m_block->event;
                    EXPECT_EQ(event.detectorId, 9);
                    EXPECT_EQ(event.eventId, 17);
                    EXPECT_EQ(event.level, 2);
                    EXPECT_EQ(EventText(event), "Transaction aborted");
                    EXPECT_EQ(event.param1, 3);
                    EXPECT_EQ(event.param2, 22);
                    EXPECT_EQ(event.dataLength, 5);
                    EXPECT_EQ(std::memcmp(event.payload, data, 5), 0);
                });
    // The flag has to be back at 0 once the event is taken, since 1 marks an event still waiting
    // for its client.
    EXPECT_EQ(MailboxLoad(m_block->event.pending), 0);
}

TEST_F(EventForwardingTest, TheStaticCallbackReachesTheOneService)
{
    // The callback receives no service pointer, so it has to find the running instance itself. The
    // text arriving in this fixture's block shows that it did.
    FireAndTake([] { CDetService::OnDetectorEvent(1, ids::Evt_GeneralWarn, 1, "via callback", 0, 0, 0, nullptr); },
                [&] { EXPECT_EQ(EventText(m_block->event), "via callback"); });
}

// The text field holds 255 bytes and a zero: a null text arrives empty, a
// longer one is cut where a character begins.
struct TextCase {
    // Serves as the failure text and as the suffix of the generated test name, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    // A std::string cannot stand for a null pointer, so this flag selects it; `text` is then
    // ignored.
    bool null;
    std::string text;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class EventTextTest : public ServiceFixture, public ::testing::WithParamInterface<TextCase> {};

TEST_P(EventTextTest, IsCutToItsField)
{
    // Fills the field with non-zero bytes first. On a zeroed field, a copy that forgot its
    // terminating zero would still look terminated.
    std::memset(m_block->event.text, 'x', sizeof(m_block->event.text));
    const char* text = GetParam().null ? nullptr : GetParam().text.c_str();
    FireAndTake([&] { m_service->ForwardEvent(1, ids::Evt_GeneralWarn, 1, text, 0, 0, 0, nullptr); },
                [&] {
                    // For the null case the expected text is empty, so the leftover 'x' bytes must
                    // be hidden by a zero at the very start.
                    EXPECT_EQ(EventText(m_block->event), GetParam().expected);
                    // strnlen returns 256 when it finds no zero in the field, so a smaller result
                    // proves that the terminator lies inside it.
                    EXPECT_LT(strnlen(m_block->event.text, 256), 256u);
                });
}

// The cases sit on both sides of the limit: 255 bytes pass whole, 300 are cut to 255. In the
// two-byte case "ab" and 126 characters make 2 + 252 = 254 bytes; a 127th character would end at
// 256, so it is dropped whole and the text stays one byte short of the limit.
INSTANTIATE_TEST_SUITE_P(
    Texts, EventTextTest,
    ::testing::Values(TextCase{"Null", true, "", ""}, TextCase{"Short", false, "General Warn", "General Warn"},
                      TextCase{"Exactly255", false, std::string(255, 't'), std::string(255, 't')},
                      TextCase{"Ascii300", false, std::string(300, 'a'), std::string(255, 'a')},
                      // 2 + 2 x 150 bytes: byte 255 is the middle of a character.
                      TextCase{"TwoByteCharacters300", false, "ab" + Repeat("\xC3\xA9", 150),
                               "ab" + Repeat("\xC3\xA9", 126)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventForwardingTest, AnEventWithoutDataKeepsThePreviousPayload)
{
    const char data[] = "previous";
    // The length 9 includes the terminating zero, which lets the payload be compared as a C string
    // later. The empty second callable takes the event without checking it.
    FireAndTake([&] { m_service->ForwardEvent(1, 12, 0, "report", 0, 0, sizeof(data), data); }, [] {});
    FireAndTake([&] { m_service->ForwardEvent(1, 4, 0, "Task succeed", 1004, 0, 0, nullptr); },
                [&] {
                    // The old bytes remain in the payload, so a length of 0 is the client's sign
                    // that they do not belong to this event.
                    EXPECT_EQ(m_block->event.dataLength, 0);
                    EXPECT_EQ(m_block->event.eventId, 4);
                    EXPECT_STREQ(reinterpret_cast<const char*>(m_block->event.payload), "previous");
                });
}

TEST_F(EventForwardingTest, DataLongerThanThePayloadIsCutToIt)
{
    std::vector<uint8_t> data(size_t{kMailboxAreaSize} + 16, 0x5A);
    // Marks the last byte that still fits. The 16 bytes after it are 0x5A, so finding 0x77 at the
    // end of the payload shows that the copy starts at the first byte and reaches the last.
    data[kMailboxAreaSize - 1] = 0x77;
    FireAndTake([&] { m_service->ForwardEvent(1, 12, 0, "", 0, 0, static_cast<int32_t>(data.size()), data.data()); },
                [&] {
                    // The announced length is the cut one, not the length the caller passed; a
                    // client trusting the larger value would read past the payload.
                    EXPECT_EQ(m_block->event.dataLength, static_cast<int32_t>(kMailboxAreaSize));
                    EXPECT_EQ(m_block->event.payload[kMailboxAreaSize - 1], 0x77);
                });
}

TEST_F(EventForwardingTest, AnImageIsLaidOutAsDescriptorPixelsAndProperties)
{
    constexpr int32_t kSide = 3072;
    constexpr size_t kPixelBytes = size_t{kSide} * kSide * 2;
    std::vector<uint16_t> pixels(size_t{kSide} * kSide);
    // The values run through all 65,536 patterns before repeating, because 7 is odd. Neighbouring
    // pixels therefore always differ, and a copy shifted by a pixel fails the comparison.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint16_t>(i * 7);
    std::vector<FpdAttrEntry> properties(6);
    for (int32_t i = 0; i < 6; ++i) {
        // The ids run from 271 to 276 and the values from 100 to 105, so entries that are swapped
        // or repeated are noticed.
        properties[size_t(i)].id = 271 + i;
        properties[size_t(i)].value.type = FpdValueType_Int;
        properties[size_t(i)].value.intValue = 100 + i;
    }
    FpdImageDesc desc{kSide, kSide, 2, pixels.data(), 6, properties.data()};

    // Only the descriptor's size is passed. For this event the service has to follow the two
    // pointers in it to reach the pixels and properties.
    FireAndTake([&] { m_service->ForwardEvent(1, ids::Evt_Image, 0, "Image received", 0, 0, sizeof(desc), &desc); },
                [&] {
                    const MailboxEvent& event = m_block->event;
                    // The length counts the descriptor alone. The client works out the extent of
                    // the rest from it: 3072 x 3072 x 2 pixel bytes, then 6 properties.
                    EXPECT_EQ(event.dataLength, 32);
                    FpdImageDesc copy;
                    // The payload is a plain byte area, so the descriptor is copied into a real
                    // object before its fields are read.
                    std::memcpy(&copy, event.payload, sizeof(copy));
                    EXPECT_EQ(copy.width, kSide);
                    EXPECT_EQ(copy.height, kSide);
                    EXPECT_EQ(copy.bytesPerPixel, 2);
                    EXPECT_EQ(copy.propertyCount, 6);
                    // The copied pointers are the host's addresses of the copies.
                    EXPECT_EQ(static_cast<const void*>(copy.pixels), event.payload + 32);
                    // The properties follow the pixels without a gap, at offset 32 + 18,874,368 =
                    // 18,874,400.
                    EXPECT_EQ(static_cast<const void*>(copy.properties), event.payload + 32 + kPixelBytes);
                    EXPECT_EQ(std::memcmp(event.payload + 32, pixels.data(), kPixelBytes), 0);
                    // Each property entry takes 528 bytes, so the six make the 3,168 bytes used in
                    // the next check.
                    EXPECT_EQ(std::memcmp(event.payload + 32 + kPixelBytes, properties.data(), 6 * 528), 0);
                    // 32 + 18,874,368 + 3,168 bytes: nothing written after them.
                    EXPECT_EQ(event.payload[32 + kPixelBytes + 3168], 0);
                });
}

TEST_F(EventForwardingTest, AnImageThatDoesNotFitIsAnnouncedWithoutItsData)
{
    HostWorkDir dir;
    // The log has to be open before the event is fired, as the warning is read back from its file
    // at the end.
    m_service->OpenLog(dir.File("Service.Log"));
    const char previous[] = "left by the last event";
    FireAndTake([&] { m_service->ForwardEvent(1, 12, 0, "", 0, 0, sizeof(previous), previous); }, [] {});

    // One pixel stands behind a descriptor that claims 30,000,000. The size must be judged from
    // the descriptor before any pixel is read, or the copy would run past this variable.
    uint16_t pixel = 0;
    FpdImageDesc desc{6000, 5000, 2, &pixel, 0, nullptr}; // 60,000,000 pixel bytes
    FireAndTake([&] { m_service->ForwardEvent(3, ids::Evt_Image, 0, "Image received", 5, 6, sizeof(desc), &desc); },
                [&] {
                    const MailboxEvent& event = m_block->event;
                    EXPECT_EQ(event.detectorId, 3);
                    EXPECT_EQ(event.eventId, ids::Evt_Image);
                    EXPECT_EQ(event.param1, 5);
                    EXPECT_EQ(event.param2, 6);
                    EXPECT_EQ(EventText(event), "Image received");
                    // The client still learns of the image through ids, parameters and text; the
                    // length 0 tells it that no descriptor came along.
                    EXPECT_EQ(event.dataLength, 0);
                    EXPECT_STREQ(reinterpret_cast<const char*>(event.payload), previous);
                });
    EXPECT_NE(dir.ServiceLog().find("WARN"), std::string::npos);
    EXPECT_NE(dir.ServiceLog().find("Image event 1001 does not fit in the mailbox (6000 x 5000 pixels, 0 properties)"),
              std::string::npos);
}

TEST_F(EventForwardingTest, AnImageEventWithoutItsDescriptorCarriesNoData)
{
    // The length claims a full descriptor while the pointer is null, so the length alone must not
    // make the service read or announce data.
    FireAndTake([&] { m_service->ForwardEvent(1, 1002, 0, "Preview", 0, 0, 32, nullptr); },
                [&] { EXPECT_EQ(m_block->event.dataLength, 0); });
}

TEST_F(EventForwardingTest, AnEventAfterStoppingBeganReturnsAndLeavesTheBlockUnchanged)
{
    m_service->Terminate();
    // Taken after Terminate, so whatever stopping itself writes is already in the snapshot. It
    // covers the first 4096 bytes of the event area.
    std::vector<uint8_t> before(reinterpret_cast<const uint8_t*>(&m_block->event),
                                reinterpret_cast<const uint8_t*>(&m_block->event) + 4096);
    const uint8_t data[4] = {9, 9, 9, 9};
    // Called directly on the test's thread: no client is there to take the event, so a call that
    // waited would hang the test here.
    m_service->ForwardEvent(1, 17, 2, "dropped", 1, 2, 4, data);
    CDetService::OnDetectorEvent(1, 17, 2, "dropped", 1, 2, 4, const_cast<uint8_t*>(data));
    EXPECT_EQ(std::memcmp(before.data(), &m_block->event, before.size()), 0);
}

TEST_F(EventForwardingTest, AWaitingEventEndsWhenTheServiceStops)
{
    // ForwardEvent blocks until its event is taken, so it needs a thread of its own while this one
    // stops the service.
    std::thread driver([&] { m_service->ForwardEvent(1, ids::Evt_GeneralWarn, 1, "never taken", 0, 0, 0, nullptr); });
    while (MailboxLoad(m_block->event.pending) != 1) std::this_thread::sleep_for(std::chrono::microseconds(100));
    // Called only once pending is seen as 1, so the event is surely announced. Stopping must then
    // end the wait, or the join below would never return.
    m_service->Terminate();
    driver.join();
    // Nobody took the event, yet the flag must not stay raised after the stop.
    EXPECT_EQ(MailboxLoad(m_block->event.pending), 0);
    EXPECT_EQ(MailboxLoad(m_block->destroyRequest), 1);
}

} // namespace

namespace {

/// A detector whose Abort holds MainLane (and with it the main lock) until
/// the test lets it go, and notes when the lane is asked to stop, which
/// Terminate does only after it has set the stopping flag.
class HoldingDetector : public RecordingDetector {
public:
    // Runs on the lane and polls, because std::condition_variable is no Boost interruption point:
    // an interruption request does not wake or end the wait. interruption_requested only reports
    // the request without throwing, so the lane stays held until Release.
    int32_t Abort() override
    {
        entered = true;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_released) {
            if (boost::this_thread::interruption_requested()) askedToStop = true;
            // The wait gives up the mutex, which lets Release set its flag, and ends after 1 ms at
            // the latest so that the interruption request is looked at again.
            m_release.wait_for(lock, std::chrono::milliseconds(1));
        }
        return fpd::kOk;
    }
    void Release()
    {
        {
            // Changing the flag under the mutex keeps the notification from falling between the
            // lane's check of it and its wait.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_released = true;
        }
        m_release.notify_all();
    }
    // Both flags are written on the lane and polled by the test without the mutex, hence atomic.
    std::atomic<bool> entered{false};
    std::atomic<bool> askedToStop{false};

private:
    std::mutex m_mutex;
    std::condition_variable m_release;
    // Guarded by m_mutex and never reset, so an Abort after Release returns at once.
    bool m_released = false;
};

TEST(EventForwardingStopTest, AnEventAfterStoppingBeganIsDroppedBeforeTheServiceHasStopped)
{
    TestBlock block;
    // Block and detector are declared before the service, so they are destroyed after it and the
    // pointers given to BeginServing stay valid for its whole life.
    HoldingDetector detector;
    ServiceUnderTest service;
    service.BeginServing(block.get(), &detector);
    service.StartLanes();
    // Raises the abort request that brings the lane into HoldingDetector::Abort, where it stays.
    MailboxStore(block->abort.flag, 1);
    // One 20 s limit shared by both polling loops below, so a lane that never reacts fails the
    // test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!detector.entered.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(detector.entered.load());

    // Terminate has set the stopping flag and waits for the main lock, which
    // the held lane keeps: the service is stopping but still running.
    auto terminated = std::async(std::launch::async, [&] { service.Terminate(); });
    while (!detector.askedToStop.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(detector.askedToStop.load());

    const std::vector<uint8_t> before(reinterpret_cast<const uint8_t*>(&block->event),
                                      reinterpret_cast<const uint8_t*>(&block->event) + 4096);
    const uint8_t data[4] = {9, 9, 9, 9};
    // Fired from another thread so that a blocked call shows up as a timed-out wait in the next
    // check.
    auto fired = std::async(std::launch::async, [&] {
        CDetService::OnDetectorEvent(1, 17, 2, "dropped", 1, 2, 4, const_cast<uint8_t*>(data));
    });
    EXPECT_EQ(fired.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(std::memcmp(before.data(), &block->event, before.size()), 0);
    // Terminate must still be waiting at this point. Otherwise the event would have met a stopped
    // service, which the earlier test covers already.
    EXPECT_EQ(terminated.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Has to come before the wait on `terminated`: Terminate cannot get the main lock while the
    // lane is held.
    detector.Release();
    EXPECT_EQ(terminated.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(MailboxLoad(block->destroyRequest), 1);
}

} // namespace
