// Every step wait of the Q2_FSM actions against its table: the answer it
// waits for, its limit, and for silence, an error answer, a tolerated code
// and success the operations in order with their log texts, events and
// codes, and the action's result. A changed text, code, event or limit
// fails its row; a wait without a row, or a row without a wait, fails too.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "drivers/q2/detector/DetectorQ2Waits.h"

namespace q2 {

namespace {

using Waits = CDetectorQ2::Waits;

struct WaitRow {
    const char* action;
    int32_t step;
    const char* answer;    ///< "0x75", "last request" or "given"
    const char* limit;     ///< "3000+subjoin", "exactly 3000", "wait+subjoin", "exactly wait"
    const char* silence;   ///< the outcomes as Render writes them
    const char* error;
    const char* success;
    const char* tolerated; ///< "" without a tolerated code, else "<code>: <outcome>"
};

const char* Level(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Alarm: return "alarm";
    case LogLevel::Always: return "always";
    }
    return "?";
}

const char* Args(Q2LogArgs args)
{
    switch (args) {
    case Q2LogArgs::kNone: return "";
    case Q2LogArgs::kElapsed: return "(elapsed)";
    case Q2LogArgs::kCode: return "(code)";
    case Q2LogArgs::kElapsedLimit: return "(elapsed, limit)";
    case Q2LogArgs::kLimit: return "(limit)";
    case Q2LogArgs::kCmd: return "(cmd)";
    case Q2LogArgs::kCmdCode: return "(cmd, code)";
    case Q2LogArgs::kStepElapsed: return "(step, elapsed)";
    }
    return "(?)";
}

std::string Code(int32_t code) { return code == kQ2AnswerCode ? "answer" : std::to_string(code); }

/// The outcome as one line: its operations in order, then "-> result".
std::string Render(const Q2StepEnd<CDetectorQ2>& end)
{
    std::string text;
    for (const Q2StepOp<CDetectorQ2>& op : end.ops) {
        if (op.what == Q2Do::kEnd) break;
        if (!text.empty()) text += ", ";
        switch (op.what) {
        case Q2Do::kLog:
            text += std::string(Level(op.log.level)) + " \"" + op.log.text + "\"" + Args(op.log.args);
            break;
        case Q2Do::kPost: text += "post " + std::to_string(op.value); break;
        case Q2Do::kFail: text += "fail " + Code(op.value); break;
        case Q2Do::kSucceed: text += "succeed"; break;
        case Q2Do::kCancel: text += "cancel"; break;
        case Q2Do::kState: text += op.value == kQ2ResumeState ? "resume" : "state " + std::to_string(op.value); break;
        case Q2Do::kDone: text += "done"; break;
        case Q2Do::kRestart: text += "restart"; break;
        case Q2Do::kStamp: text += "stamp"; break;
        case Q2Do::kDrop: text += "drop"; break;
        case Q2Do::kClear: text += "clear"; break;
        case Q2Do::kDropFirst: text += "drop first"; break;
        case Q2Do::kNext: text += "next"; break;
        case Q2Do::kCall: text += "call"; break;
        case Q2Do::kGuard: text += "guard"; break;
        case Q2Do::kFailWith: text += "owner fails " + Code(op.value); break;
        case Q2Do::kHook: text += "hook"; break;
        case Q2Do::kEnd: break;
        }
    }
    return text + " -> " + std::to_string(end.result);
}

std::string Answer(const Q2AnswerTo& answer)
{
    switch (answer.kind) {
    case Q2AnswerTo::Kind::kLastRequest: return "last request";
    case Q2AnswerTo::Kind::kGiven: return "given";
    case Q2AnswerTo::Kind::kCommand: break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", answer.cmd);
    return hex;
}

std::string Limit(const Q2WaitLimit& limit)
{
    const std::string ms = limit.fromWaitMs ? "wait" : std::to_string(limit.ms);
    return limit.plusSubjoin ? ms + "+subjoin" : "exactly " + ms;
}

std::string Tolerated(const Waits::Wait& wait)
{
    return wait.toleratedCode == 0 ? "" : std::to_string(wait.toleratedCode) + ": " + Render(wait.tolerated);
}

// clang-format off
const WaitRow kRows[] = {
    {"WaitAck", 1, "last request", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), succeed, state 1 -> 1)",
     ""},
    {"WaitPrepAck", 1, "0x05", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitPrepAck", 2, "0x05", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop, hook -> 1)",
     ""},
    {"WaitSingleAcqAck", 1, "0x02", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(post 95, fail answer -> 0)",
     R"( -> 1)",
     ""},
    {"WaitPrepSingleTimeAck", 1, "0x06", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitPrepSingleTimeAck", 2, "0x06", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop, call -> 1)",
     ""},
    {"WaitPrepSingleTimeEnd", 3, "0x06", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 1)",
     ""},
    {"WaitAcq2Ack", 1, "0x26", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitAcq2Ack", 2, "0x26", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop, call -> 1)",
     ""},
    {"WaitAcq2End", 3, "0x26", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 1)",
     ""},
    {"WaitAcq2PreExpAck", 1, "0x29", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitAcq2PreExpAck", 2, "0x29", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitAcq2PreExpAck", 3, "0x29", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), post 95, fail 24 -> 0)",
     R"(drop, post 95, fail answer -> 0)",
     R"(drop -> 1)",
     ""},
    {"WaitExposureWindowClose", 1, "0x12", "15000+subjoin",
     R"(owner fails 24, call, fail 24 -> 0)",
     R"(call, fail answer -> 0)",
     R"(succeed, state 1 -> 1)",
     ""},
    {"WaitSequenceAck", 1, "0x03", "10000+subjoin",
     R"(post 94, call, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 24, resume -> 0)",
     R"(post 94, call, fail answer, state 1 -> 0)",
     R"( -> 1)",
     ""},
    {"ReadDConfig", 1, "0x75", "3000+subjoin",
     R"(debug "CDetectorQ2::ReadDConfig timeout %d"(elapsed), fail 24, resume -> 1)",
     R"(debug "CDetectorQ2::ReadDConfig failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(hook, state 1 -> 1)",
     ""},
    {"WriteDConfig", 1, "0x74", "6000+subjoin",
     R"(debug "CDetectorQ2::WriteDConfig timeout 3s.", post 96, fail 24, resume -> 0)",
     R"(debug "CDetectorQ2::WriteDConfig failed, error code:%d"(code), post 96, fail answer, state 1 -> 0)",
     R"(debug "CDetectorQ2::WriteDConfig succeed and read it.", call -> 1)",
     ""},
    {"DConfigWrittingRomT", 1, "0x76", "6000+subjoin",
     R"(debug "CDetectorQ2::DConfigWrittingRomT timeout 3s.", post 96, fail 24, resume -> 0)",
     R"(debug "CDetectorQ2::DConfigWrittingRomT failed, error code:%d"(code), post 96, fail answer, state 1 -> 0)",
     R"(debug "CDetectorQ2::DConfigWrittingRomT succeed and read it.", call -> 1)",
     ""},
    {"RecoverConfig", 1, "0x72", "6000+subjoin",
     R"(debug "CDetectorQ2::RecoverConfig timeout 3s.", post 96, fail 24, resume -> 0)",
     R"(debug "CDetectorQ2::RecoverConfig failed, error code:%d"(code), post 96, fail answer, state 1 -> 0)",
     R"(debug "CDetectorQ2::RecoverConfig succeed and read it.", call -> 1)",
     ""},
    {"DConfigReadingRom", 1, "0x7e", "10000+subjoin",
     R"(debug "CDetectorQ2::DConfigReadingRom timeout %d"(elapsed), fail 24, resume, state 1 -> 1)",
     R"(debug "CDetectorQ2::DConfigReadingFacRom failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::DConfigReadingRom: get ReadDConfigRom data", succeed, state 1 -> 1)",
     ""},
    {"DConfigWrittingRom", 1, "0x7f", "15000+subjoin",
     R"(debug "CDetectorQ2::DConfigWrittingRom timeout 15s.", post 96, fail 24, resume -> 0)",
     R"(debug "CDetectorQ2::DConfigWrittingRom failed, error code:%d"(code), post 96, fail answer, state 1 -> 0)",
     R"(debug "CDetectorQ2::DConfigWrittingRom succeed and read it.", hook -> 0)",
     ""},
    {"WaitConnectSync", 1, "0x00", "wait+subjoin",
     R"(call, alarm "CDetectorQ2::Connect failed wait:%dms!"(limit), call, fail 24, call -> 0)",
     R"(hook -> 1)",
     R"(hook -> 1)",
     ""},
    {"WaitConnectSyncBC", 1, "0x00", "wait+subjoin",
     R"(post 9, alarm "CDetectorQ2::Connect failed wiat:%dms!"(limit), call, fail 24, call -> 0)",
     R"(hook -> 1)",
     R"(hook -> 1)",
     ""},
    {"InitDevice", 1, "0x04", "6000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(call -> 0)",
     R"(call -> 0)",
     ""},
    {"InitDevice", 2, "0xc9", "6000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(debug "CDetectorQ2::Fpd Self-Test failed, error code:%d"(code), owner fails answer -> 0)",
     R"(call -> 0)",
     R"(1005: call -> 0)"},
    {"InitDevice", 3, "0x65", "6000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(debug "CDetectorQ2::Sync Fpd Network Settings failed, error code:%d"(code), call -> 0)",
     R"(call -> 0)",
     ""},
    {"InitDevice", 4, "0x75", "6000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(debug "CDetectorQ2::Read device configuration failed, error code:%d"(code), owner fails answer -> 0)",
     R"(hook -> 0)",
     ""},
    {"InitDevice", 5, "0xe6", "3000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(call -> 0)",
     R"(call -> 0)",
     ""},
    {"InitDevice", 6, "0xe6", "3000+subjoin",
     R"(debug "CDetectorQ2::Init device failed:(time:%d)!"(elapsed), owner fails 24 -> 0)",
     R"(hook -> 0)",
     R"(hook -> 0)",
     ""},
    {"CheckOrphanImage", 1, "0x69", "3000+subjoin",
     R"(debug "CDetectorQ2::Check orphan image timeout.", state 1 -> 1)",
     R"(debug "CDetectorQ2::Check orphan image failed, error code:%d"(code), state 1 -> 1)",
     R"(done -> 0)",
     ""},
    {"WaitWriteCustomUserRom", 1, "0x6f", "3000+subjoin",
     R"(info "CDetectorQ2::Write Custom User ROM timeout in step%d:(time:%d)!"(step, elapsed), fail 24, resume, call -> 1)",
     R"(clear, info "CDetectorQ2::Write Custom User ROM filed in step1, error code:%d"(code), fail answer, state 1, call -> 1)",
     R"(clear, hook -> 0)",
     ""},
    {"WaitWriteCustomUserRom", 2, "0x6e", "6000+subjoin",
     R"(info "CDetectorQ2::Write Custom User ROM timeout in step%d:(time:%d)!"(step, elapsed), fail 24, resume, call -> 1)",
     R"(clear, info "CDetectorQ2::Write Custom User ROM filed in step2, error code:%d"(code), fail answer, state 1, call -> 1)",
     R"(clear, call, stamp -> 0)",
     ""},
    {"WaitWriteCustomUserRom", 3, "0x6f", "exactly 6000",
     R"(info "CDetectorQ2::Write Custom User ROM timeout in step%d:(time:%d)!"(step, elapsed), fail 24, resume, call -> 1)",
     R"(clear, info "CDetectorQ2::Write Custom User ROM filed in step3, error code:%d"(code), fail answer, state 1, call -> 1)",
     R"(clear, hook -> 1)",
     ""},
    {"WaitReadCustomUserRom", 1, "0x6f", "3000+subjoin",
     R"(info "CDetectorQ2::Read Custom User ROM timeout:(time:%d)!"(elapsed), fail 24, resume, call -> 1)",
     R"(clear, info "CDetectorQ2::Read Custom User ROM filed, error code:%d"(code), fail answer, state 1, call -> 1)",
     R"(clear, hook, state 1, call -> 1)",
     ""},
    {"SettingHWOffset", 1, "0x76", "6000+subjoin",
     R"(debug "CDetectorQ2::SettingHWOffset timeout.", owner fails 22 -> 0)",
     R"(debug "CDetectorQ2::SettingHWOffset failed, error code:%d"(code), owner fails answer -> 0)",
     R"(call -> 1)",
     ""},
    {"CheckingHwOffset", 1, "0x75", "3000+subjoin",
     R"(debug "CDetectorQ2::CheckingHwOffset timeout.", owner fails 22 -> 0)",
     R"(owner fails answer -> 0)",
     R"(call -> 0)",
     ""},
    {"SettingHWGain", 1, "0xe6", "5000+subjoin",
     R"(debug "CDetectorQ2::timeout %d"(elapsed), owner fails 22 -> 0)",
     R"(owner fails answer -> 0)",
     R"(hook -> 1)",
     ""},
    {"SettingHWDefect", 1, "0xe6", "5000+subjoin",
     R"(debug "CDetectorQ2::timeout %d"(elapsed), owner fails 22 -> 0)",
     R"(owner fails answer -> 0)",
     R"(hook -> 1)",
     ""},
    {"WaitHwTemplateInfo", 1, "0xe6", "exactly 3000",
     R"(warn "CDetectorQ2::Read template file list failed!.timeout:%d!"(elapsed), owner fails 21 -> 1)",
     R"(alarm "CDetectorQ2::Can not get Hardware correct data, ErrorCode:%d"(code), owner fails 21 -> 1)",
     R"(call -> 1)",
     ""},
    {"WaitTemplateFileList", 1, "0xe6", "exactly 3000",
     R"(warn "CDetectorQ2::Read file list failed from FPDs timeout:%d!"(elapsed), fail 22, resume -> 1)",
     R"(post 94, fail answer, resume -> 1)",
     R"(call, succeed, resume -> 1)",
     ""},
    {"WaitHwGenTemplateAck", 1, "0x31", "exactly 3000",
     R"(warn "CDetectorQ2::Hw Gen template failed, timeout:%d!"(elapsed), post 94, fail 22, resume -> 0)",
     R"(post 94, fail answer, resume -> 0)",
     R"(call, restart -> 1)",
     ""},
    {"WaitHistoricalImageList", 1, "0xea", "wait+subjoin",
     R"(done, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, post 94, resume -> 0)",
     R"(done, post 94, fail answer, state 1 -> 0)",
     R"( -> 0)",
     ""},
    {"WaitHistoricalImageListEx", 1, "0xea", "3000+subjoin",
     R"(done, info "CDetectorQ2::Get Image List timeout:(time:%d)!"(elapsed), fail 24, post 94, resume -> 0)",
     R"(done, info "CDetectorQ2::Get Image List Failed, error code:%d"(code), fail answer, post 94, state 1 -> 0)",
     R"(clear, call -> 0)",
     ""},
    {"WaitUploadStart", 1, "0xea", "wait+subjoin",
     R"( -> 1)",
     R"(post 130, fail answer, state 1 -> 1)",
     R"( -> 1)",
     ""},
    {"WaitClearHistoricalImages", 1, "0xea", "exactly 16000",
     R"(info "CDetectorQ2::Wait clear historical images ack timeout.%d"(limit), fail 22, resume -> 1)",
     R"(drop first, info "CDetectorQ2::Clear historical images failed.", fail answer, state 1 -> 1)",
     R"(drop first, succeed, state 1 -> 1)",
     ""},
    {"WaitImageByImageId", 1, "0xc3", "3000+subjoin",
     R"(done, info "CDetectorQ2::Get Image by ImageID timeout:(time:%d)!"(elapsed), fail 24, post 94, resume -> 0)",
     R"(clear, done, hook -> 0)",
     R"(clear, done, succeed, state 1 -> 1)",
     ""},
    {"WaitOffsetCapture", 1, "0x06", "3000+subjoin",
     R"(next -> 0)",
     R"(drop, done, post 94, owner fails answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitOffsetCapture", 2, "0x06", "3000+subjoin",
     R"(next -> 0)",
     R"(drop -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitOffsetCapture", 3, "0x06", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), done, post 94, owner fails 22 -> 0)",
     R"(drop -> 1)",
     R"(drop -> 1)",
     ""},
    {"WaitCycleDarkCapture", 1, "0x26", "3000+subjoin",
     R"(next -> 0)",
     R"(drop, done, post 94, owner fails answer -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitCycleDarkCapture", 2, "0x26", "3000+subjoin",
     R"(next -> 0)",
     R"(drop -> 0)",
     R"(drop -> 0)",
     ""},
    {"WaitCycleDarkCapture", 3, "0x26", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), done, post 94, owner fails 22 -> 0)",
     R"(drop -> 1)",
     R"(drop -> 1)",
     ""},
    {"WaitDarkCaptureAck", 1, "given", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), done, owner fails 22, post 94 -> 0)",
     R"(done, post 94, owner fails answer -> 0)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd) -> 1)",
     ""},
    {"WaitFpdReadyForDark", 1, "0xeb", "wait+subjoin",
     R"(debug "CDetectorQ2::Wait FPD prepare acquire dark image timeout.", post 98 -> 1)",
     R"(guard, restart, debug "CDetectorQ2::FPD ready to request dark image.", post 98 -> 1)",
     R"(guard, restart, debug "CDetectorQ2::FPD ready to request dark image.", post 98 -> 1)",
     ""},
    {"WaitOutExp", 1, "0x08", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), call, done, post 153, fail 22 -> 0)",
     R"(drop, call, done, post 153, fail answer -> 0)",
     R"(drop, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), hook -> 0)",
     ""},
    {"WaitOutExp", 2, "0x08", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), call, done, post 153, fail 22 -> 0)",
     R"(clear, call, done, call, fail answer -> 0)",
     R"(clear, guard, stamp, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), succeed, call -> 0)",
     ""},
    {"WaitOutExp", 3, "given", "exactly wait",
     R"(debug "CDetectorQ2::Wait OutExp Timeout:%d, setWait:%d"(elapsed, limit), call, done, post 152 -> 0)",
     R"(drop, done, post 152, fail answer -> 0)",
     R"(drop, call, state 2 -> 0)",
     ""},
    {"WaitOutExp", 4, "given", "exactly wait",
     R"(debug "CDetectorQ2::Wait OutExp Timeout:%d, setWait:%d"(elapsed, limit), call, done, post 152 -> 0)",
     R"(drop, call, restart -> 1)",
     R"(drop, call, restart -> 1)",
     ""},
    {"WaitOutExpReenable", 1, "0x08", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, call -> 1)",
     R"(drop, call, fail answer, call -> 1)",
     R"(drop, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), succeed, call -> 1)",
     ""},
    {"WaitOutExpDisable", 1, "0x08", "wait+subjoin",
     R"(call, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, done, hook -> 0)",
     R"(drop, fail answer, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), hook -> 0)",
     R"(drop, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), hook -> 0)",
     R"(1007: fail answer, call -> 0)"},
    {"WaitOutExpDisable", 2, "0x08", "exactly wait",
     R"(call, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, done, hook -> 0)",
     R"(call, fail answer, hook -> 0)",
     R"(call, drop, call, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), hook -> 0)",
     ""},
    {"WaitOutExpDisable", 3, "0x33", "exactly wait",
     R"(call, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, done, hook -> 0)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x, %d"(cmd, code), succeed, hook -> 0)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x, %d"(cmd, code), succeed, hook -> 0)",
     ""},
    {"WaitSyncboxControl", 1, "0x27", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, call, done, call -> 0)",
     R"(fail answer, state 2, done, call -> 0)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), succeed, state 2, done, call -> 0)",
     ""},
    {"WaitDeepSleepAck", 1, "0x1a", "6000+subjoin",
     R"(info "CDetectorQ2::Wait Deep Sleep Cmd ACK timeout", fail 22, resume -> 1)",
     R"(info "CDetectorQ2::Enter Deep Sleep Mode failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(drop, done, succeed -> 0)",
     ""},
    {"WaitFPDStartUp", 1, "0x01", "3000+subjoin",
     R"(call -> 0)",
     R"(post 78, fail answer, resume -> 0)",
     R"(call -> 0)",
     ""},
    {"Resetting", 1, "0x75", "3000+subjoin",
     R"(fail 22, post 78, resume -> 1)",
     R"(post 78, fail answer, resume -> 1)",
     R"(hook -> 0)",
     ""},
    {"Resetting", 2, "0xe6", "exactly 3000",
     R"(fail 22, post 78, resume -> 1)",
     R"(call -> 0)",
     R"(call -> 0)",
     ""},
    {"Resetting", 3, "0xe6", "exactly 3000",
     R"(fail 22, post 78, resume -> 1)",
     R"(call -> 1)",
     R"(call -> 1)",
     ""},
    {"WaitSelectAck", 1, "last request", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(restart, call -> 1)",
     ""},
    {"WaitSleep", 1, "0x0a", "30000+subjoin",
     R"(info "CDetectorQ2::Wait Sleep Cmd ACK timeout", fail 22, resume -> 1)",
     R"(drop, info "CDetectorQ2::Enter Sleep Mode failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(drop, next -> 0)",
     ""},
    {"WaitSleep", 2, "0x0a", "30000+subjoin",
     R"(info "CDetectorQ2::Wait Sleep Cmd ACK timeout", fail 22, resume -> 1)",
     R"(drop, info "CDetectorQ2::Enter Sleep Mode failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(drop, done -> 0)",
     ""},
    {"WaitWakeup", 1, "0x0b", "30000+subjoin",
     R"(info "CDetectorQ2::Wait Wakeup Cmd ACK timeout", fail 22, resume -> 1)",
     R"(drop, info "CDetectorQ2::Wakeup detector failed, error code:%d"(code), fail answer, state 3 -> 1)",
     R"(drop, next -> 0)",
     ""},
    {"WaitWakeup", 2, "0x0b", "30000+subjoin",
     R"(info "CDetectorQ2::Wait Wakeup Cmd ACK timeout", fail 22, resume -> 1)",
     R"(drop, info "CDetectorQ2::Wakeup detector failed, error code:%d"(code), fail answer, state 3 -> 1)",
     R"(drop, done -> 0)",
     ""},
    {"WaitBatteryInfo", 1, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     R"(20: info "CDetectorQ2::This panel do not support request battery info.", debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)"},
    {"WaitBatteryInfo", 2, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(done, succeed, state 1 -> 1)",
     ""},
    {"WaitRtcTime", 1, "last request", "wait+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     ""},
    {"WaitRtcTime", 2, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(done, succeed, state 1 -> 1)",
     R"(20: info "CDetectorQ2::This panel do not support request GMT.", done, succeed, state 1 -> 1)"},
    {"WaitWriteNetworkConfig", 1, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     ""},
    {"WaitWriteNetworkConfig", 2, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(done, succeed, state 1 -> 1)",
     ""},
    {"WaitShockLog", 1, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     ""},
    {"WaitShockLog", 2, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     ""},
    {"WaitShockLog", 3, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), clear, hook -> 0)",
     ""},
    {"WaitShockLog", 4, "last request", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, resume -> 1)",
     R"(fail answer, state 1 -> 1)",
     R"(done, succeed, state 1 -> 1)",
     R"(20: info "CDetectorQ2::This panel do not support request HiRisk Shock Log.", done, succeed, state 1 -> 1)"},
    {"WaitEnterStitching", 1, "0xc5", "wait+subjoin",
     R"(info "CDetectorQ2::Enter Stitching Flow timeout:(time:%d)!"(elapsed), fail 24, post 94, resume -> 0)",
     R"(info "CDetectorQ2::Enter Stitching Flow Failed, error code:%d"(code), fail answer, post 94, state 1 -> 0)",
     R"(call, info "CDetectorQ2::Enter Stitching Flow succeed...", succeed, state 2 -> 1)",
     ""},
    {"WaitStitchingPrep", 1, "0x05", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 24 -> 1)",
     R"(drop, fail answer -> 1)",
     R"(drop -> 0)",
     ""},
    {"WaitStitchingPrep", 2, "0x05", "3000+subjoin",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 24 -> 1)",
     R"(drop, fail answer -> 1)",
     R"(drop, call, succeed -> 1)",
     ""},
    {"WaitQuitStitching", 1, "0xc6", "wait+subjoin",
     R"(info "CDetectorQ2::Quit Stitching Flow timeout:(time:%d)!"(elapsed), fail 24, post 94 -> 0)",
     R"(info "CDetectorQ2::Quit Stitching Flow Failed, error code:%d"(code), fail answer, post 94 -> 0)",
     R"(call, info "CDetectorQ2::Quit Stitching Flow succeed...", succeed, state 1 -> 1)",
     ""},
    {"WaitStitchingImages", 1, "0xc7", "wait+subjoin",
     R"(info "CDetectorQ2::Query Fresh Stitching Image timeout:(time:%d)!"(elapsed), fail 24, resume -> 1)",
     R"(info "CDetectorQ2::Query Fresh Stitching Image Failed, error code:%d"(code), fail answer, state 1 -> 1)",
     R"(call -> 0)",
     ""},
    {"WaitEnterTemplateMakeFlow", 1, "0xc5", "exactly wait",
     R"(debug "CDetectorQ2::Try enter template make flow failed, WaitAck:%d, setWait:%d."(elapsed, limit), state 2, call, succeed -> 1)",
     R"(debug "CDetectorQ2::Try enter template make flow failed, ErrCode:%d."(code), state 2, call, succeed -> 1)",
     R"(debug "CDetectorQ2::Enter template make flow.", restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), state 2, call, succeed -> 1)",
     ""},
    {"WaitQuitTemplateMakeFlow", 1, "0xc6", "exactly wait",
     R"(debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), call -> 1)",
     R"(debug "CDetectorQ2::Try quit template make flow failed, ErrCode:%d."(code), call -> 1)",
     R"(restart, debug "CDetectorQ2::Wait ACK: return CMD code %x"(cmd), call -> 1)",
     ""},
    {"WaitAsyncCmdFinish", 1, "last request", "wait+subjoin",
     R"(done, debug "CDetectorQ2::WaitAck:%d, setWait:%d"(elapsed, limit), fail 22, post 94, resume -> 0)",
     R"(done, post 94, fail answer, state 1 -> 0)",
     R"( -> 0)",
     ""},
};
// clang-format on

