// The configuration flow's actions and step waits (CorvoConfigFlow.h).
#include "drivers/corvo/flows/config/CorvoConfigFlow.h"

#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/flows/CorvoFlowWaits.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/q2/common/Q2RomReadBack.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2Response.h"
#include "fpd/FpdResult.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace config_flow {

// Exchanges configuration blocks with the panel in pairs: a start action sends a request, and a
// wait action, run on each tick, looks for its answer. A taken user write stores its tick in
// m_writeDoneTick; WaitReadBack measures from there and posts kMsgReadBack, which leads to
// StartReadDConfig. The factory write has no such pause: its wait sends the read-back itself and
// DConfigReadingRom takes the answer. The configuration records are used under AttrLock, and a
// request is built from a copy after the lock is released.
constexpr uint32_t kReadPauseMs = 1000;
constexpr uint32_t kReadAckMs = 3000;
constexpr uint32_t kWriteAckMs = 6000;
constexpr uint32_t kReadBackPauseMs = 3000;
/// How long a panel that reported itself busy may hold the read-back: the
/// busy limit of the acquiring states.
constexpr uint32_t kBusyLimitMs = 90000;
// WaitReadBack takes this limit for the kLongBusyPeriod family: 270 s instead of 90 s. Both count
// from the taken write, not from the moment the panel became busy.
constexpr uint32_t kBusyLimitLongMs = 270000;
// Given to BroadcastCmd for one broadcast. The time allowed for the answer is separate: the two
// limits below, held by the step waits.
constexpr int32_t kFactoryBudgetMs = 1000;
constexpr uint32_t kFactoryReadAckMs = 10000;
constexpr uint32_t kFactoryWriteAckMs = 15000;

} // namespace config_flow

bool CCorvoConfigFlow::StartWrite(uint8_t cmd)
{
    int32_t triggerMode = 0;
    {
        CAutoLock lock(AttrLock());
        triggerMode = Records().userRomWrite.TriggerMode;
    }
    // Checked before anything is encoded, so a trigger mode that does not suit the current
    // correction option leaves userConfigBlock as it was and sends nothing.
    if (ValidateCorrectOption(triggerMode, ReadAttrInt(ids::Attr_CurrentCorrectOption)) != 0) {
        FailTask(fpd::kInvalidParamValue);
        return false;
    }
    q2::DeviceConfigBlock block{};
    {
        // Encoding and copying happen under one lock, so the request carries exactly the block
        // just encoded even if the records change afterwards.
        CAutoLock lock(AttrLock());
        EncodeDeviceConfig(Records().userRomWrite, Records().userConfigBlock);
        block = Records().userConfigBlock;
    }
    q2::CQ2Request_WriteDRConfig write(cmd, block);
    return StartRequest(write, static_cast<int32_t>(config_flow::kWriteAckMs)) != 0;
}

bool CCorvoConfigFlow::StartBroadcast(q2::CQ2Request& request)
{
    // The factory exchanges pass kKeepWait where the others pass their answer limit; the 10 s and
    // 15 s limits stand in the step waits instead. The lambda holds the request by reference, and
    // the callers pass a local, so it must not be kept beyond this call.
    return StartRequest([&] { return BroadcastCmd(request, config_flow::kFactoryBudgetMs); }, kKeepWait) != 0;
}

// --- The user configuration ----------------------------------------------------

int32_t CCorvoConfigFlow::StartReadDConfig()
{
    MarkBusy();
    // This pause comes on top of the read-back's own: after a write the request leaves at the
    // earliest about 3000 + 1000 ms after the write was taken. If the pause returns false, nothing
    // is sent and the action returns 0.
    if (!PauseOnMachine(config_flow::kReadPauseMs)) return 0;
    q2::CQ2Request_ReadDRConfig read;
    return StartRequest(read, static_cast<int32_t>(config_flow::kReadAckMs));
}

