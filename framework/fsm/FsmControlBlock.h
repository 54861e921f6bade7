// The record of one running state machine: what every table callback receives.
//
// Ownership: the driver allocates it and hands it to CFsm::Init, which takes
// it; CFsm::Stop retires it and the CFsm frees it when destroyed. Threads: the
// machine's thread writes it; other threads may read currentState and status
// at any time, and set stopFlag.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/fsm/FsmMessageQueue.h"
#include "framework/fsm/FsmTable.h"

struct FsmControlBlock {
    /// Set while the machine is valid; 0 after CFsm::Stop.
    static constexpr uint32_t kMagic = 0x5A5A5A5A;

    /// Status values.
    static constexpr int32_t kStopped = 0;
    static constexpr int32_t kInitialising = 1;
    static constexpr int32_t kIdle = 2;
    static constexpr int32_t kRunning = 3;

    uint32_t magic = 0;
    /// Makes the loop end after the pass it is in.
    std::atomic<bool> stopFlag{false};
    std::atomic<int32_t> status{kStopped};

    std::string machineName;
    /// The name in the engine's log lines.
    std::string ownerName;
    /// Empty when the machine has no state table.
    std::string stateTableName;
    std::string transitionTableName;

    /// The driver object; not owned. Callbacks reach the driver through it.
    void* owner = nullptr;

    std::atomic<int32_t> currentState{static_cast<int32_t>(kFsmInitialState)};
    int32_t previousState = kFsmInitialState;
    /// The last message other than the tick that the loop received.
    int32_t lastMessage = kFsmAnyMessage;

    uint32_t tickPeriod = 15;          ///< ms
    uint32_t stateEntryTime = 0;       ///< tick when the current state was entered
    uint32_t longestExecutionTime = 0; ///< longest dispatch pass so far, ms
    uint32_t longestInterval = 0;      ///< longest gap between two passes so far, ms
    uint32_t executionTimeLimit = 5000;

    FsmMessageQueue queue;
    /// The message being dispatched; read it with Data()/DataEx().
    FsmMessage currentMessage{FsmMessageQueue::kSlotSize, kFsmTickMessage, 0, 0};

    /// This machine's copy of the transition rows, the rows of each state
    /// together in table order; and of the state rows.
    std::vector<FsmTransitionRow> transitionRows;
    std::vector<FsmStateRow> stateRows;
    /// Entry i: the first row of state i in the copies above, or null.
    std::array<const FsmTransitionRow*, kFsmStateCount> transitionIndex{};
    std::array<const FsmStateRow*, kFsmStateCount> stateIndex{};
};
