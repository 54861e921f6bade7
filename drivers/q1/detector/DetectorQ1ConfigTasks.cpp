// CDetectorQ1's configuration tasks: the user block read, written to ROM or
// RAM and read back; the factory block read and written by broadcast while
// no connection is established. All run on Q1_FSM's thread.
#include <string>

#include <boost/algorithm/string/trim.hpp>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/detector/Q1StepWaits.h"
#include "drivers/q1/proto/Q1ConfigAnswer.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "framework/events/FpdEventManager.h"
#include "platform/log/Log.h"

namespace q1 {

namespace {

// Shared by the write step and the read-back step of the user tasks, ROM and RAM alike, so a
// change here moves the limit of each.
constexpr int32_t kUserLimitMs = 2000;
constexpr int32_t kFactoryReadLimitMs = 5000;
// Covers the write step only; the read-back after it goes by kFactoryReadLimitMs.
constexpr int32_t kFactoryWriteLimitMs = 10000;
/// Where the factory block stores its serial number, last character first.
constexpr size_t kSerialOffset = 243;

} // namespace

// --- The user configuration ---------------------------------------------------

constexpr CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::UserReadStep(int32_t step,
                                                                                  void (CDetectorQ1::*take)())
{
    // One row serves the plain read, as step 1, and the read-back after a write, as step 2; only
    // the step number and the take method differ. The block is taken before the task is reported
    // as done, and the trailing 1 is the result that the Wait method gets from Run.
    return {"ReadConfig", step, q2::q2wait::SuccessTo(kQ1CmdReadConfig), q2::q2wait::Exactly(kUserLimitMs),
            kTimedOutReady, {},
            {{q2::q2wait::Call(take), q2::q2wait::Succeed(), q2::q2wait::ToState(ids::Enm_State_Ready)}, 1}};
}

// Works on the answer still parked under the read command, so nothing may clear the responses
// between the match and this call. Both texts tell the same failure, one for the log and one for
// the client's event. WaitFpdInit uses it too, after a restart.
void CDetectorQ1::TakeUserRead(const char* logText, const char* eventText)
{
    // A block the driver cannot take is a warning; the task succeeds.
    if (!ApplyDetectorConfig(ParkedConfigBlock(kQ1CmdReadConfig))) {
        if (CLog* log = Log.Get()) log->warn("%s", logText);
        if (CFpdEventManager* events = EventManager.Get())
            events->Fire(ids::Evt_GeneralWarn, eventText, 0, 0, nullptr, 0);
    }
}

void CDetectorQ1::TakeUserReadAfterRead()
{
    TakeUserRead("Apply detector config parameters failed after read RAM",
                 "Apply detector config failed after read RAM");
}

void CDetectorQ1::TakeUserReadAfterWrite()
{
    TakeUserRead("Apply detector config parameters failed after write user ROM",
                 "Apply detector config failed after write user ROM");
}

// The follow-up read inside a running task, used by the user write and by the connect. Parked
// answers are dropped first, or an earlier user block could pass for the answer to this request.
// It leaves the task and the step tracker alone, while StartReadConfig begins a task of its own.
void CDetectorQ1::SendReadConfig()
{
    Responses().Clear();
    CQ1RequestT<kQ1CmdReadConfig> read;
    SendCmd(read);
}

int32_t CDetectorQ1::StartReadConfig()
{
    CQ1RequestT<kQ1CmdReadConfig> read;
    return StartTask(read);
}

const CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::kReadConfig = UserReadStep(1, &CDetectorQ1::TakeUserReadAfterRead);

int32_t CDetectorQ1::WaitReadConfig() { return m_stepWaits.Run(*this, StepWaitTable::kReadConfig).result; }

// Encodes the kUserWrite record into the user block and sends it with the request that rom
// selects. It returns 1 without looking at the result of SendCmd; a write that brings no answer is
// left to the time limit of step 1.
int32_t CDetectorQ1::StartWriteUser(bool rom)
{
    SetDetectorState(ids::Enm_State_Busy);
    Responses().Clear();
    // Whatever these two write attributes held is replaced by 0 on each user write, to ROM or to
    // RAM.
    WriteAttrInt(ids::Attr_UROM_BinningMode_W, 0);
    WriteAttrInt(ids::Attr_UROM_ZoomMode_W, 0);
    DeviceConfigBlock block{};
    {
        CAutoLock lock(AttrLock());
        // m_userBlock holds the new bytes from here on, before the panel has acknowledged them.
        // The local copy lets the request be built and sent without holding the attribute lock.
        EncodeDeviceConfig(m_records[kUserWrite], m_userBlock);
        block = m_userBlock;
    }
    if (rom) {
        CQ1Request_Write write(block);
        SendCmd(write);
    } else {
        CQ1Request_WriteRam write(block);
        SendCmd(write);
    }
    // Restarted after the send, so the limit of step 1 counts from here.
    Steps().Restart();
    return 1;
}

// The write (its command given) taken: the read-back goes out.
const CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::kWriteUser[2]{
    {"WriteUser", 1, q2::Q2AnswerTo{q2::Q2AnswerTo::Kind::kGiven, 0, true}, q2::q2wait::Exactly(kUserLimitMs),
     kTimedOutReady, {}, {{q2::q2wait::Call(&CDetectorQ1::SendReadConfig)}, 0}},
    UserReadStep(2, &CDetectorQ1::TakeUserReadAfterWrite)};

// writeCmd fills the kGiven place in step 1 of the table, which lets ROM and RAM share the rows.
// It must name the command that the matching Start method sent, otherwise step 1 waits for an
// answer to another request.
int32_t CDetectorQ1::WaitWriteUser(uint8_t writeCmd)
{
    return m_stepWaits.Run(*this, StepWaitTable::kWriteUser, writeCmd).result;
}

int32_t CDetectorQ1::StartWriteUserRom() { return StartWriteUser(true); }
int32_t CDetectorQ1::WaitWriteUserRom() { return WaitWriteUser(kQ1CmdWrite); }
int32_t CDetectorQ1::StartWriteUserRam() { return StartWriteUser(false); }
int32_t CDetectorQ1::WaitWriteUserRam() { return WaitWriteUser(kQ1CmdWriteRam); }

// --- The factory configuration ------------------------------------------------

bool CDetectorQ1::OpenFactoryLink()
{
    // An established connection is used as it is, and only without one is the broadcast connection
    // opened. On failure the task end and the state are dealt with here, so a caller just returns
    // 0.
    IFpdConnection* connection = LinkConnection();
    if (connection != nullptr && connection->IsConnected()) return true;
    const int32_t result = OpenBroadcastConnection();
    if (result == 0) return true;
    TaskFailed(result);
    SetDetectorState(ids::Enm_State_Unknown);
    return false;
}

// The result doubles as that of the Start method: 1 when the request went out, 0 when the task has
// already been ended here.
int32_t CDetectorQ1::BroadcastFactoryRequest(CQ1Request& request)
{
    if (BroadcastCmd(request)) return 1;
    TaskFailed(fpd::kConnectionFailed);
    SetDetectorState(ids::Enm_State_Unknown);
    return 0;
}

int32_t CDetectorQ1::StartReadFactoryConfig()
{
    SetDetectorState(ids::Enm_State_Busy);
    Responses().Clear();
    if (!OpenFactoryLink()) return 0;
    // Cleared a second time because answers may come in while the link is being opened, and an old
    // factory answer would satisfy the wait.
    Responses().Clear();
    // The clock starts before the broadcast, so the send itself counts towards the limit.
    Steps().Restart();
    CQ1Request_ReadFacConfig read;
    return BroadcastFactoryRequest(read);
}

void CDetectorQ1::TakeFactoryRead()
{
    CDataBlock answer;
    // An answer too short for a whole block changes nothing: its zeros
    // would overwrite the factory block and record 2.
    if (m_link.GetAck(kQ1CmdReadFacConfig, answer) == 0 || !AdoptFactoryAnswer(answer.Data(), answer.Length())) {
        TaskFailed(fpd::kDetSeqOutOfSync);
        return;
    }
    TaskSucceeded();
}

constexpr CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::FactoryReadStep(int32_t step)
{
    // No Succeed() in this row: TakeFactoryRead ends the task itself, since an acknowledged answer
    // may still lack a whole block. The state goes to Unknown either way, as there is no
    // established connection to return to.
    return {"ReadFactoryConfig", step, q2::q2wait::SuccessTo(kQ1CmdReadFacConfig),
            q2::q2wait::Exactly(kFactoryReadLimitMs), kTimedOutUnknown, {},
            {{q2::q2wait::Call(&CDetectorQ1::TakeFactoryRead), q2::q2wait::ToState(ids::Enm_State_Unknown)}, 1}};
}

bool CDetectorQ1::AdoptFactoryAnswer(const uint8_t* frame, uint32_t length)
{
    DeviceConfigBlock block{};
    // Extracted into a local block first; the bytes and the record decoded from them then change
    // under one lock, so a reader holding it finds the two in step.
    if (!ExtractConfigBlock(frame, length, block)) return false;
    CAutoLock lock(AttrLock());
    m_factoryBlock = block;
    DecodeDeviceConfig(m_factoryBlock, m_records[kFactory]);
    return true;
}

const CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::kReadFactory = FactoryReadStep(1);

int32_t CDetectorQ1::WaitReadFactoryConfig() { return m_stepWaits.Run(*this, StepWaitTable::kReadFactory).result; }

int32_t CDetectorQ1::StartWriteFactoryConfig()
{
    SetDetectorState(ids::Enm_State_Busy);
    Responses().Clear();
    // The serial number in front of the request, in text order: the factory
    // block's as stored (last character first there), else Cfg_SN.
    std::string serial;
    DeviceConfigRecord record;
    {
        CAutoLock lock(AttrLock());
        // The decoded record only tells whether a serial number exists; the characters come from
        // the raw block.
        if (!m_records[kFactory].SerialNo.empty()) {
            // Reads the field backwards: i = 0 takes the byte at 243 + kQ1SerialField - 1, and the
            // last pass takes the one at 243.
            for (size_t i = 0; i < kQ1SerialField; ++i)
                serial.push_back(static_cast<char>(m_factoryBlock[kSerialOffset + kQ1SerialField - 1 - i]));
        }
        record = m_records[kFactoryWrite];
    }
    if (serial.empty()) {
        // A Cfg_SN of blanks alone becomes empty here, passes the length check and leaves the
        // request with an empty serial number.
        serial = boost::algorithm::trim_copy(ReadAttrText(ids::Cfg_SN));
        // A serial number the panel cannot store is refused before anything
        // goes out, rather than sent as no serial number at all.
        if (!serial.empty() && serial.size() != kQ1SerialField) {
            if (CLog* log = Log.Get())
                log->warn("CDetectorQ1::StartWriteFactoryConfig: Cfg_SN '%s' is not %d characters long",
                          serial.c_str(), static_cast<int>(kQ1SerialField));
            TaskFailed(fpd::kInvalidParamValue);
            SetDetectorState(ids::Enm_State_Unknown);
            return 0;
        }
    }
    if (!OpenFactoryLink()) return 0;
    Steps().Restart();
    Responses().Clear();
    DeviceConfigBlock block{};
    {
        CAutoLock lock(AttrLock());
        // The request is built on a copy outside the lock, and the copy is stored back after the
        // constructor has had it. Nothing else may change m_factoryBlock between the two locks, or
        // that change is overwritten.
        block = m_factoryBlock;
    }
    CQ1Request_WriteFacConfig write(serial, record, block);
    {
        CAutoLock lock(AttrLock());
        m_factoryBlock = block;
    }
    return BroadcastFactoryRequest(write);
}

// The write taken: the read-back goes out by broadcast.
const CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::kWriteFactory[2]{
    {"WriteFactoryConfig", 1, q2::q2wait::SuccessTo(kQ1CmdWriteFacConfig), q2::q2wait::Exactly(kFactoryWriteLimitMs),
     kTimedOutUnknown, {}, {{q2::q2wait::Call(&CDetectorQ1::BroadcastFactoryRead)}, 0}},
    FactoryReadStep(2)};

int32_t CDetectorQ1::WaitWriteFactoryConfig() { return m_stepWaits.Run(*this, StepWaitTable::kWriteFactory).result; }

// Runs in the middle of the write task, so it does not end the task or set a state. If the
// broadcast does not go out, the limit of step 2 ends the wait.
void CDetectorQ1::BroadcastFactoryRead()
{
    Responses().Clear();
    CQ1Request_ReadFacConfig read;
    BroadcastCmd(read);
}

} // namespace q1
