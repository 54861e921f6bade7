/*
 * Decides when the configuration needs saving by comparing two counters. The change handler marks
 * the item and raises m_changeCount; a save that returns 0 copies the count into m_savedCount, and
 * equal counts mean nothing is pending. AutoSave does this from the job, SavePending once the job
 * has ended.
 */
#include "framework/attributes/ConfigManager.h"

#include "framework/attributes/Attr.h"
#include "framework/attributes/AttrManager.h"

CConfigManager::CConfigManager() : m_changeHandler(&CConfigManager::OnAttrChanged, this)
{
    m_autoSaveJob.Bind(this, &CConfigManager::AutoSave, kAutoSavePeriodMs);
}

CConfigManager::~CConfigManager()
{
    // Joined first, since a run still going would use members about to be destroyed.
    StopAutoSave();
    RemoveChangeHandler();
}

void CConfigManager::SetLog(CLog* log)
{
    m_log = log;
    m_autoSaveJob.SetWarnLog(log);
}

void CConfigManager::OnAttrChanged(CConfigManager* owner, int32_t /*eventId*/, CEventArgs* args)
{
    if (owner == nullptr || args == nullptr || args->sender == nullptr) return;
    CAttr* attr = static_cast<CAttr*>(args->sender);
    if (attr->Type.Get() != AttrType_Config) return;
    // The mark comes first: a job that sees the new count must also see the
    // mark, or it would record the change as saved without writing the item.
    attr->SetSaveMark(true);
    owner->m_changeCount.fetch_add(1, std::memory_order_acq_rel);
}

void CConfigManager::AutoSave()
{
    // Read before Save: if it is 5 here and a change during the save makes it 6, 5 is recorded and
    // the next run saves again.
    const int32_t count = m_changeCount.load(std::memory_order_acquire);
    if (count == m_savedCount.load(std::memory_order_acquire)) return;
    if (Save() == 0) m_savedCount.store(count, std::memory_order_release);
}

bool CConfigManager::StopAutoSave()
{
    if (!m_autoSaveJob.IsAttached()) return false;
    m_autoSaveJob.Stop();
    m_autoSaveJob.Join();
    return true;
}

void CConfigManager::RemoveChangeHandler()
{
    if (m_attrManager != nullptr) m_attrManager->ChangeEvent.Get().Remove(&m_changeHandler);
}

void CConfigManager::SavePending()
{
    const int32_t count = m_changeCount.load(std::memory_order_acquire);
    if (count != m_savedCount.load(std::memory_order_acquire) && Save() == 0)
        m_savedCount.store(count, std::memory_order_release);
}
