// The correction flow's chain: the panel's offset type, gain and defect
// corrections (Q2CorrectionFlow.h).
#include "drivers/q2/flows/correction/Q2CorrectionFlow.h"

#include <atomic>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/common/Q2FpdTemplate.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ConfigRequests.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "fpd/IFpdCalibration.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2corr;

namespace {
// Changes the panel's own corrections in a chain: write the configuration to ROM, read it back
// after the self-initialisation, switch gain and then defect where they differ, and apply the
// requested option. Each start method sends a request, and the matching tick method waits for the
// answer, an error or the time limit. Steps hand over by posted messages, not by calls.
// Shared().requestedCorrectOption is the target, Attr_CurrentCorrectOption what has been reached,
// and currentCommand tells whose change it is. Every end of the chain clears
// hwCorrectionSwitching.
constexpr int32_t kHwOffsetWriteWaitMs = 6000;
constexpr int32_t kReadBackWaitMs = 3000;
constexpr int32_t kSwitchWaitMs = 5000;
// Compared with byte 2 of the switch answer for the log line; the chain does not branch on it.
constexpr uint8_t kSwitchDone = 0x80;
} // namespace

// Ends the chain after a failed offset write, gain switch or defect switch. The posted message
// finds its row in the wait state, which the wait keeps by returning 0, and runs
// OnSetHwCorrFinished.
void CQ2CorrectionFlow::FailHwChain(int32_t code)
{
    Post(q2msg::kMsgHwChangeFailed);
    // Other commands keep currentCommand, because OnSetHwCorrFinished reads it to resume the flow
    // that asked for the change, for example Cmd_GainInit. The option task is finished here, so
    // its command is cleared and the hub takes its default branch.
    if (Shared().currentCommand.load() == ids::Cmd_SetCorrectOption) {
        FailTask(code);
        Shared().currentCommand.store(0);
        RestoreState();
    }
    Shared().hwCorrectionSwitching.store(false);
}

// Differs from Corvo's OptionApplied (CorvoCorrectionFlow.cpp): Brisa restores its earlier state, Corvo ends in Ready.
void CQ2CorrectionFlow::FinishHwChain()
{
    // The target was kept in shared state through all the steps, since each of them runs from a
    // separate message or tick.
    const int32_t requested = Shared().requestedCorrectOption.load();
    const auto setCurrent = [this](int32_t option) { WriteAttrInt(ids::Attr_CurrentCorrectOption, option); };
    IFpdCalibration* calibration = Calibration();
    const int32_t applied = ApplySwitchedOption(Log(), calibration, requested, setCurrent);
    // Posted whether or not the option could be applied: the panel's part is over, and a
    // calibration flow that waits for it has to go on. The applied result decides just the end of
    // Cmd_SetCorrectOption.
    Post(q2msg::kMsgOptionChangeEnded);
    if (Shared().currentCommand.load() == ids::Cmd_SetCorrectOption) {
        if (applied == fpd::kOk) {
            SucceedTask();
        } else {
            KeepPanelHalf(calibration, requested, setCurrent);
            FailTask(applied);
        }
        Shared().currentCommand.store(0);
        RestoreState();
    }
    Shared().hwCorrectionSwitching.store(false);
}

