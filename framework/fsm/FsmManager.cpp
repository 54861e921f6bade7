/*
 * Keeps two separately locked stores: a list of registered machines and a ring of log lines. A
 * line passed to PushLog goes to the attached sink, if there is one, and into the next ring slot;
 * History later copies the ring out, oldest first. Access goes through a function-local static,
 * with an atomic pointer beside it that the destructor clears, so late callers of Current get null
 * instead of a destroyed object.
 */
#include "framework/fsm/FsmManager.h"

#include <algorithm>
#include <atomic>
#include <cstring>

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
    // The copy lets a caller walk the machines without holding the lock. The pointers are not
    // owned, so a machine in the result may be unregistered meanwhile.
    CAutoLock lock(m_registryLock);
    return {m_registry.begin(), m_registry.end()};
}

namespace {

// `text` cut to at most `max` bytes, never inside a UTF-8 sequence, into
// `out` (max + 1 bytes).
void CopyCut(char* out, size_t max, std::string_view text)
{
    size_t n = text.size();
    if (n > max) {
        // text[n] is the first byte dropped. While it is a continuation byte the cut moves back,
        // so a three-byte character starting at max - 1 is left out whole.
        n = max;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

} // namespace

void CFsmManager::PushLog(std::string_view ownerName, int32_t state, std::string_view line)
{
    char time[32];
    LocalTimeTextInto(time, sizeof time);
    CAutoLock lock(m_historyLock);
    // Called under the lock, so once SetLogSink returns, no line is still being written to the
    // previous sink. The views need not end in a null, hence the explicit lengths.
    if (m_sink != nullptr)
        m_sink->always("PushLog, %.*s:%.*s", static_cast<int>(ownerName.size()), ownerName.data(),
                       static_cast<int>(line.size()), line.data());
    if (!m_ring) m_ring = std::make_unique<Slot[]>(kHistoryMax);
    Slot& slot = m_ring[m_next];
    CopyCut(slot.ownerName, kOwnerMax, ownerName);
    std::memcpy(slot.time, time, sizeof time);
    slot.state = state;
    CopyCut(slot.text, kLineMax, line);
    m_next = (m_next + 1) % kHistoryMax;
    if (m_kept < kHistoryMax) ++m_kept;
}

std::vector<FsmLogRecord> CFsmManager::History()
{
    CAutoLock lock(m_historyLock);
    std::vector<FsmLogRecord> lines;
    lines.reserve(m_kept);
    for (size_t i = 0; i < m_kept; ++i) {
        // Adding kHistoryMax keeps the unsigned sum from going below zero. With 2 lines kept and
        // m_next 2 the walk starts at slot 0; with a full ring and m_next 3 it starts at slot 3,
        // the oldest.
        const Slot& slot = m_ring[(m_next + kHistoryMax - m_kept + i) % kHistoryMax];
        lines.push_back(FsmLogRecord{slot.ownerName, slot.time, slot.state, slot.text});
    }
    return lines;
}

void CFsmManager::SetLogSink(CLog* sink)
{
    CAutoLock lock(m_historyLock);
    m_sink = sink;
}
