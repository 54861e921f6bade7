// The configuration flow's actions and step waits (Q2ConfigFlow.h).
#include "drivers/q2/flows/config/Q2ConfigFlow.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/common/Q2RomReadBack.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/proto/Q2ProductFamilies.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Requests.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// Limits in milliseconds. The wait constants go into the step waits below, where the test table
// shows them with a subjoin delay added, so 3000 means at least 3000. The self-initialisation pair
// is compared by hand in WaitSelfInit and gets no such addition.
constexpr uint32_t kReadSettleMs = 1000;
constexpr int32_t kReadWaitMs = 3000;
constexpr int32_t kWriteWaitMs = 6000;
constexpr uint32_t kSelfInitMs = 6000;
constexpr uint32_t kSelfInitGiveUpMs = 90000;
constexpr int32_t kRomReadWaitMs = 10000;
constexpr int32_t kDConfigRomWriteWaitMs = 15000;
constexpr uint32_t kBroadcastBudgetMs = 1000;

/// The 13 serial characters of a block image (bytes 255 down to 243), up
/// to the first zero.

} // namespace

// ---------------------------------------------------------------------------
// Reading the user configuration

int32_t CQ2ConfigFlow::StartReadDConfig()
{
    // The order matters: the panel first gets a second to settle, then the acknowledgement state
    // is cleared, then the read is sent. Clearing it after the send could throw away a quick
    // answer, and ReadDConfig would then wait out its whole limit.
    MarkBusy();
    MachineWaits().ActionSleep(kReadSettleMs);
    Link().ResetAckState();
    CQ2Request_ReadDRConfig read;
    if (Link().SendCmd(read)) return 1;
    // A read that could not be sent posts kMsgConfigFailed, which takes the machine from the
    // self-initialisation wait back to Ready when this was the read-back after a write. The 0
    // returned keeps the row from entering the reading state, where no answer would ever come.
    Post(q2msg::kMsgConfigFailed);
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

// All three ends give 1, because the row leads back to Ready whether the read worked or not. The
// outcome reaches the client through the task: silence fails it with kResponseTimeout, an error
// with the panel's own code, and on success the hook decides after decoding.
const CQ2ConfigFlow::Waits::Wait CQ2ConfigFlow::Waits::kReadDConfig{
    .name = "ReadDConfig", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_READ), .limit = stepwait::Within(kReadWaitMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::ReadDConfig timeout %d", drv::LogArgs::kElapsed), stepwait::Fail(fpd::kResponseTimeout),
                        stepwait::Resume()},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::ReadDConfig failed, error code:%d", drv::LogArgs::kCode), stepwait::FailWithAnswer(),
                      stepwait::ToState(ids::Enm_State_Ready)},
              .result = 1},
    .success = {.ops = {stepwait::Hook(&CQ2ConfigFlow::TakeUserConfigRead), stepwait::ToState(ids::Enm_State_Ready)}, .result = 1},
};

int32_t CQ2ConfigFlow::ReadDConfig() { return StepWaits().Run(*this, Waits::kReadDConfig).result; }

// Runs once the panel has acknowledged the read. It looks the answer up by command in the response
// ring and has the detector decode it into the user record. An answer no longer in the ring counts
// as kInvalidParamValue, so the task fails and does not report old values as fresh.
int32_t CQ2ConfigFlow::TakeUserConfigRead(const drv::StepCheck&)
{
    CLog* log = Log();
    CDataBlock copy;
    const int32_t result = Link().Responses().Find(Q2CMD_READ, copy)
                               ? d.AfterRead(CQ2Response(copy.Data(), copy.Length()), true, false)
                               : fpd::kInvalidParamValue;
    if (result != 0) {
        if (log != nullptr) log->debug("CDetectorQ2::AfterRead failed!");
        FailTask(result);
    } else {
        if (log != nullptr) {
            log->debug("CDetectorQ2::DConfigReading: get ReadDConfig data");
            log->debug("CDetectorQ2::Current CorrectionOption:0x%x", ReadAttrInt(ids::Attr_CurrentCorrectOption));
        }
        d.LogModeAndParameters(d.CopyRecord(Records().userRom));
        // The current command is cleared before the task ends, so whatever the end sets off, such
        // as a client starting its next command, already finds none in progress.
        Shared().currentCommand.store(0);
        SucceedTask();
    }
    // Returns 1 after a decoding failure too: the step is over either way, and the failure has
    // already been reported through FailTask.
    return 1;
}

