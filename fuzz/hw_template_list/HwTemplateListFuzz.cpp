// libFuzzer target: the "HWCalibrationFileList" report from a template list answer.
#include <cstdint>

#include "drivers/q2/codecs/reports/TemplateListReport.h"

using namespace q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int32_t type = 0;
    const std::vector<uint8_t> block = BuildHwCalibrationFileList(data, size, type);
    if (block.size() < 2 || block.size() % 2 != 0) __builtin_trap();
    return 0;
}
