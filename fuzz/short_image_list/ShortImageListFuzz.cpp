// libFuzzer target: the short "HistoricalImageList" report from a short-list
// reply, and the long one from records cut out of the same bytes (first byte:
// list type).
#include <cstdint>
#include <vector>

#include "drivers/q2/codecs/reports/ImageListReport.h"

using namespace q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    BuildShortImageListReport(data, size);
    if (size == 0) return 0;
    OfflineImageSlots list;
    list.active = true;
    list.listType = data[0] % 4;
    list.recordSize = list.listType == 3 ? 139 : list.listType == 2 ? 75 : 11;
    std::vector<const uint8_t*> slots;
    for (size_t at = 1; at + static_cast<size_t>(list.recordSize) <= size; at += static_cast<size_t>(list.recordSize))
        slots.push_back(data[at] % 3 == 0 ? nullptr : data + at);
    list.slots = slots;
    BuildLongImageListReport(list);
    return 0;
}
