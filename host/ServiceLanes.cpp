// CDetService: the two request lanes. FastLane serves GetAttr and
// GetAttrInfo, MainLane the other IDetector operations in table order, one
// pass after another. Each served slot gets its result and then flag 0; a
// flag other than 1 is never served and never cleared.
//
// Every count, capacity and length the client wrote is read once, into a
// local, and checked against its area before the detector sees it.

#include <atomic>

#include <boost/thread/thread.hpp>

#include "fpd/FpdResult.h"
#include "host/DetService.h"
#include "platform/clock/TickClock.h"

namespace {

/// Back-off of an idle FastLane, by the time since its last service.
constexpr uint32_t kFastIdleLongMs = 100;
constexpr uint32_t kFastIdleShortMs = 10;
constexpr uint32_t kFastSleepLongMs = 10;
constexpr uint32_t kFastSleepShortMs = 1;
/// MainLane's pause after each serving pass.
constexpr uint32_t kMainPauseMs = 1;

/// One read of a value the client may change at any time.
int32_t ReadOnce(const int32_t& field)
{
    return std::atomic_ref<int32_t>(const_cast<int32_t&>(field)).load(std::memory_order_relaxed);
}

bool IsServable(const int32_t& flag) { return MailboxLoad(flag) == 1; }

void Answer(int32_t& result, int32_t& flag, int32_t code)
{
    result = code;
    MailboxStore(flag, 0);
}

bool CapacityFits(int32_t capacity, int32_t maximum) { return capacity >= 0 && capacity <= maximum; }

} // namespace

void CDetService::EndLaneWhenStopping()
{
    // A driver may swallow the lane's interruption inside a call (its own
    // catch-all); the stopping flag then still ends the lane's thread.
    if (m_stopping.load()) throw boost::thread_interrupted();
}

void CDetService::FastLaneProc()
{
    EndLaneWhenStopping();
    DetServiceMailbox* box = m_mailbox;
    if (box == nullptr || (!IsServable(box->getAttr.flag) && !IsServable(box->attrInfo.flag))) {
        const uint32_t idle = platform::TicksSince(m_lastFastServiceTick);
        if (idle > kFastIdleLongMs)
            platform::InterruptibleSleep(kFastSleepLongMs);
        else if (idle > kFastIdleShortMs)
            platform::InterruptibleSleep(kFastSleepShortMs);
        else
            boost::this_thread::yield();
        return;
    }
    CAutoLock lock(m_fastLock);
    if (!m_running.load() || m_stopping.load()) return;
    IDetector* detector = m_detector;
    if (GetAttrSlot& slot = box->getAttr; IsServable(slot.flag)) {
        const int32_t id = ReadOnce(slot.attrId);
        Answer(slot.result, slot.flag, detector != nullptr ? detector->GetAttr(id, &slot.value) : fpd::kNotInitialized);
    }
    if (AttrInfoSlot& slot = box->attrInfo; IsServable(slot.flag)) {
        const int32_t id = ReadOnce(slot.attrId);
        Answer(slot.result, slot.flag,
               detector != nullptr ? detector->GetAttrInfo(id, &slot.info) : fpd::kNotInitialized);
    }
    m_lastFastServiceTick = platform::GetTickCount();
}

