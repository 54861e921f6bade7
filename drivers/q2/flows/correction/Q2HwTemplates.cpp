// The correction flow's template information, defect template check,
// template list and pre-offset template generation (Q2CorrectionFlow.h).
#include "drivers/q2/flows/correction/Q2CorrectionFlow.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "catalogue/CatalogueIds.h"
#include "drivers/q2/codecs/reports/TemplateListReport.h"
#include "drivers/q2/services/Q2TaskTracker.h"
#include "drivers/q2/common/Q2CorrectionNeeds.h"
#include "drivers/q2/fsm/Q2Messages.h"
#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2ControlRequests.h"
#include "drivers/q2/proto/Q2Response.h"
#include "drivers/q2/proto/Q2ResponseReads.h"
#include "framework/files/FpdFileBase.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"

namespace q2 {

using namespace q2corr;

namespace {
// Reads template information and lists from the panel and starts its own pre-offset generation.
// The information read fetches the defect template's time text, and TakeHwTemplateInfo then
// continues the task that needed it, often by posting savedCommandOption as a new option change.
// The list read passes the panel's answer on as an event. Generation has two waits, a short one
// for the acknowledgement and a long one for the finish. The first two share Q2CMD_MANAGE_FILE, so
// an answer has to be used before the next request resets the answer state.
constexpr int32_t kInfoWaitMs = 3000;
constexpr int32_t kTemplateListWaitMs = 3000;
constexpr int32_t kGenAckWaitMs = 3000;
// Four and a half minutes, for the generation itself and not for its acknowledgement.
constexpr uint32_t kGenDoneWaitMs = 270000;
constexpr uint8_t kOpFileList = kManageFileList;
// The template-information answer: kind at 1, index in use at 3, count at
// 4, then entries of a 32-byte time text and an index byte.
constexpr size_t kEntriesAt = 5;
constexpr size_t kTimeTextSize = 32;
// Entry k starts at 5 + 33 * k, with its index byte 32 further on. Two entries therefore need a
// payload of 71 bytes.
constexpr size_t kEntrySize = kTimeTextSize + 1;
} // namespace

// Keeps the current option without software grid removal. With grid removal and panel offset set,
// the option posted is panel offset alone. It does not end the running task or restore the state.
void CQ2CorrectionFlow::DropGridRemoval(int32_t code)
{
    const int32_t saved = ReadAttrInt(ids::Attr_CurrentCorrectOption) & ~ids::Enm_CorrectOp_SW_GridRemoval;
    // Stored as well as posted, because the template-information steps read savedCommandOption and
    // would otherwise bring grid removal back.
    Shared().savedCommandOption.store(saved);
    PostWithData(q2msg::kMsgSetCorrectOption, static_cast<uint32_t>(saved), 0);
    FireEvent(ids::Evt_CorrectDataMismatch, code);
}

int32_t CQ2CorrectionFlow::StartReadHwTemplateInfo()
{
    // Emptied first, so that a failed read or an answer without a matching entry leaves no time
    // text from an earlier template.
    d.HwTemplateInfo().clear();
    m_templateKind.store(ids::Enm_File_Defect);
    // Handled after the move to kTemplateInfoRequested, where it runs TryReadTemplateInfo. In
    // kReady the same message would start the template list instead.
    Post(q2msg::kMsgQueryHwTemplateList);
    return 1;
}

int32_t CQ2CorrectionFlow::TryReadTemplateInfo()
{
    MarkBusy();
    Link().ResetAckState();
    CQ2Request_ManageFile request(kOpFileList, m_templateKind.load(), 0);
    if (Link().Send(request)) return 1;
    RestoreState();
    Post(q2msg::kMsgTemplateInfoFailed);
    if (CLog* log = Log()) log->warn("CDetectorQ2::Try read template information failed!");
    // Returning 0 keeps kTemplateInfoRequested, the state that has the row for
    // kMsgTemplateInfoFailed.
    return 0;
}

// The saved option change still goes ahead without the information. Ready is set here if the
// option has no panel bits; with them, the panel chain may follow and sets the state itself.
int32_t CQ2CorrectionFlow::ReadTemplateInfoFailed()
{
    const int32_t saved = Shared().savedCommandOption.load();
    PostWithData(q2msg::kMsgSetCorrectOption, static_cast<uint32_t>(saved), 0);
    if ((saved & kHwCorrectionSet) == 0) MarkReady();
    return 1;
}

// All three outcomes return 1 and lead to kReady, which has the row for the kMsgSetCorrectOption
// that the handlers may post. Callers get kPreconditionFailed in both failures; the panel's own
// error code appears in the log alone.
const CQ2CorrectionFlow::Waits::Wait CQ2CorrectionFlow::Waits::kHwTemplateInfo{
    .name = "WaitHwTemplateInfo", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_MANAGE_FILE), .limit = stepwait::Exactly(kInfoWaitMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Warn, "CDetectorQ2::Read template file list failed!.timeout:%d!", drv::LogArgs::kElapsed),
                        stepwait::FailWith(&CQ2CorrectionFlow::TemplateInfoUnavailable, fpd::kPreconditionFailed)},
                .result = 1},
    .error = {.ops = {stepwait::Write(LogLevel::Alarm, "CDetectorQ2::Can not get Hardware correct data, ErrorCode:%d", drv::LogArgs::kCode),
                      stepwait::FailWith(&CQ2CorrectionFlow::TemplateInfoUnavailable, fpd::kPreconditionFailed)},
              .result = 1},
    .success = {.ops = {stepwait::Call(&CQ2CorrectionFlow::TakeHwTemplateInfo)}, .result = 1},
};

