// libFuzzer target: the "WifiScanList" report from a scan-list push payload.
#include <cstdint>

#include "drivers/q2/codecs/reports/WifiScanListReport.h"

using namespace q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> block = BuildWifiScanListReport(data, size);
    if (block.size() < 2 || block[block.size() - 1] != 0 || block[block.size() - 2] != 0) __builtin_trap();
    return 0;
}