void CDetService::MainLaneProc()
{
    EndLaneWhenStopping();
    CAutoLock lock(m_mainLock);
    DetServiceMailbox* box = m_mailbox;
    IDetector* detector = m_detector;
    if (!m_running.load() || m_stopping.load() || detector == nullptr || box == nullptr) return;

    if (DeviceFoundSlot& slot = box->deviceFound; IsServable(slot.flag)) {
        detector->OnDeviceFound(&slot.device);
        MailboxStore(slot.flag, 0);
    }
    if (SetAttrSlot& slot = box->setAttr; IsServable(slot.flag)) {
        const int32_t id = ReadOnce(slot.attrId);
        Answer(slot.result, slot.flag, detector->SetAttr(id, &slot.value));
    }
    if (IsServable(box->invoke.flag)) ServeInvoke();
    if (AbortSlot& slot = box->abort; IsServable(slot.flag)) Answer(slot.result, slot.flag, detector->Abort());
    if (AttrCountSlot& slot = box->attrCount; IsServable(slot.flag))
        Answer(slot.result, slot.flag, detector->GetAttrCount(&slot.count));
    if (AttrIdListSlot& slot = box->attrIdList; IsServable(slot.flag)) {
        const int32_t capacity = ReadOnce(slot.capacity);
        if (CapacityFits(capacity, kMailboxMaxAttrIds))
            Answer(slot.result, slot.flag, detector->GetAttrIDList(slot.ids, capacity));
        else
            Refuse(slot.result, slot.flag, "GetAttrIDList", "capacity outside 0..1024");
    }
    if (CmdCountSlot& slot = box->cmdCount; IsServable(slot.flag))
        Answer(slot.result, slot.flag, detector->GetCmdCount(&slot.count));
    if (CmdListSlot& slot = box->cmdList; IsServable(slot.flag)) {
        const int32_t capacity = ReadOnce(slot.capacity);
        if (CapacityFits(capacity, kMailboxMaxCmds))
            Answer(slot.result, slot.flag, detector->GetCmdList(slot.cmds, capacity));
        else
            Refuse(slot.result, slot.flag, "GetCmdList", "capacity outside 0..400");
    }
    if (CmdParamCountSlot& slot = box->cmdParamCount; IsServable(slot.flag)) {
        const int32_t cmdId = ReadOnce(slot.cmdId);
        Answer(slot.result, slot.flag, detector->GetCmdParamCount(cmdId, &slot.count));
    }
    if (CmdParamInfoSlot& slot = box->cmdParamInfo; IsServable(slot.flag)) {
        const int32_t cmdId = ReadOnce(slot.cmdId);
        const int32_t capacity = ReadOnce(slot.capacity);
        if (CapacityFits(capacity, kMailboxMaxCmdParams))
            Answer(slot.result, slot.flag, detector->GetCmdParamInfo(cmdId, slot.params, capacity));
        else
            Refuse(slot.result, slot.flag, "GetCmdParamInfo", "capacity outside 0..10");
    }
    // Still holding the main lock, as every serving pass does.
    platform::InterruptibleSleep(kMainPauseMs);
}

void CDetService::ServeInvoke()
{
    InvokeSlot& slot = m_mailbox->invoke;
    if (!IsServable(slot.flag)) return;
    const int32_t cmdId = ReadOnce(slot.cmdId);
    const int32_t count = ReadOnce(slot.paramCount);
    if (!PrepareInvokeParams(slot.params, count)) {
        Refuse(slot.result, slot.flag, "Invoke", "parameter records or data blocks outside the parameter area");
        return;
    }
    // A count of 0 or below reaches Invoke unchanged; the detector refuses
    // what its catalogue does not expect.
    Answer(slot.result, slot.flag, m_detector->Invoke(cmdId, reinterpret_cast<FpdParam*>(slot.params), count));
}

bool CDetService::PrepareInvokeParams(uint8_t* area, int32_t count)
{
    if (count <= 0) return true;
    const uint64_t recordBytes = uint64_t{static_cast<uint32_t>(count)} * sizeof(FpdParam);
    if (recordBytes > kMailboxAreaSize) return false;
    FpdParam* const records = reinterpret_cast<FpdParam*>(area);
    uint64_t cursor = recordBytes;
    for (int32_t i = 0; i < count; ++i) {
        FpdParam& record = records[i];
        if (ReadOnce(record.kind) != FpdParamKind_Block) continue;
        const int32_t length = ReadOnce(record.blockLength);
        if (length < 0) return false;
        // A block of length 0 gets no address at all, never the client's.
        void* block = nullptr;
        if (length > 0) {
            if (cursor + uint64_t(length) > kMailboxAreaSize) return false;
            block = area + cursor;
            cursor += uint64_t(length);
        }
        record.block = block;
    }
    return true;
}

void CDetService::Refuse(int32_t& result, int32_t& flag, const char* slot, const char* reason)
{
    if (CLog* log = Logger()) log->warn("Request %s refused, %s", slot, reason);
    Answer(result, flag, fpd::kInvalidParamValue);
}
