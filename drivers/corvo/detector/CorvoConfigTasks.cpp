// corvo::CDetectorQ2's configuration and power tasks: the user configuration
// read and its two writes with their read-back, the factory configuration
// read and write (broadcast, addressed by the panel's serial number). Each
// is a start action and a stepped wait on the shared step tick; tasks end
// with the result messages 2, 3 and 4. The machine's thread.
#include <span>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/corvo/detector/CorvoDetector.h"
#include "drivers/corvo/detector/CorvoStepWaits.h"
#include "drivers/corvo/detector/CorvoTaskCodes.h"
#include "drivers/corvo/fsm/CorvoMessages.h"
#include "drivers/corvo/proto/CorvoConfigCodec.h"
#include "drivers/corvo/proto/CorvoProductFamilies.h"
#include "drivers/q2/common/Q2RomReadBack.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2Response.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace corvo {

namespace {

constexpr uint32_t kReadPauseMs = 1000;
constexpr uint32_t kReadAckMs = 3000;
constexpr uint32_t kWriteAckMs = 6000;
constexpr uint32_t kReadBackPauseMs = 3000;
/// How long a panel that reported itself busy may hold the read-back: the
/// busy limit of the acquiring states.
constexpr uint32_t kBusyLimitMs = 90000;
constexpr uint32_t kBusyLimitLongMs = 270000;
constexpr int32_t kFactoryBudgetMs = 1000;
constexpr uint32_t kFactoryReadAckMs = 10000;
constexpr uint32_t kFactoryWriteAckMs = 15000;

using namespace corvotask;
namespace qw = q2::q2wait;

} // namespace

/// The factory block of a read answer handed to the detector's records.
struct CDetectorQ2::ConfigTasks final : q2::IQ2RomHost {
    explicit ConfigTasks(CDetectorQ2& detector) : d(detector) {}

    void TakeFactoryBlock(std::span<const uint8_t> block) override
    {
        const FreesyncSubFlowRule rule =
            d.m_build.keepsFreesyncSubFlow3 ? FreesyncSubFlowRule::kTwoAndThree : FreesyncSubFlowRule::kTwoOnly;
        CAutoLock lock(d.AttrLock());
        std::copy(block.begin(), block.end(), d.m_records.factoryConfigBlock.begin());
        DecodeDeviceConfig(d.m_records.factoryConfigBlock, d.m_records.factoryRom, rule);
        d.m_records.factoryRomWrite = d.m_records.factoryRom;
    }
    CLog* RomLog() override { return d.Log.Get(); }

    /// A failed start: the running task fails with 22, the state resumes.
    static bool SendFailed(CDetectorQ2& d)
    {
        d.FailRunningCommand(kCodeTaskTimeout);
        d.RestoreDetectorState();
        return false;
    }

    static bool StartWrite(CDetectorQ2& d, uint8_t cmd)
    {
        int32_t triggerMode = 0;
        {
            CAutoLock lock(d.AttrLock());
            triggerMode = d.m_records.userRomWrite.TriggerMode;
        }
        if (d.ValidateCorrectOption(triggerMode, d.ReadAttrInt(ids::Attr_CurrentCorrectOption)) != 0) {
            d.FailRunningCommand(kCodeInvalidParam);
            return false;
        }
        q2::DeviceConfigBlock block{};
        {
            CAutoLock lock(d.AttrLock());
            EncodeDeviceConfig(d.m_records.userRomWrite, d.m_records.userConfigBlock);
            block = d.m_records.userConfigBlock;
        }
        q2::CQ2Request_WriteDRConfig write(cmd, block);
        return d.StartRequest(write, static_cast<int32_t>(kWriteAckMs));
    }

    /// Busy, answers afresh, `request` broadcast; a failed send fails the task.
    static bool StartBroadcast(CDetectorQ2& d, q2::CQ2Request& request)
    {
        d.UpdateDetectorState(ids::Enm_State_Busy, false);
        d.ResetAckState();
        return d.BroadcastCmd(request, kFactoryBudgetMs) || SendFailed(d);
    }

