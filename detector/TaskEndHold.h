// CTaskEndHold: when a detector object's task ends may reach the client.
//
// A task's end waits for every image that was stored for output when it was
// fired to be delivered or dropped, so that no image of a task reaches the
// client after the task's end. One fired on the main machine's thread also
// waits for the end of the machine's pass, and then until the machine has
// taken every message queued by that pass's end (the "go ready" an action
// posts after the end) and stands in no passing state; so the client's
// callback finds the detector in the state the end leads to, and any command
// that state admits is accepted from inside it. An image stored after an end
// that is still held waits for it on the output thread: the next task's
// images never come before the previous task's end.
//
// The event manager keeps the held ends in the order fired and delivers them;
// this hold is its gate (ITaskEndGate): it notes, for each end's ticket, what
// the end waits for, and answers whether it may go. Ends are released by the
// firing thread when it is not the machine's, at the machine's pass ends and
// after each image the output thread is done with, on that thread; the
// detector's teardown releases what is left.
//
// Owned by the detector object for its whole life (the image counts carry
// over from one initialisation to the next). Thread safety: each entry point
// says its thread; the marks are guarded by a lock of their own, taken inside
// the event manager's held ends' lock and never around a call into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "framework/events/FpdEventManager.h"

class CFsm;

class CTaskEndHold final : public ITaskEndGate {
public:
    /// Whether a state of the main machine is one it leaves by itself (a
    /// pause before Ready): an end of the machine waits while it is in it.
    using PassingState = std::function<bool(int32_t state)>;

    explicit CTaskEndHold(PassingState passing);

    // --- What the hold learns ---------------------------------------------
    /// The event manager whose task ends it holds (its gate from now on), or
    /// null when the detector's event manager is retired. Before the
    /// detector's threads start and after they end.
    void Attach(CFpdEventManager* events);
    /// The main machine whose thread's ends wait for its pass ends; null
    /// while it is being replaced. Its state as not yet seen idle, and as
    /// running. The thread that replaces the machine.
    void WatchMachine(CFsm* machine);
    /// An image was stored in the output list. The producers, under the
    /// detector's output lock, before they go on to end their task.
    void ImageStored();
    /// The output path is done with one image (delivered or dropped): the
    /// ends that waited for it may go. The output thread; what the release
    /// throws reaches the caller, the image counted done all the same.
    void ImageDone();
    /// The machine `machine` ended a pass: the ends of that pass wait from
    /// now on for it to take what the pass queued, and those that may go
    /// go. The machine's thread.
    void MachinePassEnded(CFsm& machine);
    /// The main machine was stopped: no end waits for it any more; those
    /// whose images went out go now, the others as the output goes on.
    void MachineStopped();
    /// The detector's output has ended: the images still in the output list
    /// wait for a later life's output, and no end waits for them. Then what
    /// is held goes, and nothing is held from now on.
    void OutputEnded();

    // --- What the output asks ---------------------------------------------
    /// Waits until every end fired before the front image of the output
    /// list was stored has gone out. The output thread, before it delivers
    /// that image.
    void AwaitEndsBeforeFront();

    // --- ITaskEndGate -------------------------------------------------------
    /// The first time asked for a ticket (on the firing thread) it notes the
    /// end's mark and answers whether the end need not wait; after that,
    /// whether what the mark waits for has come. True when it cannot judge.
    bool MayGo(uint64_t ticket) override;
    void Held(uint64_t ticket) override;
    void Gone(uint64_t ticket) override;

private:
    /// What the hold notes of a task end: when it was fired, and when the
    /// machine that fired it ends that pass.
    struct Mark {
        uint64_t imagesBefore = 0;   ///< images stored for output when it was fired
        bool machineEnd = false;     ///< fired on the main machine's thread
        bool passEnded = false;      ///< that machine has ended the pass that fired it
        uint64_t postedAtPassEnd = 0; ///< the machine's posted count at that pass's end
    };
    /// No pass end seen with the machine idle.
    static constexpr uint64_t kNotIdle = std::numeric_limits<uint64_t>::max();

    /// The mark of an end being fired now, on its firing thread.
    Mark Note() const;
    /// Whether the end with `mark` may go now. Any releasing thread.
    bool Settled(const Mark& mark) const;
    /// Delivers what may go, when an end is held. Any thread.
    void Release();

    const PassingState m_passing;
    /// Set while no thread of the detector runs (Attach); read by any.
    std::atomic<CFpdEventManager*> m_events{nullptr};

    /// The marks of the ends fired and not yet gone, by ticket.
    mutable std::mutex m_marksMutex;
    std::map<uint64_t, Mark> m_marks;

    // The image output: images stored in the output list, and images the
    // output path is done with (popped, delivered or dropped). Images a
    // teardown left in the list count as done at once; their pops later do
    // not count again. Stored is counted by the producers, done by the
    // output thread; read anywhere.
    std::atomic<uint64_t> m_imagesStored{0};
    std::atomic<uint64_t> m_imagesDone{0};
    std::atomic<uint64_t> m_leftoversCountedDone{0};

    // The main machine, for any releasing thread: the machine (cleared while
    // it is replaced and once stopped; it is deleted only once no thread
    // releases ends any more, or while it is replaced); whether it was
    // stopped; and its posted count at its last pass end with ends held where
    // it had taken every message posted and stood in no passing state
    // (kNotIdle when it had not), written by the machine's thread.
    std::atomic<CFsm*> m_machine{nullptr};
    std::atomic<bool> m_machineStopped{false};
    std::atomic<uint64_t> m_machineIdleAtPosted{kNotIdle};
    /// True while the machine's thread releases held ends at its pass end.
    /// The machine's thread only.
    bool m_inPassEnd = false;
};
