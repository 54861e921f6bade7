// The Q2_FSM tasks that read and write the panel's configuration: the user
// read (also the read-back after a write), the RAM and ROM writes with the
// wait for the panel's self-initialisation, the recovery's wait, and the
// factory read and write by broadcast. Q2_FSM's thread.
#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2TaskTracker.h"
#include "drivers/q2/detector/DetectorQ2.h"
#include "drivers/q2/detector/DetectorQ2Waits.h"
#include "drivers/q2/detector/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Events.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// The pauses and time limits of the flows below, in milliseconds. kSelfInitMs is the shortest wait
// before a written configuration is read back and kSelfInitGiveUpMs the longest, so the first must
// stay well below the second.
constexpr uint32_t kReadSettleMs = 1000;
constexpr int32_t kReadWaitMs = 3000;
constexpr int32_t kWriteWaitMs = 6000;
constexpr uint32_t kSelfInitMs = 6000;
constexpr uint32_t kSelfInitGiveUpMs = 90000;
constexpr int32_t kRomReadWaitMs = 10000;
constexpr int32_t kRomWriteWaitMs = 15000;
constexpr uint32_t kBroadcastBudgetMs = 1000;

/// The 13 serial characters of a block image (bytes 255 down to 243), up
/// to the first zero.
std::string BlockSerial(const DeviceConfigBlock& block)
{
    // The serial lies backwards in the block, its first character at byte 255, so the loop counts
    // down. Bytes 255, 254 and 253 holding 'A', 'B' and 0 give "AB"; a zero at byte 255 gives an
    // empty string, and without any zero the result has 13 characters.
    std::string serial;
    for (int i = 255; i >= 243 && block[static_cast<size_t>(i)] != 0; --i)
        serial.push_back(static_cast<char>(block[static_cast<size_t>(i)]));
    return serial;
}

} // namespace

using namespace q2wait;

// ---------------------------------------------------------------------------
// Reading the user configuration

int32_t CDetectorQ2::StartReadDConfig()
{
    // Only the request goes out here; its answer is awaited by ReadDConfig. The acknowledgement
    // state is reset before the send, because a reset after it could wipe out a quick answer. When
    // the send fails, the task is failed and the busy state undone here, since no answer will come
    // to do it.
    EnterBusy();
    m_machineWaits.ActionSleep(kReadSettleMs);
    ResetAckState();
    CQ2Request_ReadDRConfig read;
    if (SendCmd(read)) return 1;
    PostMain(q2main::kEvConfigFailed);
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

// The three groups are the outcomes in order: no answer in time, an answer with an error code, and
// success. Success has no Succeed() step, because TakeUserConfigRead still has to decode the
// answer and may fail the task itself.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kReadDConfig{
    "ReadDConfig", 1, AnswerTo(Q2CMD_READ), Within(kReadWaitMs),
    {{Write(LogLevel::Debug, "CDetectorQ2::ReadDConfig timeout %d", Q2LogArgs::kElapsed), Fail(fpd::kResponseTimeout),
      Resume()},
     1},
    {{Write(LogLevel::Debug, "CDetectorQ2::ReadDConfig failed, error code:%d", Q2LogArgs::kCode), FailWithAnswer(),
      ToState(ids::Enm_State_Ready)},
     1},
    {{Hook(&CDetectorQ2::TakeUserConfigRead), ToState(ids::Enm_State_Ready)}, 1},
};

int32_t CDetectorQ2::ReadDConfig() { return m_stepWaits.Run(*this, Waits::kReadDConfig).result; }