// The user configuration's read: silence fails the task with 24 (the state
// resumes), a refusal with its code; an answer is adopted (the task ends
// with AfterRead's result). Ready after an answer; 1 either way.
const CCorvoConfigFlow::Waits::Wait CCorvoConfigFlow::Waits::kReadDConfig{
    .name = "ReadDConfig", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_READ),
    .limit = stepwait::Exactly(static_cast<int32_t>(config_flow::kReadAckMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait,
                        stepwait::Write(LogLevel::Debug, "CDetectorQ2::ReadDConfig timeout %d", drv::LogArgs::kElapsed),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume()},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::ReadDConfig failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)},
              .result = 1},
    .success = {.ops = {stepwait::Call(&CCorvoConfigFlow::TakeUserConfigRead), stepwait::ToState(ids::Enm_State_Ready)}, .result = 1}};

// Silence, refusal and answer all give 1, so the machine goes on to ready in each case; whether
// the read worked shows only in the task's result.
int32_t CCorvoConfigFlow::ReadDConfig() { return StepWaits().Run(*this, Waits::kReadDConfig).result != 0; }

void CCorvoConfigFlow::TakeUserConfigRead()
{
    CLog* log = Log();
    CDataBlock answer;
    // An answer that can no longer be found counts as a failed read with kInvalidParamValue,
    // unlike the factory read, which still succeeds then. The warning below is logged for this
    // case too, although AfterRead did not run.
    const int32_t r = Link().Responses().Find(q2::Q2CMD_READ, answer)
                          ? AfterRead(answer.Data(), answer.Length(), true)
                          : fpd::kInvalidParamValue;
    if (r != 0 && log != nullptr) log->warn("CDetectorQ2::AfterRead failed!");
    if (r == 0 && log != nullptr) log->debug("CDetectorQ2::DConfigReading: get ReadDConfig data");
    if (r == 0)
        SucceedTaskKeepingCommand();
    else
        FailTask(r);
}

int32_t CCorvoConfigFlow::StartWriteDConfig() { return StartWrite(q2::Q2CMD_WRITE); }

int32_t CCorvoConfigFlow::StartWriteRomTDConfig()
{
    // A write that did not start has returned 0 here, so the log line appears only for a request
    // that went out.
    if (!StartWrite(q2::Q2CMD_WRITE_ROM_T)) return 0;
    if (CLog* log = Log()) log->debug("CDetectorQ2::StartWriteRomTDConfig: Send WriteRomTDConfig CMD");
    return 1;
}

// The waits of the user configuration writes (116, 118): the write's task
// (the running command's, or Cmd_WriteUserROM's) fails on silence (24, the
// state resumes) or a refusal (its code, Ready), after kMsgConfigWriteFailed; taken, the
// write's done tick starts the read-back's pause. The time-out texts say
// 3 s; the limit is 6000 ms.
const CCorvoConfigFlow::Waits::Wait CCorvoConfigFlow::Waits::kWriteDConfig{
    .name = "WriteDConfig", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_WRITE),
    .limit = stepwait::Exactly(static_cast<int32_t>(config_flow::kWriteAckMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Write(LogLevel::Debug, "CDetectorQ2::WriteDConfig timeout 3s."),
                        stepwait::Post(corvomsg::kMsgConfigWriteFailed), stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::WriteDConfig failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::Post(corvomsg::kMsgConfigWriteFailed), stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)},
              .result = 0},
    .success = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::WriteDConfig succeed and read it."),
                        stepwait::Call(&CCorvoConfigFlow::MarkWriteDone)},
                .result = 1}};

// Differs from the wait above in how it fails: through FailUserRomWrite, which names
// Cmd_WriteUserROM, instead of failing the running command. Success is the same for both, so the
// RAM and the ROM write share one read-back path.
const CCorvoConfigFlow::Waits::Wait CCorvoConfigFlow::Waits::kDConfigWrittingRomT{
    .name = "DConfigWrittingRomT", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_WRITE_ROM_T),
    .limit = stepwait::Exactly(static_cast<int32_t>(config_flow::kWriteAckMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRomT timeout 3s."),
                        stepwait::Post(corvomsg::kMsgConfigWriteFailed),
                        stepwait::FailWith(&CCorvoConfigFlow::FailUserRomWrite, fpd::kResponseTimeout), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::DConfigWrittingRomT failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::Post(corvomsg::kMsgConfigWriteFailed), stepwait::FailWith(&CCorvoConfigFlow::FailUserRomWrite, drv::kAnswerCode),
                      stepwait::ToState(ids::Enm_State_Ready)},
              .result = 0},
    .success = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRomT succeed and read it."),
                        stepwait::Call(&CCorvoConfigFlow::MarkWriteDone)},
                .result = 1}};