int32_t CQ2CorrectionFlow::WaitHwTemplateInfo() { return StepWaits().Run(*this, Waits::kHwTemplateInfo).result; }

void CQ2CorrectionFlow::TakeHwTemplateInfo()
{
    const int32_t saved = Shared().savedCommandOption.load();
    switch (CurrentTask()) {
    case ids::Cmd_SetCorrectOption: {
        ReadHwDefectTemplateTime(0);
        PostWithData(q2msg::kMsgSetCorrectOption, static_cast<uint32_t>(saved), 0);
        // A panel change that follows restores the state itself.
        const bool chainFollows = ReadAttrInt(ids::Attr_CurrentCorrectOption) == 0 &&
                                  saved != ids::Enm_CorrectOp_SW_GridRemoval && (saved & kHwCorrectionSet) != 0;
        // The chain follows when the current option is 0 and the saved one has panel bits and is
        // more than grid removal. For 0 to panel offset plus grid removal the detector stays Busy;
        // for grid removal alone, or from a non-zero option, the state is restored now.
        // SetCorrectOptionTask restores it if the change is then refused.
        if (!chainFollows) RestoreState();
        break;
    }
    case ids::Cmd_SetCaliSubset:
    case ids::Cmd_SelectCaliFile:
        ReadHwDefectTemplateTime(0);
        // A match ends the task here. On a mismatch the option change without grid removal comes
        // first, and the task is left open.
        if (d.ProofreadDefectTemplate() != fpd::kOk) {
            DropGridRemoval(fpd::kTemplateMismatch);
        } else {
            RestoreState();
            SucceedTask();
        }
        break;
    case ids::Cmd_UploadCaliFile: {
        // Looks up the uploaded template by its index; a transferMapIndex of 0 selects the one in
        // use.
        ReadHwDefectTemplateTime(static_cast<uint8_t>(Shared().transferMapIndex.load()));
        const int32_t current = ReadAttrInt(ids::Attr_CurrentCorrectOption);
        // The template is checked only if grid removal and a panel offset type are both on, since
        // && stops at the first false term.
        if ((current & ids::Enm_CorrectOp_SW_GridRemoval) != 0 && (current & kHwOffsetBits) != 0 &&
            d.ProofreadDefectTemplate() != fpd::kOk)
            DropGridRemoval(fpd::kTemplateMismatch);
        // Posted after a mismatch too: that costs grid removal, not the upload.
        Post(q2msg::kMsgUploadCaliFile);
        break;
    }
    default:
        break;
    }
}