    CDetectorQ2& d;
};

// --- The user configuration ----------------------------------------------------

bool CDetectorQ2::StartReadDConfig()
{
    UpdateDetectorState(ids::Enm_State_Busy, false);
    if (!PauseOnMachine(kReadPauseMs)) return false;
    q2::CQ2Request_ReadDRConfig read;
    return StartRequest(read, static_cast<int32_t>(kReadAckMs));
}

// The user configuration's read: silence fails the task with 24 (the state
// resumes), a refusal with its code; an answer is adopted (the task ends
// with AfterRead's result). Ready after an answer; 1 either way.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kReadDConfig{
    "ReadDConfig", 1, qw::AnswerTo(q2::Q2CMD_READ), qw::Exactly(static_cast<int32_t>(kReadAckMs)),
    {{kWaitAckLine, qw::Write(LogLevel::Debug, "CDetectorQ2::ReadDConfig timeout %d", q2::Q2LogArgs::kElapsed),
      qw::Fail(kCodeNoResponse), qw::Resume()},
     1},
    {{qw::Write(LogLevel::Info, "CDetectorQ2::ReadDConfig failed, error code:%d", q2::Q2LogArgs::kCode),
      qw::FailWithAnswer(), qw::ToState(ids::Enm_State_Ready)},
     1},
    {{qw::Call(&CDetectorQ2::TakeUserConfigRead), qw::ToState(ids::Enm_State_Ready)}, 1}};

bool CDetectorQ2::ReadDConfig() { return m_stepWaits.Run(*this, StepWaitTable::kReadDConfig).result != 0; }

void CDetectorQ2::TakeUserConfigRead()
{
    CLog* log = Log.Get();
    CDataBlock answer;
    const int32_t r = m_link.Responses().Find(q2::Q2CMD_READ, answer) ? AfterRead(answer.Data(), answer.Length(), true)
                                                                      : kCodeInvalidParam;
    if (r != 0 && log != nullptr) log->warn("CDetectorQ2::AfterRead failed!");
    if (r == 0 && log != nullptr) log->debug("CDetectorQ2::DConfigReading: get ReadDConfig data");
    if (r == 0)
        PostCurrentSucceeded();
    else
        FailRunningCommand(r);
}

bool CDetectorQ2::StartWriteDConfig() { return ConfigTasks::StartWrite(*this, q2::Q2CMD_WRITE); }

bool CDetectorQ2::StartWriteRomTDConfig()
{
    if (!ConfigTasks::StartWrite(*this, q2::Q2CMD_WRITE_ROM_T)) return false;
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::StartWriteRomTDConfig: Send WriteRomTDConfig CMD");
    return true;
}

// The waits of the user configuration writes (116, 118): the write's task
// (the running command's, or Cmd_WriteUserROM's) fails on silence (24, the
// state resumes) or a refusal (its code, Ready), after event 85; taken, the
// write's done tick starts the read-back's pause. The time-out texts say
// 3 s; the limit is 6000 ms.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kWriteDConfig{
    "WriteDConfig", 1, q2::q2wait::AnswerTo(q2::Q2CMD_WRITE), q2::q2wait::Exactly(static_cast<int32_t>(kWriteAckMs)),
    {{kWaitAckLine, q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::WriteDConfig timeout 3s."),
      q2::q2wait::Post(corvomsg::kMsgConfigWriteFailed), q2::q2wait::Fail(kCodeNoResponse), q2::q2wait::Resume()},
     0},
    {{q2::q2wait::Write(LogLevel::Info, "CDetectorQ2::WriteDConfig failed, error code:%d", q2::Q2LogArgs::kCode),
      q2::q2wait::Post(corvomsg::kMsgConfigWriteFailed), q2::q2wait::FailWithAnswer(),
      q2::q2wait::ToState(ids::Enm_State_Ready)},
     0},
    {{q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::WriteDConfig succeed and read it."),
      q2::q2wait::Call(&CDetectorQ2::MarkWriteDone)},
     1}};

