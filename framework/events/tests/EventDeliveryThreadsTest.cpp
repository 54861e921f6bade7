// Delivery across threads and re-entry from inside the client's callback.
#include "framework/events/FpdEventManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/attributes/Attr.h"
#include "framework/util/Lock.h"
#include "testing/RecordingClient.h"

namespace {

constexpr int32_t kDeliveryDetectorId = 3;

TEST(EventDeliveryThreadsTest, CallbacksFromSeveralFiringThreadsNeverOverlap)
{
    constexpr int kThreads = 4;
    constexpr int kEventsPerThread = 300;

    RecordingClient client;
    CFpdEventManager manager;
    manager.SetDetectorID(kDeliveryDetectorId);
    manager.SetCallback(&RecordingClient::Callback);

    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    client.onDelivery = [&](const Delivery&) {
        const int now = inside.fetch_add(1) + 1;
        int seen = mostInside.load();
        while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {}
        // Stay in the callback a little, so that an unserialised delivery
        // from another thread would land inside this one.
        for (int i = 0; i < 20; ++i) std::this_thread::yield();
        inside.fetch_sub(1);
    };

    std::latch start(kThreads);
    std::vector<std::thread> threads;
    std::vector<std::thread::id> ids(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ids[t] = std::this_thread::get_id();
            start.arrive_and_wait();
            for (int n = 0; n < kEventsPerThread; ++n)
                EXPECT_EQ(manager.Fire(1004 + t % 3, nullptr, t, n, nullptr, 0), 0);
        });
    }
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(mostInside.load(), 1);
    ASSERT_EQ(client.deliveries.size(), size_t(kThreads * kEventsPerThread));
    // Each thread's events reach the client in the order it fired them, on
    // the thread that fired them.
    std::vector<int32_t> next(kThreads, 0);
    for (const Delivery& d : client.deliveries) {
        ASSERT_TRUE(d.param1 >= 0 && d.param1 < kThreads);
        EXPECT_EQ(d.param2, next[d.param1]++) << "thread " << d.param1;
        EXPECT_EQ(d.thread, ids[d.param1]);
        EXPECT_EQ(d.detectorId, kDeliveryDetectorId);
        EXPECT_EQ(d.eventId, 1004 + d.param1 % 3);
    }
}

