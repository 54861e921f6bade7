// The template files uploaded from the panel over any bytes: the
// conversion into the driver's template format (gain, defect and lag
// layouts, and data already in the driver's format) and the unpacking of a
// "custom files" container.
//
// Input: byte 0 selects the template type (low 3 bits) and the image size
// (high bits: width and height from 1 to 32); the rest is the uploaded data.
// Output files go to one scratch folder of the run, under TMPDIR.
//
// Properties: nothing is read past the input (the sanitizers check); the
// unpacking writes only plain file names directly inside its folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "drivers/q2/services/Q2TemplateFiles.h"
#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzScratchFolder.h"

using namespace q2;

namespace {

/// A scratch folder under TMPDIR for the whole run, with an inner folder for
/// the unpacking; removed at exit.
const std::string& Scratch()
{
    static const FuzzScratchFolder scratch("q2_template_files_fuzz");
    static const bool inner = std::filesystem::create_directories(scratch.Path() + "/inner");
    (void)inner;
    return scratch.Path();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    const int types[] = {1, 2, 4, 5, 2, 4, 5, 162};
    const int type = types[data[0] & 7];
    const int side = 1 + (data[0] >> 3);
    const uint8_t* body = data + 1;
    const int length = static_cast<int>(size - 1);
    const std::string& folder = Scratch();
    if (type == 162) {
        const std::string inner = folder + "/inner";
        UnpackCustomFiles(inner, body, length);
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            FUZZ_CHECK(entry.path().filename() == "inner" || entry.path().filename() == "out.tpl" ||
                       entry.path().filename() == "out.txt");
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(inner)) std::filesystem::remove_all(entry.path(), error);
        return 0;
    }
    ConvertHwTemplateFile(72, type, folder + "/out.tpl", body, length, side, side);
    return 0;
}