const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kDConfigWrittingRomT{
    "DConfigWrittingRomT", 1, q2::q2wait::AnswerTo(q2::Q2CMD_WRITE_ROM_T),
    q2::q2wait::Exactly(static_cast<int32_t>(kWriteAckMs)),
    {{kWaitAckLine, q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRomT timeout 3s."),
      q2::q2wait::Post(corvomsg::kMsgConfigWriteFailed),
      q2::q2wait::FailWith(&CDetectorQ2::FailUserRomWrite, kCodeNoResponse), q2::q2wait::Resume()},
     0},
    {{q2::q2wait::Write(LogLevel::Info, "CDetectorQ2::DConfigWrittingRomT failed, error code:%d", q2::Q2LogArgs::kCode),
      q2::q2wait::Post(corvomsg::kMsgConfigWriteFailed),
      q2::q2wait::FailWith(&CDetectorQ2::FailUserRomWrite, q2::kQ2AnswerCode),
      q2::q2wait::ToState(ids::Enm_State_Ready)},
     0},
    {{q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRomT succeed and read it."),
      q2::q2wait::Call(&CDetectorQ2::MarkWriteDone)},
     1}};

bool CDetectorQ2::WriteDConfig() { return m_stepWaits.Run(*this, StepWaitTable::kWriteDConfig).result != 0; }

bool CDetectorQ2::DConfigWrittingRomT()
{
    return m_stepWaits.Run(*this, StepWaitTable::kDConfigWrittingRomT).result != 0;
}

void CDetectorQ2::MarkWriteDone() { m_shared.writeDoneTick.store(platform::GetTickCount(), std::memory_order_relaxed); }

void CDetectorQ2::FailUserRomWrite(int32_t code)
{
    PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_WriteUserROM, static_cast<uint32_t>(code));
}

void CDetectorQ2::FailFactoryRomWrite(int32_t code)
{
    PostWithData(corvomsg::kMsgTaskFailed, ids::Cmd_WriteFactoryROM, static_cast<uint32_t>(code));
}

bool CDetectorQ2::WaitReadBack()
{
    const uint32_t sinceWrite = platform::TicksSince(m_shared.writeDoneTick.load(std::memory_order_relaxed));
    if (sinceWrite <= kReadBackPauseMs) return false;
    if (m_shared.panelBusy.load(std::memory_order_relaxed)) {
        // A panel that never reports the end of its busy period would hold
        // the read-back for ever: after the busy limit it is read anyway.
        const uint32_t limit =
            InFamily(CorvoFamily::kLongBusyPeriod, ReadAttrInt(ids::Attr_UROM_ProductNo)) ? kBusyLimitLongMs
                                                                                       : kBusyLimitMs;
        if (sinceWrite <= limit) return false;
        m_shared.panelBusy.store(false, std::memory_order_relaxed);
        if (CLog* log = Log.Get()) log->info("CDetectorQ2::FPD Busy state Timeout.");
    }
    Post(corvomsg::kMsgReadBack);
    return false;
}

// --- The factory configuration ---------------------------------------------------

bool CDetectorQ2::StartReadFactoryRom()
{
    q2::CQ2Request_ReadDRConfigWithSN read;
    return ConfigTasks::StartBroadcast(*this, read);
}

// The factory configuration's read, as the user configuration's: an answer
// is adopted (an answer the ring no longer holds changes nothing) and the
// task succeeds.
const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kDConfigReadingRom{
    "DConfigReadingRom", 1, qw::AnswerTo(q2::Q2CMD_READ_DRCONFIG_SN),
    qw::Exactly(static_cast<int32_t>(kFactoryReadAckMs)),
    {{kWaitAckLine, qw::Write(LogLevel::Debug, "CDetectorQ2::DConfigReadingRom timeout %d", q2::Q2LogArgs::kElapsed),
      qw::Fail(kCodeNoResponse), qw::Resume()},
     1},
    {{qw::Write(LogLevel::Info, "CDetectorQ2::DConfigReadingFacRom failed, error code:%d", q2::Q2LogArgs::kCode),
      qw::FailWithAnswer(), qw::ToState(ids::Enm_State_Ready)},
     1},
    {{qw::Call(&CDetectorQ2::TakeFactoryConfigRead), qw::ToState(ids::Enm_State_Ready)}, 1}};