// ---------------------------------------------------------------------------
// Writing the user RAM or ROM

int32_t CQ2ConfigFlow::StartWriteDConfig() { return StartUserWrite(Q2CMD_WRITE); }

// The ROM write differs from the RAM write in its command byte alone. StartUserWrite does the same
// checks, encoding and clean-up for both, so a change there reaches both.
int32_t CQ2ConfigFlow::StartWriteRomTDConfig() { return StartUserWrite(Q2CMD_WRITE_ROM_T); }

int32_t CQ2ConfigFlow::StartUserWrite(uint8_t command)
{
    // The record is checked against the current correction option before MarkBusy, so a refused
    // write fails its task without having touched the detector's state, the link or the busy flag.
    // That is why this exit needs no RestoreState while the failed send below does.
    const DeviceConfigRecord toWrite = d.CopyRecord(Records().userRomW);
    if (d.ValidateCorrectOption(toWrite, ReadAttrInt(ids::Attr_CurrentCorrectOption)) != 0) {
        FailTask(fpd::kInvalidParamValue);
        return 0;
    }
    MarkBusy();
    Link().ResetAckState();
    // A busy push from before this write is stale; one the panel sends
    // after acknowledging it must hold the read-back, even when it arrives
    // before this machine has handled the acknowledgement.
    Shared().panelBusy.store(false);
    bool sent = false;
    {
        // Encoding, building the request and sending share one hold of the attribute lock, since
        // configBlock is shared and another writer could otherwise change the bytes between the
        // encoding and the send. Logging and failure handling wait until the lock is released.
        CAutoLock lock(d.AttrLock());
        EncodeDeviceConfig(Records().userRomW, Records().configBlock);
        CQ2Request_WriteDRConfig write(command, Records().configBlock);
        sent = Link().SendCmd(write);
    }
    if (!sent) {
        FailTask(fpd::kTaskTimeout);
        RestoreState();
        return 0;
    }
    d.LogModeAndParameters(toWrite);
    if (command == Q2CMD_WRITE_ROM_T)
        if (CLog* log = Log()) log->debug("CDetectorQ2::StartWriteRomTDConfig: Send WriteRomTDConfig CMD");
    return 1;
}

namespace {

/// The wait of a configuration write (`cmd`): a write the panel took is read
/// back once it has initialised itself.
constexpr CQ2ConfigFlow::Waits::Wait ConfigWriteWait(const char* name, uint8_t cmd, const char* timeoutText,
                                                   const char* failedText, const char* tookText,
                                                   void (CQ2ConfigFlow::*tookIt)())
{
    // Both failing ends post kMsgWriteFailed and give 0, so the machine leaves the writing state
    // by that message's row and not by the tick row, which leads to the self-initialisation wait.
    // Success gives 1 to take that tick row, after tookIt has stamped the start of the wait.
    return {.name = name,
            .step = 1,
            .answer = stepwait::AnswerTo(cmd),
            .limit = stepwait::Within(kWriteWaitMs),
            .silence = {.ops = {stepwait::Write(LogLevel::Debug, timeoutText), stepwait::Post(q2msg::kMsgWriteFailed), stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume()},
                        .result = 0},
            .error = {.ops = {stepwait::Write(LogLevel::Debug, failedText, drv::LogArgs::kCode), stepwait::Post(q2msg::kMsgWriteFailed), stepwait::FailWithAnswer(),
                              stepwait::ToState(ids::Enm_State_Ready)},
                      .result = 0},
            .success = {.ops = {stepwait::Write(LogLevel::Debug, tookText), stepwait::Call(tookIt)}, .result = 1}};
}

} // namespace

// The three writes share one shape and differ in command, texts and name. Each passes
// MarkSelfInitStart, because the state that follows each of them measures its time from that
// stamp; a new write built with ConfigWriteWait needs a function that sets it as well.
const CQ2ConfigFlow::Waits::Wait CQ2ConfigFlow::Waits::kWriteDConfig = ConfigWriteWait(
    "WriteDConfig", Q2CMD_WRITE, "CDetectorQ2::WriteDConfig timeout 3s.",
    "CDetectorQ2::WriteDConfig failed, error code:%d", "CDetectorQ2::WriteDConfig succeed and read it.",
    &CQ2ConfigFlow::MarkSelfInitStart);
