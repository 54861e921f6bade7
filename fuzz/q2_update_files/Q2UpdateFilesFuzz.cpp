// libFuzzer target: the files a client hands to the update-file object. The
// input is written as a file and read as a firmware pack and as gain, defect
// and lag templates converted to the panel's layouts.
// Properties: an extracted image is no longer than the input; a converted
// layout is no longer than its fixed header plus the input.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "drivers/q2/common/transfer/Q2UpdateFileFormats.h"
#include "fuzz/FuzzCheck.h"

using namespace q2;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace fs = std::filesystem;
    static const fs::path root = [] {
        fs::path path = fs::temp_directory_path() / ("q2_update_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(path);
        return path;
    }();
    static const bool cleanup = [] {
        std::atexit([] {
            std::error_code error;
            fs::remove_all(root, error);
        });
        return true;
    }();
    (void)cleanup;
    const std::string source = (root / "input.bin").string();
    std::FILE* file = std::fopen(source.c_str(), "wb");
    if (file == nullptr) return 0;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);

    std::vector<uint8_t> image;
    std::string description;
    if (ExtractFirmwareImage(source, image, description) == 0) FUZZ_CHECK(image.size() <= size);
    const std::string target = (root / "layout.bin").string();
    for (int32_t type : {2, 4, 5}) {
        if (ConvertTemplate(source, target, type, {}) != 0) continue;
        std::error_code error;
        FUZZ_CHECK(fs::file_size(target, error) <= size + 128 + 2 * 4 * 150);
    }
    return 0;
}