bool CDetectorQ2::DConfigReadingRom() { return m_stepWaits.Run(*this, StepWaitTable::kDConfigReadingRom).result != 0; }

void CDetectorQ2::TakeFactoryConfigRead()
{
    CDataBlock answer;
    if (m_link.Responses().Find(q2::Q2CMD_READ_DRCONFIG_SN, answer))
        AdoptFactoryAnswer(q2::CQ2Response(answer.Data(), answer.Length()));
    if (CLog* log = Log.Get()) log->debug("CDetectorQ2::DConfigReadingRom: get ReadDConfigRom data");
    PostCurrentSucceeded();
}

void CDetectorQ2::AdoptFactoryAnswer(const q2::CQ2Response& answer)
{
    ConfigTasks host(*this);
    q2::AfterReadRom(host, answer);
}

bool CDetectorQ2::StartWriteFactoryRom()
{
    std::string serial;
    q2::DeviceConfigBlock block{};
    const bool offsetBase = InFamily(CorvoFamily::kOffsetBaseFromIni, ReadAttrInt(ids::Cfg_ProductNo));
    {
        CAutoLock lock(AttrLock());
        if (offsetBase)
            m_records.factoryRomWrite.OffsetBase = m_shared.offsetBase.load(std::memory_order_relaxed);
        serial = q2::Q2BlockSerial(m_records.userConfigBlock);
        EncodeDeviceConfig(m_records.factoryRomWrite, m_records.factoryConfigBlock);
        block = m_records.factoryConfigBlock;
    }
    q2::CQ2Request_WriteDRConfigWithSN write(serial, block);
    return ConfigTasks::StartBroadcast(*this, write);
}

const CDetectorQ2::StepWaitTable::Wait CDetectorQ2::StepWaitTable::kDConfigWrittingRom{
    "DConfigWrittingRom", 1, q2::q2wait::AnswerTo(q2::Q2CMD_WRITE_DRCONFIG_SN),
    q2::q2wait::Exactly(static_cast<int32_t>(kFactoryWriteAckMs)),
    {{kWaitAckLine, q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRom timeout 15s."),
      q2::q2wait::Post(corvomsg::kMsgConfigWriteFailed),
      q2::q2wait::FailWith(&CDetectorQ2::FailFactoryRomWrite, kCodeNoResponse), q2::q2wait::Resume()},
     0},
    {{q2::q2wait::Write(LogLevel::Info, "CDetectorQ2::DConfigWrittingRom failed, error code:%d", q2::Q2LogArgs::kCode),
      q2::q2wait::Post(corvomsg::kMsgConfigWriteFailed),
      q2::q2wait::FailWith(&CDetectorQ2::FailFactoryRomWrite, q2::kQ2AnswerCode),
      q2::q2wait::ToState(ids::Enm_State_Ready)},
     0},
    {{q2::q2wait::Write(LogLevel::Debug, "CDetectorQ2::DConfigWrittingRom succeed and read it."),
      q2::q2wait::Hook(&CDetectorQ2::ReadBackFactoryRom)},
     0}};

bool CDetectorQ2::DConfigWrittingRom() { return m_stepWaits.Run(*this, StepWaitTable::kDConfigWrittingRom).result != 0; }

int32_t CDetectorQ2::ReadBackFactoryRom(const q2::Q2StepCheck&)
{
    ResetAckState();
    std::string serial;
    {
        CAutoLock lock(AttrLock());
        serial = q2::Q2BlockSerial(m_records.factoryConfigBlock);
    }
    // A read-back that cannot be sent leaves the wait to its time-out: the
    // write's answer does not come again.
    q2::CQ2Request_ReadDRConfigWithSN readBack(serial);
    return BroadcastCmd(readBack, kFactoryBudgetMs) ? 1 : 0;
}

} // namespace corvo
