// Replays a fuzz target's inputs without libFuzzer: every file named on the
// command line, or found in a folder named there, goes once through
// LLVMFuzzerTestOneInput. A broken rule aborts, as under the fuzzer.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int Replay(const boost::filesystem::path& file)
{
    std::ifstream in(file.string(), std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.string().c_str());
        return 1;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    int failures = 0;
    size_t replayed = 0;
    for (int i = 1; i < argc; ++i) {
        const boost::filesystem::path path(argv[i]);
        if (boost::filesystem::is_directory(path)) {
            for (const auto& entry : boost::filesystem::directory_iterator(path))
                if (boost::filesystem::is_regular_file(entry.path())) {
                    failures += Replay(entry.path());
                    ++replayed;
                }
        } else {
            failures += Replay(path);
            ++replayed;
        }
    }
    std::printf("%zu inputs replayed\n", replayed);
    return failures == 0 && replayed > 0 ? 0 : 1;
}
