/*
 * Checks that a CHTEvent calls its handlers in list order and that CEventHandlerT passes a call on
 * to its owner. The handlers write into a journal they share by reference, so one comparison shows
 * both who was called and in what order. Each journal is declared ahead of the handlers that refer
 * to it and so outlives them. The list cases cover duplicates, null entries and edits made while
 * Raise is walking the list.
 */
#include "framework/events/HTEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

/// Records every call as "<name>:<event id>" in a shared journal.
class RecordingHandler : public IEventHandler {
public:
    RecordingHandler(std::string name, std::vector<std::string>& journal) : m_name(std::move(name)), m_journal(journal) {}
    void OnEvent(int32_t eventId, CEventArgs* args) override
    {
        m_journal.push_back(m_name + ":" + std::to_string(eventId));
        lastArgs = args;
    }
    CEventArgs* lastArgs = nullptr;

private:
    std::string m_name;
    std::vector<std::string>& m_journal;
};

using Journal = std::vector<std::string>;

TEST(HTEventTest, RaiseCallsEveryHandlerInRegistrationOrderWithTheArguments)
{
    Journal journal;
    RecordingHandler a("a", journal), b("b", journal);
    CHTEvent event;
    event.Add(&b);
    event.Add(&a);
    // The journal's address serves only as a recognisable sender, compared again below.
    CEventArgs args(0, &journal);
    event.Raise(3, &args);
    EXPECT_EQ(journal, (Journal{"b:3", "a:3"}));
    EXPECT_EQ(a.lastArgs, &args);
    EXPECT_EQ(b.lastArgs->sender, &journal);
}

TEST(HTEventTest, HandlerAddedTwiceIsCalledTwiceAndRemoveTakesOneRegistration)
{
    Journal journal;
    RecordingHandler a("a", journal), b("b", journal);
    CHTEvent event;
    event.Add(&a);
    event.Add(&b);
    event.Add(&a);
    // Null arguments are allowed and reach the handlers as null.
    event.Raise(1, nullptr);
    EXPECT_EQ(journal, (Journal{"a:1", "b:1", "a:1"}));

    journal.clear();
    event.Remove(&a); // the first entry goes, the order of the rest stays
    event.Raise(2, nullptr);
    EXPECT_EQ(journal, (Journal{"b:2", "a:2"}));
}

TEST(HTEventTest, RemovingAnUnlistedHandlerDoesNothingAndNullEntriesAreSkipped)
{
    Journal journal;
    RecordingHandler a("a", journal), stranger("x", journal);
    CHTEvent event;
    // The null entry comes first, so the walk has to get past it to reach `a`.
    event.Add(nullptr);
    event.Add(&a);
    event.Remove(&stranger);
    event.Raise(5, nullptr);
    EXPECT_EQ(journal, (Journal{"a:5"}));
}

/// A handler that changes the list it is called from.
class SelfEditingHandler : public IEventHandler {
public:
    SelfEditingHandler(CHTEvent& event, IEventHandler* toAdd, Journal& journal)
        : m_event(event), m_toAdd(toAdd), m_journal(journal) {}
    void OnEvent(int32_t eventId, CEventArgs*) override
    {
        m_journal.push_back("self:" + std::to_string(eventId));
        // Runs while Raise is still walking the same list, so the walk cannot rely on a length or
        // position read before the call.
        m_event.Remove(this);
        if (m_toAdd != nullptr) m_event.Add(m_toAdd);
    }

private:
    CHTEvent& m_event;
    IEventHandler* m_toAdd;
    Journal& m_journal;
};

TEST(HTEventTest, HandlerMayEditTheListFromInsideOnEventAndTheWalkSeesIt)
{
    Journal journal;
    RecordingHandler late("late", journal);
    CHTEvent event;
    SelfEditingHandler self(event, &late, journal);
    event.Add(&self);
    // The handler removes itself (index 0 now holds nothing) and appends
    // `late`, which lands at index 0; the walk re-reads the length, finds no
    // index 1 and ends. The next raise reaches only `late`.
    event.Raise(1, nullptr);
    EXPECT_EQ(journal, (Journal{"self:1"}));
    event.Raise(2, nullptr);
    EXPECT_EQ(journal, (Journal{"self:1", "late:2"}));
}

struct Owner {
    std::vector<int32_t> seen;
    CEventArgs* lastArgs = nullptr;
    static void Forward(Owner* owner, int32_t eventId, CEventArgs* args)
    {
        owner->seen.push_back(eventId);
        owner->lastArgs = args;
    }
};

// A call goes through only with both parts set; events 8, 9 and 10 each lack at least one and
// leave `seen` at {7}.
TEST(HTEventTest, EventHandlerTForwardsOnlyWhenOwnerAndFunctionAreSet)
{
    Owner owner;
    CEventArgs args(0, &owner);
    CEventHandlerT<Owner> handler(&Owner::Forward, &owner);
    handler.OnEvent(7, &args);
    EXPECT_EQ(owner.seen, (std::vector<int32_t>{7}));
    EXPECT_EQ(owner.lastArgs, &args);

    CEventHandlerT<Owner> noOwner(&Owner::Forward, nullptr);
    noOwner.OnEvent(8, &args);
    CEventHandlerT<Owner> noFunction(nullptr, &owner);
    noFunction.OnEvent(9, &args);
    CEventHandlerT<Owner> unset;
    unset.OnEvent(10, &args);
    EXPECT_EQ(owner.seen, (std::vector<int32_t>{7}));

    // A handler built empty works once it is set, here through an event's list rather than by a
    // direct call.
    unset.Set(&Owner::Forward, &owner);
    CHTEvent event;
    event.Add(&unset);
    event.Raise(11, &args);
    EXPECT_EQ(owner.seen, (std::vector<int32_t>{7, 11}));
}

} // namespace