int32_t CQ2CorrectionFlow::StartSetHWOffset()
{
    MarkBusy();
    // Must come before the send. Done later it could wipe the new answer, and left out, an earlier
    // answer could satisfy the wait.
    Link().ResetAckState();
    // A busy push from before this write is stale (the self-initialisation
    // wait after it would otherwise never end).
    Shared().panelBusy.store(false);
    DeviceConfigRecord written;
    bool sent = false;
    {
        // The lock covers the copy of the records, the encoding and the send, so snapshot and
        // block belong together. The encoding works on a local block that starts from configBlock,
        // leaving the shared one as it is. requestedCorrectOption is not read here, so romSnapshot
        // has to hold the new offset type before this step starts.
        CAutoLock lock(d.AttrLock());
        written = Records().romSnapshot;
        DeviceConfigBlock block = Records().configBlock;
        EncodeDeviceConfig(written, block);
        CQ2Request_WriteDRConfig write(Q2CMD_WRITE_ROM_T, block);
        sent = Link().Send(write);
    }
    if (sent) {
        d.LogModeAndParameters(written);
        return 1;
    }
    if (CLog* log = Log()) log->debug("CDetectorQ2::StartSetHWOffset send cmd failed");
    // This message has a row for any state, which is needed here: returning 0 leaves the machine
    // in the state it started from, such as kReady, where kMsgHwChangeFailed has no row.
    Post(q2msg::kMsgOptionChangeEnded);
    if (Shared().currentCommand.load() == ids::Cmd_SetCorrectOption) {
        FailTask(fpd::kTaskTimeout);
        Shared().currentCommand.store(0);
        RestoreState();
    }
    Shared().hwCorrectionSwitching.store(false);
    return 0;
}

// Success returns 1 and moves on to kHwCorrectionSelfInit. Time-out and error return 0, so the
// machine is still in kWritingHwOffset when the message from FailHwChain arrives.
const CQ2CorrectionFlow::Waits::Wait CQ2CorrectionFlow::Waits::kSettingHWOffset{
    .name = "SettingHWOffset", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_WRITE_ROM_T), .limit = stepwait::Within(kHwOffsetWriteWaitMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::SettingHWOffset timeout."),
                        stepwait::FailWith(&CQ2CorrectionFlow::FailHwChain, fpd::kTaskTimeout)},
                .result = 0},
    .error = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::SettingHWOffset failed, error code:%d", drv::LogArgs::kCode),
                      stepwait::FailWith(&CQ2CorrectionFlow::FailHwChain, drv::kAnswerCode)},
              .result = 0},
    .success = {.ops = {stepwait::Call(&CQ2CorrectionFlow::TakeHwOffsetWritten)}, .result = 1},
};

int32_t CQ2CorrectionFlow::SettingHWOffset() { return StepWaits().Run(*this, Waits::kSettingHWOffset).result; }

void CQ2CorrectionFlow::TakeHwOffsetWritten()
{
    // Only the offset bits are taken from the request, as the ROM write has settled no more than
    // those. With offset and gain requested and defect and software grid removal current, the
    // attribute becomes offset and defect. The gain difference stays visible for CheckingHwOffset,
    // and the software bits drop out until the chain finishes.
    const int32_t requested = Shared().requestedCorrectOption.load();
    const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
    WriteAttrInt(ids::Attr_CurrentCorrectOption,
                 (requested & kHwOffsetBits) | (current & (ids::Enm_CorrectOp_HW_Gain | ids::Enm_CorrectOp_HW_Defect)));
    Shared().selfInitStart.store(platform::GetTickCount());
}

int32_t CQ2CorrectionFlow::ReadBackHwConfig()
{
    Link().ResetAckState();
    // Cleared before the request goes out, or a flag left from an earlier read-back would let
    // CheckingHwOffset compare without a new answer.
    m_hwReadBackDone.store(false);
    CQ2Request_ReadDRConfig read;
    if (Link().Send(read)) return 1;
    Post(q2msg::kMsgOptionChangeEnded);
    if (Shared().currentCommand.load() == ids::Cmd_SetCorrectOption) {
        FailTask(fpd::kTaskTimeout);
        // Without a read-back the panel's configuration is unconfirmed, so the calibration is set
        // to option 0 as well. Changes made for other commands leave it alone.
        if (IFpdCalibration* calibration = Calibration()) calibration->SetCorrectOption(0);
        Shared().currentCommand.store(0);
        RestoreState();
    }
    Shared().hwCorrectionSwitching.store(false);
    return 1;
}

