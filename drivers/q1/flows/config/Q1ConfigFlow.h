// CQ1ConfigFlow: the configuration tasks of Q1_FSM. The user block read (kReadingUserConfig),
// written to ROM (kWritingUserRom) or RAM (kWritingUserRam) and read back, from Ready; the factory
// block read (kReadingFactoryConfig) and written (kWritingFactoryConfig) by broadcast while no
// connection is established, from Not connected. The command gate checks the settings to be written
// here first (CheckUserConfig, CheckFactoryConfig).
//
// No state of its own: the records and blocks are the detector's (under the
// attribute lock), shared with the connect flow and the sinks; the flow
// reads and writes them through the detector's record operations.
//
// Ownership: made and destroyed by CDetectorQ1 (CQ1Flow).
// Threads: the actions on Q1_FSM's thread; the checks on the client's
// thread (the gate, under the command lock).
#pragma once

#include <cstdint>

#include "drivers/q1/flows/Q1Flow.h"
#include "drivers/shared/wait/StepWait.h"

namespace q1 {

class CQ1ConfigFlow final : public CQ1Flow {
public:
    explicit CQ1ConfigFlow(CDetectorQ1& detector) : CQ1Flow(detector) {}

    static CQ1ConfigFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CQ1FlowSet::Config); }

    // --- Q1_FSM actions ------------------------------------------------------
    /// The user block read (kReadingUserConfig), written to ROM (kWritingUserRom) or RAM
    /// (kWritingUserRam); the factory block read (kReadingFactoryConfig) and written
    /// (kWritingFactoryConfig) by broadcast.
    int32_t StartReadConfig();
    int32_t WaitReadConfig();
    int32_t StartWriteUserRom();
    int32_t WaitWriteUserRom();
    int32_t StartWriteUserRam();
    int32_t WaitWriteUserRam();
    int32_t StartReadFactoryConfig();
    int32_t WaitReadFactoryConfig();
    int32_t StartWriteFactoryConfig();
    int32_t WaitWriteFactoryConfig();

    // --- The gate (the client's thread) --------------------------------------
    /// The conflicts of the user (record 1) and factory (record 3) settings
    /// to be written: 0, or 20 with its warning.
    int32_t CheckUserConfig();
    int32_t CheckFactoryConfig();

    /// The flow's step waits (drivers/q1/flows/Q1FlowWaits.h).
    struct Waits {
        using Wait = drv::StepWait<CQ1ConfigFlow>;
        /// The user block read (0x75) as the last step of a task: `take`, or
        /// failed with 24 on a time-out; Ready; 1.
        static constexpr Wait UserReadStep(int32_t step, void (CQ1ConfigFlow::*take)());
        /// The factory block read (0x7E) as the last step of a task: taken,
        /// or failed with 24 on a time-out; Unknown; 1.
        static constexpr Wait FactoryReadStep(int32_t step);

        /// The user block read, the user writes (the write command given)
        /// and their read-back, the factory read and write.
        static const Wait kReadConfig;
        static const Wait kWriteUser[2];
        static const Wait kReadFactory;
        static const Wait kWriteFactory[2];
    };

private:
    void TakeUserReadAfterRead();
    void TakeUserReadAfterWrite();
    /// No parked answers, then the user block read (0x75) sent.
    void SendReadConfig();
    int32_t StartWriteUser(bool rom);
    int32_t WaitWriteUser(uint8_t writeCmd);
    /// Opens the connection with Cfg_RemoteIP as "255.255.255.255" and
    /// broadcasts the handshake: 0, or the connection's nonzero result.
    int32_t OpenBroadcastConnection();
    bool OpenFactoryLink();
    int32_t BroadcastFactoryRequest(CQ1Request& request);
    /// The factory block read taken: adopted (the task succeeds) or too
    /// short (it fails with 3).
    void TakeFactoryRead();
    /// No parked answers, then the factory block read sent by broadcast.
    void BroadcastFactoryRead();
    /// Logs `text` as a warning; 20.
    int32_t ConfigConflict(const char* text);
};

} // namespace q1
