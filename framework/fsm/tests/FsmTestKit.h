// Helpers for the state machine tests: a recorder that the table callbacks
// write to (reached through the control block's owner), recording callbacks,
// and a machine on its own job.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmManager.h"
#include "framework/fsm/Job.h"
#include "platform/clock/TickClock.h"
#include "testing/Polling.h"

namespace fsmtest {

/// Posted by Sync; a row {kFsmAnyState, kSyncMessage, Mark, kFsmStay} counts it.
constexpr uint32_t kSyncMessage = 999;

/// After a move of the fake tick, before a test checks that nothing happened:
/// waits until every thread the move made due has left its wait and
/// `waiters` threads wait on the tick again. A thread that waits on the tick
/// has finished what it was doing, so whatever the move caused has happened.
inline bool SettleOnTick(int waiters = 1)
{
    return platform::FakeClock::AwaitDueWaiters() && platform::FakeClock::AwaitWaiters(waiters);
}

class Recorder {
public:
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }
    bool Has(const std::string& entry)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& e : m_entries)
            if (e == entry) return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.clear();
    }
    bool WaitForCount(size_t n) { return WaitUntil([&] { return Count() >= n; }); }
    bool WaitFor(const std::string& entry) { return WaitUntil([&] { return Has(entry); }); }

    std::atomic<int> marks{0};
    std::function<void(FsmControlBlock*)> hook; // run by the Hook guard

private:
    std::mutex m_mutex;
    std::vector<std::string> m_entries;
};

inline Recorder& Rec(FsmControlBlock* block) { return *static_cast<Recorder*>(block->owner); }

inline std::string MessageText(uint32_t message)
{
    return message == kFsmTickMessage ? std::string("tick") : std::to_string(message);
}

/// Records "g<Id>:<current message>" and lets the row take effect.
template <int Id>
int Yes(FsmControlBlock* b, uint32_t)
{
    Rec(b).Add("g" + std::to_string(Id) + ":" + MessageText(b->currentMessage.message));
    return 1;
}
/// Records "n<Id>:<current message>" and refuses the row.
template <int Id>
int No(FsmControlBlock* b, uint32_t)
{
    Rec(b).Add("n" + std::to_string(Id) + ":" + MessageText(b->currentMessage.message));
    return 0;
}
template <int S>
void Enter(FsmControlBlock* b)
{
    Rec(b).Add("enter" + std::to_string(S));
}
template <int S>
void Exit(FsmControlBlock* b)
{
    Rec(b).Add("exit" + std::to_string(S));
}
/// Counts the sync message.
inline int Mark(FsmControlBlock* b, uint32_t)
{
    ++Rec(b).marks;
    return 0;
}
/// Records "<message>@<tick>".
inline int Stamp(FsmControlBlock* b, uint32_t)
{
    Rec(b).Add(MessageText(b->currentMessage.message) + "@" + std::to_string(platform::GetTickCount()));
    return 0;
}
/// Runs the recorder's hook.
inline int Hook(FsmControlBlock* b, uint32_t)
{
    if (Rec(b).hook) Rec(b).hook(b);
    return 0;
}

/// The engine's history lines of one owner.
inline std::vector<std::string> LinesOf(const std::string& owner)
{
    std::vector<std::string> lines;
    for (const FsmLogRecord& r : CFsmManager::Instance().History())
        if (r.ownerName == owner) lines.push_back(r.text);
    return lines;
}
inline int CountLines(const std::string& owner, const std::string& text)
{
    int n = 0;
    for (const auto& line : LinesOf(owner))
        if (line == text) ++n;
    return n;
}
inline bool HasLineStarting(const std::string& owner, const std::string& prefix)
{
    for (const auto& line : LinesOf(owner))
        if (line.rfind(prefix, 0) == 0) return true;
    return false;
}

/// A machine with its recorder and its own job. Members are destroyed job
/// first, then the machine.
class Machine {
public:
    explicit Machine(std::string owner) : ownerName(std::move(owner)), job(ownerName.c_str(), &CFsm::Loop, &fsm) {}

    bool Init(const FsmTable* states, const FsmTable* transitions)
    {
        return fsm.Init(std::make_unique<FsmControlBlock>(), "TestFsm", ownerName, states, transitions, &rec);
    }
    FsmControlBlock& Block() { return *fsm.Block(); }
    /// Posts the sync message and waits until the machine has dispatched it
    /// (and so everything posted before it).
    bool Sync()
    {
        const int before = rec.marks.load();
        fsm.Post(kSyncMessage);
        return WaitUntil([&] { return rec.marks.load() > before; });
    }

    std::string ownerName;
    Recorder rec;
    CFsm fsm;
    CJob job;
};

/// Runs every test of a fixture on the fake tick, which then only moves when
/// the test moves it: a machine with an empty queue never ticks by itself.
class FakeTickTest : public ::testing::Test {
protected:
    void SetUp() override { platform::FakeClock::Enable(1000); }
    void TearDown() override { platform::FakeClock::Disable(); }
};

} // namespace fsmtest
