#include "framework/events/FpdEventManager.h"

#include <cstddef>

#include "catalogue/CatalogueIds.h"
#include "fpd/FpdResult.h"
#include "framework/events/EventCatalogue.h"
#include "framework/util/TextConvert.h"

CFpdEventManager::CFpdEventManager() : m_bridge(&CFpdEventManager::OnGeneralEvent, this)
{
    BuildEventTable();
    AddHandler(&m_bridge);
    m_held.reserve(kHeldReserve);
}

CFpdEventManager::~CFpdEventManager() { RemoveHandler(&m_bridge); }

void CFpdEventManager::BuildEventTable()
{
    for (const EventRow& row : EventRows()) {
        EventDef& def = m_events[row.id];
        def.id = row.id;
        def.level = row.level;
        def.text = std::string("\"") + row.text + "\"";
    }
}

const EventDef* CFpdEventManager::FindEvent(int32_t eventId) const
{
    const auto it = m_events.find(eventId);
    return it == m_events.end() ? nullptr : &it->second;
}

int CFpdEventManager::Fire(int32_t eventId, const char* text, int32_t param1, int32_t param2, void* data,
                           int32_t dataLength)
{
    const EventDef* def = FindEvent(eventId);
    if (def == nullptr) return fpd::kNotFound;
    // The client reads `dataLength` bytes at `data` (the service host copies
    // them into its shared memory), so a length without a block never leaves.
    if (dataLength < 0 || (data == nullptr && dataLength != 0)) return fpd::kInvalidParamValue;

    CGeneralEventArgs args;
    args.eventId = eventId;
    args.level = def->level;
    args.param1 = param1;
    args.param2 = param2;
    args.dataLength = dataLength;
    args.data = data;
    // The table's text is referred to, not copied: every image is an event.
    if (text != nullptr)
        args.text = text;
    else
        args.tableText = &def->text;
    if (HoldTaskEnd(args)) return 0;
    return Post(&args);
}

bool CFpdEventManager::HoldTaskEnd(const CGeneralEventArgs& args)
{
    if (args.eventId < ids::Evt_TaskSucceed || args.eventId > ids::Evt_TaskCanceled || args.dataLength != 0) return false;
    ITaskEndGate* const gate = m_gate.load(std::memory_order_acquire);
    if (gate == nullptr) return false;
    uint64_t ticket = 0;
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        ticket = ++m_lastTicket;
        // Asked for every end: one queued behind others waits for what the
        // gate notes of it too.
        const bool mayGo = gate->MayGo(ticket);
        held = m_held.size() != m_heldFirst || (!m_holdEnded.load() && !mayGo);
        if (held) {
            if (m_heldFirst != 0 && m_held.size() == m_held.capacity()) {
                m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(m_heldFirst));
                m_heldFirst = 0;
            }
            m_held.push_back(HeldTaskEnd{args, ticket});
            m_heldCount.store(m_held.size() - m_heldFirst, std::memory_order_release);
        }
    }
    if (!held) {
        // It goes out at once (Fire posts it): nothing more to ask of it.
        gate->Gone(ticket);
        return false;
    }
    // What it waits for may have come meanwhile (its images went out, the
    // ends before it too) with no one left to release it: the gate looks.
    gate->Held(ticket);
    return true;
}

int CFpdEventManager::ReleaseHeldTaskEnds()
{
    int delivered = 0;
    m_releaseAsked.store(true);
    for (;;) {
        bool idle = false;
        if (!m_releasing.compare_exchange_strong(idle, true)) return delivered; // that thread looks again
        try {
            while (m_releaseAsked.exchange(false)) delivered += DeliverReadyTaskEnds();
        } catch (...) {
            m_releasing.store(false);
            throw;
        }
        // Released before the last look: a thread asking from now on finds
        // the release free and delivers itself.
        m_releasing.store(false);
        if (!m_releaseAsked.load()) return delivered;
    }
}

int CFpdEventManager::DeliverReadyTaskEnds()
{
    int delivered = 0;
    for (;;) {
        CGeneralEventArgs args;
        uint64_t ticket = 0;
        {
            std::lock_guard<std::mutex> lock(m_heldMutex);
            if (m_held.size() == m_heldFirst) break;
            args = m_held[m_heldFirst].args;
            ticket = m_held[m_heldFirst].ticket;
        }
        ITaskEndGate* const gate = m_gate.load(std::memory_order_acquire);
        // Asked without the lock (the gate may look at its owner's state):
        // what it learns meanwhile comes with a release asked for after it.
        if (!m_holdEnded.load() && gate != nullptr && !gate->MayGo(ticket)) break;
        // At the head while the client has it: an end fired meanwhile, on
        // any thread, waits behind it.
        Post(&args);
        {
            std::lock_guard<std::mutex> lock(m_heldMutex);
            if (++m_heldFirst == m_held.size()) {
                m_held.clear();
                m_heldFirst = 0;
            }
            m_heldCount.store(m_held.size() - m_heldFirst, std::memory_order_release);
            m_heldGone.notify_all();
        }
        if (gate != nullptr) gate->Gone(ticket);
        ++delivered;
    }
    return delivered;
}

void CFpdEventManager::AwaitTaskEndsThrough(uint64_t ticket)
{
    std::unique_lock<std::mutex> lock(m_heldMutex);
    m_heldGone.wait(lock, [&] {
        return m_held.size() == m_heldFirst || m_holdEnded.load() || m_held[m_heldFirst].ticket > ticket;
    });
}

int CFpdEventManager::EndTaskEndHold()
{
    {
        std::lock_guard<std::mutex> lock(m_heldMutex);
        m_holdEnded.store(true);
        m_heldGone.notify_all();
    }
    return ReleaseHeldTaskEnds();
}

int CFpdEventManager::FireTaskSucceed(int32_t commandId) { return Fire(ids::Evt_TaskSucceed, "Task succeed", commandId, 0, nullptr, 0); }

int CFpdEventManager::FireTaskFailed(int32_t commandId, int32_t errorCode)
{
    return Fire(ids::Evt_TaskFailed, "Task failed", commandId, errorCode, nullptr, 0);
}

int CFpdEventManager::FireTaskCanceled(int32_t commandId)
{
    return Fire(ids::Evt_TaskCanceled, "Task canceled", commandId, 0, nullptr, 0);
}

void CFpdEventManager::OnGeneralEvent(CFpdEventManager* owner, CGeneralEventArgs* args)
{
    if (owner == nullptr || args == nullptr) return;
    const FpdEventCallback callback = owner->Callback();
    if (callback == nullptr) return;
    try {
        // What WideToNarrow(args->Text()) gives, without a copy: the text up to
        // its first zero when that is valid UTF-8, else an empty text.
        const char* const text = args->Text().c_str();
        const char* const narrow = IsValidUtf8(std::string_view(text)) ? text : "";
        callback(owner->DetectorID(), args->eventId, args->level, narrow, args->param1, args->param2,
                 args->dataLength, args->data);
    } catch (...) {
        // Nothing to report to: the firing code gets 0 as for any delivery.
    }
}