// Success also returns 0: TakeHwReadBack sets m_hwReadBackDone, and the next tick in the same
// state does the comparison.
const CQ2CorrectionFlow::Waits::Wait CQ2CorrectionFlow::Waits::kCheckingHwOffset{
    .name = "CheckingHwOffset", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_READ), .limit = stepwait::Within(kReadBackWaitMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::CheckingHwOffset timeout."),
                        stepwait::FailWith(&CQ2CorrectionFlow::FailHwReadBack, fpd::kTaskTimeout)},
                .result = 0},
    .error = {.ops = {stepwait::FailWith(&CQ2CorrectionFlow::FailHwReadBack, drv::kAnswerCode)}, .result = 0},
    .success = {.ops = {stepwait::Call(&CQ2CorrectionFlow::TakeHwReadBack)}, .result = 0},
};

int32_t CQ2CorrectionFlow::CheckingHwOffset()
{
    if (!m_hwReadBackDone.load()) return StepWaits().Run(*this, Waits::kCheckingHwOffset).result;
    m_hwReadBackDone.store(false);
    // The XOR leaves the bits that still have to change. If both groups differ, only the gain
    // message is posted, and HwGainSwitched asks for the defect step later. If neither differs,
    // the chain ends without a switch request.
    const int32_t differs = ReadAttrInt(ids::Attr_CurrentCorrectOption) ^ Shared().requestedCorrectOption.load();
    if ((differs & kGainGroup) != 0)
        Post(q2msg::kMsgHwGainChange);
    else if ((differs & kDefectGroup) != 0)
        Post(q2msg::kMsgHwDefectChange);
    else
        FinishHwChain();
    return 1;
}

// Differs from FailHwChain in also setting the calibration to option 0 for the option task.
void CQ2CorrectionFlow::FailHwReadBack(int32_t code)
{
    Post(q2msg::kMsgHwChangeFailed);
    if (Shared().currentCommand.load() == ids::Cmd_SetCorrectOption) {
        FailTask(code);
        if (IFpdCalibration* calibration = Calibration()) calibration->SetCorrectOption(0);
        Shared().currentCommand.store(0);
        RestoreState();
    }
    Shared().hwCorrectionSwitching.store(false);
}

void CQ2CorrectionFlow::TakeHwReadBack()
{
    CDataBlock copy;
    const int32_t read = Link().Responses().Find(Q2CMD_READ, copy)
                             ? d.AfterRead(CQ2Response(copy.Data(), copy.Length()), false, true)
                             : fpd::kInvalidParamValue;
    // A missing or unreadable answer is just logged. The flag below is set in either case, so the
    // chain goes on to the comparison.
    if (read != fpd::kOk)
        if (CLog* log = Log()) log->warn("CDetectorQ2::AfterRead failed!");
    m_hwReadBackDone.store(true);
}

int32_t CQ2CorrectionFlow::StartSetHWGain()
{
    MarkBusy();
    Link().ResetAckState();
    // Holds the masked option bit, not 0 or 1; the switch request gets it reduced to 0 or 1, and 0
    // turns the correction off.
    const int32_t on = Shared().requestedCorrectOption.load() & ids::Enm_CorrectOp_HW_Gain;
    if (d.FpdTemplate().TurnOn(ids::Enm_File_Gain, on != 0 ? 1 : 0))
        if (CLog* log = Log()) log->debug("CDetectorQ2::trun on HWGain = {%d}", on);
    // A request that did not go out ends in the wait's time-out.
    return 1;
}

int32_t CQ2CorrectionFlow::StartSetHWDefect()
{
    MarkBusy();
    // Matters most after a gain switch: both switches are answered by Q2CMD_MANAGE_FILE, so a
    // leftover gain answer would pass for the defect one.
    Link().ResetAckState();
    const int32_t on = Shared().requestedCorrectOption.load() & ids::Enm_CorrectOp_HW_Defect;
    if (d.FpdTemplate().TurnOn(ids::Enm_File_Defect, on != 0 ? 1 : 0))
        if (CLog* log = Log()) log->debug("CDetectorQ2::trun on HWDefect = {%d}", on);
    return 1;
}

