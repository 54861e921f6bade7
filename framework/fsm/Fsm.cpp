/*
 * Runs the machine on one control block: Init checks the tables and copies them into it, Loop
 * claims it and makes passes until the stop flag is set, and Stop takes it away. Messages enter
 * the queue through Push, whose running number lets AwaitTaken wait until RunPasses has counted
 * that message. A pass pops a message or a tick and goes through Transit to ChangeState, Exit and
 * Enter, which may post again. m_lock guards the block pointer and the posted count, but passes
 * use the block without it, so Stop must wait for the loop's end.
 */
#include "framework/fsm/Fsm.h"

#include <cstdarg>
#include <cstdio>
#include <exception>

#include <boost/thread/thread.hpp>

#include "framework/fsm/FsmManager.h"
#include "framework/util/Format.h"
#include "platform/clock/TickClock.h"
#include "platform/clock/TickWait.h"

namespace {

// Names are kept to 259 bytes, never cut inside a UTF-8 sequence.
constexpr size_t kNameMax = 259;

// The line in the C locale into `line`, cut to the history's limit; a format
// that cannot be formatted is kept as the line, cut the same way.
void FormatLine(char (&line)[CFsmManager::kLineMax + 1], const char* fmt, va_list args)
{
    bool failed = false;
    VFormatInto(line, sizeof line, fmt, args, &failed);
    // Passing the format as an argument of "%s" keeps its percent signs as text instead of having
    // them interpreted again.
    if (failed) WideSprintf(line, sizeof line, "%s", fmt);
}

} // namespace

CFsm::~CFsm() { Stop(); }

FsmControlBlock* CFsm::Block()
{
    CAutoLock lock(m_lock);
    // The pointer stays usable after the lock is released, because Stop retires the block instead
    // of freeing it.
    return m_block.get();
}

int32_t CFsm::CurrentState() const
{
    // Pairs with the release store in Init, so a reader that sees the pointer also sees the block
    // filled in.
    const FsmControlBlock* block = m_live.load(std::memory_order_acquire);
    return block != nullptr ? block->currentState.load(std::memory_order_acquire) : 0;
}

