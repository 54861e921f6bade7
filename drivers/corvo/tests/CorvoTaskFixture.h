// Corvo_V1.so or Corvo_V2.so connected to the strict simulated panel and
// ready (kReady), for the tests of the tasks that run from there: the
// command's parameters, the frames the driver sent for one command, and the
// fake milliseconds between a frame and the moment a condition held.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drivers/corvo/tests/CorvoConnectFixture.h"
#include "fpd/FpdCommand.h"
#include "platform/clock/TickClock.h"

namespace corvo {

namespace corvotasktest {

using namespace corvoconnecttest;

class CorvoTaskTest : public CorvoConnectTest {
protected:
    /// Created on `config`, connected and ready (kReady entered, the
    /// detector Ready); the panel's log and the events start afresh.
    bool Connected(const std::string& config = ConnectConfig())
    {
        if (!Create(config) || !StartConnect()) return false;
        AnswerScan();
        if (!RunUntil([&] { return Ended(ids::Cmd_Connect); }, 30000) || FindEvent(4, ids::Cmd_Connect) == nullptr)
            return false;
        // The machine shows kReady before Ready's entry has run; tests that
        // read the detector's state next need that entry done.
        if (!RunUntil([&] { return InReady(); }, 5000)) return false;
        ForgetEvents();
        panel->ClearLog();
        return true;
    }

    /// `cmd` with integer parameters.
    int32_t InvokeInts(int32_t cmd, const std::vector<int32_t>& values)
    {
        std::vector<FpdParam> params(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            params[i].kind = FpdParamKind_Value;
            params[i].value = MakeIntValue(values[i]);
        }
        return detector->Invoke(cmd, params.data(), static_cast<int32_t>(params.size()));
    }
    int32_t SetInt(int32_t id, int32_t value)
    {
        const FpdAttrValue v = MakeIntValue(value);
        return detector->SetAttr(id, &v);
    }

    /// The driver's frames of `command` since the log was cleared.
    std::vector<SimCorvoLogEntry> Sent(int32_t command)
    {
        std::vector<SimCorvoLogEntry> out;
        for (const SimCorvoLogEntry& e : FromDriver())
            if (e.command == command) out.push_back(e);
        return out;
    }
    /// Fake milliseconds from `since` until `done` held (nullopt when it did
    /// not within `maxMs`).
    std::optional<uint32_t> MsUntil(uint32_t since, const std::function<bool()>& done, uint32_t maxMs)
    {
        if (!RunUntil(done, maxMs)) return std::nullopt;
        return platform::GetTickCount() - since;
    }
    /// The task of `cmd` ended with event `event` (Evt_TaskSucceed, Evt_TaskFailed or
    /// Evt_TaskCanceled) and `code` as its second parameter (Evt_TaskFailed).
    bool EndedWith(int32_t cmd, int32_t event, int32_t code = 0)
    {
        const auto found = FindEvent(event, cmd);
        return found != nullptr && (event != 5 || found->param2 == code);
    }
    /// The first rule the driver broke, for a failure message.
    std::string FirstViolation()
    {
        const std::vector<std::string> violations = panel->Violations();
        return violations.empty() ? std::string() : violations.front();
    }
    size_t CountOf(int32_t event, int32_t param1)
    {
        size_t n = 0;
        for (const RecordedEvent& e : Events())
            if (e.eventId == event && e.param1 == param1) ++n;
        return n;
    }
};

/// Both builds.
#define CORVO_TASK_BUILDS(suite) INSTANTIATE_TEST_SUITE_P(Builds, suite, ::testing::Values(false, true))

} // namespace corvotasktest

} // namespace corvo
