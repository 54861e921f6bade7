// The Corvo command gate: what CDetectorQ2::DoInvoke does with a client
// command that passed the catalogue's checks. Its table says, for each
// command the driver knows, in which states of Q2_FSM besides kReady it
// is admitted, and whether it only starts its task (the row's message) or
// has handling of its own; a command outside the table is admitted in Ready
// only and answered 7 there. CCorvoGate carries out the handling on its
// detector.
//
// Threads: the client's, under the detector's command lock. The gate posts
// to the machine and fires no client event itself.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "fpd/FpdCommand.h"

namespace corvo {

class CDetectorQ2;

enum class CorvoGateKind {
    kOwnHandling, ///< CCorvoGate handles it
    kTask,        ///< the task is recorded and the row's message posted
    kNotHandled,  ///< admitted where the row says, then answered 7
};

/// Where a command is admitted besides Ready.
enum class CorvoAdmit {
    kListed,           ///< in the listed states
    kAny,              ///< in every state
    kAnyWhileSleeping, ///< in every state while Attr_State is Sleeping
};

struct CorvoGateRow {
    int32_t cmd;
    CorvoGateKind kind;
    CorvoAdmit admit;
    uint32_t message;              ///< kTask: the message that starts the task
    std::array<uint8_t, 4> alsoIn; ///< states besides Ready (corvostate); 0 ends the list
};

/// The rows, ascending by command.
std::span<const CorvoGateRow> CorvoGateRows();
/// The row of `cmd`, or null.
const CorvoGateRow* FindCorvoGateRow(int32_t cmd);

/// One command's way through the gate. Made per call; holds its detector.
class CCorvoGate {
public:
    explicit CCorvoGate(CDetectorQ2& detector) : m_d(detector) {}

    /// The state gate and the command's handling: 0 done, 1 pending, or the
    /// result code.
    int32_t Invoke(int32_t cmdId, FpdParam* params, int32_t count);

private:
    bool Admitted(const CorvoGateRow* row, uint32_t state);
    int32_t Handle(int32_t cmd, FpdParam* params, int32_t count, uint32_t state);

    // Shared steps.
    /// CurrentCommand and Attr_CurrentTask := cmd, then `message` posted: 1.
    int32_t StartTask(int32_t cmd, uint32_t message);
    /// Attr_CurrentTask := cmd (CurrentCommand unchanged), then `message`: 1.
    int32_t StartTaskKeepingCommand(int32_t cmd, uint32_t message);
    int32_t Attr(int32_t id);
    int32_t ModeKind();
    bool Acq2Inner();
    int32_t RefusePrepCapAcq2();
    int32_t RestoreUserRomWrite(int32_t code);

    // Commands with handling of their own, by area.
    int32_t SetLogLevel(FpdParam* params, int32_t count);
    int32_t SetCorrectOption(FpdParam* params, int32_t count);
    int32_t Acquisition(int32_t cmd, FpdParam* params, int32_t count);
    int32_t StartAcquisition(int32_t cmd, FpdParam* params, int32_t count);
    int32_t OutExposure(int32_t cmd);
    int32_t Synchronisation(int32_t cmd);
    int32_t Configuration(int32_t cmd);
    int32_t Service(int32_t cmd, FpdParam* params, int32_t count);
    int32_t Calibration(int32_t cmd, FpdParam* params, int32_t count);
    int32_t ApplyDefectCorrection(FpdParam* params, int32_t count);

    CDetectorQ2& m_d;
};

} // namespace corvo
