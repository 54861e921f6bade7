/*
 * Switches between lazily built policies through one non-owning pointer, keeping earlier ones
 * alive so that switching back reuses the same object.
 */
#include "framework/images/ReturnImgHolder.h"

ReturnImgHolder::ReturnImgHolder(iNotifyOutputImageSink* sink, CLog* log)
    : m_sink(sink), m_log(log)
{
}

ReturnImgHolder::~ReturnImgHolder()
{
    m_current = nullptr;
    // Explicit resets set the order; implicit member destruction would run in reverse, sorted
    // first and timed last.
    m_timer.reset();
    m_instance.reset();
    m_sorted.reset();
}

int32_t ReturnImgHolder::Select(int32_t type)
{
    if (m_current == nullptr || m_current->GetType() != type) {
        if (type == kReturnImgTimer) {
            if (!m_timer) m_timer = std::make_unique<TimerReturnImg>(m_sink, m_log);
            m_current = m_timer.get();
        } else if (type == kReturnImgSorted) {
            if (!m_sorted) m_sorted = std::make_unique<SortedReturnImg>(m_sink, m_log);
            m_current = m_sorted.get();
        } else {
            if (!m_instance) m_instance = std::make_unique<InstanceReturnImg>(m_sink, m_log);
            m_current = m_instance.get();
        }
    }
    // Also reached when the type is already current, so selecting it again still resets it.
    return m_current->Reset();
}