// All refusals come before the first write to `block`, so a failed call hands it back unchanged.
// The lock is not held from the check for an earlier Init to the move at the end, so calls must
// not overlap.
bool CFsm::Init(std::unique_ptr<FsmControlBlock>&& block, const std::string& machineName,
                const std::string& ownerName, const FsmTable* stateTable, const FsmTable* transitionTable,
                void* owner)
{
    if (!block) return false;
    if (transitionTable == nullptr || transitionTable->TransitionRows() == nullptr) {
        LogAs(ownerName, 0, "Init FSM Failed. Transition Table can not be null.");
        return false;
    }
    bool initialised = false;
    {
        CAutoLock lock(m_lock);
        initialised = m_block != nullptr;
    }
    // Logged without the machine's lock: the log takes the manager's lock
    // and, through it, the log sink's.
    if (initialised) {
        Log("Init FSM Failed. Already Initialized.");
        return false;
    }
    if (stateTable != nullptr && stateTable->StateRows() == nullptr) {
        LogAs(ownerName, 0, "Init FSM Failed. State Table holds no state rows.");
        return false;
    }
    // A next state outside the index would be read past its end at run time.
    for (const FsmTransitionRow* row = transitionTable->TransitionRows(); row->state != kFsmTableEnd; ++row) {
        if (row->nextState >= kFsmStateCount) {
            LogAs(ownerName, 0, "Init FSM Failed. Next state %u of a row of state %u is out of range.",
                  row->nextState, row->state);
            return false;
        }
    }

    FsmControlBlock& b = *block;
    b.stopFlag = false;
    b.status = FsmControlBlock::kInitialising;
    b.machineName = CutText(machineName, kNameMax);
    b.ownerName = CutText(ownerName, kNameMax);
    b.stateTableName =
        stateTable != nullptr && stateTable->Name() != nullptr ? CutText(stateTable->Name(), kNameMax) : "";
    b.transitionTableName = transitionTable->Name() != nullptr ? CutText(transitionTable->Name(), kNameMax) : "";
    b.owner = owner;
    b.executionTimeLimit = kExecutionTimeLimit;
    b.longestExecutionTime = 0;
    b.longestInterval = 0;
    b.currentState = kFsmInitialState;
    b.previousState = kFsmInitialState;
    b.lastMessage = kFsmAnyMessage;
    b.stateEntryTime = platform::GetTickCount();
    b.tickPeriod = kTickPeriod;

    // This machine's copy of the rows, those of each state together: states
    // in the order of their first row, rows of a state in table order.
    b.transitionRows.clear();
    std::vector<const FsmTransitionRow*> pending;
    for (const FsmTransitionRow* row = transitionTable->TransitionRows(); row->state != kFsmTableEnd; ++row)
        pending.push_back(row);
    b.transitionRows.reserve(pending.size());
    for (size_t i = 0; i < pending.size(); ++i) {
        if (pending[i] == nullptr) continue;
        const uint32_t state = pending[i]->state;
        // Collects the remaining rows of this state and nulls them as done, so rows for states 5,
        // 7, 5 come out as 5, 5, 7. Transit depends on this: it starts at a state's first row and
        // stops at the first row of another state.
        for (size_t j = i; j < pending.size(); ++j) {
            if (pending[j] != nullptr && pending[j]->state == state) {
                b.transitionRows.push_back(*pending[j]);
                pending[j] = nullptr;
            }
        }
    }
    b.stateRows.clear();
    if (stateTable != nullptr)
        for (const FsmStateRow* row = stateTable->StateRows(); row->state != kFsmTableEnd; ++row)
            b.stateRows.push_back(*row);

    // The index entries point into the two row vectors, so they are set only once both are
    // complete; adding a row later could move the storage and leave them dangling.
    b.transitionIndex.fill(nullptr);
    b.stateIndex.fill(nullptr);
    // The range test is needed because only nextState was checked above, not the row's own state.
    for (const FsmTransitionRow& row : b.transitionRows)
        if (row.state < kFsmStateCount && b.transitionIndex[row.state] == nullptr) b.transitionIndex[row.state] = &row;
    // Only the first state row of a state is reachable, so a second one for the same state has no
    // effect.
    for (const FsmStateRow& row : b.stateRows)
        if (row.state < kFsmStateCount && b.stateIndex[row.state] == nullptr) b.stateIndex[row.state] = &row;

    // Set before the block is published, since Push refuses a block without it.
    b.magic = FsmControlBlock::kMagic;
    {
        CAutoLock lock(m_lock);
        m_block = std::move(block);
        m_live.store(m_block.get(), std::memory_order_release);
    }
    b.status = FsmControlBlock::kIdle;

    // Only kFsmInitialState's own row: the any-state's enter action is for
    // changes.
    Enter(b, kFsmInitialState);
    return true;
}

uint64_t CFsm::Push(const FsmMessage& record)
{
    CAutoLock lock(m_lock);
    if (!m_block || m_block->magic != FsmControlBlock::kMagic) return 0;
    if (!m_block->queue.Push(record)) return 0;
    // Counted under the same lock as the insertion, so numbers follow queue order. The first
    // message gets 1, which leaves 0 free to mean "not queued"; a full queue uses up no number.
    return ++m_posted;
}

// Between runs m_loopThread holds a default id, which equals no running thread's id, so the answer
// is false.
bool CFsm::IsMachineThread() const { return m_loopThread.load() == std::this_thread::get_id(); }

uint64_t CFsm::PostedCount()
{
    CAutoLock lock(m_lock);
    return m_posted;
}

uint64_t CFsm::Post(uint32_t message) { return Push(FsmMessage{8, message, 0, 0}); }

uint64_t CFsm::PostWithData(uint32_t message, uint32_t data, uint32_t dataEx)
{
    return Push(FsmMessage{16, message, data, dataEx});
}

