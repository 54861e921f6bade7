// The power-control flow's custom user ROM: the read, and the write by read,
// merge, write and read-back (Q2PowerControlFlow.h).
#include "drivers/q2/flows/powercontrol/Q2PowerControlFlow.h"

#include <algorithm>
#include <cstring>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/fsm/Q2States.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// Handed to StartRequest for the read that opens a write. Step 1 of the wait has its own limit,
// kReadWaitMs.
constexpr int32_t kWriteStartWaitMs = 6000;
constexpr int32_t kReadWaitMs = 3000;
constexpr int32_t kWriteWaitMs = 6000;
// The read-back is the same command as the first read but gets twice its time, 6000 ms against
// 3000 ms, and is used with Exactly instead of Within.
constexpr int32_t kCustomRomReadBackWaitMs = 6000;

} // namespace

// Keeps a block only if it has exactly kQ2CustomUserRomSize bytes. Any other length, an empty one
// included, also discards the block held before, so the hooks that run on a successful answer find
// a null pointer and fail the task instead of working on old or partial bytes.
void CQ2PowerControlFlow::StoreCustomUserRom(std::span<const uint8_t> rom)
{
    if (rom.size() != kQ2CustomUserRomSize) {
        m_customRomRead.reset();
        return;
    }
    // The buffer is allocated once and overwritten by later blocks until something resets it.
    if (!m_customRomRead) m_customRomRead = std::make_unique<std::array<uint8_t, kQ2CustomUserRomSize>>();
    std::copy(rom.begin(), rom.end(), m_customRomRead->begin());
}

// Drops the block read from the panel and also the mask and data that the command supplied. After
// this call WriteMergedCustomRom cannot pass its null check until all three are filled again, so
// call it only when the write is over.
void CQ2PowerControlFlow::ReleaseCustomRomBuffers()
{
    m_customRomRead.reset();
    Shared().customRomMask.reset();
    Shared().customRomData.reset();
}

// ---------------------------------------------------------------------------
// The write

int32_t CQ2PowerControlFlow::WriteCustomUserRom()
{
    // A write begins with a read, because the bytes that the mask leaves out must be sent back
    // with their current values.
    CQ2RequestT<Q2CMD_READ_CUSTOM_USER_ROM> read;
    if (StartRequest(read, kWriteStartWaitMs, "CDetectorQ2::Write Custom User ROM") != 0) return 1;
    // The task has failed: a later write needs the command's data again.
    ReleaseCustomRomBuffers();
    return 0;
}

namespace {

/// A step of the write that the panel did not answer in time.
constexpr drv::StepEnd<CQ2PowerControlFlow> WriteStepSilence(void (CQ2PowerControlFlow::*release)())
{
    // One definition serves all three steps, since the step number is part of the logged text. No
    // answer has come, so the failure carries a fixed code, and the buffers are released last.
    return {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Write Custom User ROM timeout in step%d:(time:%d)!",
                          drv::LogArgs::kStepElapsed),
                    stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume(), stepwait::Call(release)},
            .result = 1};
}

/// A step of the write that the panel refused (`text` takes its code).
constexpr drv::StepEnd<CQ2PowerControlFlow> WriteStepRefused(const char* text, void (CQ2PowerControlFlow::*release)())
{
    // Here an answer exists: it is cleared, and the task fails with the panel's own code instead
    // of a fixed one. The flow then goes to the ready state, where the silent case uses Resume.
    return {.ops = {stepwait::Clear(), stepwait::Write(LogLevel::Info, text, drv::LogArgs::kCode), stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready),
                    stepwait::Call(release)},
            .result = 1};
}

} // namespace

