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
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace {

constexpr int32_t kWriteStartWaitMs = 6000;
constexpr int32_t kReadWaitMs = 3000;
constexpr int32_t kWriteWaitMs = 6000;
constexpr int32_t kReadBackWaitMs = 6000;
constexpr int32_t kEvtCustomRom = 1014;

} // namespace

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
    m_customRomMask.reset();
    m_customRomData.reset();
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

int32_t CDetectorQ2::WaitWriteCustomUserRom()
{
    CLog* log = Log.Get();
    const auto end = [this] {
        ReleaseCustomRomBuffers();
        return 1;
    };
    const auto failReady = [&](int32_t code) {
        TaskFail(code);
        ChangeState(ids::Enm_State_Ready, false);
        return end();
    };
    const auto timedOut = [&](int32_t step, const Q2StepCheck& check) {
        if (log != nullptr)
            log->info("CDetectorQ2::Write Custom User ROM timeout in step%d:(time:%d)!", step,
                      static_cast<int32_t>(check.elapsed));
        FailStep(fpd::kResponseTimeout);
        return end();
    };

    // Step 1: the current block.
    Q2StepCheck check = CheckStep(1, Q2CMD_READ_CUSTOM_USER_ROM, kReadWaitMs);
    if (check.outcome == Q2StepOutcome::kWaiting) return 0;
    if (check.outcome == Q2StepOutcome::kTimedOut) return timedOut(1, check);
    if (check.outcome == Q2StepOutcome::kAcknowledged) {
        m_link.Responses().Clear();
        if (check.result != 0) {
            if (log != nullptr)
                log->info("CDetectorQ2::Write Custom User ROM filed in step1, error code:%d",
                          static_cast<int32_t>(check.result));
            return failReady(static_cast<int32_t>(check.result));
        }
        if (!m_customRomRead || !m_customRomMask || !m_customRomData) {
            if (log != nullptr) log->info("CDetectorQ2::Write Custom User ROM filed in step1: PacketDataCheckFailed!");
            return failReady(fpd::kPacketCheckFailed);
        }
        std::array<uint8_t, kQ2CustomUserRomSize> merged{};
        for (size_t i = 0; i < merged.size(); ++i)
            merged[i] = (*m_customRomMask)[i] != 0 ? (*m_customRomData)[i] : (*m_customRomRead)[i];
        CQ2Request_WriteCustomUserROM write(merged);
        // A write that does not go leaves step 2 to time out.
        m_link.Send(write);
        *m_customRomData = merged;
        Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        return 0;
    }

    // Step 2: the write.
    check = CheckStep(2, Q2CMD_WRITE_CUSTOM_USER_ROM, kWriteWaitMs);
    if (check.outcome == Q2StepOutcome::kWaiting) return 0;
    if (check.outcome == Q2StepOutcome::kTimedOut) return timedOut(2, check);
    if (check.outcome == Q2StepOutcome::kAcknowledged) {
        m_link.Responses().Clear();
        if (check.result != 0) {
            if (log != nullptr)
                log->info("CDetectorQ2::Write Custom User ROM filed in step2, error code:%d",
                          static_cast<int32_t>(check.result));
            return failReady(static_cast<int32_t>(check.result));
        }
        m_customRomRead.reset(); // the read-back fills it anew
        CQ2RequestT<Q2CMD_READ_CUSTOM_USER_ROM> readBack;
        m_link.Send(readBack);
        Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
        return 0;
    }

    // Step 3: the read-back, compared with what was written.
    check = CheckStepPlain(3, Q2CMD_READ_CUSTOM_USER_ROM, kReadBackWaitMs);
    if (check.outcome == Q2StepOutcome::kWaiting) return 0;
    if (check.outcome == Q2StepOutcome::kTimedOut) return timedOut(3, check);
    if (check.outcome != Q2StepOutcome::kAcknowledged) return 0;
    m_link.Responses().Clear();
    if (check.result != 0) {
        if (log != nullptr)
            log->info("CDetectorQ2::Write Custom User ROM filed in step3, error code:%d",
                      static_cast<int32_t>(check.result));
        return failReady(static_cast<int32_t>(check.result));
    }
    if (!m_customRomRead || !m_customRomData || *m_customRomRead != *m_customRomData) {
        if (log != nullptr) log->info("CDetectorQ2::Write Custom User ROM filed in step3, Err_PacketDataCheckFailed!");
        return failReady(fpd::kPacketCheckFailed);
    }
    TaskSucceed();
    ChangeState(ids::Enm_State_Ready, false);
    return end();
}

// ---------------------------------------------------------------------------
// The read

int32_t CDetectorQ2::ReadCustomUserRom()
{
    CQ2RequestT<Q2CMD_READ_CUSTOM_USER_ROM> read;
    return StartRequest(read, kReadWaitMs, "CDetectorQ2::Read Custom User ROM");
}

int32_t CDetectorQ2::WaitReadCustomUserRom()
{
    CLog* log = Log.Get();
    const Q2StepCheck check = CheckStep(1, Q2CMD_READ_CUSTOM_USER_ROM, kReadWaitMs);
    if (check.outcome == Q2StepOutcome::kWaiting || check.outcome == Q2StepOutcome::kPassed) return 0;
    if (check.outcome == Q2StepOutcome::kTimedOut) {
        if (log != nullptr)
            log->info("CDetectorQ2::Read Custom User ROM timeout:(time:%d)!", static_cast<int32_t>(check.elapsed));
        FailStep(fpd::kResponseTimeout);
    } else {
        m_link.Responses().Clear();
        if (check.result != 0) {
            if (log != nullptr)
                log->info("CDetectorQ2::Read Custom User ROM filed, error code:%d", static_cast<int32_t>(check.result));
            TaskFail(static_cast<int32_t>(check.result));
        } else if (m_customRomRead) {
            // The bytes are valid during the callback only.
            const std::array<uint8_t, kQ2CustomUserRomSize> bytes = *m_customRomRead;
            FireClient(kEvtCustomRom, 0, 0, bytes.data(), static_cast<int32_t>(bytes.size()));
            TaskSucceed();
        } else {
            if (log != nullptr) log->info("CDetectorQ2::Read Custom User ROM filed: PacketDataCheckFailed!");
            TaskFail(fpd::kPacketCheckFailed);
        }
        ChangeState(ids::Enm_State_Ready, false);
    }
    m_customRomRead.reset();
    return 1;
}
