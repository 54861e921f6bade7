// The configuration flow's actions, step waits and the gate's checks
// (Q1ConfigFlow.h).
#include "drivers/q1/flows/config/Q1ConfigFlow.h"

#include <string>

#include <boost/algorithm/string/trim.hpp>

#include "catalogue/CatalogueIds.h"
#include "drivers/q1/flows/Q1FlowWaits.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "drivers/shared/link/ConnectParams.h"
#include "fpd/FpdResult.h"
#include "fpd/IFpdConnection.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q1 {

namespace q1_config_flow {

// Limit of both user waits, the write's answer and the read-back's. Silence past it ends as
// kTimedOutReady, while the factory waits end as kTimedOutUnknown.
constexpr int32_t kUserLimitMs = 2000;
constexpr int32_t kFactoryReadLimitMs = 5000;
constexpr int32_t kFactoryWriteLimitMs = 10000;
/// The pause after the broadcast handshake, in ms.
constexpr uint32_t kAfterBroadcastHandshakeMs = 100;
constexpr const char* kBroadcastAddress = "255.255.255.255";

// The four texts here are used by both the user and the factory check; a text that only one check
// needs stands inline there.
constexpr const char* kSelfClearAndSelfCap = "Detector Config Confilct: Can not enable both SelfClear and SelfCap.";
constexpr const char* kSelfCapInClearAcq =
    "Detector Config Confilct: Can not enable SelfCap while PrepCapMode is ClearAcq.";
constexpr const char* kSameIp = "Detector Config Confilct: SrcIP can not be same as DestIP.";
constexpr const char* kSameMac = "Detector Config Confilct: SrcMAC can not be same as DestMAC.";

} // namespace q1_config_flow

// --- The user configuration ---------------------------------------------------

constexpr CQ1ConfigFlow::Waits::Wait CQ1ConfigFlow::Waits::UserReadStep(int32_t step, void (CQ1ConfigFlow::*take)())
{
    // One row for two places: step 1 of a plain read and step 2 after a write, differing only in
    // `take`. Succeed is listed in the row itself, whereas the factory read leaves the task's
    // outcome to TakeFactoryRead. The task succeeds before the state turns Ready.
    return {.name = "ReadConfig", .step = step, .answer = stepwait::SuccessTo(kQ1CmdReadConfig),
            .limit = stepwait::Exactly(q1_config_flow::kUserLimitMs), .silence = q1outcome::kTimedOutReady<CQ1ConfigFlow>,
            .error = {},
            .success = {.ops = {stepwait::Call(take), stepwait::Succeed(), stepwait::ToState(ids::Enm_State_Ready)},
                        .result = 1}};
}

void CQ1ConfigFlow::TakeUserReadAfterRead()
{
    // Differs from TakeUserReadAfterWrite only in the two failure texts, so the log tells which
    // operation the read-back belonged to.
    d.TakeUserRead("Apply detector config parameters failed after read RAM",
                   "Apply detector config failed after read RAM");
}

void CQ1ConfigFlow::TakeUserReadAfterWrite()
{
    d.TakeUserRead("Apply detector config parameters failed after write user ROM",
                   "Apply detector config failed after write user ROM");
}

void CQ1ConfigFlow::SendReadConfig() { d.SendReadConfig(); }

int32_t CQ1ConfigFlow::StartReadConfig()
{
    CQ1RequestT<kQ1CmdReadConfig> read;
    return StartRequest(read);
}

const CQ1ConfigFlow::Waits::Wait CQ1ConfigFlow::Waits::kReadConfig =
    UserReadStep(1, &CQ1ConfigFlow::TakeUserReadAfterRead);

int32_t CQ1ConfigFlow::WaitReadConfig() { return StepWaits().Run(*this, Waits::kReadConfig).result; }

// Shared start of the ROM and RAM writes: the same encoded block goes out either way, and only the
// request type depends on `rom`. The matching wait must follow, because it looks for the answer to
// that one command.
int32_t CQ1ConfigFlow::StartWriteUser(bool rom)
{
    MarkBusy();
    // Cleared before the send, so that an answer left from an earlier command cannot be taken for
    // this write's.
    Responses().Clear();
    // Both attributes are set to 0 ahead of EncodeUserWrite, so a value the client left in them is
    // gone by the time the block is built.
    WriteAttrInt(ids::Attr_UROM_BinningMode_W, 0);
    WriteAttrInt(ids::Attr_UROM_ZoomMode_W, 0);
    const DeviceConfigBlock block = d.EncodeUserWrite();
    if (rom) {
        CQ1Request_Write write(block);
        SendCmd(write);
    } else {
        CQ1Request_WriteRam write(block);
        SendCmd(write);
    }
    Steps().Restart();
    return 1;
}