// Every end of the write releases the buffers.
const CQ2PowerControlFlow::Waits::Wait CQ2PowerControlFlow::Waits::kWriteCustomUserRom[3] = {
    // Step 1: the current block.
    {.name = "WaitWriteCustomUserRom", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_READ_CUSTOM_USER_ROM), .limit = stepwait::Within(kReadWaitMs),
     .silence = WriteStepSilence(&CQ2PowerControlFlow::ReleaseCustomRomBuffers),
     .error = WriteStepRefused("CDetectorQ2::Write Custom User ROM filed in step1, error code:%d",
                               &CQ2PowerControlFlow::ReleaseCustomRomBuffers),
     .success = {.ops = {stepwait::Clear(), stepwait::Hook(&CQ2PowerControlFlow::WriteMergedCustomRom)}, .result = 0}},
    // Step 2: the write.
    {.name = "WaitWriteCustomUserRom", .step = 2, .answer = stepwait::AnswerTo(Q2CMD_WRITE_CUSTOM_USER_ROM), .limit = stepwait::Within(kWriteWaitMs),
     .silence = WriteStepSilence(&CQ2PowerControlFlow::ReleaseCustomRomBuffers),
     .error = WriteStepRefused("CDetectorQ2::Write Custom User ROM filed in step2, error code:%d",
                               &CQ2PowerControlFlow::ReleaseCustomRomBuffers),
     .success = {.ops = {stepwait::Clear(), stepwait::Call(&CQ2PowerControlFlow::ReadBackCustomRom), stepwait::Stamp()}, .result = 0}},
    // Step 3: the read-back, compared with what was written.
    {.name = "WaitWriteCustomUserRom", .step = 3, .answer = stepwait::AnswerTo(Q2CMD_READ_CUSTOM_USER_ROM),
     .limit = stepwait::Exactly(kCustomRomReadBackWaitMs),
     .silence = WriteStepSilence(&CQ2PowerControlFlow::ReleaseCustomRomBuffers),
     .error = WriteStepRefused("CDetectorQ2::Write Custom User ROM filed in step3, error code:%d",
                               &CQ2PowerControlFlow::ReleaseCustomRomBuffers),
     .success = {.ops = {stepwait::Clear(), stepwait::Hook(&CQ2PowerControlFlow::CompareCustomRomReadBack)}, .result = 1}},
};

// Steps 1 and 2 give 0 on success because the write goes on; 1 marks its end, good or bad.
int32_t CQ2PowerControlFlow::WaitWriteCustomUserRom() { return StepWaits().Run(*this, Waits::kWriteCustomUserRom).result; }

// The common end for a check that fails on the driver's side, after the panel itself answered with
// success. It returns 1 so that a hook can return the call directly.
int32_t CQ2PowerControlFlow::FailCustomRomWrite(int32_t code)
{
    FailTask(code);
    MarkReady();
    ReleaseCustomRomBuffers();
    return 1;
}

// Hook of step 1: lays the caller's bytes over the block just read and sends the result. With read
// {11, 22}, data {55, 66} and mask {0, 1}, the merged block is {11, 66}.
int32_t CQ2PowerControlFlow::WriteMergedCustomRom(const drv::StepCheck&)
{
    // All three buffers are dereferenced below. The read block is missing when StoreCustomUserRom
    // got a wrong length, even though the panel reported success.
    if (!m_customRomRead || !Shared().customRomMask || !Shared().customRomData) {
        if (CLog* log = Log()) log->info("CDetectorQ2::Write Custom User ROM filed in step1: PacketDataCheckFailed!");
        return FailCustomRomWrite(fpd::kPacketCheckFailed);
    }
    // The mask works on whole bytes, not on bits: any non-zero mask byte takes the full data byte.
    std::array<uint8_t, kQ2CustomUserRomSize> merged{};
    for (size_t i = 0; i < merged.size(); ++i)
        merged[i] = (*Shared().customRomMask)[i] != 0 ? (*Shared().customRomData)[i] : (*m_customRomRead)[i];
    // The merged block also replaces customRomData below. The read-back returns the whole block,
    // so comparing it with the caller's data alone would fail wherever the mask is 0.
    CQ2Request_WriteCustomUserROM write(merged);
    // A write that does not go leaves step 2 to time out.
    Link().Send(write);
    *Shared().customRomData = merged;
    // Time for the write's answer counts from this send, not from the start of the read.
    Steps().stepTick.store(platform::GetTickCount(), std::memory_order_relaxed);
    return 0;
}