void CFsm::Stop()
{
    CAutoLock lock(m_lock);
    if (!m_block || m_block->magic != FsmControlBlock::kMagic) return;
    // A thread that already got the pointer from Block() can tell by this that the machine is
    // gone; RunLoop makes that test. Later calls to Push and Stop are turned away by the null
    // m_block.
    m_block->magic = 0;
    m_block->status = FsmControlBlock::kStopped;
    m_live.store(nullptr, std::memory_order_release);
    // Kept, not freed: a lock-free reader may have found it just before.
    m_retired.push_back(std::move(m_block));
}

unsigned long CFsm::Loop(void* context)
{
    if (context == nullptr) return 0;
    auto* machine = static_cast<CFsm*>(context);
    // The destructor runs on every way out of RunLoop, an exception included, so a waiter without
    // a bound is not left asleep. The flag is set before the wake because woken waiters test it.
    struct Ended {
        CFsm* machine;
        ~Ended()
        {
            machine->m_loopEnded.store(true);
            machine->WakeTakenWaiters();
        }
    } ended{machine};
    machine->m_loopEnded.store(false);
    return machine->RunLoop();
}

void CFsm::WakeTakenWaiters()
{
    // With nobody waiting, a pass pays for one atomic load instead of a mutex.
    if (m_takenWaiters.load() == 0) return;
    { boost::lock_guard<boost::mutex> lock(m_takenMutex); }
    // The mutex was just taken and released so that a waiter that had tested its condition is by
    // now really waiting. Without that step the notification could fall between its test and its
    // sleep and be lost.
    m_takenWake.notify_all();
}

bool CFsm::AwaitTaken(uint64_t count, uint32_t boundMs)
{
    const auto taken = [&] { return m_taken.load() >= count; };
    // Must come before the first look at m_taken. The other way round, the waiter could read the
    // old count while the loop still reads zero waiters, and neither would notice the other.
    m_takenWaiters.fetch_add(1);
    struct Leave {
        std::atomic<int>& waiters;
        ~Leave() { waiters.fetch_sub(1); }
    } leave{m_takenWaiters};
    boost::unique_lock<boost::mutex> lock(m_takenMutex);
    const auto done = [&] { return taken() || m_loopEnded.load(); };
    if (boundMs == kNoBound)
        platform::WaitForever(lock, m_takenWake, done);
    else
        platform::WaitForTicks(lock, m_takenWake, boundMs, done);
    // Tested again because the wait also ends when the bound runs out or the loop ends; the result
    // is then false unless the count was reached after all.
    return taken();
}

unsigned long CFsm::RunLoop()
{
    FsmControlBlock* block = Block();
    if (block == nullptr) {
        LogAs("", 0, "FSM not initialized");
        return 0;
    }
    if (block->magic != FsmControlBlock::kMagic) {
        Log("invalid FSM structure");
        return 0;
    }
    int32_t idle = FsmControlBlock::kIdle;
    // The exchange lets only one caller take an idle machine to running; a second loop, or one on
    // a stopped block, returns here.
    if (!block->status.compare_exchange_strong(idle, FsmControlBlock::kRunning)) {
        Log("FSM not idle and can not run");
        return 0;
    }
    m_loopThread.store(std::this_thread::get_id());
    // Errors from table callbacks end the loop but not the thread function, so the thread id and
    // the status below are still reset.
    try {
        RunPasses(*block);
    } catch (const boost::thread_interrupted&) {
        // The job interrupts a loop that overran its stop time.
    } catch (const std::exception& e) {
        Log("FSM loop ended by an error: %s", e.what());
    } catch (...) {
        Log("FSM loop ended by an unknown error");
    }
    m_loopThread.store(std::thread::id());
    int32_t running = FsmControlBlock::kRunning;
    // Exchanged rather than stored, so that a status other than kRunning, such as kStopped, is not
    // overwritten with kIdle.
    block->status.compare_exchange_strong(running, FsmControlBlock::kIdle);
    Log("FSM Stop Loop");
    return 0;
}