// The write (its command given) taken: the read-back goes out.
const CQ1ConfigFlow::Waits::Wait CQ1ConfigFlow::Waits::kWriteUser[2]{
    {.name = "WriteUser", .step = 1, .answer = {.kind = drv::AnswerTo::Kind::kGiven, .cmd = 0, .successOnly = true},
     .limit = stepwait::Exactly(q1_config_flow::kUserLimitMs), .silence = q1outcome::kTimedOutReady<CQ1ConfigFlow>, .error = {},
     .success = {.ops = {stepwait::Call(&CQ1ConfigFlow::SendReadConfig)}, .result = 0}},
    UserReadStep(2, &CQ1ConfigFlow::TakeUserReadAfterWrite)};

int32_t CQ1ConfigFlow::WaitWriteUser(uint8_t writeCmd)
{
    // The first row of kWriteUser has kind kGiven and cmd 0, so the command to wait for comes from
    // this argument; that lets one table serve ROM and RAM. Step 1 sends the read-back and yields
    // 0, and step 2 yields 1 once the configuration is taken.
    return StepWaits().Run(*this, Waits::kWriteUser, writeCmd).result;
}

int32_t CQ1ConfigFlow::StartWriteUserRom() { return StartWriteUser(true); }
int32_t CQ1ConfigFlow::WaitWriteUserRom() { return WaitWriteUser(kQ1CmdWrite); }
int32_t CQ1ConfigFlow::StartWriteUserRam() { return StartWriteUser(false); }
int32_t CQ1ConfigFlow::WaitWriteUserRam() { return WaitWriteUser(kQ1CmdWriteRam); }

// --- The factory configuration ------------------------------------------------

int32_t CQ1ConfigFlow::OpenBroadcastConnection()
{
    // Returns 0 once the link is open and the handshake has been broadcast, else an error code
    // that OpenFactoryLink passes to FailTask. This method does not end the task itself.
    IFpdConnection* connection = LinkConnection();
    // Without a connection plug-in there is nothing to open.
    if (connection == nullptr) return fpd::kConnectionFailed;
    drv::ConnectParams params =
        drv::BuildConnectParams(d.Attribute, q1_config_flow::kBroadcastAddress, drv::ConnectExtras::kNone);
    // The detector itself is the sink, so what arrives on the broadcast link reaches the same
    // object as on an ordinary connection.
    const int32_t result = connection->Connect(params.Get(), static_cast<IFpdConnDataSink*>(&d));
    if (result != 0) {
        if (CLog* log = Log())
            log->alarm("Setup UDP broadcast connection failed with %s:%d, NetworkCard/IP not match or Port be occupied",
                       ReadAttrText(ids::Cfg_HostIP).c_str(), ReadAttrInt(ids::Cfg_HostPort));
        return result;
    }
    CQ1RequestT<kQ1CmdHandshake> handshake;
    BroadcastCmd(handshake);
    // Blocks the calling thread, so the factory request that follows goes out no sooner than 100
    // ms after the handshake.
    platform::Sleep(q1_config_flow::kAfterBroadcastHandshakeMs);
    return 0;
}

// A link that is already connected is used as it is, without a new handshake. On false the task
// has already been failed and the state set to Unknown, so callers just return 0 and must not fail
// it again.
bool CQ1ConfigFlow::OpenFactoryLink()
{
    IFpdConnection* connection = LinkConnection();
    if (connection != nullptr && connection->IsConnected()) return true;
    const int32_t result = OpenBroadcastConnection();
    if (result == 0) return true;
    FailTask(result);
    SetDetectorState(ids::Enm_State_Unknown);
    return false;
}

// Returns 1 when the request went out, and 0 when it did not, with the task then already failed
// and the state Unknown. The start methods hand this value straight on.
int32_t CQ1ConfigFlow::BroadcastFactoryRequest(CQ1Request& request)
{
    if (BroadcastCmd(request)) return 1;
    FailTask(fpd::kConnectionFailed);
    SetDetectorState(ids::Enm_State_Unknown);
    return 0;
}