const CQ2ConfigFlow::Waits::Wait CQ2ConfigFlow::Waits::kDConfigWrittingRomT = ConfigWriteWait(
    "DConfigWrittingRomT", Q2CMD_WRITE_ROM_T, "CDetectorQ2::DConfigWrittingRomT timeout 3s.",
    "CDetectorQ2::DConfigWrittingRomT failed, error code:%d", "CDetectorQ2::DConfigWrittingRomT succeed and read it.",
    &CQ2ConfigFlow::MarkSelfInitStart);
const CQ2ConfigFlow::Waits::Wait CQ2ConfigFlow::Waits::kRecoverConfig = ConfigWriteWait(
    "RecoverConfig", Q2CMD_RESET_ROM, "CDetectorQ2::RecoverConfig timeout 3s.",
    "CDetectorQ2::RecoverConfig failed, error code:%d", "CDetectorQ2::RecoverConfig succeed and read it.",
    &CQ2ConfigFlow::MarkSelfInitStart);

int32_t CQ2ConfigFlow::WriteDConfig() { return StepWaits().Run(*this, Waits::kWriteDConfig).result; }

int32_t CQ2ConfigFlow::DConfigWrittingRomT() { return StepWaits().Run(*this, Waits::kDConfigWrittingRomT).result; }

int32_t CQ2ConfigFlow::RecoverConfig() { return StepWaits().Run(*this, Waits::kRecoverConfig).result; }

// The stamp is taken when the panel acknowledges the write, not when the write is sent, so the
// time the acknowledgement took does not eat into the six seconds of WaitSelfInit.
void CQ2ConfigFlow::MarkSelfInitStart() { Shared().selfInitStart.store(platform::GetTickCount()); }

int32_t CQ2ConfigFlow::WaitSelfInit()
{
    // Both limits must be exceeded, not just reached. At 6000 ms nothing happens yet; at 6001 ms
    // an idle panel is read back. If it has reported itself busy, the first test keeps failing and
    // the second takes over past 90000 ms, where the task fails. Should the busy flag drop at,
    // say, 20000 ms, the read-back starts on the next tick.
    const uint32_t since = platform::TicksSince(Shared().selfInitStart.load());
    if (since > kSelfInitMs && !Shared().panelBusy.load()) {
        Post(q2msg::kMsgReadBack);
    } else if (since > kSelfInitGiveUpMs) {
        if (CLog* log = Log()) log->debug("CDetectorQ2::Fpd self init timeout 90s.");
        Post(q2msg::kMsgConfigFailed);
        FailTask(fpd::kResponseTimeout);
        RestoreState();
    }
    // Gives 0 in every case: the wait is left by the message posted above, kMsgReadBack or
    // kMsgConfigFailed, never by the return value.
    return 0;
}

int32_t CQ2ConfigFlow::SetPanelBusy()
{
    // Holds back the read-back in WaitSelfInit. StartUserWrite clears the flag before it sends, so
    // a push seen while waiting belongs to the write in progress.
    Shared().panelBusy.store(true);
    return 1;
}

// ---------------------------------------------------------------------------
// The factory configuration

int32_t CQ2ConfigFlow::StartReadDConfigRom()
{
    // This read names no serial number, unlike the one in ReadBackFactoryConfig. The connect flow
    // also calls this action directly after a broadcast sync, so changes here affect connecting
    // too. A failed broadcast ends the task and gives 0, which keeps the machine where it is.
    MarkBusy();
    Link().ResetAckState();
    CQ2Request_ReadDRConfigWithSN read;
    if (Link().BroadcastCmd(read, kBroadcastBudgetMs)) return 1;
    FailTask(fpd::kTaskTimeout);
    RestoreState();
    return 0;
}

// Every end gives 1 and no end posts a message, because the row goes back to factory access in
// each case. The same wait serves the plain factory read and the read-back after a factory write.
const CQ2ConfigFlow::Waits::Wait CQ2ConfigFlow::Waits::kDConfigReadingRom{
    .name = "DConfigReadingRom", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_READ_DRCONFIG_SN), .limit = stepwait::Within(kRomReadWaitMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigReadingRom timeout %d", drv::LogArgs::kElapsed),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume(), stepwait::ToState(ids::Enm_State_Ready)},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigReadingFacRom failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)},
              .result = 1},
    // The answer's decoding took the block (AfterReadRom).
    .success = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigReadingRom: get ReadDConfigRom data"), stepwait::Succeed(),
                        stepwait::ToState(ids::Enm_State_Ready)},
                .result = 1},
};

int32_t CQ2ConfigFlow::DConfigReadingRom() { return StepWaits().Run(*this, Waits::kDConfigReadingRom).result; }