TEST(EventDeliveryThreadsTest, EventFiredFromInsideTheCallbackIsDeliveredAtOnceNestedInTheFirst)
{
    RecordingClient client;
    CFpdEventManager manager;
    manager.SetCallback(&RecordingClient::Callback);

    std::vector<std::string> journal;
    std::vector<int> nestedResults;
    client.onDelivery = [&](const Delivery& d) {
        journal.push_back("enter " + std::to_string(d.eventId));
        if (d.eventId == 2003) {
            nestedResults.push_back(manager.Fire(1, "nested", 0, 0, nullptr, 0));
            nestedResults.push_back(manager.Fire(1007, "not an event", 0, 0, nullptr, 0));
        }
        journal.push_back("leave " + std::to_string(d.eventId));
    };

    EXPECT_EQ(manager.Fire(2003, nullptr, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(journal, (std::vector<std::string>{"enter 2003", "enter 1", "leave 1", "leave 2003"}));
    EXPECT_EQ(nestedResults, (std::vector<int>{0, 7}));
    ASSERT_EQ(client.deliveries.size(), 2u);
    EXPECT_EQ(client.deliveries[1].text, "nested");
}

/// The smallest owner of an event manager that a callback can call back
/// into: a detector-like object with a command lock and an attribute lock,
/// like the detector object's, and one text attribute.
class FakeDetector {
public:
    static constexpr int32_t kSerialAttr = 7;
    static constexpr int32_t kCmdQuery = 1013;

    FakeDetector()
    {
        m_serial.Init(kSerialAttr, AttrType_Runtime, AttrData_String, AttrAccess_Write, 0, 0, 0, 0, 0, 0, "Test",
                      "Attr_Serial", "Serial", "", "", "");
        m_serial.SetString("SN-0001");
        events.SetDetectorID(kDeliveryDetectorId);
        events.SetCallback(&RecordingClient::Callback);
    }

    /// Reads the attribute under the attribute lock.
    std::string GetAttr()
    {
        CAutoLock lock(m_attrLock);
        return m_serial.GetString();
    }
    /// Writes the attribute under the attribute lock.
    void SetAttr(const std::string& value)
    {
        CAutoLock lock(m_attrLock);
        m_serial.SetString(value);
    }
    /// A command that completes at once and reports on the caller's thread,
    /// with the command lock held.
    int Invoke(int32_t commandId)
    {
        CAutoLock lock(m_cmdLock);
        return events.Fire(commandId, GetAttr().c_str(), 0, 0, nullptr, 0);
    }

    CFpdEventManager events;

private:
    CLock m_cmdLock;
    CLock m_attrLock;
    CAttr m_serial;
};

TEST(EventDeliveryThreadsTest, CallbackOnAnOutputThreadMayReadAttributesAndInvokeCommandsOfTheOwner)
{
    RecordingClient client;
    // On the heap: the locks of a detector at a reused stack address would
    // look to ThreadSanitizer like the locks of the next test's detector, and
    // the two tests take them in opposite orders.
    auto owner = std::make_unique<FakeDetector>();
    FakeDetector& detector = *owner;

    std::vector<std::string> readInCallback;
    client.onDelivery = [&](const Delivery& d) {
        if (d.eventId != 1001) return;
        readInCallback.push_back(detector.GetAttr());
        EXPECT_EQ(detector.Invoke(FakeDetector::kCmdQuery), 0); // fires again, nested
    };

    // The image event comes from an output thread, as it does in a driver.
    int result = -1;
    std::thread output([&] { result = detector.events.Fire(1001, nullptr, 0, 0, nullptr, 0); });
    output.join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(readInCallback, (std::vector<std::string>{"SN-0001"}));
    ASSERT_EQ(client.deliveries.size(), 2u);
    EXPECT_EQ(client.deliveries[0].eventId, 1001);
    EXPECT_EQ(client.deliveries[1].eventId, FakeDetector::kCmdQuery);
    EXPECT_EQ(client.deliveries[1].text, "SN-0001");
    EXPECT_EQ(client.deliveries[1].thread, client.deliveries[0].thread);
}

// A command that reports at once fires on the client's thread with the
// command lock held; the callback calls into the detector again on that thread.
TEST(EventDeliveryThreadsTest, CallbackInsideACommandMayCallTheOwnerAgainOnTheSameThread)
{
    RecordingClient client;
    FakeDetector detector;

    std::vector<std::string> readInCallback;
    client.onDelivery = [&](const Delivery& d) {
        if (d.eventId != 1014) return;
        readInCallback.push_back(detector.GetAttr());
        EXPECT_EQ(detector.Invoke(FakeDetector::kCmdQuery), 0);
    };

    EXPECT_EQ(detector.Invoke(1014), 0);
    EXPECT_EQ(readInCallback, (std::vector<std::string>{"SN-0001"}));
    ASSERT_EQ(client.deliveries.size(), 2u);
    EXPECT_EQ(client.deliveries[0].eventId, 1014);
    EXPECT_EQ(client.deliveries[1].eventId, FakeDetector::kCmdQuery);
}

TEST(EventDeliveryThreadsTest, AttributeWritersOnOtherThreadsProceedWhileCallbacksReadAttributes)
{
    RecordingClient client;
    FakeDetector detector;
    std::vector<std::string> seen;
    client.onDelivery = [&](const Delivery&) { seen.push_back(detector.GetAttr()); };

    constexpr int kEvents = 200;
    std::atomic<bool> firing{true};
    std::thread firer([&] {
        for (int n = 0; n < kEvents; ++n) EXPECT_EQ(detector.events.Fire(2001, nullptr, n, 0, nullptr, 0), 0);
        firing = false;
    });
    std::thread writer([&] {
        for (int n = 0; firing; ++n) detector.SetAttr(n % 2 == 0 ? "SN-A" : "SN-B");
    });
    firer.join();
    writer.join();

    ASSERT_EQ(seen.size(), size_t(kEvents));
    for (const std::string& value : seen) EXPECT_TRUE(value == "SN-0001" || value == "SN-A" || value == "SN-B") << value;
}

} // namespace
