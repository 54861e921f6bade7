// CCorvoConfigFlow: the panel's configuration tasks of Q2_FSM. The user
// configuration's read and its two writes (116 RAM, 118 ROM) with the
// read-back after the write's pause, and the factory configuration's read
// and write by broadcast, addressed by the panel's serial number, with its
// read-back. Each is a start action and a stepped wait on the shared step
// tick; tasks end with the result messages kMsgTaskSucceeded, kMsgTaskFailed
// and kMsgTaskCanceled.
//
// Ownership: made and destroyed by CDetectorQ2 (CCorvoFlow).
// Threads: every action and member on the machine's thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "drivers/corvo/flows/CorvoFlow.h"
#include "drivers/shared/wait/StepWait.h"

namespace corvo {

class CCorvoConfigFlow final : public CCorvoFlow {
public:
    explicit CCorvoConfigFlow(CDetectorQ2& detector) : CCorvoFlow(detector) {}

    static CCorvoConfigFlow* FromFsmOwner(FsmControlBlock* block) { return OwnerOf(block, &CCorvoFlowSet::Config); }

    // --- Q2_FSM actions --------------------------------------------------------
    int32_t StartReadDConfig();
    int32_t ReadDConfig();
    int32_t StartWriteDConfig();
    int32_t WriteDConfig();
    int32_t StartWriteRomTDConfig();
    int32_t DConfigWrittingRomT();
    /// The read-back's pause after a write (also the tick of the offset
    /// switch's read-back): kMsgReadBack once it is over; a panel that
    /// reported itself busy holds it up to the busy limit.
    int32_t WaitReadBack();
    int32_t StartReadFactoryRom();
    int32_t DConfigReadingRom();
    int32_t StartWriteFactoryRom();
    int32_t DConfigWrittingRom();

    /// The write's done tick becomes now: the read-back's pause starts (also
    /// the offset switch's write).
    void MarkWriteDone();

    /// The flow's step waits: the configuration reads (1 when they ended)
    /// and the configuration writes (1 when taken; the factory write: the
    /// read-back's send result).
    struct Waits {
        using Wait = drv::StepWait<CCorvoConfigFlow>;
        static const Wait kReadDConfig;
        static const Wait kDConfigReadingRom;
        static const Wait kWriteDConfig;
        static const Wait kDConfigWrittingRomT;
        static const Wait kDConfigWrittingRom;
    };

private:
    /// The user configuration's write of `cmd` started, once its option is
    /// valid with the written trigger mode (the task fails with 20 if not).
    bool StartWrite(uint8_t cmd);
    /// A start action whose `request` is broadcast (StartRequest).
    bool StartBroadcast(q2::CQ2Request& request);
    /// A configuration read answered: the user configuration adopted (the
    /// task ends with AfterRead's result), the factory one adopted (the
    /// task succeeds).
    void TakeUserConfigRead();
    void TakeFactoryConfigRead();
    /// The user or factory ROM write fails with `code`.
    void FailUserRomWrite(int32_t code);
    void FailFactoryRomWrite(int32_t code);
    /// The factory write taken: answers and steps afresh, the read-back sent
    /// through the broadcast; 1 when it went out.
    int32_t ReadBackFactoryRom(const drv::StepCheck& check);

    /// When the last write was taken: the read-back waits from it.
    std::atomic<uint32_t> m_writeDoneTick{0};
};

} // namespace corvo
