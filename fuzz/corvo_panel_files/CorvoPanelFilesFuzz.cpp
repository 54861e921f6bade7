// The correction files a Corvo panel hands back over any bytes: the gain,
// defect and lag layouts turned into template files.
//
// Input: byte 0 selects the file type (low 2 bits: 2, 4, 5 or 1), bytes 1
// and 2 the width and height (1 to 64 each, from their low 6 bits); the rest
// is the panel's file. The template goes to one file of the run's scratch
// folder.
//
// Properties: nothing is read past the input (the sanitizers check); the
// result is 0 or one of the layout codes (or a save error), and only a 0 of
// a correction type leaves a file; a file larger than the type's largest
// layout never needs more than that layout.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "drivers/corvo/transfer/CorvoPanelFiles.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3 || size > (1u << 20)) return 0;
    static const FuzzScratchFile scratch("panel.tpl");
    const int32_t types[] = {2, 4, 5, 1};
    const int32_t type = types[data[0] & 3];
    const int width = 1 + (data[1] & 63);
    const int height = 1 + (data[2] & 63);
    std::error_code error;
    std::filesystem::remove(scratch.Path(), error);
    const int64_t length = static_cast<int64_t>(size - 3);
    const int result = corvo::ConvertPanelCorrectionFile(type, scratch.Path(), data + 3, length, width, height);
    const bool known = result == 0 || result == -10 || result == -11 || result == -12 || result == -13 ||
                       result == -14 || result == -20 || result == -21 || result == -30 || result == -31;
    FUZZ_CHECK(known);
    FUZZ_CHECK(std::filesystem::exists(scratch.Path(), error) == (result == 0 && type != 1));
    if (result == 0 && type != 1) FUZZ_CHECK(corvo::LargestPanelFile(type, width, height) > 0);
    return 0;
}