void CFsm::RunPasses(FsmControlBlock& b)
{
    uint32_t tickReference = platform::GetTickCount();
    uint32_t lastPassEnd = tickReference;
    Log("FSM Start Loop");
    while (!b.stopFlag.load()) {
        // The elapsed time is taken as the larger reading minus the smaller, so
        // across the counter's wrap it comes out long and the tick comes after
        // 1 ms; the timing is regular again from that tick.
        const uint32_t before = platform::GetTickCount();
        const uint32_t elapsed = before >= tickReference ? before - tickReference : tickReference - before;
        // With a period of 15 ms, 4 ms since the last tick leave a wait of 11, and 20 ms leave 1,
        // so the wait is never 0.
        const uint32_t wait = elapsed >= b.tickPeriod ? 1 : b.tickPeriod - elapsed;

        const uint32_t message = b.queue.Pop(b.currentMessage, wait);
        const uint32_t now = platform::GetTickCount();
        // Unsigned subtraction gives the true gap across the counter's wrap: 5 - 0xFFFFFFFB is 10.
        CheckInterval(b, now - lastPassEnd);
        if (message == kFsmTickMessage)
            tickReference = now;
        else
            b.lastMessage = static_cast<int32_t>(message);

        // If an any-state row changes the state, the message is used up and the new state's rows
        // do not see it. If it only ran its guard, the current state's rows still get their turn.
        if (!Transit(b, kFsmAnyState, message))
            Transit(b, static_cast<uint32_t>(b.currentState.load()), message);
        if (message != kFsmTickMessage) {
            // Counted after the dispatch, so that the count means handled and not just popped.
            // Ticks made by the loop have no number from Push and must not be counted.
            m_taken.fetch_add(1);
            WakeTakenWaiters();
        }
        if (PassEndCallback passEnd = m_passEnd.load()) passEnd(b.owner);

        const uint32_t after = platform::GetTickCount();
        CheckExecution(b, after - now);
        lastPassEnd = after;
    }
}

bool CFsm::Transit(FsmControlBlock& b, uint32_t state, uint32_t message)
{
    // The index is not range-checked here: the current state is kFsmInitialState or a nextState
    // that Init found to be below kFsmStateCount.
    const FsmTransitionRow* row = b.transitionIndex[state];
    if (row == nullptr) return false;
    const FsmTransitionRow* const end = b.transitionRows.data() + b.transitionRows.size();
    bool matched = false;
    for (; row != end && row->state == state; ++row) {
        if (row->message != message && row->message != kFsmAnyMessage) continue;
        matched = true;
        // The guard gets the row's message, so in a catch-all row it sees kFsmAnyMessage; the real
        // message is in b.currentMessage.
        const bool go = row->guard == nullptr || row->guard(&b, row->message) != 0;
        // When the row does not move the machine, the search goes on and guards of later matching
        // rows run too. A row leading to its own state runs no exit or enter actions. For an
        // any-state row, `state` is kFsmAnyState, so naming the current state there does leave and
        // re-enter it.
        if (go && row->nextState != kFsmStay && row->nextState != state) {
            ChangeState(b, row->nextState);
            return true;
        }
    }
    if (matched || state == kFsmAnyState || message == kFsmTickMessage || message == kFsmWakeMessage) return false;

    // Unexpected only when no row of the current state or of the any-state
    // names the message.
    const auto names = [&](uint32_t s) {
        for (const FsmTransitionRow* r = b.transitionIndex[s]; r != nullptr && r != end && r->state == s; ++r)
            if (r->message == message || r->message == kFsmAnyMessage) return true;
        return false;
    };
    // The any-state's rows were tried in the call before this one. If one matched but its guard
    // kept the state, the message was expected and is not reported.
    if (names(static_cast<uint32_t>(b.currentState.load())) || names(kFsmAnyState)) return false;

    if (NoTransitionCallback callback = m_noTransition.load()) callback(b.owner, state, message);
    Log("No transition behavior for state %d received message %d ", static_cast<int>(state),
        static_cast<int>(message));
    return false;
}

