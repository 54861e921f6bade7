// A protocol driver for the tests of the detector object: its hooks record
// their calls and answer what the test sets. With `withFsm`, StartMonitor
// builds a main state machine that goes to its ready state 2 on kGoReady and
// back to 5 on kLeaveReady, fires Evt_TaskSucceed for the command in the
// message's data on kFireTaskEnd, and runs `onHoldPass` on kHoldPass (a test
// keeps the machine inside a pass with it), on its own thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "detector/DetectorBase.h"
#include "framework/events/FpdEventManager.h"
#include "framework/fsm/Fsm.h"
#include "framework/fsm/FsmControlBlock.h"
#include "framework/fsm/FsmTable.h"

class CTestDetector : public CDetectorBase {
public:
    static constexpr uint32_t kGoReady = 100;
    static constexpr uint32_t kLeaveReady = 101;
    static constexpr uint32_t kFireTaskEnd = 102;
    static constexpr uint32_t kHoldPass = 103;

    struct Call {
        int32_t cmdId;
        std::vector<FpdParam> params;
    };

    ~CTestDetector() override { StopActivity(); }

    int32_t InitAttributes() override
    {
        ++initAttributesCalls;
        return initAttributesResult;
    }

    int32_t StartMonitor() override
    {
        ++startMonitorCalls;
        if (startMonitorResult != 0) return startMonitorResult;
        if (withFsm && !StartMainFsm("TestFsm", "CTestDetector", nullptr, &kTransitions)) return 99;
        if (!calibrationSubset.empty() && Calibration() != nullptr)
            Calibration()->Init(nullptr, 0, 0, 0, 0, WorkDir().c_str(), calibrationSubset.c_str(), 0);
        return 0;
    }

    int32_t DoInvoke(int32_t cmdId, FpdParam* params, int32_t count) override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(Call{cmdId, std::vector<FpdParam>(params, params + count)});
        }
        return onInvoke ? onInvoke(cmdId, params, count) : invokeResult.load();
    }

    int32_t DoAbort() override { return abortResult.load(); }
    bool CanOutputImage() override { return canOutput.load(); }
    bool IsCorrectionPrepared() override { return prepared.load(); }

    void OnFsmNoTransition(int32_t state, int32_t message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_noTransitions.emplace_back(state, message);
    }

    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    std::vector<std::pair<int32_t, int32_t>> NoTransitions()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_noTransitions;
    }

    using CDetectorBase::Calibration;
    using CDetectorBase::Connection;
    using CDetectorBase::MainFsm;
    using CDetectorBase::WorkDir;

    // Set before Initialize.
    int32_t initAttributesResult = 0;
    int32_t startMonitorResult = 0;
    bool withFsm = false;
    /// Non-empty: StartMonitor initialises the calibration plug-in with it.
    std::string calibrationSubset;
    /// Replaces the fixed result of DoInvoke; set before Initialize.
    std::function<int32_t(int32_t, FpdParam*, int32_t)> onInvoke;

    /// Run on the machine's thread for kHoldPass; set before posting it.
    std::function<void()> onHoldPass;

    std::atomic<int> initAttributesCalls{0};
    std::atomic<int> startMonitorCalls{0};
    std::atomic<int32_t> invokeResult{0};
    std::atomic<int32_t> abortResult{0};
    std::atomic<bool> canOutput{true};
    std::atomic<bool> prepared{false};

private:
    static int FireTaskEnd(FsmControlBlock* block, uint32_t /*message*/)
    {
        auto* self = static_cast<CDetectorBase*>(block->owner);
        if (CFpdEventManager* events = self->EventManager.Get())
            events->FireTaskSucceed(static_cast<int32_t>(block->currentMessage.Data()));
        return 1;
    }

    static int HoldPass(FsmControlBlock* block, uint32_t /*message*/)
    {
        auto* self = static_cast<CTestDetector*>(static_cast<CDetectorBase*>(block->owner));
        if (self->onHoldPass) self->onHoldPass();
        return 1;
    }

    static constexpr FsmTransitionRow kRows[] = {
        {kFsmAnyState, kFireTaskEnd, &CTestDetector::FireTaskEnd, kFsmStay},
        {kFsmAnyState, kHoldPass, &CTestDetector::HoldPass, kFsmStay},
        {kFsmInitialState, kGoReady, nullptr, 2},
        {2, kLeaveReady, nullptr, kFsmInitialState},
        {kFsmAnyState, kFsmTickMessage, nullptr, kFsmStay},
        {kFsmTableEnd, 0, nullptr, 0},
    };
    static constexpr FsmTable kTransitions{"TestTransitions", kRows};

    std::mutex m_mutex;
    std::vector<Call> m_calls;
    std::vector<std::pair<int32_t, int32_t>> m_noTransitions;
};