namespace {

/// The first four payload bytes of the parked MANAGE_FILE answer (zeros
/// where the payload is shorter).
std::array<uint8_t, 4> SwitchAnswer(drv::CResponseRing& responses)
{
    std::array<uint8_t, 4> bytes{};
    CDataBlock copy;
    // With no parked answer the four bytes stay zero, and the callers log index 0 and result 0.
    if (!responses.Find(Q2CMD_MANAGE_FILE, copy)) return bytes;
    return SwitchAnswerBytes(WholePayload(CQ2Response(copy.Data(), copy.Length())));
}

} // namespace

namespace {

/// The wait of a gain or defect switch; `switched` goes on with the answer.
constexpr CQ2CorrectionFlow::Waits::Wait SwitchWait(const char* name, void (CQ2CorrectionFlow::*fail)(int32_t),
                                              int32_t (CQ2CorrectionFlow::*switched)(const drv::StepCheck&))
{
    return {.name = name,
            .step = 1,
            .answer = stepwait::AnswerTo(Q2CMD_MANAGE_FILE),
            .limit = stepwait::Within(kSwitchWaitMs),
            .silence = {.ops = {stepwait::Write(LogLevel::Debug, "CDetectorQ2::timeout %d", drv::LogArgs::kElapsed), stepwait::FailWith(fail, fpd::kTaskTimeout)},
                        .result = 0},
            .error = {.ops = {stepwait::FailWith(fail, drv::kAnswerCode)}, .result = 0},
            .success = {.ops = {stepwait::Hook(switched)}, .result = 1}};
}

} // namespace

const CQ2CorrectionFlow::Waits::Wait CQ2CorrectionFlow::Waits::kSettingHWGain =
    SwitchWait("SettingHWGain", &CQ2CorrectionFlow::FailHwChain, &CQ2CorrectionFlow::HwGainSwitched);
const CQ2CorrectionFlow::Waits::Wait CQ2CorrectionFlow::Waits::kSettingHWDefect =
    SwitchWait("SettingHWDefect", &CQ2CorrectionFlow::FailHwChain, &CQ2CorrectionFlow::HwDefectSwitched);

int32_t CQ2CorrectionFlow::SettingHWGain() { return StepWaits().Run(*this, Waits::kSettingHWGain).result; }

int32_t CQ2CorrectionFlow::HwGainSwitched(const drv::StepCheck&)
{
    CLog* log = Log();
    const std::array<uint8_t, 4> bytes = SwitchAnswer(Link().Responses());
    if (log != nullptr) {
        log->alarm("CDetectorQ2::SettingHWGain index %d", bytes[3]);
        log->debug("CDetectorQ2::Set HWGain Result:%d", bytes[2] == kSwitchDone ? 1 : 0);
    }
    // Tests the defect group alone. This step does not write Attr_CurrentCorrectOption, so testing
    // the gain group again could repeat the gain switch for ever.
    if (((Shared().requestedCorrectOption.load() ^ ReadAttrInt(ids::Attr_CurrentCorrectOption)) & kDefectGroup) != 0) {
        Post(q2msg::kMsgHwDefectChange);
        return 1;
    }
    FinishHwChain();
    return 1;
}

int32_t CQ2CorrectionFlow::SettingHWDefect() { return StepWaits().Run(*this, Waits::kSettingHWDefect).result; }

int32_t CQ2CorrectionFlow::HwDefectSwitched(const drv::StepCheck&)
{
    CLog* log = Log();
    const std::array<uint8_t, 4> bytes = SwitchAnswer(Link().Responses());
    if (log != nullptr) {
        log->alarm("CDetectorQ2::SettingHWDefect index %d", bytes[3]);
        log->debug("CDetectorQ2::Set HWDefect Result:%d", bytes[2] == kSwitchDone ? 1 : 0);
    }
    // Defect is the last step, so nothing is compared again before the option is applied.
    FinishHwChain();
    return 1;
}

} // namespace q2
