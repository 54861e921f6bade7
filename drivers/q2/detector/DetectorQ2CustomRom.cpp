// The panel's 512-byte custom user ROM: the read task (state 106), which hands
// the bytes to the client as event 1014, and the write task (state 105),
// which reads the block, merges the client's values in where its mask is not
// zero, writes the result and reads it back to compare.
//
// Ownership: the three 512-byte buffers are owned by the detector object,
// made on demand (the values and the mask by the command gate, the read
// buffer by the answer decoding) and released at every end of a task.
// Threads: Q2_FSM's thread; the gate fills the values and the mask on the
// client's thread while no custom ROM task runs (the machine is in state 2).
#include <algorithm>
#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

constexpr int32_t kWriteStartWaitMs = 6000;
constexpr int32_t kReadWaitMs = 3000;
constexpr int32_t kWriteWaitMs = 6000;
constexpr int32_t kReadBackWaitMs = 6000;
constexpr int32_t kEvtCustomRom = 1014;

} // namespace

using namespace q2wait;

void CDetectorQ2::StoreCustomUserRom(std::span<const uint8_t> rom)
{
    if (rom.size() != kQ2CustomUserRomSize) {
        m_customRomRead.reset();
        return;
    }
    if (!m_customRomRead) m_customRomRead = std::make_unique<std::array<uint8_t, kQ2CustomUserRomSize>>();
    std::copy(rom.begin(), rom.end(), m_customRomRead->begin());
}

void CDetectorQ2::ReleaseCustomRomBuffers()
{
    m_customRomRead.reset();
    m_shared.customRomMask.reset();
    m_shared.customRomData.reset();
}

// ---------------------------------------------------------------------------
// The write

int32_t CDetectorQ2::WriteCustomUserRom()
{
    CQ2RequestT<Q2CMD_READ_CUSTOM_USER_ROM> read;
    if (StartRequest(read, kWriteStartWaitMs, "CDetectorQ2::Write Custom User ROM") != 0) return 1;
    // The task has failed: a later write needs the command's data again.
    ReleaseCustomRomBuffers();
    return 0;
}

namespace {

/// A step of the write that the panel did not answer in time.
constexpr Q2StepEnd<CDetectorQ2> WriteStepSilence(void (CDetectorQ2::*release)())
{
    return {{Write(LogLevel::Info, "CDetectorQ2::Write Custom User ROM timeout in step%d:(time:%d)!",
                   Q2LogArgs::kStepElapsed),
             Fail(fpd::kResponseTimeout), Resume(), Call(release)},
            1};
}

/// A step of the write that the panel refused (`text` takes its code).
constexpr Q2StepEnd<CDetectorQ2> WriteStepRefused(const char* text, void (CDetectorQ2::*release)())
{
    return {{Clear(), Write(LogLevel::Info, text, Q2LogArgs::kCode), FailWithAnswer(), ToState(ids::Enm_State_Ready),
             Call(release)},
            1};
}

} // namespace

// Every end of the write releases the buffers.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kWriteCustomUserRom[3] = {
    // Step 1: the current block.
    {"WaitWriteCustomUserRom", 1, AnswerTo(Q2CMD_READ_CUSTOM_USER_ROM), Within(kReadWaitMs),
     WriteStepSilence(&CDetectorQ2::ReleaseCustomRomBuffers),
     WriteStepRefused("CDetectorQ2::Write Custom User ROM filed in step1, error code:%d",
                      &CDetectorQ2::ReleaseCustomRomBuffers),
     {{Clear(), Hook(&CDetectorQ2::WriteMergedCustomRom)}, 0}},
    // Step 2: the write.
    {"WaitWriteCustomUserRom", 2, AnswerTo(Q2CMD_WRITE_CUSTOM_USER_ROM), Within(kWriteWaitMs),
     WriteStepSilence(&CDetectorQ2::ReleaseCustomRomBuffers),
     WriteStepRefused("CDetectorQ2::Write Custom User ROM filed in step2, error code:%d",
                      &CDetectorQ2::ReleaseCustomRomBuffers),
     {{Clear(), Call(&CDetectorQ2::ReadBackCustomRom), Stamp()}, 0}},
    // Step 3: the read-back, compared with what was written.
    {"WaitWriteCustomUserRom", 3, AnswerTo(Q2CMD_READ_CUSTOM_USER_ROM), Exactly(kReadBackWaitMs),
     WriteStepSilence(&CDetectorQ2::ReleaseCustomRomBuffers),
     WriteStepRefused("CDetectorQ2::Write Custom User ROM filed in step3, error code:%d",
                      &CDetectorQ2::ReleaseCustomRomBuffers),
     {{Clear(), Hook(&CDetectorQ2::CompareCustomRomReadBack)}, 1}},
};

