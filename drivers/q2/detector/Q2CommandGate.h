// The command gate of the Q2 driver: what CDetectorQ2::DoInvoke does with a
// client command that passed the catalogue's checks. The gate table says, for
// every command of the catalogue, in which states of Q2_FSM besides Ready it
// is accepted, whether it needs the image channel, and whether it only
// starts a task (and with which message) or has handling of its own;
// CQ2CommandGate carries out that handling, reading and changing its
// detector through IQ2GateHost.
//
// Threads: the client's thread, under the detector's command lock. The gate
// registers tasks with the task tracker (command lock, then tracker lock) and
// fires no client event itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "drivers/q2/services/Q2GateHost.h"
#include "fpd/FpdCommand.h"

namespace q2 {

enum class Q2GateKind {
    kOwnHandling, ///< CQ2CommandGate handles it
    kTask,        ///< registers the task and posts the row's message
    kNotHandled,  ///< answered 7 once it has passed the gates
};

/// Where a command is accepted besides kReady.
enum class Q2Admit {
    kListed,                   ///< in the listed states
    kAny,                      ///< in every state
    kListedForProduct45,       ///< in the listed states when Cfg_ProductNo is 45, else Ready only
    kListedOrAnyInContinuous,  ///< in the listed states, or in every state in continuous exposure mode
    kListedOrAnyWhileSleeping, ///< in the listed states, or in every state while Attr_State is Sleeping
};

struct Q2GateRow {
    int32_t cmd;
    Q2GateKind kind;
    Q2Admit admit;
    bool needsImageChannel;        ///< refused with 30 while Attr_ConnState_ImgCh is below 3
    uint32_t message;              ///< kTask: the message that starts the flow
    std::array<uint8_t, 6> alsoIn; ///< states besides Ready (q2state); 0 ends the list
};

/// Every command of the catalogue that reaches DoInvoke, ascending by id.
std::span<const Q2GateRow> Q2GateRows();
/// The row of `cmd`, or null (a command outside the catalogue is treated
/// as one without handling, accepted in Ready only).
const Q2GateRow* FindGateRow(int32_t cmd);

/// One command's way through the gate. Made per call; holds its host.
class CQ2CommandGate {
public:
    explicit CQ2CommandGate(IQ2GateHost& host) : m_host(host), m_requests(host.Requests()), m_hooks(host.Hooks()) {}

    /// The gates and the command's handling: 0 done, 1 task started, or the
    /// result code.
    int32_t Invoke(int32_t cmdId, FpdParam* params, int32_t count);

private:
    bool Admitted(const Q2GateRow* row, int32_t cmdId, int32_t state);
    int32_t Handle(int32_t cmdId, FpdParam* params, int32_t count, int32_t state);

    // Shared steps of the handling.
    /// Registers the task and, once registered, posts `message` (after the
    /// registration's events): the tracker's result.
    int32_t StartTask(int32_t cmd, uint32_t message);
    int32_t StartTaskWithData(int32_t cmd, uint32_t message, uint32_t data);
    /// Registers the task without a start message (its acquisition mode starts
    /// it): the tracker's result.
    int32_t Register(int32_t cmd);
    bool ComposerBusy();
    bool IsAcq2Capture();
    bool IsProduct45();
    int32_t ModeKind();
    int32_t Attr(int32_t id);
    void WarnAcq2PrepCap();

    // Commands with handling of their own, by area.
    int32_t SetLogLevel(FpdParam* params, int32_t count);
    int32_t SetCorrectOption(FpdParam* params, int32_t count);
    int32_t SetCaliSubset(FpdParam* params, int32_t count);
    int32_t Acquisition(int32_t cmd, FpdParam* params, int32_t count, int32_t state);
    int32_t OutExposure(int32_t cmd, int32_t state);
    int32_t Stitching(int32_t cmd, FpdParam* params, int32_t count, int32_t state);
    int32_t Configuration(int32_t cmd);
    int32_t Transfer(int32_t cmd, FpdParam* params, int32_t count);
    int32_t Service(int32_t cmd, FpdParam* params, int32_t count, int32_t state);
    int32_t Calibration(int32_t cmd, FpdParam* params, int32_t count);
    int32_t TemplateInit(int32_t cmd);
    int32_t ApplyDefectCorrection(FpdParam* params, int32_t count);
    int32_t WriteCustomRom(FpdParam* params, int32_t count);

    IQ2GateHost& m_host;
    Q2SharedState& m_requests;
    const Q2GateHooks& m_hooks;
};

} // namespace q2