// An option task fails outright, because its new option has not been applied yet. The subset, file
// selection and upload tasks give up grid removal and report the code in the event.
void CQ2CorrectionFlow::TemplateInfoUnavailable(int32_t code)
{
    const int32_t task = CurrentTask();
    if (task == ids::Cmd_SetCorrectOption) {
        RestoreState();
        FailTask(code);
    } else if (task == ids::Cmd_SetCaliSubset || task == ids::Cmd_UploadCaliFile || task == ids::Cmd_SelectCaliFile) {
        DropGridRemoval(code);
    }
}

int32_t CQ2CorrectionFlow::ReadTemplateFileList()
{
    CQ2Request_ManageFile request(kOpFileList, static_cast<uint8_t>(Shared().transferFileType.load()), 0);
    if (StartRequest(request, CQ2StepWaits::kKeepWait, nullptr) == 0)
        if (CLog* log = Log()) log->warn("CDetectorQ2::read template file list failed!");
    // After a send failure the machine stays in the wait until its limit.
    return 1;
}

// The order of the success steps matters: the list event goes out before the task is reported as
// done.
const CQ2CorrectionFlow::Waits::Wait CQ2CorrectionFlow::Waits::kTemplateFileList{
    .name = "WaitTemplateFileList", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_MANAGE_FILE), .limit = stepwait::Exactly(kTemplateListWaitMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Warn, "CDetectorQ2::Read file list failed from FPDs timeout:%d!", drv::LogArgs::kElapsed),
                        stepwait::Fail(fpd::kTaskTimeout), stepwait::Resume()},
                .result = 1},
    .error = {.ops = {stepwait::Post(q2msg::kMsgSequenceAckFailed), stepwait::FailWithAnswer(), stepwait::Resume()}, .result = 1},
    .success = {.ops = {stepwait::Call(&CQ2CorrectionFlow::ReportTemplateFileList), stepwait::Succeed(), stepwait::Resume()}, .result = 1},
};

int32_t CQ2CorrectionFlow::WaitTemplateFileList() { return StepWaits().Run(*this, Waits::kTemplateFileList).result; }

void CQ2CorrectionFlow::ReportTemplateFileList()
{
    CDataBlock copy;
    if (!Link().Responses().Find(Q2CMD_MANAGE_FILE, copy)) return;
    const CQ2Response answer(copy.Data(), copy.Length());
    // A view into copy, which therefore has to stay alive until the report is built.
    const std::span<const uint8_t> p = WholePayload(answer);
    int32_t type = 0;
    std::vector<uint8_t> report = BuildHwCalibrationFileList(p.data(), p.size(), type);
    // The report is a local vector, so its pointer is good for the length of this call. The type
    // is filled in by the builder.
    FireEvent(ids::Evt_HwCaliTemplateList, type, 0, nullptr, report.data(), static_cast<int32_t>(report.size()));
}

int32_t CQ2CorrectionFlow::HwGenTemplate()
{
    d.ResetProgress();
    CQ2Request_HwGenPreOffsetTemplate request;
    // After a send failure the machine stays in the wait until its limit.
    if (StartRequest(request, CQ2StepWaits::kKeepWait, nullptr) == 0)
        if (CLog* log = Log()) log->warn("CDetectorQ2::Hw Gen template failed!");
    return 1;
}

// Failures return 0 and post kMsgSequenceAckFailed, whose row leads from kHwPreOffsetRequested
// back to kReady. Success marks the background run before kHwPreOffsetRunning is entered, so the
// mark is there when the finish arrives.
const CQ2CorrectionFlow::Waits::Wait CQ2CorrectionFlow::Waits::kHwGenTemplateAck{
    .name = "WaitHwGenTemplateAck", .step = 1, .answer = stepwait::AnswerTo(Q2CMD_UPDATE_TEMPLATE), .limit = stepwait::Exactly(kGenAckWaitMs),
    .silence = {.ops = {stepwait::Write(LogLevel::Warn, "CDetectorQ2::Hw Gen template failed, timeout:%d!", drv::LogArgs::kElapsed),
                        stepwait::Post(q2msg::kMsgSequenceAckFailed), stepwait::Fail(fpd::kTaskTimeout), stepwait::Resume()},
                .result = 0},
    .error = {.ops = {stepwait::Post(q2msg::kMsgSequenceAckFailed), stepwait::FailWithAnswer(), stepwait::Resume()}, .result = 0},
    .success = {.ops = {stepwait::Call(&CQ2CorrectionFlow::MarkPanelPreOffsetRun), stepwait::Restart()}, .result = 1},
};

