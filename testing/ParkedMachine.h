// A detector's state machine held still for a test: a machine without rows
// and without a thread, put in a chosen state, so that what the detector
// posts to it stays in its queue for the test to take out and compare.
//
// ParkMainMachine puts such a machine in place of the detector's main one
// (under the detector's command lock when the driver's gate reads the
// machine there); Posted
// takes the queued messages out; SetMachineState moves a machine, running
// or parked, into a state without running an action.
//
// The main machine and the command lock are protected members of
// CDetectorBase: they are named
// through a class derived from it, which is never made. Threads: the
// test's, between the client's calls, never while a task runs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "detector/DetectorBase.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/fsm/FsmTable.h"
#include "framework/fsm/Job.h"
#include "framework/util/Lock.h"

namespace fpdtest {

class ParkedMachine {
    /// Names the protected seams: a pointer to a protected member, formed in
    /// the scope of a class derived from the base, applies to any detector.
    struct Seams : CDetectorBase {
        static auto MainFsmOf() { return &Seams::MainFsm; }
        static auto SetMainFsmOf() { return &Seams::SetMainFsm; }
        static auto CommandLockOf() { return &Seams::CommandLock; }
    };

public:
    /// A machine without rows and without a thread, named `name`, in
    /// `state`, owned by `owner` (`ownerName` in the engine's lines); null
    /// when it cannot be built.
    static std::unique_ptr<CFsm> Make(CDetectorBase& owner, int32_t state, const char* name = "parked",
                                      const std::string& ownerName = "test")
    {
        static constexpr FsmTransitionRow kNoRows[] = {{kFsmTableEnd, 0, nullptr, 0}};
        static const FsmTable kTable("parked", kNoRows);
        auto fsm = std::make_unique<CFsm>();
        if (!fsm->Init(std::make_unique<FsmControlBlock>(), name, ownerName, nullptr, &kTable, &owner))
            return nullptr;
        fsm->Block()->currentState = state;
        return fsm;
    }

    /// Replaces the detector's main machine by a parked one in `state`;
    /// false when it cannot be built (the running machine stays).
    static bool ParkMainMachine(CDetectorBase& detector, int32_t state, const std::string& ownerName = "test",
                                bool underCommandLock = false)
    {
        std::unique_ptr<CFsm> fsm = Make(detector, state, "parked", ownerName);
        if (!fsm) return false;
        if (underCommandLock) {
            CAutoLock lock((detector.*Seams::CommandLockOf())());
            (detector.*Seams::SetMainFsmOf())(std::move(fsm), nullptr);
        } else {
            (detector.*Seams::SetMainFsmOf())(std::move(fsm), nullptr);
        }
        return true;
    }

    /// The detector's main machine (running or parked; null before it starts).
    static CFsm* MainMachine(CDetectorBase& detector) { return (detector.*Seams::MainFsmOf())(); }

    /// The messages posted to `fsm` since the last call (a parked machine's
    /// whole queue).
    static std::vector<FsmMessage> Posted(CFsm* fsm)
    {
        std::vector<FsmMessage> posted;
        if (fsm == nullptr || fsm->Block() == nullptr) return posted;
        while (fsm->Block()->queue.Count() > 0) {
            FsmMessage message{};
            fsm->Block()->queue.Pop(message, 0);
            posted.push_back(message);
        }
        return posted;
    }
    static std::vector<FsmMessage> PostedToMain(CDetectorBase& detector) { return Posted(MainMachine(detector)); }
    /// Only the messages' ids.
    static std::vector<uint32_t> PostedIdsToMain(CDetectorBase& detector)
    {
        std::vector<uint32_t> ids;
        for (const FsmMessage& message : PostedToMain(detector)) ids.push_back(message.message);
        return ids;
    }

    /// Moves `fsm` into `state` without running an action: the rows of that
    /// state take the next messages.
    static void SetState(CFsm* fsm, int32_t state)
    {
        if (fsm != nullptr && fsm->Block() != nullptr) fsm->Block()->currentState = state;
    }
    static void SetMainState(CDetectorBase& detector, int32_t state) { SetState(MainMachine(detector), state); }
};

} // namespace fpdtest