int32_t CQ2ConfigFlow::StartWriteDConfigRom()
{
    MarkBusy();
    Link().ResetAckState();
    // The time is taken once, before the lock, and used both for the record and for the log line
    // at the end, so the two cannot disagree.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    bool sent = false;
    DeviceConfigRecord written;
    {
        CAutoLock lock(d.AttrLock());
        if (InFamily(Q2Family::kOffsetBaseFromIni, ReadAttrInt(ids::Cfg_ProductNo)))
            Records().factoryRomW.OffsetBase = Shared().offsetBase.load();
        // The C calendar counts years from 1900 and months from 0, so tm_year 125 with tm_mon 0 is
        // stored as 2025 and 1. The day, hour, minute and second need no shift.
        Records().factoryRomW.ConfigTime = {utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec};
        // A copy taken under the lock lets the record be logged after the lock is released, with
        // the offset base and time just filled in.
        written = Records().factoryRomW;
        EncodeDeviceConfig(Records().factoryRomW, Records().romConfigBlock);
        // The write is addressed with the serial in the user configuration block, while its
        // content is the factory block. The read-back uses the factory block's serial instead, so
        // after a write that changes the serial the two requests carry different ones.
        CQ2Request_WriteDRConfigWithSN write(Q2BlockSerial(Records().configBlock), Records().romConfigBlock);
        sent = Link().BroadcastCmd(write, kBroadcastBudgetMs);
    }
    if (!sent) {
        FailTask(fpd::kTaskTimeout);
        RestoreState();
        return 0;
    }
    d.LogModeAndParameters(written);
    // In the C locale the text is 29 characters, as in "Wed, 01 Jan 2025 00:00:00 GMT", so 64
    // bytes leave ample room.
    char stamp[64];
    std::strftime(stamp, sizeof stamp, "%a, %d %b %Y %H:%M:%S GMT", &utc);
    if (CLog* log = Log()) log->debug("CDetectorQ2::Set GMT: %s", stamp);
    return 1;
}

// The failing ends post kMsgWriteFailed, whose row returns to factory access. On success there is
// no self-initialisation wait as after a user write: the hook sends the read-back at once, and its
// answer is awaited in the factory reading state.
const CQ2ConfigFlow::Waits::Wait CQ2ConfigFlow::Waits::kDConfigWrittingRom{
    .name = "DConfigWrittingRom", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_WRITE_DRCONFIG_SN), .limit = stepwait::Within(kDConfigRomWriteWaitMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRom timeout 15s."), stepwait::Post(q2msg::kMsgWriteFailed),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRom failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::Post(q2msg::kMsgWriteFailed), stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)},
              .result = 0},
    .success = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRom succeed and read it."),
                        stepwait::Hook(&CQ2ConfigFlow::ReadBackFactoryConfig)},
                .result = 0},
};

int32_t CQ2ConfigFlow::DConfigWrittingRom() { return StepWaits().Run(*this, Waits::kDConfigWrittingRom).result; }

int32_t CQ2ConfigFlow::ReadBackFactoryConfig(const drv::StepCheck&)
{
    // The write's acknowledgement has to be cleared before the next request goes out, so that the
    // reading state waits for the answer to this read.
    Link().ResetAckState();
    std::string serial;
    {
        CAutoLock lock(d.AttrLock());
        serial = Q2BlockSerial(Records().romConfigBlock);
    }
    CQ2Request_ReadDRConfigWithSN readBack(serial);
    // Gives 1 when the read-back went out, so the machine can go on to await it, and 0 when the
    // broadcast failed.
    return Link().BroadcastCmd(readBack, kBroadcastBudgetMs) ? 1 : 0;
}

std::span<const drv::WaitEntry<CQ2ConfigFlow>> CQ2ConfigFlow::Waits::All()
{
    // The array is static because the returned span points into it. A wait added to the flow
    // belongs here and needs a row in ConfigWaitTableTest, which checks this list.
    static const drv::WaitEntry<CQ2ConfigFlow> kAll[] = {
        drv::StepOf("ReadDConfig", kReadDConfig),
        drv::StepOf("WriteDConfig", kWriteDConfig),
        drv::StepOf("DConfigWrittingRomT", kDConfigWrittingRomT),
        drv::StepOf("RecoverConfig", kRecoverConfig),
        drv::StepOf("DConfigReadingRom", kDConfigReadingRom),
        drv::StepOf("DConfigWrittingRom", kDConfigWrittingRom),
    };
    return kAll;
}

} // namespace q2
