#include "detector/TaskEndHold.h"

#include <utility>

#include "framework/fsm/Fsm.h"

CTaskEndHold::CTaskEndHold(PassingState passing) : m_passing(std::move(passing)) {}

void CTaskEndHold::Attach(CFpdEventManager* events)
{
    if (events != nullptr) events->SetTaskEndGate(this);
    m_events = events;
}

void CTaskEndHold::WatchMachine(CFsm* machine)
{
    m_machine = nullptr;
    m_machineIdleAtPosted = kNotIdle;
    m_machineStopped = false;
    m_machine = machine;
}

void CTaskEndHold::ImageStored() { m_imagesStored.fetch_add(1); }

void CTaskEndHold::ImageDone()
{
    uint64_t left = m_leftoversCountedDone.load();
    while (left != 0 && !m_leftoversCountedDone.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) m_imagesDone.fetch_add(1);
    Release();
}

void CTaskEndHold::MachinePassEnded(CFsm& machine)
{
    CFpdEventManager* const events = m_events.load();
    if (events == nullptr || !events->HoldsTaskEnds()) return;
    const uint64_t taken = machine.TakenCount();
    const uint64_t posted = machine.PostedCount();
    m_machineIdleAtPosted = taken == posted && !m_passing(machine.CurrentState()) ? posted : kNotIdle;
    {
        std::lock_guard<std::mutex> lock(m_marksMutex);
        for (auto& [ticket, mark] : m_marks) {
            if (!mark.machineEnd || mark.passEnded) continue;
            mark.passEnded = true;
            mark.postedAtPassEnd = posted;
        }
    }
    m_inPassEnd = true;
    try {
        events->ReleaseHeldTaskEnds();
    } catch (...) {
        m_inPassEnd = false;
        throw;
    }
    m_inPassEnd = false;
}

void CTaskEndHold::MachineStopped()
{
    m_machineStopped = true;
    m_machine = nullptr;
    if (CFpdEventManager* const events = m_events.load()) events->ReleaseHeldTaskEnds();
}

void CTaskEndHold::OutputEnded()
{
    const uint64_t stored = m_imagesStored.load();
    m_leftoversCountedDone += stored - m_imagesDone.exchange(stored);
    if (CFpdEventManager* const events = m_events.load()) events->EndTaskEndHold();
}

void CTaskEndHold::AwaitEndsBeforeFront()
{
    // An image a teardown left in the list counts as done already: it is
    // before every end fired since.
    CFpdEventManager* const events = m_events.load();
    if (events == nullptr || m_leftoversCountedDone.load() != 0 || !events->HoldsTaskEnds()) return;
    // The front is the image stored as number m_imagesDone (only this
    // thread pops). An end that went ahead of it and is still held waits
    // for the machine (its images are all done): what this thread can
    // release goes now, and the machine's pass end releases the rest.
    events->ReleaseHeldTaskEnds();
    const uint64_t front = m_imagesDone.load();
    // The ends fired before the front was stored noted at most `front`
    // images, and the later an end was fired the more it noted: they are
    // the tickets up to the last such one.
    uint64_t last = 0;
    {
        std::lock_guard<std::mutex> lock(m_marksMutex);
        for (const auto& [ticket, mark] : m_marks) {
            if (mark.imagesBefore > front) break;
            last = ticket;
        }
    }
    if (last != 0) events->AwaitTaskEndsThrough(last);
}

CTaskEndHold::Mark CTaskEndHold::Note() const
{
    Mark mark;
    // Stored first: an image counted done was counted stored before.
    mark.imagesBefore = m_imagesStored.load();
    const CFsm* machine = m_machine.load();
    mark.machineEnd = machine != nullptr && machine->IsMachineThread();
    return mark;
}

bool CTaskEndHold::MayGo(uint64_t ticket)
{
    Mark mark;
    {
        std::lock_guard<std::mutex> lock(m_marksMutex);
        const auto found = m_marks.find(ticket);
        if (found == m_marks.end()) {
            mark = Note();
            m_marks.emplace(ticket, mark);
            return !mark.machineEnd && m_imagesDone.load() >= mark.imagesBefore;
        }
        mark = found->second;
    }
    try {
        return Settled(mark);
    } catch (...) {
        return true; // an end that cannot be judged is not kept from the client
    }
}

bool CTaskEndHold::Settled(const Mark& mark) const
{
    if (m_imagesDone.load() < mark.imagesBefore) return false;
    if (!mark.machineEnd || m_machineStopped.load()) return true;
    CFsm* machine = m_machine.load();
    if (machine == nullptr) return true;
    if (!mark.passEnded) return false;
    if (machine->IsMachineThread())
        return m_inPassEnd && machine->TakenCount() >= mark.postedAtPassEnd &&
               !m_passing(machine->CurrentState());
    // Another thread cannot look into the machine's pass: it goes by the
    // machine's last pass end, if the machine has neither taken nor been
    // given a message since (else its next pass end looks again).
    const uint64_t idleAt = m_machineIdleAtPosted.load();
    if (idleAt == kNotIdle || idleAt < mark.postedAtPassEnd) return false;
    return machine->TakenCount() == idleAt && machine->PostedCount() == idleAt &&
           !m_passing(machine->CurrentState());
}

void CTaskEndHold::Held(uint64_t ticket)
{
    // An end of the machine's thread waits for that thread's pass end; any
    // other is looked at at once: what it waits for may have come meanwhile
    // (its images went out, the ends before it too) with no one left to
    // release it (also when another thread has delivered it meanwhile).
    bool machineEnd = false;
    {
        std::lock_guard<std::mutex> lock(m_marksMutex);
        const auto found = m_marks.find(ticket);
        machineEnd = found != m_marks.end() && found->second.machineEnd;
    }
    CFpdEventManager* const events = m_events.load();
    if (!machineEnd && events != nullptr) events->ReleaseHeldTaskEnds();
}

void CTaskEndHold::Gone(uint64_t ticket)
{
    std::lock_guard<std::mutex> lock(m_marksMutex);
    m_marks.erase(ticket);
}

void CTaskEndHold::Release()
{
    CFpdEventManager* const events = m_events.load();
    if (events != nullptr && events->HoldsTaskEnds()) events->ReleaseHeldTaskEnds();
}