int32_t CDetectorQ2::WaitWriteCustomUserRom() { return m_stepWaits.Run(*this, Waits::kWriteCustomUserRom).result; }

int32_t CDetectorQ2::FailCustomRomWrite(int32_t code)
{
    TaskFail(code);
    ChangeState(ids::Enm_State_Ready, false);
    ReleaseCustomRomBuffers();
    return 1;
}

int32_t CDetectorQ2::WriteMergedCustomRom(const Q2StepCheck&)
{
    if (!m_customRomRead || !m_shared.customRomMask || !m_shared.customRomData) {
        if (CLog* log = Log.Get()) log->info("CDetectorQ2::Write Custom User ROM filed in step1: PacketDataCheckFailed!");
        return FailCustomRomWrite(fpd::kPacketCheckFailed);
    }
    std::array<uint8_t, kQ2CustomUserRomSize> merged{};
    for (size_t i = 0; i < merged.size(); ++i)
        merged[i] = (*m_shared.customRomMask)[i] != 0 ? (*m_shared.customRomData)[i] : (*m_customRomRead)[i];
    CQ2Request_WriteCustomUserROM write(merged);
    // A write that does not go leaves step 2 to time out.
    m_link.Send(write);
    *m_shared.customRomData = merged;
    Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 0;
}

void CDetectorQ2::ReadBackCustomRom()
{
    m_customRomRead.reset(); // the read-back fills it anew
    CQ2RequestT<Q2CMD_READ_CUSTOM_USER_ROM> readBack;
    m_link.Send(readBack);
}

int32_t CDetectorQ2::CompareCustomRomReadBack(const Q2StepCheck&)
{
    if (!m_customRomRead || !m_shared.customRomData || *m_customRomRead != *m_shared.customRomData) {
        if (CLog* log = Log.Get()) log->info("CDetectorQ2::Write Custom User ROM filed in step3, Err_PacketDataCheckFailed!");
        return FailCustomRomWrite(fpd::kPacketCheckFailed);
    }
    TaskSucceed();
    ChangeState(ids::Enm_State_Ready, false);
    ReleaseCustomRomBuffers();
    return 1;
}

// ---------------------------------------------------------------------------
// The read

int32_t CDetectorQ2::ReadCustomUserRom()
{
    CQ2RequestT<Q2CMD_READ_CUSTOM_USER_ROM> read;
    return StartRequest(read, kReadWaitMs, "CDetectorQ2::Read Custom User ROM");
}

const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kReadCustomUserRom{
    "WaitReadCustomUserRom", 1, AnswerTo(Q2CMD_READ_CUSTOM_USER_ROM), Within(kReadWaitMs),
    {{Write(LogLevel::Info, "CDetectorQ2::Read Custom User ROM timeout:(time:%d)!", Q2LogArgs::kElapsed),
      Fail(fpd::kResponseTimeout), Resume(), Call(&CDetectorQ2::ForgetCustomRomRead)},
     1},
    {{Clear(), Write(LogLevel::Info, "CDetectorQ2::Read Custom User ROM filed, error code:%d", Q2LogArgs::kCode),
      FailWithAnswer(), ToState(ids::Enm_State_Ready), Call(&CDetectorQ2::ForgetCustomRomRead)},
     1},
    {{Clear(), Hook(&CDetectorQ2::FireCustomRomRead), ToState(ids::Enm_State_Ready),
      Call(&CDetectorQ2::ForgetCustomRomRead)},
     1},
};

int32_t CDetectorQ2::WaitReadCustomUserRom() { return m_stepWaits.Run(*this, Waits::kReadCustomUserRom).result; }

int32_t CDetectorQ2::FireCustomRomRead(const Q2StepCheck&)
{
    if (m_customRomRead) {
        // The bytes are valid during the callback only.
        const std::array<uint8_t, kQ2CustomUserRomSize> bytes = *m_customRomRead;
        FireClient(kEvtCustomRom, 0, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
        TaskSucceed();
    } else {
        if (CLog* log = Log.Get()) log->info("CDetectorQ2::Read Custom User ROM filed: PacketDataCheckFailed!");
        TaskFail(fpd::kPacketCheckFailed);
    }
    return 1;
}

void CDetectorQ2::ForgetCustomRomRead() { m_customRomRead.reset(); }

} // namespace q2