int32_t CQ1ConfigFlow::StartReadFactoryConfig()
{
    MarkBusy();
    Responses().Clear();
    if (!OpenFactoryLink()) return 0;
    // Cleared a second time because opening the link may have broadcast a handshake, whose answer
    // must not be lying there when the wait begins.
    Responses().Clear();
    Steps().Restart();
    CQ1Request_ReadFacConfig read;
    return BroadcastFactoryRequest(read);
}

void CQ1ConfigFlow::TakeFactoryRead()
{
    // Ends the task one way or the other: a missing answer and one that AdoptFactoryAnswer refuses
    // both fail it as kDetSeqOutOfSync. The row that calls this then sets the state to Unknown in
    // either case.
    CDataBlock answer;
    // An answer too short for a whole block changes nothing: its zeros
    // would overwrite the factory block and record 2.
    if (GetAck(kQ1CmdReadFacConfig, answer) == 0 || !d.AdoptFactoryAnswer(answer.Data(), answer.Length())) {
        FailTask(fpd::kDetSeqOutOfSync);
        return;
    }
    SucceedTask();
}

constexpr CQ1ConfigFlow::Waits::Wait CQ1ConfigFlow::Waits::FactoryReadStep(int32_t step)
{
    // Used alone as step 1 of a read and as step 2 after a factory write. Even a successful read
    // leaves the detector in Unknown, not Ready as after a user read.
    return {.name = "ReadFactoryConfig", .step = step, .answer = stepwait::SuccessTo(kQ1CmdReadFacConfig),
            .limit = stepwait::Exactly(q1_config_flow::kFactoryReadLimitMs),
            .silence = q1outcome::kTimedOutUnknown<CQ1ConfigFlow>, .error = {},
            .success = {.ops = {stepwait::Call(&CQ1ConfigFlow::TakeFactoryRead), stepwait::ToState(ids::Enm_State_Unknown)},
                        .result = 1}};
}

const CQ1ConfigFlow::Waits::Wait CQ1ConfigFlow::Waits::kReadFactory = FactoryReadStep(1);

int32_t CQ1ConfigFlow::WaitReadFactoryConfig() { return StepWaits().Run(*this, Waits::kReadFactory).result; }

int32_t CQ1ConfigFlow::StartWriteFactoryConfig()
{
    MarkBusy();
    Responses().Clear();
    // The serial number in front of the request, in text order: the factory
    // block's as stored, else Cfg_SN.
    std::string serial;
    DeviceConfigRecord record;
    DeviceConfigBlock block{};
    // Fills all three from the driver's stored data. Cfg_SN is consulted only if `serial` comes
    // back empty.
    d.FactoryWriteInputs(serial, record, block);
    if (serial.empty()) {
        // Trimmed before the length is checked: a Cfg_SN of blanks alone becomes empty and passes,
        // while a text one character short of kQ1SerialField is refused.
        serial = boost::algorithm::trim_copy(ReadAttrText(ids::Cfg_SN));
        // A serial number the panel cannot store is refused before anything
        // goes out, rather than sent as no serial number at all.
        if (!serial.empty() && serial.size() != kQ1SerialField) {
            if (CLog* log = Log())
                log->warn("CDetectorQ1::StartWriteFactoryConfig: Cfg_SN '%s' is not %d characters long",
                          serial.c_str(), static_cast<int>(kQ1SerialField));
            FailTask(fpd::kInvalidParamValue);
            SetDetectorState(ids::Enm_State_Unknown);
            return 0;
        }
    }
    // Opened only after the serial number has been accepted, so a refused write causes no
    // handshake either.
    if (!OpenFactoryLink()) return 0;
    Steps().Restart();
    Responses().Clear();
    CQ1Request_WriteFacConfig write(serial, record, block);
    // The driver's own factory block is replaced before the broadcast; the read-back in step 2
    // later goes through AdoptFactoryAnswer, which takes over what the panel reports.
    d.SetFactoryBlock(block);
    return BroadcastFactoryRequest(write);
}

// The write taken: the read-back goes out by broadcast.
const CQ1ConfigFlow::Waits::Wait CQ1ConfigFlow::Waits::kWriteFactory[2]{
    {.name = "WriteFactoryConfig", .step = 1, .answer = stepwait::SuccessTo(kQ1CmdWriteFacConfig),
     .limit = stepwait::Exactly(q1_config_flow::kFactoryWriteLimitMs), .silence = q1outcome::kTimedOutUnknown<CQ1ConfigFlow>,
     .error = {},
     .success = {.ops = {stepwait::Call(&CQ1ConfigFlow::BroadcastFactoryRead)}, .result = 0}},
    FactoryReadStep(2)};

