// CConfigManager: counts the changes of a detector's configuration items and
// saves them from a periodic autosave job; it knows nothing of the file
// format, which a derived manager supplies through Load and Save.
//
// The detector drives it during initialisation: SetPath, SetAttrManager,
// Load; then it adds ChangeHandler() to the attribute manager's change event
// and starts AutoSaveJob(). A derived manager's destructor stops the job,
// saves what is pending and removes the handler; this base does both again
// as a safety net (a second removal finds nothing).
//
// Ownership: owned by the detector, deleted before the attribute manager,
// which it does not own. Threads: Load on the initialising thread; the change
// handler on any thread that changes a configuration item; AutoSave and Save
// on the job's thread; the final save on the destroying thread after the job
// has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "framework/events/EventHandler.h"
#include "framework/workers/SimpleJob.h"

class CAttr;
class CAttrManager;
class CLog;

class CConfigManager {
public:
    /// Pause of the autosave job between two runs.
    static constexpr uint32_t kAutoSavePeriodMs = 60000;

    /// Binds AutoSave into the job with kAutoSavePeriodMs; nothing starts.
    CConfigManager();
    virtual ~CConfigManager();
    CConfigManager(const CConfigManager&) = delete;
    CConfigManager& operator=(const CConfigManager&) = delete;

    /// Loads the file into the configuration items: 0, or -1 on failure.
    virtual int32_t Load() = 0;
    /// Writes the marked configuration items to the file: 0, or -1 on failure.
    virtual int32_t Save() = 0;

    /// Not owned; set before Load.
    void SetAttrManager(CAttrManager* manager) { m_attrManager = manager; }
    CAttrManager* GetAttrManager() const { return m_attrManager; }
    /// Full path of "config.ini" (UTF-8).
    void SetPath(const std::string& path) { m_path = path; }
    const std::string& GetPath() const { return m_path; }
    /// Receives the warnings of loading and saving; never a configuration
    /// text, only its length (a text may be a password). Not owned; may be
    /// null.
    void SetLog(CLog* log);
    CLog* GetLog() const { return m_log; }

    /// The catalogue's check of an item's value as it stands (0 when it
    /// passes, as a client's write would), which Load applies to every item
    /// the file gives, to warn of a value outside its item's range,
    /// enumeration or form. The value is kept all the same. Set before Load;
    /// none: no such warning.
    using ValueCheck = std::function<int32_t(const CAttr&)>;
    void SetValueCheck(ValueCheck check) { m_valueCheck = std::move(check); }
    const ValueCheck& GetValueCheck() const { return m_valueCheck; }

    /// Told of each failed save with its reason (the file and the system's
    /// text), on the saving thread: the autosave job's, or the destroying
    /// thread for the final save. Set before the job starts; none: only the
    /// log says it.
    using SaveFailure = std::function<void(const std::string& reason)>;
    void SetSaveFailure(SaveFailure handler) { m_saveFailure = std::move(handler); }
    const SaveFailure& GetSaveFailure() const { return m_saveFailure; }

    /// The handler to register on the attribute manager's change event.
    IEventHandler& ChangeHandler() { return m_changeHandler; }
    /// The autosave job, started by the detector after a successful Load.
    CSimpleThread& AutoSaveJob() { return m_autoSaveJob; }

    /// Changes of configuration items since the handler was registered.
    int32_t ChangeCount() const { return m_changeCount.load(std::memory_order_acquire); }
    /// The change count at the last successful save.
    int32_t SavedCount() const { return m_savedCount.load(std::memory_order_acquire); }

    /// The change handler's function: counts a change of a configuration
    /// item and marks the item for saving; other changes are ignored.
    static void OnAttrChanged(CConfigManager* owner, int32_t eventId, CEventArgs* args);
    /// The job's function: saves when changes were counted since the last
    /// successful save; a failed save is tried again by the next run.
    void AutoSave();

protected:
    /// Stops and joins the job when its thread is attached; true when it was.
    bool StopAutoSave();
    /// Removes the change handler from the attribute manager's change event.
    void RemoveChangeHandler();
    /// Saves once more when changes are pending (the job must have ended).
    void SavePending();

private:
    CAttrManager* m_attrManager = nullptr;
    std::string m_path;
    CLog* m_log = nullptr;
    ValueCheck m_valueCheck;
    SaveFailure m_saveFailure;
    std::atomic<int32_t> m_changeCount{0};
    std::atomic<int32_t> m_savedCount{0};
    CEventHandlerT<CConfigManager> m_changeHandler;
    CSimpleJobT<CConfigManager> m_autoSaveJob;
};
