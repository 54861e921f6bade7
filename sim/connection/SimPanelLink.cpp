/*
 * Holds the pointer to the connection a panel is attached to, and guards it with a mutex, a
 * generation number and a lost flag. A caller reads Generation when it prepares bytes and hands
 * that number back to Push, which refuses them if an attach, detach or renewal came in between.
 * Lose and Restore change only the flag, so a generation read before a break works again after it.
 */
#include "sim/connection/SimPanelLink.h"

#include "sim/connection/SimConnectionControl.h"

namespace simcore {

void CSimPanelLink::Attach(ISimPanelLink& link)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_link = &link;
    ++m_generation;
    m_lost = false;
}

bool CSimPanelLink::Detach(const ISimPanelLink& link)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A close that comes late for an earlier link changes nothing, so it cannot unlink the one
    // attached since.
    if (m_link != &link) return false;
    m_link = nullptr;
    ++m_generation;
    m_lost = false;
    return true;
}

void CSimPanelLink::Renew()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_lost = false;
}

bool CSimPanelLink::Is(const ISimPanelLink& link) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_link == &link;
}

bool CSimPanelLink::Linked() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_link != nullptr;
}

bool CSimPanelLink::Lost() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lost;
}

uint32_t CSimPanelLink::Generation() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_generation;
}

bool CSimPanelLink::Push(uint32_t generation, const uint8_t* data, size_t length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_link == nullptr || generation != m_generation || m_lost) return false;
    // Pushed with the lock held, so once Detach has returned no push reaches the old link.
    m_link->Push(data, length);
    return true;
}

ISimPanelLink* CSimPanelLink::Usable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lost ? nullptr : m_link;
}

bool CSimPanelLink::Lose()
{
    ISimPanelLink* link = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_link == nullptr || m_lost) return false;
        m_lost = true;
        link = m_link;
    }
    link->ReportCommandChannel(false);
    if (auto* connection = dynamic_cast<ISimConnectionControl*>(link))
        connection->BreakLink();
    else
        link->ReportConnectionState(1);
    return true;
}

bool CSimPanelLink::Restore(int32_t state)
{
    ISimPanelLink* link = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_link == nullptr || !m_lost) return false;
        m_lost = false;
        link = m_link;
    }
    auto* connection = dynamic_cast<ISimConnectionControl*>(link);
    if (connection != nullptr) connection->RestoreLink(); // reports state 4
    // With a SimConnection, state 4 is reported once, by RestoreLink; another state, say 6,
    // follows that 4 as a second report.
    if (connection == nullptr || state != 4) link->ReportConnectionState(state);
    link->ReportCommandChannel(true);
    return true;
}

} // namespace simcore
