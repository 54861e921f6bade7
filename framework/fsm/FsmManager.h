// CFsmManager: the process-wide registry of running state machines, the
// in-memory history of the engine's log lines (the last 1000 of all
// machines) and a CFsmJob, which is never initialised or started (the job
// manager's shutdown stops it).
//
// Lifetime: built on first use, destroyed when the module is unloaded; after
// that Current() answers null and the engine logs nothing. Threads: every
// operation from any thread; the registry and the history have a lock each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/fsm/FsmJob.h"
#include "framework/util/Lock.h"

class CFsm;
class CLog;

struct FsmLogRecord {
    std::string ownerName;
    std::string time; ///< local time when the line was logged
    int32_t state;    ///< the machine's current state then
    std::string text;
};

class CFsmManager {
public:
    static constexpr size_t kHistoryMax = 1000;
    /// Longest line kept, in bytes; a longer one is cut.
    static constexpr size_t kLineMax = 259;

    /// The manager; valid while the module is loaded.
    static CFsmManager& Instance();
    /// The manager, or null once it has been destroyed.
    static CFsmManager* Current();

    ~CFsmManager();
    CFsmManager(const CFsmManager&) = delete;
    CFsmManager& operator=(const CFsmManager&) = delete;

    void RegisterFsm(CFsm* fsm);
    /// Removes every entry of `fsm`.
    void UnregisterFsm(CFsm* fsm);
    /// The registered machines, in registration order.
    std::vector<CFsm*> Machines();

    /// Longest owner name kept, in bytes (a machine's names are cut there
    /// already).
    static constexpr size_t kOwnerMax = 259;

    /// Appends a line to the history, dropping the oldest beyond kHistoryMax,
    /// and writes "PushLog, owner:line" to the sink when one is attached.
    /// Allocates nothing: a machine logs on its thread, some lines for every
    /// frame of a stream.
    void PushLog(std::string_view ownerName, int32_t state, std::string_view line);
    std::vector<FsmLogRecord> History();

    /// The manager's own machine job (never started).
    CFsmJob& Job() { return m_job; }

    /// A log that also receives every line, at the always level; not owned,
    /// must outlive its attachment. Null detaches.
    void SetLogSink(CLog* sink);

private:
    CFsmManager();

    CLock m_registryLock;
    std::list<CFsm*> m_registry;
    /// A history line, in place: the history is a ring of these, made once.
    struct Slot {
        char ownerName[kOwnerMax + 1];
        char time[32];
        int32_t state;
        char text[kLineMax + 1];
    };

    CLock m_historyLock;
    std::unique_ptr<Slot[]> m_ring; // kHistoryMax slots, made by the first line
    size_t m_next = 0;              // the slot the next line takes
    size_t m_kept = 0;              // lines in the ring
    CLog* m_sink = nullptr; // guarded by m_historyLock
    CFsmJob m_job;
};
