/*
 * Runs a job function on its own thread and takes that thread down in a fixed order. Start claims
 * the idle state, launches the thread and registers the job. Stop unregisters it, raises the
 * machine's stop flag, posts a wake message, joins the thread and only then stops the machine. The
 * thread reports its end through m_ended and m_endCond, which lets Stop time its first wait before
 * it interrupts.
 */
#include "framework/fsm/Job.h"

#include <exception>

#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmManager.h"
#include "framework/fsm/JobManager.h"
#include "framework/util/Format.h"
#include "platform/clock/TickWait.h"

namespace {
// The job whose thread function runs on this thread, if any.
thread_local CJob* t_currentJob = nullptr;
}

CJob::CJob(const char* name, JobFunction function, CFsm* machine) : m_function(function), m_machine(machine)
{
    if (name != nullptr) m_name = CutText(name, kNameMax);
}

// By now the derived part is gone, so OnStopped resolves to the base's version. A derived class
// that needs its own override to run must call Stop in its own destructor.
CJob::~CJob() { Stop(); }

void CJob::SetPriority(int32_t priority)
{
    if (m_state.load() == kIdle) m_priority = priority;
}

void CJob::SetType(int32_t type)
{
    if (m_state.load() == kIdle) m_type = type;
}

bool CJob::Start()
{
    if (m_function == nullptr) return false;
    if (m_type != kTypeThread && m_type != kTypePeriod && m_type != kTypeUpdate) return false;
    if (m_type == kTypeThread &&
        CJobManager::Instance().HighestPriorityJobs() >= CJobManager::kMaxHighestPriorityJobs)
        return false;
    // Of several concurrent calls only one can move the state away from idle; the others return
    // false without touching the thread.
    int32_t idle = kIdle;
    if (!m_state.compare_exchange_strong(idle, kStarting)) return false;
    if (m_type == kTypeThread) {
        {
            boost::lock_guard<boost::mutex> lock(m_endMutex);
            // Reset before the thread exists; done afterwards, it could erase the end mark of a
            // function that returns at once.
            m_ended = false;
        }
        try {
            m_thread = boost::thread([this] { ThreadProc(); });
        } catch (const std::exception&) {
            // Back to idle, so that a later Start can try again.
            m_state = kIdle;
            return false;
        }
    }
    m_state = kRunning;
    CJobManager::Instance().Register(this);
    OnStarted();
    return true;
}

void CJob::Stop()
{
    OnStopped();
    if (m_state.load() == kIdle) return;

    if (t_currentJob == this) {
        // Its own thread cannot be joined: only ask the loop to end after the
        // pass it is in.
        if (m_machine != nullptr) {
            if (FsmControlBlock* block = m_machine->Block()) block->stopFlag = true;
            m_machine->Post(kFsmWakeMessage);
        }
        // The state stays as it was and the job stays registered, so a later Stop from another
        // thread still does the join and the cleanup.
        return;
    }

    m_state = kStopping;
    CJobManager::Instance().Unregister(this);
    if (m_type != kTypeThread) {
        m_state = kIdle;
        return;
    }

    // A stop must not leave a running thread behind, whatever the caller's
    // interruption state.
    boost::this_thread::disable_interruption noInterrupt;
    uint32_t joinMs = kStopJoinMs;
    if (m_machine != nullptr) {
        if (FsmControlBlock* block = m_machine->Block()) {
            // A loop already told to stop is not given more time.
            if (block->stopFlag.exchange(true)) joinMs = 0;
            m_machine->Post(kFsmWakeMessage);
        }
    }
    if (m_thread.joinable()) {
        if (!AwaitEnd(joinMs)) {
            Warn(FormatWide("FSM thread has not ended %u ms after its stop; waiting for it", joinMs).c_str());
            m_thread.interrupt();
        }
        m_thread.join();
    }
    // After the join, since the thread function works on this machine until it returns.
    if (m_machine != nullptr) m_machine->Stop();
    m_state = kIdle;
}

bool CJob::AwaitEnd(uint32_t ms)
{
    boost::unique_lock<boost::mutex> lock(m_endMutex);
    return platform::WaitForTicks(lock, m_endCond, ms, [this] { return m_ended; });
}

void CJob::Warn(const char* text)
{
    if (CFsmManager* manager = CFsmManager::Current())
        manager->PushLog(m_name, m_machine != nullptr ? m_machine->CurrentState() : 0, text);
}

void CJob::ThreadProc()
{
    t_currentJob = this;
    try {
        // An exception leaving a thread function would end the process, so each kind is caught
        // below. Boost's thread_interrupted does not derive from std::exception and needs its own
        // handler.
        m_function(m_machine);
    } catch (const boost::thread_interrupted&) {
        // Interrupted after it overran its stop time.
    } catch (const std::exception& e) {
        Warn(FormatWide("Job thread ended by an error: %s", e.what()).c_str());
    } catch (...) {
        Warn("Job thread ended by an unknown error");
    }
    t_currentJob = nullptr;
    {
        boost::lock_guard<boost::mutex> lock(m_endMutex);
        // Set under the mutex that AwaitEnd holds while it checks, so the notification cannot fall
        // between its check and its wait.
        m_ended = true;
    }
    m_endCond.notify_all();
}