TEST(Q2StepWaitTable, EveryWaitHasItsRow)
{
    std::set<std::string> seen;
    size_t steps = 0;
    for (const Waits::Entry& entry : Waits::All()) {
        for (const Waits::Wait& wait : entry.steps) {
            ++steps;
            const std::string key = std::string(entry.action) + " #" + std::to_string(wait.step);
            SCOPED_TRACE(key);
            EXPECT_STREQ(wait.name, entry.action) << "a wait is listed under its own action";
            EXPECT_TRUE(seen.insert(key).second) << "listed twice";
            const WaitRow* row = nullptr;
            for (const WaitRow& r : kRows)
                if (r.action == std::string(entry.action) && r.step == wait.step) row = &r;
            if (row == nullptr) {
                ADD_FAILURE() << "no row: {\"" << entry.action << "\", " << wait.step << ", \"" << Answer(wait.answer)
                              << "\", \"" << Limit(wait.limit) << "\",\n     R\"(" << Render(wait.silence)
                              << ")\",\n     R\"(" << Render(wait.error) << ")\",\n     R\"(" << Render(wait.success)
                              << ")\",\n     R\"(" << Tolerated(wait) << ")\"},";
                continue;
            }
            EXPECT_EQ(Answer(wait.answer), row->answer);
            EXPECT_EQ(Limit(wait.limit), row->limit);
            EXPECT_EQ(Render(wait.silence), row->silence);
            EXPECT_EQ(Render(wait.error), row->error);
            EXPECT_EQ(Render(wait.success), row->success);
            EXPECT_EQ(Tolerated(wait), row->tolerated);
        }
    }
    EXPECT_EQ(steps, std::size(kRows)) << "every row is a wait";
}

} // namespace

} // namespace q2
