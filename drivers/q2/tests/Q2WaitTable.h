// The step waits of a flow against its table: the answer each step waits
// for, its limit, and for silence, an error answer, a tolerated code and
// success the operations in order with their log texts, events and codes,
// and the action's result. A changed text, code, event or limit fails its
// row; a wait without a row, or a row without a wait, fails too. Each
// flow's table test gives its rows to CheckWaitTable.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <span>
#include <string>

#include "drivers/shared/wait/StepWait.h"
#include "drivers/shared/wait/WaitEntry.h"

namespace q2 {

namespace q2waittable {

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

inline const char* Level(LogLevel level)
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

inline const char* Args(Q2LogArgs args)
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
    case Q2LogArgs::kElapsedWait: return "(elapsed, wait)";
    }
    return "(?)";
}

inline std::string Code(int32_t code) { return code == kQ2AnswerCode ? "answer" : std::to_string(code); }

/// The outcome as one line: its operations in order, then "-> result".
template <class Owner>
inline std::string Render(const Q2StepEnd<Owner>& end)
{
    std::string text;
    for (const Q2StepOp<Owner>& op : end.ops) {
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

inline std::string Answer(const Q2AnswerTo& answer)
{
    switch (answer.kind) {
    case Q2AnswerTo::Kind::kLastRequest: return "last request";
    case Q2AnswerTo::Kind::kGiven: return "given";
    case Q2AnswerTo::Kind::kCommand: break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", answer.cmd);
    return answer.successOnly ? std::string(hex) + " success only" : std::string(hex);
}

inline std::string Limit(const Q2WaitLimit& limit)
{
    const std::string ms = limit.fromWaitMs ? "wait" : std::to_string(limit.ms);
    return limit.plusSubjoin ? ms + "+subjoin" : "exactly " + ms;
}

template <class Owner>
inline std::string Tolerated(const Q2StepWait<Owner>& wait)
{
    return wait.toleratedCode == 0 ? "" : std::to_string(wait.toleratedCode) + ": " + Render(wait.tolerated);
}

/// Every wait of `waits` against `rows`: each step has the row of its action
/// and step number, with its answer, limit and outcomes; and every row is a
/// step. A step without a row fails with the row to add.
template <class Owner>
void CheckWaitTable(std::span<const Q2WaitEntry<Owner>> waits, std::span<const WaitRow> rows)
{
    std::set<std::string> seen;
    size_t steps = 0;
    for (const Q2WaitEntry<Owner>& entry : waits) {
        for (const Q2StepWait<Owner>& wait : entry.steps) {
            ++steps;
            const std::string key = std::string(entry.action) + " #" + std::to_string(wait.step);
            SCOPED_TRACE(key);
            EXPECT_STREQ(wait.name, entry.action) << "a wait is listed under its own action";
            EXPECT_TRUE(seen.insert(key).second) << "listed twice";
            const WaitRow* row = nullptr;
            for (const WaitRow& r : rows)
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
    EXPECT_EQ(steps, rows.size()) << "every row is a wait";
}

} // namespace q2waittable

} // namespace q2