// The old block must go before the request is sent. If it stayed and no usable block arrived, step
// 3 would compare the bytes from before the write. The result of Send is not looked at, so a
// request that did not go ends through the silence of step 3.
void CQ2PowerControlFlow::ReadBackCustomRom()
{
    m_customRomRead.reset(); // the read-back fills it anew
    CQ2RequestT<Q2CMD_READ_CUSTOM_USER_ROM> readBack;
    Link().Send(readBack);
}

int32_t CQ2PowerControlFlow::CompareCustomRomReadBack(const drv::StepCheck&)
{
    // The pointers are tested before the arrays are compared, so a missing block counts as a
    // mismatch. One differing byte is enough to fail the write.
    if (!m_customRomRead || !Shared().customRomData || *m_customRomRead != *Shared().customRomData) {
        if (CLog* log = Log()) log->info("CDetectorQ2::Write Custom User ROM filed in step3, Err_PacketDataCheckFailed!");
        return FailCustomRomWrite(fpd::kPacketCheckFailed);
    }
    // The buffers are released only now, after the comparison has used them.
    SucceedTask();
    MarkReady();
    ReleaseCustomRomBuffers();
    return 1;
}

// ---------------------------------------------------------------------------
// The read

int32_t CQ2PowerControlFlow::ReadCustomUserRom()
{
    // Returns what StartRequest returns. Unlike the write, a failed start has no mask or data to
    // release.
    CQ2RequestT<Q2CMD_READ_CUSTOM_USER_ROM> read;
    return StartRequest(read, kReadWaitMs, "CDetectorQ2::Read Custom User ROM");
}

// A single step, and each of its three ends forgets the block. On success the hook stands before
// ForgetCustomRomRead because it still needs the bytes.
const CQ2PowerControlFlow::Waits::Wait CQ2PowerControlFlow::Waits::kReadCustomUserRom{
    .name = "WaitReadCustomUserRom", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_READ_CUSTOM_USER_ROM), .limit = stepwait::Within(kReadWaitMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::Read Custom User ROM timeout:(time:%d)!", drv::LogArgs::kElapsed),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume(), stepwait::Call(&CQ2PowerControlFlow::ForgetCustomRomRead)},
                .result = 1},
    .error = {.ops = {stepwait::Clear(), stepwait::Write(LogLevel::Info, "CDetectorQ2::Read Custom User ROM filed, error code:%d", drv::LogArgs::kCode),
                      stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready), stepwait::Call(&CQ2PowerControlFlow::ForgetCustomRomRead)},
              .result = 1},
    .success = {.ops = {stepwait::Clear(), stepwait::Hook(&CQ2PowerControlFlow::FireCustomRomRead), stepwait::ToState(ids::Enm_State_Ready),
                        stepwait::Call(&CQ2PowerControlFlow::ForgetCustomRomRead)},
                .result = 1},
};

int32_t CQ2PowerControlFlow::WaitReadCustomUserRom() { return StepWaits().Run(*this, Waits::kReadCustomUserRom).result; }

// Hook of the read's success. It returns 1 whether or not a block was there; only the task's
// outcome differs, and the table's next operations set the ready state and drop the block.
int32_t CQ2PowerControlFlow::FireCustomRomRead(const drv::StepCheck&)
{
    if (m_customRomRead) {
        // The bytes are valid during the callback only.
        const std::array<uint8_t, kQ2CustomUserRomSize> bytes = *m_customRomRead;
        // The event goes out before the task is reported as succeeded, so the data precedes the
        // end of the task.
        FireEvent(ids::Evt_CustomROM, 0, 0, nullptr, bytes.data(), static_cast<int32_t>(bytes.size()));
        SucceedTask();
    } else {
        // Reached when the panel answered with success but StoreCustomUserRom kept no block, for
        // example because of its length.
        if (CLog* log = Log()) log->info("CDetectorQ2::Read Custom User ROM filed: PacketDataCheckFailed!");
        FailTask(fpd::kPacketCheckFailed);
    }
    return 1;
}

// Leaves the shared mask and data alone: they belong to a write, and only ReleaseCustomRomBuffers
// drops them.
void CQ2PowerControlFlow::ForgetCustomRomRead() { m_customRomRead.reset(); }

} // namespace q2
