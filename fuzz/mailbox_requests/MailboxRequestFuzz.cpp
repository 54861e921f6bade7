// The service host's reading of the client's requests: the bytes of the
// input become the request areas of a block (flags, ids, counts,
// capacities, Invoke records and their data), then one pass of each lane
// serves them against a detector that checks every pointer and count it is
// handed against the block's areas and aborts when one lies outside.
//
// Input: a 32-byte head (little-endian): u32 flags (bit i raises slot i in
// table order: 0 DeviceFound, 1 SetAttr, 2 Invoke, 3 Abort, 4 AttrCount,
// 5 AttrIdList, 6 CmdCount, 7 CmdList, 8 CmdParamCount, 9 CmdParamInfo,
// 10 GetAttr, 11 AttrInfo; bit 31 makes the raised flags 2 instead of 1),
// i32 Invoke command, i32 parameter count, i32 the three list capacities,
// i32 attribute id; the rest is written at the start of the Invoke
// parameter area and, up to their sizes, into the SetAttr value and the
// DeviceFound record.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fpd/FpdResult.h"
#include "fpd/DetServiceMailbox.h"
#include "host/DetService.h"

namespace {

DetServiceMailbox* g_block = nullptr;

/// A rule of the block was broken: the run ends as a crash.
[[noreturn]] void Outside() { std::abort(); }

bool Inside(const void* pointer, uint64_t length, const void* begin, uint64_t size)
{
    const auto at = reinterpret_cast<uintptr_t>(pointer);
    const auto first = reinterpret_cast<uintptr_t>(begin);
    return at >= first && at - first <= size && length <= size - (at - first);
}

/// Reads and writes what a real detector would, checked against the block.
class CheckingDetector : public IDetector {
public:
    void OnDeviceFound(const FpdDeviceInfo* device) override { Touch(device, sizeof(*device)); }
    int32_t GetAttr(int32_t, FpdAttrValue* value) override
    {
        Expect(value == &g_block->getAttr.value);
        std::memset(value, 0, sizeof(*value));
        return 0;
    }
    int32_t SetAttr(int32_t, const FpdAttrValue* value) override
    {
        Expect(value == &g_block->setAttr.value);
        Touch(value, sizeof(*value));
        return 0;
    }
    int32_t Invoke(int32_t, FpdParam* params, int32_t count) override
    {
        const uint8_t* area = g_block->invoke.params;
        Expect(reinterpret_cast<uint8_t*>(params) == area);
        if (count <= 0) return fpd::kInvalidParamCount;
        Expect(uint64_t(count) * sizeof(FpdParam) <= kMailboxAreaSize);
        for (int32_t i = 0; i < count; ++i) {
            FpdParam& param = params[i];
            if (param.kind != FpdParamKind_Block) continue;
            const int32_t length = param.blockLength;
            void* const block = param.block;
            Expect(length >= 0);
            if (length == 0) {
                Expect(block == nullptr);
                continue;
            }
            Expect(Inside(block, uint64_t(length), area + uint64_t(count) * sizeof(FpdParam),
                          kMailboxAreaSize - uint64_t(count) * sizeof(FpdParam)));
            Touch(block, size_t(length));
        }
        return 0;
    }
    int32_t Abort() override { return 0; }
    int32_t GetAttrCount(int32_t* count) override
    {
        *count = 693;
        return 0;
    }
    int32_t GetAttrIDList(int32_t* ids, int32_t count) override
    {
        Expect(count >= 0 && count <= kMailboxMaxAttrIds);
        for (int32_t i = 0; i < count; ++i) ids[i] = i;
        return 0;
    }
    int32_t GetAttrInfo(int32_t, FpdAttrInfo* info) override
    {
        std::memset(info, 0, sizeof(*info));
        return 0;
    }
    int32_t GetCmdCount(int32_t* count) override
    {
        *count = 112;
        return 0;
    }
    int32_t GetCmdList(FpdCmdInfo* list, int32_t count) override
    {
        Expect(count >= 0 && count <= kMailboxMaxCmds);
        for (int32_t i = 0; i < count; ++i) list[i].id = i;
        return 0;
    }
    int32_t GetCmdParamCount(int32_t, int32_t* count) override
    {
        *count = 1;
        return 0;
    }
    int32_t GetCmdParamInfo(int32_t, FpdCmdParamInfo* info, int32_t count) override
    {
        Expect(count >= 0 && count <= kMailboxMaxCmdParams);
        for (int32_t i = 0; i < count; ++i) info[i].valueType = 0;
        return 0;
    }

private:
    static void Expect(bool holds)
    {
        if (!holds) Outside();
    }
    static void Touch(const void* data, size_t length)
    {
        volatile uint8_t sum = 0;
        for (size_t i = 0; i < length; ++i) sum = sum + static_cast<const uint8_t*>(data)[i];
        (void)sum;
    }
};

class FuzzService : public CDetService {
public:
    using CDetService::BeginServing;
    using CDetService::FastLaneProc;
    using CDetService::MainLaneProc;
};

int32_t I32At(const uint8_t* data, size_t offset)
{
    int32_t value;
    std::memcpy(&value, data + offset, sizeof(value));
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr size_t kHead = 32;
    if (size < kHead) return 0;
    if (g_block == nullptr) g_block = new DetServiceMailbox(); // heap: overruns meet the sanitizer
    static CheckingDetector detector;
    DetServiceMailbox& box = *g_block;

    uint32_t flags;
    std::memcpy(&flags, data, sizeof(flags));
    const int32_t raised = (flags & 0x80000000u) != 0 ? 2 : 1;
    const uint8_t* rest = data + kHead;
    const size_t restSize = size - kHead;

    box.invoke.cmdId = I32At(data, 4);
    box.invoke.paramCount = I32At(data, 8);
    box.attrIdList.capacity = I32At(data, 12);
    box.cmdList.capacity = I32At(data, 16);
    box.cmdParamInfo.capacity = I32At(data, 20);
    box.getAttr.attrId = box.setAttr.attrId = box.attrInfo.attrId = I32At(data, 24);
    std::memcpy(box.invoke.params, rest, std::min<size_t>(restSize, kMailboxAreaSize));
    std::memcpy(&box.setAttr.value, rest, std::min(restSize, sizeof(box.setAttr.value)));
    std::memcpy(&box.deviceFound.device, rest, std::min(restSize, sizeof(box.deviceFound.device)));

    int32_t* const slots[] = {&box.deviceFound.flag, &box.setAttr.flag,      &box.invoke.flag,
                              &box.abort.flag,       &box.attrCount.flag,    &box.attrIdList.flag,
                              &box.cmdCount.flag,    &box.cmdList.flag,      &box.cmdParamCount.flag,
                              &box.cmdParamInfo.flag, &box.getAttr.flag,     &box.attrInfo.flag};
    for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i)
        MailboxStore(*slots[i], (flags >> i) & 1u ? raised : 0);

    {
        FuzzService service;
        service.BeginServing(g_block, &detector);
        service.MainLaneProc();
        service.FastLaneProc();
    }

    // A flag other than 1 is never served nor cleared; a served one is 0.
    for (size_t i = 0; i < sizeof(slots) / sizeof(slots[0]); ++i) {
        const int32_t expected = (flags >> i) & 1u ? (raised == 1 ? 0 : 2) : 0;
        if (MailboxLoad(*slots[i]) != expected) Outside();
    }

    // Back to zero for the next input: what it wrote, and the pointers the
    // host wrote into the records it announced.
    const int32_t count = box.invoke.paramCount;
    uint64_t touched = std::min<size_t>(restSize, kMailboxAreaSize);
    if (count > 0) touched = std::max<uint64_t>(touched, std::min<uint64_t>(uint64_t(count) * sizeof(FpdParam), kMailboxAreaSize));
    std::memset(box.invoke.params, 0, size_t(touched));
    return 0;
}