int32_t CQ1ConfigFlow::WaitWriteFactoryConfig() { return StepWaits().Run(*this, Waits::kWriteFactory).result; }

void CQ1ConfigFlow::BroadcastFactoryRead()
{
    // Runs as the success action of the write's step. Clearing first makes sure step 2 sees only
    // an answer that came after the write was taken.
    Responses().Clear();
    CQ1Request_ReadFacConfig read;
    BroadcastCmd(read);
}

// --- The gate's checks (the client's thread) ------------------------------------

int32_t CQ1ConfigFlow::ConfigConflict(const char* text)
{
    // Logs the conflict and gives the code the checks return, so the first rule broken decides and
    // a single line is logged per check.
    if (CLog* log = Log()) log->warn("%s", text);
    return fpd::kInvalidParamValue;
}

int32_t CQ1ConfigFlow::CheckUserConfig()
{
    using namespace q1_config_flow;
    const DeviceConfigRecord w = d.ConfigRecord(CDetectorQ1::kUserWrite);
    // Comes before the Acq2 rules, so with both options on this text is logged whatever
    // PrepCapMode is.
    if (w.SelfClearEnable > 0 && w.SelfCapEnable > 0) return ConfigConflict(kSelfClearAndSelfCap);
    // Acq2 passes only with trigger Prep, SelfClearEnable 0 and SelfCapEnable 1. For example, Prep
    // with SelfClearEnable 1 and SelfCapEnable 0 gets past the check above and is refused at the
    // second rule here.
    if (w.PrepCapMode == ids::Enm_PrepCapMode_Acq2) {
        if (w.TriggerMode != ids::Enm_TriggerMode_Prep)
            return ConfigConflict("Detector Config Confilct: PreCapMode_Acq2 need PREP Mode.");
        if (w.SelfClearEnable != 0)
            return ConfigConflict("Detector Config Confilct: PreCapMode_Acq2 need to disable SelfClear.");
        if (w.SelfCapEnable != 1)
            return ConfigConflict("Detector Config Confilct: PreCapMode_Acq2 need SelfCap enabled.");
    }
    if (w.PrepCapMode == ids::Enm_PrepCapMode_ClearAcq && w.SelfCapEnable == 1) return ConfigConflict(kSelfCapInClearAcq);
    // Compares the stored values as they are, so two empty addresses also count as the same and
    // are refused.
    if (w.SrcIP == w.DestIP) return ConfigConflict(kSameIp);
    if (w.SrcMAC == w.DestMAC) return ConfigConflict(kSameMac);
    return fpd::kOk;
}

int32_t CQ1ConfigFlow::CheckFactoryConfig()
{
    using namespace q1_config_flow;
    // Works on the factory write record, not the user one. An empty DestIP is refused without a
    // log line, unlike the conflicts below.
    const DeviceConfigRecord w = d.ConfigRecord(CDetectorQ1::kFactoryWrite);
    // No factory configuration has been read yet.
    if (w.DestIP.empty()) return fpd::kInvalidParamValue;
    if (w.SelfClearEnable > 0 && w.SelfCapEnable > 0) return ConfigConflict(kSelfClearAndSelfCap);
    // The PrepCapMode rules apply here only under trigger Prep. Acq2 with another trigger mode is
    // therefore not refused by this block, while CheckUserConfig refuses that pair.
    if (w.TriggerMode == ids::Enm_TriggerMode_Prep) {
        if (w.PrepCapMode == ids::Enm_PrepCapMode_Acq2 && (w.SelfCapEnable != 1 || w.SelfClearEnable != 0))
            return ConfigConflict(
                "Detector Config Confilct: PreCapMode_Acq2 need [SelfCap:Enabled]/[SelfClear:Disabled].");
        if (w.PrepCapMode == ids::Enm_PrepCapMode_ClearAcq && w.SelfCapEnable == 1) return ConfigConflict(kSelfCapInClearAcq);
    }
    if (w.SrcIP == w.DestIP) return ConfigConflict(kSameIp);
    if (w.SrcMAC == w.DestMAC) return ConfigConflict(kSameMac);
    return fpd::kOk;
}

} // namespace q1