// Only a taken write gives 1 and moves the machine to the read-back. Silence and refusal give 0
// and post kMsgConfigWriteFailed, whose own row leads to ready, so a failed write is never
// followed by a read-back.
int32_t CCorvoConfigFlow::WriteDConfig() { return StepWaits().Run(*this, Waits::kWriteDConfig).result != 0; }

int32_t CCorvoConfigFlow::DConfigWrittingRomT()
{
    return StepWaits().Run(*this, Waits::kDConfigWrittingRomT).result != 0;
}

// Must run before the machine enters the read-back state, since WaitReadBack would otherwise
// measure from an earlier write and could end the pause at once.
void CCorvoConfigFlow::MarkWriteDone() { m_writeDoneTick.store(platform::GetTickCount(), std::memory_order_relaxed); }

void CCorvoConfigFlow::FailUserRomWrite(int32_t code)
{
    FailTask(ids::Cmd_WriteUserROM, code);
}

void CCorvoConfigFlow::FailFactoryRomWrite(int32_t code)
{
    FailTask(ids::Cmd_WriteFactoryROM, code);
}

int32_t CCorvoConfigFlow::WaitReadBack()
{
    const uint32_t sinceWrite = platform::TicksSince(m_writeDoneTick.load(std::memory_order_relaxed));
    // The pause must be exceeded, not just reached: for a write taken at tick 10000, tick 13000
    // still waits and 13001 goes on. A busy panel of the ordinary family then holds the read-back
    // up to and including tick 100000, one of the long family up to 280000.
    if (sinceWrite <= config_flow::kReadBackPauseMs) return 0;
    if (Shared().panelBusy.load(std::memory_order_relaxed)) {
        // A panel that never reports the end of its busy period would hold
        // the read-back for ever: after the busy limit it is read anyway.
        const uint32_t limit = InFamily(CorvoFamily::kLongBusyPeriod, ReadAttrInt(ids::Attr_UROM_ProductNo))
                                   ? config_flow::kBusyLimitLongMs
                                   : config_flow::kBusyLimitMs;
        if (sinceWrite <= limit) return 0;
        // The flag is shared with the rest of the driver, so giving up on the busy period here
        // ends it for its other readers too. It also keeps the next tick from logging the time-out
        // again.
        Shared().panelBusy.store(false, std::memory_order_relaxed);
        if (CLog* log = Log()) log->info("CDetectorQ2::FPD Busy state Timeout.");
    }
    // The action itself returns 0 and its row stays in the state; the posted message is what
    // starts the read.
    Post(corvomsg::kMsgReadBack);
    return 0;
}

// --- The factory configuration ---------------------------------------------------

int32_t CCorvoConfigFlow::StartReadFactoryRom()
{
    // Built without a serial number, while the read-back after a factory write names one. Both
    // answers are taken by DConfigReadingRom.
    q2::CQ2Request_ReadDRConfigWithSN read;
    return StartBroadcast(read);
}

// The factory configuration's read, as the user configuration's: an answer
// is adopted (an answer the ring no longer holds changes nothing) and the
// task succeeds.
const CCorvoConfigFlow::Waits::Wait CCorvoConfigFlow::Waits::kDConfigReadingRom{
    .name = "DConfigReadingRom", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_READ_DRCONFIG_SN),
    .limit = stepwait::Exactly(static_cast<int32_t>(config_flow::kFactoryReadAckMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait,
                        stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigReadingRom timeout %d", drv::LogArgs::kElapsed),
                        stepwait::Fail(fpd::kResponseTimeout), stepwait::Resume()},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::DConfigReadingFacRom failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::FailWithAnswer(), stepwait::ToState(ids::Enm_State_Ready)},
              .result = 1},
    .success = {.ops = {stepwait::Call(&CCorvoConfigFlow::TakeFactoryConfigRead), stepwait::ToState(ids::Enm_State_Ready)}, .result = 1}};