void CFsm::ChangeState(FsmControlBlock& b, uint32_t next)
{
    const int32_t left = b.currentState.load();
    // Exit actions run while currentState still holds the old state; enter actions find the new
    // state, previousState and the entry time already set. The any-state's action comes first on
    // both sides.
    Exit(b, kFsmAnyState);
    Exit(b, static_cast<uint32_t>(left));
    b.stateEntryTime = platform::GetTickCount();
    b.previousState = left;
    b.currentState = static_cast<int32_t>(next);
    Enter(b, kFsmAnyState);
    Enter(b, next);
}

void CFsm::Enter(FsmControlBlock& b, uint32_t state)
{
    const FsmStateRow* row = b.stateIndex[state];
    if (row == nullptr) return;
    if (row->enter != nullptr) row->enter(&b);
    // The message is queued, not dispatched here, so it waits behind those already posted and is
    // handled in a later pass.
    if (row->messageAfterEnter != kFsmNoMessage) Post(row->messageAfterEnter);
}

void CFsm::Exit(FsmControlBlock& b, uint32_t state)
{
    const FsmStateRow* row = b.stateIndex[state];
    if (row != nullptr && row->exit != nullptr) row->exit(&b);
}

void CFsm::CheckInterval(FsmControlBlock& b, uint32_t interval)
{
    // Only a new maximum gets further, which keeps a slow machine from filling the log. With 15 ms
    // and a factor of 10 the limit is 150: a first gap of 151 is logged, another of 151 is not.
    if (interval <= b.longestInterval) return;
    b.longestInterval = interval;
    if (interval > kIntervalFactor * b.tickPeriod)
        Log("FSM %s, the interval time is %d, the setting is %d", b.ownerName.c_str(), static_cast<int>(interval),
            static_cast<int>(b.tickPeriod));
}

void CFsm::CheckExecution(FsmControlBlock& b, uint32_t elapsed)
{
    // Works like CheckInterval, with the limit taken as it is: a pass of 5000 ms is recorded
    // silently, one of 5001 is logged.
    if (elapsed <= b.longestExecutionTime) return;
    b.longestExecutionTime = elapsed;
    if (elapsed > b.executionTimeLimit)
        Log("FSM %s, the execution time is %d, the setting is %d", b.ownerName.c_str(), static_cast<int>(elapsed),
            static_cast<int>(b.executionTimeLimit));
}

bool CFsm::Log(const char* fmt, ...)
{
    // The owner's name and the line in place: a machine logs on its thread,
    // some lines for every frame of a stream, and allocates nothing for them.
    char ownerName[CFsmManager::kOwnerMax + 1];
    ownerName[0] = '\0';
    int32_t state = 0;
    {
        // Name and state are copied out so that the lock is free again before PushLog. Without a
        // block the line goes out with an empty name and state 0.
        CAutoLock lock(m_lock);
        if (m_block) {
            WideSprintf(ownerName, sizeof ownerName, "%s", m_block->ownerName.c_str());
            state = m_block->currentState.load();
        }
    }
    CFsmManager* manager = CFsmManager::Current();
    if (manager == nullptr || fmt == nullptr) return false;
    char line[CFsmManager::kLineMax + 1];
    va_list args;
    va_start(args, fmt);
    FormatLine(line, fmt, args);
    va_end(args);
    manager->PushLog(ownerName, state, line);
    return true;
}

// Takes name and state from the caller, for lines written when no installed block can supply them,
// such as Init's refusals of a table.
bool CFsm::LogAs(const std::string& ownerName, int32_t state, const char* fmt, ...)
{
    CFsmManager* manager = CFsmManager::Current();
    if (manager == nullptr) return false;
    char line[CFsmManager::kLineMax + 1];
    va_list args;
    va_start(args, fmt);
    FormatLine(line, fmt, args);
    va_end(args);
    manager->PushLog(ownerName, state, line);
    return true;
}