int32_t CQ2CorrectionFlow::WaitHwGenTemplateAck() { return StepWaits().Run(*this, Waits::kHwGenTemplateAck).result; }

void CQ2CorrectionFlow::MarkPanelPreOffsetRun() { Shared().backgroundCommand.store(ids::Cmd_HwGeneratePreOffsetTemplate); }

// Logs and lets the row return to kReady. It does not end the task or clear backgroundCommand.
int32_t CQ2CorrectionFlow::HwGenTemplateSucceed()
{
    if (CLog* log = Log()) log->warn("CDetectorQ2::Hw Gen template succeed!");
    return 1;
}

int32_t CQ2CorrectionFlow::WaitHwGenTemplateDone()
{
    // Measured from the step clock: at 270000 ms the wait still holds, at 270001 it fails.
    if (platform::TicksSince(Steps().stepTick.load(std::memory_order_relaxed)) <= kGenDoneWaitMs) return 0;
    // A finish push that comes after this would end whatever task runs then.
    int32_t expected = ids::Cmd_HwGeneratePreOffsetTemplate;
    // Clears the mark only if it still names this generation, so another background command stays
    // in place.
    Shared().backgroundCommand.compare_exchange_strong(expected, 0);
    RestoreState();
    FailTask(fpd::kTaskTimeout);
    return 1;
}

std::span<const drv::WaitEntry<CQ2CorrectionFlow>> CQ2CorrectionFlow::Waits::All()
{
    // Static, because the returned span refers to it after the call. The names match those in the
    // waits, and a new wait needs an entry here. WaitHwGenTemplateDone has none, as it checks its
    // limit by itself.
    static const drv::WaitEntry<CQ2CorrectionFlow> kAll[] = {
        drv::StepOf("SettingHWOffset", kSettingHWOffset),
        drv::StepOf("CheckingHwOffset", kCheckingHwOffset),
        drv::StepOf("SettingHWGain", kSettingHWGain),
        drv::StepOf("SettingHWDefect", kSettingHWDefect),
        drv::StepOf("WaitHwTemplateInfo", kHwTemplateInfo),
        drv::StepOf("WaitTemplateFileList", kTemplateFileList),
        drv::StepOf("WaitHwGenTemplateAck", kHwGenTemplateAck),
    };
    return kAll;
}

void CQ2CorrectionFlow::ReadHwDefectTemplateTime(uint8_t index)
{
    CDataBlock copy;
    if (!Link().Responses().Find(Q2CMD_MANAGE_FILE, copy)) return;
    const CQ2Response answer(copy.Data(), copy.Length());
    const std::span<const uint8_t> p = WholePayload(answer);
    std::string& info = d.HwTemplateInfo();
    if (p.size() < kEntriesAt) return;
    // Index 0 stands for the template in use, whose index the panel gives in byte 3.
    const uint8_t wanted = index == 0 ? p[3] : index;
    if (p[1] == ids::Enm_File_Defect) {
        // Entries past the payload are not read, whatever the count says.
        for (size_t k = 0; k < p[4] && kEntriesAt + (k + 1) * kEntrySize <= p.size(); ++k) {
            // With 71 bytes and a count of 3, entries 0 and 1 are read, since 5 + 2 * 33 is 71.
            // Entry 2 would need 104 bytes and ends the loop.
            const uint8_t* entry = p.data() + kEntriesAt + k * kEntrySize;
            if (entry[kTimeTextSize] != wanted) continue;
            // The text may fill all 32 bytes without a terminator, so the length is bounded. The
            // first entry with the wanted index wins.
            info.assign(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), kTimeTextSize));
            break;
        }
    }
    if (CLog* log = Log()) log->debug("CDetector:Hardware dft template create time:%s.", info.c_str());
}

} // namespace q2
