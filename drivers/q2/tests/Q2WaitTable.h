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

inline const char* Args(drv::LogArgs args)
{
    switch (args) {
    case drv::LogArgs::kNone: return "";
    case drv::LogArgs::kElapsed: return "(elapsed)";
    case drv::LogArgs::kCode: return "(code)";
    case drv::LogArgs::kElapsedLimit: return "(elapsed, limit)";
    case drv::LogArgs::kLimit: return "(limit)";
    case drv::LogArgs::kCmd: return "(cmd)";
    case drv::LogArgs::kCmdCode: return "(cmd, code)";
    case drv::LogArgs::kStepElapsed: return "(step, elapsed)";
    case drv::LogArgs::kElapsedWait: return "(elapsed, wait)";
    }
    return "(?)";
}

inline std::string Code(int32_t code) { return code == drv::kAnswerCode ? "answer" : std::to_string(code); }

/// The outcome as one line: its operations in order, then "-> result".
template <class Owner>
inline std::string Render(const drv::StepEnd<Owner>& end)
{
    std::string text;
    for (const drv::StepOp<Owner>& op : end.ops) {
        if (op.what == drv::StepDo::kEnd) break;
        if (!text.empty()) text += ", ";
        switch (op.what) {
        case drv::StepDo::kLog:
            text += std::string(Level(op.log.level)) + " \"" + op.log.text + "\"" + Args(op.log.args);
            break;
        case drv::StepDo::kPost: text += "post " + std::to_string(op.value); break;
        case drv::StepDo::kFail: text += "fail " + Code(op.value); break;
        case drv::StepDo::kSucceed: text += "succeed"; break;
        case drv::StepDo::kCancel: text += "cancel"; break;
        case drv::StepDo::kState: text += op.value == drv::kResumeState ? "resume" : "state " + std::to_string(op.value); break;
        case drv::StepDo::kDone: text += "done"; break;
        case drv::StepDo::kRestart: text += "restart"; break;
        case drv::StepDo::kStamp: text += "stamp"; break;
        case drv::StepDo::kDrop: text += "drop"; break;
        case drv::StepDo::kClear: text += "clear"; break;
        case drv::StepDo::kDropFirst: text += "drop first"; break;
        case drv::StepDo::kNext: text += "next"; break;
        case drv::StepDo::kCall: text += "call"; break;
        case drv::StepDo::kGuard: text += "guard"; break;
        case drv::StepDo::kFailWith: text += "owner fails " + Code(op.value); break;
        case drv::StepDo::kHook: text += "hook"; break;
        case drv::StepDo::kEnd: break;
        }
    }
    return text + " -> " + std::to_string(end.result);
}

inline std::string Answer(const drv::AnswerTo& answer)
{
    switch (answer.kind) {
    case drv::AnswerTo::Kind::kLastRequest: return "last request";
    case drv::AnswerTo::Kind::kGiven: return "given";
    case drv::AnswerTo::Kind::kCommand: break;
    }
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", answer.cmd);
    return answer.successOnly ? std::string(hex) + " success only" : std::string(hex);
}

inline std::string Limit(const drv::WaitLimit& limit)
{
    const std::string ms = limit.fromWaitMs ? "wait" : std::to_string(limit.ms);
    return limit.plusSubjoin ? ms + "+subjoin" : "exactly " + ms;
}

template <class Owner>
inline std::string Tolerated(const drv::StepWait<Owner>& wait)
{
    return wait.toleratedCode == 0 ? "" : std::to_string(wait.toleratedCode) + ": " + Render(wait.tolerated);
}

/// Every wait of `waits` against `rows`: each step has the row of its action
/// and step number, with its answer, limit and outcomes; and every row is a
/// step. A step without a row fails with the row to add.
template <class Owner>
void CheckWaitTable(std::span<const drv::WaitEntry<Owner>> waits, std::span<const WaitRow> rows)
{
    std::set<std::string> seen;
    size_t steps = 0;
    for (const drv::WaitEntry<Owner>& entry : waits) {
        for (const drv::StepWait<Owner>& wait : entry.steps) {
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
