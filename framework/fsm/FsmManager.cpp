#include "framework/fsm/FsmManager.h"

#include <algorithm>
#include <atomic>

#include "framework/util/Format.h"
#include "platform/log/Log.h"

namespace {
std::atomic<CFsmManager*> g_manager{nullptr};
}

CFsmManager::CFsmManager() { g_manager.store(this); }

CFsmManager::~CFsmManager() { g_manager.store(nullptr); }

CFsmManager& CFsmManager::Instance()
{
    static CFsmManager manager;
    return manager;
}

CFsmManager* CFsmManager::Current()
{
    // Builds the manager on first use; once destroyed it is not built again.
    static CFsmManager* const built = &Instance();
    (void)built;
    return g_manager.load();
}

void CFsmManager::RegisterFsm(CFsm* fsm)
{
    CAutoLock lock(m_registryLock);
    m_registry.push_back(fsm);
}

void CFsmManager::UnregisterFsm(CFsm* fsm)
{
    CAutoLock lock(m_registryLock);
    m_registry.remove(fsm);
}

std::vector<CFsm*> CFsmManager::Machines()
{
    CAutoLock lock(m_registryLock);
    return {m_registry.begin(), m_registry.end()};
}

void CFsmManager::PushLog(const std::string& ownerName, int32_t state, const std::string& line)
{
    FsmLogRecord record{ownerName, LocalTimeText(), state, line};
    CAutoLock lock(m_historyLock);
    if (m_sink != nullptr) m_sink->always("PushLog, %s:%s", ownerName.c_str(), line.c_str());
    if (m_history.size() >= kHistoryMax) m_history.pop_front();
    m_history.push_back(std::move(record));
}

std::vector<FsmLogRecord> CFsmManager::History()
{
    CAutoLock lock(m_historyLock);
    return {m_history.begin(), m_history.end()};
}

void CFsmManager::SetLogSink(CLog* sink)
{
    CAutoLock lock(m_historyLock);
    m_sink = sink;
}
