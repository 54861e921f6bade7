// The Q1 command gate: what CDetectorQ1::DoInvoke does with a client command
// that passed the catalogue's checks. The gate table (Q1GateTable.h) says
// where each command is admitted and whether it only records its task and
// posts the row's message or has handling of its own; CQ1CommandGate judges
// the admission and hands each command with handling of its own to the
// method of its kind. The checks of the correction option and of the
// settings to be written are the correction and configuration flows'.
//
// Ownership: one per detector, a member of CDetectorQ1 that holds its
// detector by reference; it keeps the place of the last task's start message
// in the machine's order and the host whose free room it checks.
// Threads: the client's, under the detector's command lock (all its state
// too). The gate posts to the machine and fires no client event itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fpd/FpdCommand.h"
#include "framework/util/HostResources.h"

class CFsm;

namespace q1 {

class CDetectorQ1;
struct Q1GateRow;

class CQ1CommandGate {
public:
    explicit CQ1CommandGate(CDetectorQ1& detector) : m_d(detector) {}
    CQ1CommandGate(const CQ1CommandGate&) = delete;
    CQ1CommandGate& operator=(const CQ1CommandGate&) = delete;

    /// The command's row of the gate table, its admission, then its task or
    /// its handling: 0 done, 1 pending, or the refusal's code.
    int32_t Invoke(int32_t cmdId, FpdParam* params, int32_t count);

    /// The host whose free room the template flows' starts check (the
    /// running system's until replaced); null puts the system's back.
    void UseHostResources(std::unique_ptr<IHostResources> resources);

private:
    /// Whether the row's place admits the command now; `state` is the
    /// machine's, `fsmState` Attr_FsmState as read for the template rows.
    bool Admitted(const Q1GateRow& row, bool ready, int32_t state, int32_t fsmState);
    /// Hands an admitted command of its own handling (Q1GateKind::kOwnHandling)
    /// to the method of its kind.
    int32_t Handle(int32_t cmd, FpdParam* params, int32_t count, int32_t state);

    // Shared steps.
    /// The message posted for the previous task has not been taken yet.
    bool TaskStartPending();
    /// Records `cmd` as the current task: false (refuse with 5) while the
    /// message posted for the previous task has not been taken yet.
    bool RecordTask(int32_t cmd);
    /// Posts a task's start message and remembers its place in the queue.
    void PostTaskStart(uint32_t message, uint32_t data = 0, uint32_t dataEx = 0, bool withData = false);
    /// RecordTask, then `message` posted: 1, or 5 as RecordTask refuses.
    int32_t StartTask(int32_t cmd, uint32_t message);
    /// RecordTask, then the acquisition start (`mode`, `type`) posted.
    int32_t StartAcquisition(int32_t cmd, int32_t mode, int32_t type);
    /// The acquisition's delay time from the attribute `attrId`.
    void DelayFrom(int32_t attrId);
    /// 37 below `diskMB` of free disk in the work directory, 38 below the
    /// template flows' free memory, else 0.
    int32_t CheckHostResources(uint32_t diskMB);
    bool PrepCapAcq2();
    int32_t TriggerMode();

    // Commands with handling of their own, by kind.
    int32_t SetLogLevel(FpdParam* params, int32_t count);
    int32_t Correction(int32_t cmd, FpdParam* params, int32_t count);
    int32_t Acquisition(int32_t cmd, FpdParam* params, int32_t count, int32_t state);
    int32_t Synchronisation(int32_t cmd, int32_t state);
    int32_t Configuration(int32_t cmd);
    int32_t Firmware(FpdParam* params, int32_t count);
    int32_t Calibration(int32_t cmd, FpdParam* params, int32_t count);
    int32_t ApplyDefectCorrection(FpdParam* params, int32_t count);

    CDetectorQ1& m_d;
    /// The number of the last task's start message in the machine's order:
    /// that task's start has been handled once the machine's taken count
    /// reaches it, in the machine it was posted to (m_taskStartFsm).
    uint64_t m_taskStartPost = 0;
    const CFsm* m_taskStartFsm = nullptr;
    std::unique_ptr<IHostResources> m_hostResources = std::make_unique<CSystemHostResources>();
};

} // namespace q1