// Decodes the stored answer to Q2CMD_READ from a local copy. If no answer is stored, the result is
// kInvalidParamValue and takes the same path as a failed decode. The return value is 1 either way:
// a failure is reported through FailTask, not through the result.
int32_t CDetectorQ2::TakeUserConfigRead(const Q2StepCheck&)
{
    CLog* log = Log.Get();
    CDataBlock copy;
    const int32_t result = m_link.Responses().Find(Q2CMD_READ, copy)
                               ? AfterRead(CQ2Response(copy.Data(), copy.Length()), true, false)
                               : fpd::kInvalidParamValue;
    if (result != 0) {
        if (log != nullptr) log->debug("CDetectorQ2::AfterRead failed!");
        FailTask(result);
    } else {
        if (log != nullptr) {
            log->debug("CDetectorQ2::DConfigReading: get ReadDConfig data");
            log->debug("CDetectorQ2::Current CorrectionOption:0x%x", ReadAttrInt(ids::Attr_CurrentCorrectOption));
        }
        // Logs from a copy made under the lock, so the lock is not held by this method while the
        // log is written.
        LogModeAndParameters(CopyRecord(m_records.userRom));
        m_shared.flowCmd.store(0);
        SucceedTask();
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Writing the user RAM or ROM

int32_t CDetectorQ2::StartWriteDConfig() { return StartUserWrite(Q2CMD_WRITE); }

int32_t CDetectorQ2::StartWriteRomTDConfig() { return StartUserWrite(Q2CMD_WRITE_ROM_T); }

// Common path of the RAM and ROM writes, which differ only in the command byte. Returns 1 once the
// request is sent and 0 when the task has already been failed here.
int32_t CDetectorQ2::StartUserWrite(uint8_t command)
{
    const DeviceConfigRecord toWrite = CopyRecord(m_records.userRomW);
    // Checked before EnterBusy, so a refused correction option leaves the detector's state
    // untouched and this exit needs no RestoreState.
    if (ValidateCorrectOption(toWrite, ReadAttrInt(ids::Attr_CurrentCorrectOption)) != 0) {
        FailTask(fpd::kInvalidParamValue);
        return 0;
    }
    EnterBusy();
    ResetAckState();
    // A busy notice from before this write is stale; one the panel sends
    // after acknowledging it must hold the read-back, even when it arrives
    // before this machine has handled the acknowledgement.
    m_panelBusy.store(false);
    bool sent = false;
    {
        // The lock spans encoding and sending because configBlock is a shared member: no other
        // holder of the lock can change the record or the block between the two steps.
        CAutoLock lock(AttrLock());
        EncodeDeviceConfig(m_records.userRomW, m_records.configBlock);
        CQ2Request_WriteDRConfig write(command, m_records.configBlock);
        sent = SendCmd(write);
    }
    // Handled after the lock's scope has closed, so failing the task and restoring the state do
    // not run under this lock.
    if (!sent) {
        FailTask(fpd::kTaskTimeout);
        RestoreState();
        return 0;
    }
    LogModeAndParameters(toWrite);
    if (command == Q2CMD_WRITE_ROM_T)
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::StartWriteRomTDConfig: Send WriteRomTDConfig CMD");
    return 1;
}

namespace {

/// The wait of a configuration write (`cmd`): a write the panel took is read
/// back once it has initialised itself.
constexpr CDetectorQ2::Waits::Wait ConfigWriteWait(const char* name, uint8_t cmd, const char* timeoutText,
                                                   const char* failedText, const char* tookText,
                                                   void (CDetectorQ2::*tookIt)())
{
    // A timeout and a refusal both post kEvWriteFailed and carry 0; only an accepted write carries
    // 1. Acceptance does not complete the task, as the configuration has yet to be read back.
    return {name,
            1,
            AnswerTo(cmd),
            Within(kWriteWaitMs),
            {{Write(LogLevel::Debug, timeoutText), Post(q2main::kEvWriteFailed), Fail(fpd::kResponseTimeout), Resume()},
             0},
            {{Write(LogLevel::Debug, failedText, Q2LogArgs::kCode), Post(q2main::kEvWriteFailed), FailWithAnswer(),
              ToState(ids::Enm_State_Ready)},
             0},
            {{Write(LogLevel::Debug, tookText), Call(tookIt)}, 1}};
}

} // namespace

const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kWriteDConfig = ConfigWriteWait(
    "WriteDConfig", Q2CMD_WRITE, "CDetectorQ2::WriteDConfig timeout 3s.",
    "CDetectorQ2::WriteDConfig failed, error code:%d", "CDetectorQ2::WriteDConfig succeed and read it.",
    &CDetectorQ2::MarkSelfInitStart);
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kDConfigWrittingRomT = ConfigWriteWait(
    "DConfigWrittingRomT", Q2CMD_WRITE_ROM_T, "CDetectorQ2::DConfigWrittingRomT timeout 3s.",
    "CDetectorQ2::DConfigWrittingRomT failed, error code:%d", "CDetectorQ2::DConfigWrittingRomT succeed and read it.",
    &CDetectorQ2::MarkSelfInitStart);
// Recovery waits in the same way as a write, so an accepted reset also starts the
// self-initialisation clock that WaitSelfInit reads.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kRecoverConfig = ConfigWriteWait(
    "RecoverConfig", Q2CMD_RESET_ROM, "CDetectorQ2::RecoverConfig timeout 3s.",
    "CDetectorQ2::RecoverConfig failed, error code:%d", "CDetectorQ2::RecoverConfig succeed and read it.",
    &CDetectorQ2::MarkSelfInitStart);

int32_t CDetectorQ2::WriteDConfig() { return m_stepWaits.Run(*this, Waits::kWriteDConfig).result; }

int32_t CDetectorQ2::DConfigWrittingRomT() { return m_stepWaits.Run(*this, Waits::kDConfigWrittingRomT).result; }

int32_t CDetectorQ2::RecoverConfig() { return m_stepWaits.Run(*this, Waits::kRecoverConfig).result; }

// Must run before WaitSelfInit is used, which otherwise measures from the stamp of an earlier
// write.
void CDetectorQ2::MarkSelfInitStart() { m_selfInitStart.store(platform::GetTickCount()); }

// Checks the elapsed time once per call and never blocks; the outcome is the posted event, as the
// return value is always 0.
int32_t CDetectorQ2::WaitSelfInit()
{
    const uint32_t since = platform::TicksSince(m_selfInitStart.load());
    // At 6000 ms nothing happens yet; from 6001 ms the read-back is requested unless the panel is
    // busy. A busy panel is waited for until 90000 ms, and at 90001 ms the task fails. This test
    // comes first, so a panel no longer busy at that point is still read back rather than given
    // up.
    if (since > kSelfInitMs && !m_panelBusy.load()) {
        PostMain(q2main::kEvReadBack);
    } else if (since > kSelfInitGiveUpMs) {
        if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Fpd self init timeout 90s.");
        PostMain(q2main::kEvConfigFailed);
        FailTask(fpd::kResponseTimeout);
        RestoreState();
    }
    return 0;
}

// Holds back the read-back in WaitSelfInit, but not its give-up limit. StartUserWrite lowers the
// flag before each write.
int32_t CDetectorQ2::SetPanelBusy()
{
    m_panelBusy.store(true);
    return 1;
}

// ---------------------------------------------------------------------------
// The factory configuration

int32_t CDetectorQ2::StartReadDConfigRom()
{
    // Unlike the user read, this one is broadcast, has no settling pause and posts no event when
    // sending fails.
    EnterBusy();
    ResetAckState();
    CQ2Request_ReadDRConfigWithSN read;
    if (BroadcastCmd(read, kBroadcastBudgetMs)) return 1;
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

// Each outcome, the timeout included, ends in the Ready state.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kDConfigReadingRom{
    "DConfigReadingRom", 1, AnswerTo(Q2CMD_READ_DRCONFIG_SN), Within(kRomReadWaitMs),
    {{Write(LogLevel::Debug, "CDetectorQ2::DConfigReadingRom timeout %d", Q2LogArgs::kElapsed),
      Fail(fpd::kResponseTimeout), Resume(), ToState(ids::Enm_State_Ready)},
     1},
    {{Write(LogLevel::Debug, "CDetectorQ2::DConfigReadingFacRom failed, error code:%d", Q2LogArgs::kCode),
      FailWithAnswer(), ToState(ids::Enm_State_Ready)},
     1},
    // The answer's decoding took the block (AfterReadRom).
    {{Write(LogLevel::Debug, "CDetectorQ2::DConfigReadingRom: get ReadDConfigRom data"), Succeed(),
      ToState(ids::Enm_State_Ready)},
     1},
};

int32_t CDetectorQ2::DConfigReadingRom() { return m_stepWaits.Run(*this, Waits::kDConfigReadingRom).result; }

int32_t CDetectorQ2::StartWriteDConfigRom()
{
    EnterBusy();
    ResetAckState();
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // The configuration time is kept in UTC; gmtime_r fills the local structure instead of a
    // shared static one.
    gmtime_r(&now, &utc);
    bool sent = false;
    DeviceConfigRecord written;
    {
        CAutoLock lock(AttrLock());
        // For products of this family the offset base comes from m_offsetBase and replaces the
        // value in the record; other products keep what the record holds.
        if (InFamily(Q2Family::kOffsetBaseFromIni, ReadAttrInt(ids::Cfg_ProductNo)))
            m_records.factoryRomW.OffsetBase = m_offsetBase.load();
        // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 become year 2000, month 1. The
        // stamp must be set before EncodeDeviceConfig, or the block would carry the previous time.
        m_records.factoryRomW.ConfigTime = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
        // Copied while the lock is held, so the values logged later are those that were encoded.
        written = m_records.factoryRomW;
        EncodeDeviceConfig(m_records.factoryRomW, m_records.romConfigBlock);
        CQ2Request_WriteDRConfigWithSN write(BlockSerial(m_records.configBlock), m_records.romConfigBlock);
        sent = BroadcastCmd(write, kBroadcastBudgetMs);
    }
    if (!sent) {
        FailTask(fpd::kTaskTimeout);
        RestoreState();
        return 0;
    }
    LogModeAndParameters(written);
    char stamp[64];
    // Formats the same utc value that went into ConfigTime, so the logged time matches the written
    // one.
    std::strftime(stamp, sizeof stamp, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::Set GMT: %s", stamp);
    return 1;
}

// Success sends a read-back request instead of completing the task.
const CDetectorQ2::Waits::Wait CDetectorQ2::Waits::kDConfigWrittingRom{
    "DConfigWrittingRom", 1, AnswerTo(Q2CMD_WRITE_DRCONFIG_SN), Within(kRomWriteWaitMs),
    {{Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRom timeout 15s."), Post(q2main::kEvWriteFailed),
      Fail(fpd::kResponseTimeout), Resume()},
     0},
    {{Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRom failed, error code:%d", Q2LogArgs::kCode),
      Post(q2main::kEvWriteFailed), FailWithAnswer(), ToState(ids::Enm_State_Ready)},
     0},
    {{Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRom succeed and read it."),
      Hook(&CDetectorQ2::ReadBackFactoryConfig)},
     0},
};

int32_t CDetectorQ2::DConfigWrittingRom() { return m_stepWaits.Run(*this, Waits::kDConfigWrittingRom).result; }

// Resets the acknowledgement state left by the write before asking again. The serial is taken from
// the factory block just written, copied under the lock so that the broadcast runs outside it.
// Returns 1 if the request was sent, otherwise 0.
int32_t CDetectorQ2::ReadBackFactoryConfig(const Q2StepCheck&)
{
    ResetAckState();
    std::string serial;
    {
        CAutoLock lock(AttrLock());
        serial = BlockSerial(m_records.romConfigBlock);
    }
    CQ2Request_ReadDRConfigWithSN readBack(serial);
    return BroadcastCmd(readBack, kBroadcastBudgetMs) ? 1 : 0;
}

// The returned copy is made before the lock is released, so callers can use it without holding the
// lock.
DeviceConfigRecord CDetectorQ2::CopyRecord(const DeviceConfigRecord& record)
{
    CAutoLock lock(AttrLock());
    return record;
}

} // namespace q2
