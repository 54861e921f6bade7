// Loading an INI file ("config.ini", "ParamRange.ini") of 10,000, 100,000 and
// 1,000,000 sections of two entries each, and one section of as many keys:
// the time per section (or key) must stay flat as the file grows, since
// sections and keys are found through an index. The bound is splitting the
// same bytes into lines and copying each line once, which any reading of
// the file has to do; and, as the bound of the index, a hash table of the
// sections' names alone, which grows slower per name as it outgrows the
// processor's caches as any index does.
//
// Each size is run three times and the fastest run is reported too
// ("_min"): on a shared machine the others' load only ever adds time. Freed
// heap memory is kept for reuse (mallopt), so that every size is measured on
// memory the process already has, as a long-running program would, and not
// on fresh pages from the kernel, which the largest file would otherwise pay
// in every run.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "framework/attributes/IniParser.h"

namespace {

/// `count` sections "[SectionN]" with two entries each, in CR LF lines.
std::string SectionsText(int64_t count)
{
    std::string text;
    for (int64_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        text += "[Section" + n + "]\r\nCfg_Key=" + n + "\r\nCfg_Other=value\r\n";
    }
    return text;
}

/// One section of `count` keys.
std::string KeysText(int64_t count)
{
    std::string text = "[Attribute]\r\n";
    for (int64_t i = 0; i < count; ++i) text += "Cfg_Key" + std::to_string(i) + "=1~2\r\n";
    return text;
}

/// The text written to a scratch file for the run's Load calls, removed
/// with its folder at the end of the run.
class ScratchIniFile {
public:
    explicit ScratchIniFile(const std::string& text)
    {
        const char* base = std::getenv("TMPDIR");
        m_folder = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/bench_ini_XXXXXX";
        if (::mkdtemp(m_folder.data()) == nullptr) return;
        m_path = m_folder + "/config.ini";
        std::FILE* file = std::fopen(m_path.c_str(), "wb");
        if (file == nullptr) return;
        m_written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        m_written = std::fclose(file) == 0 && m_written;
    }
    ~ScratchIniFile()
    {
        if (!m_path.empty()) ::unlink(m_path.c_str());
        ::rmdir(m_folder.c_str());
    }
    ScratchIniFile(const ScratchIniFile&) = delete;
    ScratchIniFile& operator=(const ScratchIniFile&) = delete;

    bool Written() const { return m_written; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_folder;
    std::string m_path;
    bool m_written = false;
};

/// Seconds per item (printed in ns or us), the figure that must stay flat.
void SetPerItem(benchmark::State& state, int64_t items, const char* name)
{
    state.counters[name] =
        benchmark::Counter(static_cast<double>(items), benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void LoadFile(benchmark::State& state, const std::string& text, const char* perItem)
{
    const ScratchIniFile file(text);
    if (!file.Written()) {
        state.SkipWithError("cannot write the scratch file");
        return;
    }
    for (auto _ : state) {
        CIniParser parser;
        if (!parser.Load(file.Path())) {
            state.SkipWithError("not loaded");
            break;
        }
        benchmark::DoNotOptimize(parser.SectionCount());
    }
    SetPerItem(state, state.range(0), perItem);
}

void BM_LoadSections(benchmark::State& state) { LoadFile(state, SectionsText(state.range(0)), "s_per_section"); }

void BM_LoadKeysOfOneSection(benchmark::State& state) { LoadFile(state, KeysText(state.range(0)), "s_per_key"); }

// The bound: the same bytes of sections split into lines, each copied once.
void BM_SplitLines(benchmark::State& state)
{
    const std::string text = SectionsText(state.range(0));
    for (auto _ : state) {
        size_t lines = 0;
        size_t begin = 0;
        while (begin < text.size()) {
            const void* found = std::memchr(text.data() + begin, '\n', text.size() - begin);
            const size_t end = found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - text.data())
                                                : text.size();
            std::string line(text.data() + begin, end - begin);
            benchmark::DoNotOptimize(line.data());
            ++lines;
            begin = end + 1;
        }
        benchmark::DoNotOptimize(lines);
    }
    SetPerItem(state, state.range(0), "s_per_section");
}

double Fastest(const std::vector<double>& values)
{
    return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

void Sizes(benchmark::internal::Benchmark* bench)
{
    bench->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Repetitions(3)->ComputeStatistics(
        "min", Fastest)->DisplayAggregatesOnly(true);
}

// The index's bound: the sections' names, folded as the parser folds them,
// put into a hash table of their own and dropped again.
void BM_IndexOfNames(benchmark::State& state)
{
    std::vector<std::string> names;
    for (int64_t i = 0; i < state.range(0); ++i) names.push_back(CIniParser::FoldName("Section" + std::to_string(i)));
    for (auto _ : state) {
        std::unordered_map<std::string, int32_t> index;
        for (const std::string& name : names) index.try_emplace(name, static_cast<int32_t>(index.size()));
        benchmark::DoNotOptimize(index.size());
    }
    SetPerItem(state, state.range(0), "s_per_section");
}

} // namespace

BENCHMARK(BM_IndexOfNames)->Apply(Sizes);
BENCHMARK(BM_SplitLines)->Apply(Sizes);
BENCHMARK(BM_LoadSections)->Apply(Sizes);
BENCHMARK(BM_LoadKeysOfOneSection)->Apply(Sizes);

int main(int argc, char** argv)
{
    // Freed memory stays with the process (see the top of the file).
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20); // the largest the allocator takes
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