int32_t CCorvoConfigFlow::DConfigReadingRom() { return StepWaits().Run(*this, Waits::kDConfigReadingRom).result != 0; }

void CCorvoConfigFlow::TakeFactoryConfigRead()
{
    CDataBlock answer;
    // Only adoption depends on finding the answer; the log line and the task's success below
    // follow either way.
    if (Link().Responses().Find(q2::Q2CMD_READ_DRCONFIG_SN, answer))
        d.AdoptFactoryAnswer(q2::CQ2Response(answer.Data(), answer.Length()));
    if (CLog* log = Log()) log->debug("CDetectorQ2::DConfigReadingRom: get ReadDConfigRom data");
    SucceedTaskKeepingCommand();
}

int32_t CCorvoConfigFlow::StartWriteFactoryRom()
{
    std::string serial;
    q2::DeviceConfigBlock block{};
    // The family is judged by the configured product number here, whereas WaitReadBack goes by the
    // one in Attr_UROM_ProductNo.
    const bool offsetBase = InFamily(CorvoFamily::kOffsetBaseFromIni, ReadAttrInt(ids::Cfg_ProductNo));
    {
        CAutoLock lock(AttrLock());
        CorvoPanelRecords& records = Records();
        if (offsetBase) records.factoryRomWrite.OffsetBase = Shared().offsetBase.load(std::memory_order_relaxed);
        // The write is addressed by the serial in the user configuration block, not by the one in
        // the factory block encoded next, which holds the content to be written.
        serial = q2::Q2BlockSerial(records.userConfigBlock);
        EncodeDeviceConfig(records.factoryRomWrite, records.factoryConfigBlock);
        block = records.factoryConfigBlock;
    }
    q2::CQ2Request_WriteDRConfigWithSN write(serial, block);
    return StartBroadcast(write);
}

// On success the hook sends the read-back, and its return value decides the step: 1 moves on to
// reading the factory configuration, 0 stays in this wait. Failures name Cmd_WriteFactoryROM and
// leave through kMsgConfigWriteFailed.
const CCorvoConfigFlow::Waits::Wait CCorvoConfigFlow::Waits::kDConfigWrittingRom{
    .name = "DConfigWrittingRom", .step = 1, .answer = stepwait::AnswerTo(q2::Q2CMD_WRITE_DRCONFIG_SN),
    .limit = stepwait::Exactly(static_cast<int32_t>(config_flow::kFactoryWriteAckMs)),
    .silence = {.ops = {q2::kWaitAckLineToWait, stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRom timeout 15s."),
                        stepwait::Post(corvomsg::kMsgConfigWriteFailed),
                        stepwait::FailWith(&CCorvoConfigFlow::FailFactoryRomWrite, fpd::kResponseTimeout), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Write(LogLevel::Info, "CDetectorQ2::DConfigWrittingRom failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::Post(corvomsg::kMsgConfigWriteFailed),
                      stepwait::FailWith(&CCorvoConfigFlow::FailFactoryRomWrite, drv::kAnswerCode), stepwait::ToState(ids::Enm_State_Ready)},
              .result = 0},
    .success = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRom succeed and read it."),
                        stepwait::Hook(&CCorvoConfigFlow::ReadBackFactoryRom)},
                .result = 0}};

int32_t CCorvoConfigFlow::DConfigWrittingRom()
{
    return StepWaits().Run(*this, Waits::kDConfigWrittingRom).result != 0;
}

int32_t CCorvoConfigFlow::ReadBackFactoryRom(const drv::StepCheck&)
{
    // Comes before the send, so that the write's answer and step do not count for the read that
    // follows.
    ResetAckState();
    std::string serial;
    {
        CAutoLock lock(AttrLock());
        // Taken from the block just written, so if the write changed the serial, the read-back
        // asks for the new one.
        serial = q2::Q2BlockSerial(Records().factoryConfigBlock);
    }
    // A read-back that cannot be sent leaves the wait to its time-out: the
    // write's answer does not come again.
    q2::CQ2Request_ReadDRConfigWithSN readBack(serial);
    return BroadcastCmd(readBack, config_flow::kFactoryBudgetMs) ? 1 : 0;
}

} // namespace corvo
