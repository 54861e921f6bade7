// The public callback type first: the header must compile on its own.
#include "fpd/FpdEventCallback.h"
#include "fpd/FpdResult.h"

#include "framework/events/FpdEventManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <latch>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fpd/FpdImageDesc.h"
#include "framework/events/EventCatalogue.h"
#include "testing/DeadlockGuard.h"
#include "testing/RecordingClient.h"

namespace {

constexpr int32_t kDetectorId = 42;

// Every test gets a fresh pair of client and manager, with the id and the callback already set, so
// a test starts with no deliveries and can fire at once.
class FpdEventManagerTest : public testing::Test {
protected:
    FpdEventManagerTest()
    {
        manager.SetDetectorID(kDetectorId);
        manager.SetCallback(&RecordingClient::Callback);
    }

    // Declared before the manager and so destroyed after it: the client outlives the object that
    // calls it.
    RecordingClient client;
    CFpdEventManager manager;
};

// The delivery is checked straight after Fire with no wait in between, so this also fixes that the
// client is called before Fire returns. Fire takes no level; the 0 expected here comes from the
// event's table entry.
TEST_F(FpdEventManagerTest, DeliversEveryArgumentToTheClientOnTheFiringThread)
{
    std::array<uint8_t, 5> block{1, 2, 3, 4, 5};
    EXPECT_EQ(manager.Fire(1013, "image 77", 77, -9, block.data(), int32_t(block.size())), 0);
    ASSERT_EQ(client.deliveries.size(), 1u);
    const Delivery& d = client.deliveries[0];
    EXPECT_EQ(d.detectorId, kDetectorId);
    EXPECT_EQ(d.eventId, 1013);
    EXPECT_EQ(d.level, 0);
    EXPECT_EQ(d.text, "image 77");
    EXPECT_EQ(d.param1, 77);
    EXPECT_EQ(d.param2, -9);
    EXPECT_EQ(d.dataLength, 5);
    EXPECT_EQ(d.data, block.data()); // passed by pointer, not copied
    EXPECT_EQ(d.thread, std::this_thread::get_id());
}

// Null text asks for the table's text, which arrives with its quotation marks as part of the
// string.
TEST_F(FpdEventManagerTest, ImageEventWithoutTextCarriesTheQuotedTableTextAndTheDescriptor)
{
    FpdImageDesc desc{};
    EXPECT_EQ(manager.Fire(1001, nullptr, 0, 0, &desc, int32_t(sizeof desc)), 0);
    ASSERT_EQ(client.deliveries.size(), 1u);
    const Delivery& d = client.deliveries[0];
    EXPECT_EQ(d.text, "\"Image received\"");
    // 14 characters of text and the two quotation marks.
    EXPECT_EQ(d.text.size(), 16u);
    EXPECT_EQ(d.level, 0);
    // Fire was given sizeof desc, so this line also pins the descriptor's size at 32 bytes; a
    // member added to the struct fails here.
    EXPECT_EQ(d.dataLength, 32);
    EXPECT_EQ(d.data, &desc);
}

TEST_F(FpdEventManagerTest, EventIdsNotInTheCatalogueAreRefusedWithSevenAndNeverReachTheClient)
{
    // The ids lie below, between and above known ones: 1002 and 1013 are delivered in other tests,
    // while 1007 between them is refused. A new catalogue entry that takes one of these ids has to
    // come off this list.
    for (int32_t id : {-1, 0, 18, 1000, 1007, 1015, 1020, 2000, 2009})
        EXPECT_EQ(manager.Fire(id, "text", 1, 2, nullptr, 0), fpd::kNotFound) << "event " << id;
    EXPECT_TRUE(client.deliveries.empty());
}

TEST_F(FpdEventManagerTest, CallersTextReplacesTheTableTextEvenWhenEmptyButTheLevelIsTheTables)
{
    EXPECT_EQ(manager.Fire(2002, "link lost", 0, 0, nullptr, 0), 0);
    // An empty string is a text of its own and replaces the table's; null alone makes Fire fall
    // back to the table.
    EXPECT_EQ(manager.Fire(2003, "", 0, 0, nullptr, 0), 0);
    ASSERT_EQ(client.deliveries.size(), 2u);
    EXPECT_EQ(client.deliveries[0].text, "link lost");
    EXPECT_EQ(client.deliveries[0].level, 2);
    EXPECT_EQ(client.deliveries[1].text, "");
    EXPECT_EQ(client.deliveries[1].level, 1);
}

TEST_F(FpdEventManagerTest, TaskOperationsCarryTheirOwnUnquotedTextsAndTheCommandAndResult)
{
    EXPECT_EQ(manager.FireTaskSucceed(1004), 0);
    EXPECT_EQ(manager.FireTaskFailed(1005, 1003), 0);
    EXPECT_EQ(manager.FireTaskCanceled(1006), 0);
    // The same event id as FireTaskCanceled, but through plain Fire with null text, so the quoted
    // table text arrives and not the fixed one. The two wordings differ, and the last row of the
    // table below keeps them apart.
    EXPECT_EQ(manager.Fire(6, nullptr, 1006, 0, nullptr, 0), 0);
    ASSERT_EQ(client.deliveries.size(), 4u);

    struct Want {
        int32_t eventId, level;
        const char* text;
        int32_t param1, param2;
    };
    // One row for each call above, in firing order. The command always travels in param1; param2
    // carries the result code and is 0 unless the task failed.
    const Want want[] = {{4, 0, "Task succeed", 1004, 0},
                         {5, 2, "Task failed", 1005, 1003},
                         {6, 1, "Task canceled", 1006, 0},
                         {6, 1, "\"Task been canceled\"", 1006, 0}};
    // The ASSERT on the count has already left the test if fewer than four arrived, so no index
    // here runs past the list.
    for (size_t i = 0; i < 4; ++i) {
        const Delivery& d = client.deliveries[i];
        SCOPED_TRACE("delivery " + std::to_string(i));
        EXPECT_EQ(d.eventId, want[i].eventId);
        EXPECT_EQ(d.level, want[i].level);
        EXPECT_EQ(d.text, want[i].text);
        EXPECT_EQ(d.param1, want[i].param1);
        EXPECT_EQ(d.param2, want[i].param2);
        EXPECT_EQ(d.dataLength, 0);
        EXPECT_EQ(d.data, nullptr);
        EXPECT_EQ(d.detectorId, kDetectorId);
    }
    // 18 characters and the two quotation marks.
    EXPECT_EQ(client.deliveries[3].text.size(), 20u);
}

// The bytes 0xff and 0xfe never occur in valid UTF-8. The whole text is dropped, the readable
// "step " included, but the event itself still goes out and Fire still returns 0.
TEST_F(FpdEventManagerTest, TextTheClientCannotBeGivenArrivesEmptyWithEveryOtherArgumentIntact)
{
    int32_t word = 0;
    EXPECT_EQ(manager.Fire(2001, "step \xff\xfe", 3, 4, &word, 4), 0);
    ASSERT_EQ(client.deliveries.size(), 1u);
    const Delivery& d = client.deliveries[0];
    EXPECT_EQ(d.text, "");
    EXPECT_EQ(d.eventId, 2001);
    EXPECT_EQ(d.param1, 3);
    EXPECT_EQ(d.param2, 4);
    EXPECT_EQ(d.dataLength, 4);
    EXPECT_EQ(d.data, &word);
}

// Long enough to show up a fixed-size buffer anywhere on the way, which would cut the text.
TEST_F(FpdEventManagerTest, LongTextReachesTheClientWhole)
{
    const std::string text(100000, 'x');
    EXPECT_EQ(manager.Fire(9, text.c_str(), 0, 0, nullptr, 0), 0);
    ASSERT_EQ(client.deliveries.size(), 1u);
    EXPECT_EQ(client.deliveries[0].text, text);
}

// A length with no block behind it would make the client (or the service
// host, which copies the block) read from a null pointer.
struct DataCase {
    const char* name;
    // Whether Fire gets the test's 32-byte block or a null pointer.
    bool withBlock;
    int32_t length;
    // The result of Fire: 0 when the event is delivered, 20 when the pair is refused.
    int expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a dump
// of its bytes, so it has to stay in the namespace of DataCase.
void PrintTo(const DataCase& c, std::ostream* os) { *os << c.name; }

class FireDataBlockTest : public FpdEventManagerTest, public testing::WithParamInterface<DataCase> {};

// Length 0 is accepted with or without a block, and a positive length only with one. For example,
// a null block with length 32 gives 20 and no delivery, and a negative length is refused even when
// a block is there.
TEST_P(FireDataBlockTest, BlockAndLengthMustAgree)
{
    const DataCase& c = GetParam();
    std::array<uint8_t, 32> block{};
    void* data = c.withBlock ? block.data() : nullptr;
    EXPECT_EQ(manager.Fire(1001, nullptr, 0, 0, data, c.length), c.expected);
    // A refused call must not have reached the client, so there is no delivery to compare.
    if (c.expected != 0) {
        EXPECT_TRUE(client.deliveries.empty());
        return;
    }
    ASSERT_EQ(client.deliveries.size(), 1u);
    EXPECT_EQ(client.deliveries[0].data, data);
    EXPECT_EQ(client.deliveries[0].dataLength, c.length);
}

// The names become part of the GoogleTest test names, so they have to be unique and hold nothing
// but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FireDataBlockTest,
                         testing::Values(DataCase{"NullBlockLengthZero", false, 0, 0},
                                         DataCase{"BlockLength32", true, 32, 0},
                                         DataCase{"BlockLengthZero", true, 0, 0},
                                         DataCase{"NullBlockLength32", false, 32, 20},
                                         DataCase{"NullBlockNegativeLength", false, -1, 20},
                                         DataCase{"BlockNegativeLength", true, -32, 20}),
                         [](const testing::TestParamInfo<DataCase>& info) { return std::string(info.param.name); });

// Builds its own manager because the fixture's constructor would already have set the id and the
// callback. The result of Fire depends on the lookup alone: a known id gives 0 even when nobody
// listens, and 1007 is still reported as not found.
TEST(FpdEventManagerLifecycleTest, WithoutACallbackEventsAreLookedUpAndDroppedSilently)
{
    RecordingClient client;
    CFpdEventManager manager; // as before the detector's initialisation
    EXPECT_EQ(manager.DetectorID(), 0);
    EXPECT_EQ(manager.Callback(), nullptr);
    EXPECT_EQ(manager.Fire(1, nullptr, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(manager.Fire(1007, nullptr, 0, 0, nullptr, 0), fpd::kNotFound);

    manager.SetDetectorID(5);
    manager.SetCallback(&RecordingClient::Callback);
    EXPECT_EQ(manager.Fire(1, nullptr, 0, 0, nullptr, 0), 0);
    // Null detaches the client again; event 2 is looked up and dropped like the first event 1,
    // which leaves one delivery in all.
    manager.SetCallback(nullptr);
    EXPECT_EQ(manager.Fire(2, nullptr, 0, 0, nullptr, 0), 0);

    ASSERT_EQ(client.deliveries.size(), 1u);
    EXPECT_EQ(client.deliveries[0].eventId, 1);
    EXPECT_EQ(client.deliveries[0].detectorId, 5);
}

// The client is reached through a handler that the manager has in its list from the start, since
// the fixture never adds one. Taking it out silences the client without changing what Fire
// returns, and adding it back restores delivery.
TEST_F(FpdEventManagerTest, AfterTheBridgeIsRemovedEventsAreStillLookedUpButReachNoClient)
{
    manager.RemoveHandler(manager.Bridge());
    EXPECT_EQ(manager.Fire(1, nullptr, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(manager.Fire(1007, nullptr, 0, 0, nullptr, 0), fpd::kNotFound);
    EXPECT_TRUE(client.deliveries.empty());

    manager.AddHandler(manager.Bridge());
    EXPECT_EQ(manager.Fire(1, nullptr, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(client.deliveries.size(), 1u);
}

/// A second handler beside the bridge, to see the fan-out and its order.
class CountingHandler : public IEventHandler {
public:
    // The journal is kept by reference and has to outlive the handler; the name is the handler's
    // own copy.
    CountingHandler(std::vector<std::string>& journal, std::string name) : m_journal(journal), m_name(std::move(name)) {}
    void OnEvent(int32_t eventId, CEventArgs* args) override
    {
        auto* general = dynamic_cast<CGeneralEventArgs*>(args);
        m_journal.push_back(m_name + ":" + std::to_string(eventId) + ":" +
                            (general != nullptr ? general->Text() : std::string("<none>")));
    }

private:
    std::vector<std::string>& m_journal;
    std::string m_name;
};

TEST_F(FpdEventManagerTest, EveryHandlerGetsTheEventInRegistrationOrderAfterTheBridge)
{
    std::vector<std::string> journal;
    // The client writes into the same journal as the extra handler, so one comparison shows the
    // order between the two.
    client.onDelivery = [&](const Delivery& d) { journal.push_back("client:" + std::to_string(d.eventId)); };
    CountingHandler extra(journal, "extra");
    manager.AddHandler(&extra);
    EXPECT_EQ(manager.Fire(1002, nullptr, 0, 0, nullptr, 0), 0);
    // `extra` is a local and dies before the fixture's manager, so it has to leave the list here
    // or the manager would keep a pointer to a dead handler.
    manager.RemoveHandler(&extra);
    EXPECT_EQ(journal, (std::vector<std::string>{"client:1002", "extra:1002:\"Preview image received\""}));
}

TEST(EventManagerTest, PostFansOutToHandlersAndRefusesNullArguments)
{
    std::vector<std::string> journal;
    CountingHandler a(journal, "a"), b(journal, "b");
    CEventManager events;
    // Added in the opposite order to their declaration, so the expected journal can only come from
    // the order of registration.
    events.AddHandler(&b);
    events.AddHandler(&a);
    CGeneralEventArgs args;
    args.eventId = 12;
    args.text = "t";
    EXPECT_EQ(events.Post(&args), 0);
    // The refused call must not reach a handler either: the journal below holds one entry from
    // each handler, both from the first Post.
    EXPECT_EQ(events.Post(nullptr), fpd::kInvalidParamValue);
    EXPECT_EQ(journal, (std::vector<std::string>{"b:12:t", "a:12:t"}));
}

// Four calls, two forwarded: the first passes its arguments on, the second passes null because the
// type does not match, and the last two do nothing for want of an owner or a function.
TEST(GeneralEventHandlerTest, ForwardsOnlyWhenOwnerAndFunctionAreSetAndOnlyEventManagerArguments)
{
    struct Owner {
        std::vector<CGeneralEventArgs*> seen;
        static void Forward(Owner* owner, CGeneralEventArgs* args) { owner->seen.push_back(args); }
    } owner;
    CGeneralEventArgs general;
    CEventArgs plain;

    CGeneralEventHandlerT<Owner> handler(&Owner::Forward, &owner);
    handler.OnEvent(1, &general);
    handler.OnEvent(2, &plain); // not event-manager arguments: the function sees null
    CGeneralEventHandlerT<Owner>(&Owner::Forward, nullptr).OnEvent(3, &general);
    CGeneralEventHandlerT<Owner>(nullptr, &owner).OnEvent(4, &general);
    EXPECT_EQ(owner.seen, (std::vector<CGeneralEventArgs*>{&general, nullptr}));
}

// The forwarding handler tested above can hand null to its function, so a function of this shape
// has to bear it. It is called directly here, with a client attached that would record any
// delivery.
TEST_F(FpdEventManagerTest, BridgeDropsNullArguments)
{
    CFpdEventManager::OnGeneralEvent(&manager, nullptr);
    EXPECT_TRUE(client.deliveries.empty());
}

void ThrowingCallback(int32_t, int32_t, int32_t, const char*, int32_t, int32_t, int32_t, void*)
{
    throw std::runtime_error("client fault");
}

// Fire returns 0 although the client threw: the event was found and posted, and the client's fault
// does not become the caller's result.
TEST_F(FpdEventManagerTest, AnExceptionFromTheCallbackStopsAtTheBridgeAndReleasesTheLock)
{
    manager.SetCallback(&ThrowingCallback);
    EXPECT_EQ(manager.Fire(1, nullptr, 0, 0, nullptr, 0), 0);

    // The handler list's lock was released: another thread can deliver.
    manager.SetCallback(&RecordingClient::Callback);
    // A second thread is needed for the proof: if the lock were recursive, the thread that still
    // held it could get through again and hide the mistake.
    std::thread other([&] { EXPECT_EQ(manager.Fire(2, nullptr, 0, 0, nullptr, 0), 0); });
    other.join();
    ASSERT_EQ(client.deliveries.size(), 1u);
    EXPECT_EQ(client.deliveries[0].eventId, 2);
}

} // namespace

// A held task end waits, with every end fired after it, for the release; a
// release stops as soon as its owner is no longer ready; other events pass.
namespace {

// A gate the tests steer by hand. It takes a ticket higher than any before as a newly fired end
// and answers by `hold`; a ticket it already knows is a release asking, and is answered from
// `readyFor`.
struct HoldSwitch final : ITaskEndGate {
    explicit HoldSwitch(CFpdEventManager& manager) : events(manager) {}
    CFpdEventManager& events;
    bool hold = false;  ///< the answer when an end is fired: it waits
    int readyFor = 0;   ///< releases the owner allows before it is busy again
    std::atomic<uint64_t> lastTicket{0};
    bool MayGo(uint64_t ticket) override
    {
        if (ticket > lastTicket.load()) {
            lastTicket.store(ticket);
            return !hold;
        }
        // With readyFor at 1 the first question gets yes and the second no. The count drops on a
        // refusal too and can go below zero, so a test sets it afresh before each release it wants
        // to count.
        return readyFor-- > 0;
    }
    // Asks for a release as soon as an end is held. With readyFor used up nothing goes out; with
    // some left, the end can go out within the call that fired it.
    void Held(uint64_t) override { events.ReleaseHeldTaskEnds(); }
    void Gone(uint64_t) override {}
};

} // namespace

// Follows two ends through the hold: the failure is held by the gate, the success has to queue
// behind it, and an event that is no task end overtakes both. One release then lets the first go,
// and ending the hold lets the second go.
TEST_F(FpdEventManagerTest, HeldTaskEndsWaitForTheReleaseInTheOrderTheyWereFired)
{
    HoldSwitch owner(manager);
    manager.SetTaskEndGate(&owner);
    owner.hold = true;
    // 0 means accepted, not delivered: the client sees nothing of this end until the release.
    EXPECT_EQ(manager.FireTaskFailed(2034, 20), 0);
    owner.hold = false;
    EXPECT_EQ(manager.FireTaskSucceed(2010), 0);   // joins the held one
    EXPECT_EQ(manager.Fire(1013, "x", 1, 0, nullptr, 0), 0); // no task end: at once
    ASSERT_EQ(client.deliveries.size(), 1u);
    EXPECT_EQ(client.deliveries[0].eventId, 1013);
    EXPECT_TRUE(manager.HoldsTaskEnds());

    // Allows exactly one end, so the release must stop before the second even though that one is
    // waiting.
    owner.readyFor = 1;
    EXPECT_EQ(manager.ReleaseHeldTaskEnds(), 1);
    ASSERT_EQ(client.deliveries.size(), 2u);
    EXPECT_EQ(client.deliveries[1].eventId, 5);
    EXPECT_EQ(client.deliveries[1].param1, 2034);
    EXPECT_EQ(client.deliveries[1].param2, 20);
    EXPECT_EQ(client.deliveries[1].text, "Task failed");
    EXPECT_TRUE(manager.HoldsTaskEnds());

    // The gate's allowance is spent by now, yet the remaining end goes out: ending the hold does
    // not depend on the owner being ready. The result is the number delivered.
    EXPECT_EQ(manager.EndTaskEndHold(), 1);
    ASSERT_EQ(client.deliveries.size(), 3u);
    EXPECT_EQ(client.deliveries[2].eventId, 4);
    EXPECT_EQ(client.deliveries[2].param1, 2010);
    EXPECT_FALSE(manager.HoldsTaskEnds());

    EXPECT_EQ(manager.FireTaskCanceled(7), 0); // nothing held, the owner not holding: at once
    ASSERT_EQ(client.deliveries.size(), 4u);
    EXPECT_EQ(client.deliveries[3].eventId, 6);
}

// Ends fired while earlier ones are partly released, more of them than the
// held storage was made for, still go out once each in the order fired.
TEST_F(FpdEventManagerTest, HeldTaskEndsKeepTheirOrderAcrossPartialReleases)
{
    HoldSwitch owner(manager);
    manager.SetTaskEndGate(&owner);
    owner.hold = true;
    // Both the count of ends and the command given to each, so the i-th delivery, counted from 0,
    // must carry i + 1.
    int32_t fired = 0;
    size_t released = 0;
    // Rounds of ends fired, then of ends released: the held ones pile up
    // past the storage's first size while the head moves on.
    for (const auto& [fire, release] : {std::pair{16, 5}, std::pair{10, 3}, std::pair{20, 30}, std::pair{3, 1}}) {
        for (int i = 0; i < fire; ++i) EXPECT_EQ(manager.FireTaskSucceed(++fired), 0);
        owner.readyFor = release;
        // What can go out is limited by the allowance and by what is held. The four rounds release
        // 5, 3, 30 and 1 and leave 11, 18, 8 and 10 held.
        const size_t now = std::min(static_cast<size_t>(release), static_cast<size_t>(fired) - released);
        EXPECT_EQ(manager.ReleaseHeldTaskEnds(), static_cast<int>(now));
        released += now;
        EXPECT_EQ(client.deliveries.size(), released);
        EXPECT_TRUE(manager.HoldsTaskEnds());
    }
    // 49 fired less 39 released leaves 10 for the end of the hold.
    EXPECT_EQ(manager.EndTaskEndHold(), fired - static_cast<int32_t>(released));
    EXPECT_FALSE(manager.HoldsTaskEnds());
    ASSERT_EQ(client.deliveries.size(), static_cast<size_t>(fired));
    for (int32_t i = 0; i < fired; ++i) {
        EXPECT_EQ(client.deliveries[static_cast<size_t>(i)].eventId, 4);
        EXPECT_EQ(client.deliveries[static_cast<size_t>(i)].param1, i + 1);
    }
}

// A release asked for while another thread delivers a held end is left to
// that thread: the asking thread goes on at once, waiting for no client
// callback, and the end it brought goes out after the one being delivered,
// on the delivering thread. An end fired from inside an end's callback waits
// for that callback too.
TEST_F(FpdEventManagerTest, AReleaseWhileAnotherThreadDeliversIsLeftToItAndTheOrderIsKept)
{
    HoldSwitch owner(manager);
    owner.hold = true;
    // Each end is first held and then released at once through Held, with far more allowance than
    // three ends can use, so only a delivery in progress can make one wait.
    owner.readyFor = 1000;
    manager.SetTaskEndGate(&owner);
    // The first latch tells that the callback of end 1 is running; the second keeps it there until
    // the test lets it go.
    std::latch inFirst(1);
    std::latch letFirstGo(1);
    client.onDelivery = [&](const Delivery& d) {
        if (d.param1 == 1) {
            inFirst.count_down();
            letFirstGo.wait();
        } else if (d.param1 == 2) {
            EXPECT_EQ(manager.FireTaskCanceled(3), 0); // from inside the callback of 2
            // Still 2 after end 3 was fired: it is queued and goes out once this callback has
            // returned, not nested inside it.
            EXPECT_EQ(client.deliveries.size(), 2u);
        }
    };
    std::thread first([&] { EXPECT_EQ(manager.FireTaskSucceed(1), 0); });
    // Without this wait end 2 could be fired before end 1 is being delivered, and the case under
    // test would not arise.
    inFirst.wait();
    // Were this call to wait for the callback of end 1, neither side could go on, because that
    // callback is let go only further down. The guard reports this in place of a test that hangs.
    RunOrReportDeadlock([&] { EXPECT_EQ(manager.FireTaskFailed(2, 29), 0); });
    EXPECT_TRUE(manager.HoldsTaskEnds());
    letFirstGo.count_down();
    // The deliveries are written on that thread, so they are read only after the join.
    first.join();
    ASSERT_EQ(client.deliveries.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(client.deliveries[i].param1, static_cast<int32_t>(i + 1));
        // One thread delivers all three, end 2 included, although the test's own thread fired it.
        EXPECT_EQ(client.deliveries[i].thread, client.deliveries[0].thread);
    }
    EXPECT_EQ(client.deliveries[1].param2, 29);
    EXPECT_FALSE(manager.HoldsTaskEnds());
}
