// What a user may find at "config.ini": whatever it is, the initialisation
// ends at once with the step's code, "Detector.log" says which file failed
// and why, and the file is left exactly as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "detector/tests/TestDetector.h"
#include "fpd/FpdResult.h"
#include "testing/DeadlockGuard.h"
#include "testing/TestWorkDir.h"
#include "testing/TextChecks.h"
#include "testing/Unprivileged.h"

namespace {

struct HostileConfigCase {
    const char* name;
    /// Puts something at `path` ("config.ini" of a work directory that
    /// others may write) and gives the bytes that must stay there.
    std::function<std::string(const std::string& path)> make;
    bool unprivileged; ///< run without root rights, which pass every permission check
    int32_t code;
    const char* step;   ///< the failed step's line
    const char* reason; ///< the reason's line ("%s" is the path)
};

void PrintTo(const HostileConfigCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kConfigStep = "Initialize detector object failed, config manager initialization failed";

std::string RandomBytes()
{
    std::string bytes;
    uint32_t x = 0xC0FFEEu;
    // No '[' or '=' and no line end: nothing of an INI file.
    while (bytes.size() < 3000) {
        const char c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
        if (c != '[' && c != '=' && c != '\n' && c != ';' && c != '#') bytes += c;
    }
    return bytes;
}

const HostileConfigCase kHostileConfigCases[] = {
    {"Fifo", [](const std::string& p) { return ::mkfifo(p.c_str(), 0666) == 0 ? "" : "?"; }, false, -1, kConfigStep,
     "Ini file %s: not a regular file, not loaded"},
    {"Folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0777) == 0 ? "" : "?"; }, false, -1, kConfigStep,
     "Ini file %s: not a regular file, not loaded"},
    {"DanglingLink",
     [](const std::string& p) { return ::symlink("/nonexistent/config.ini", p.c_str()) == 0 ? "" : "?"; }, false,
     fpd::kOpenFileFailed, "Initialize detector object failed, can not find config file at '%s'", nullptr},
    {"Unreadable",
     [](const std::string& p) {
         WriteFileBytes(p, TestConfigText());
         return ::chmod(p.c_str(), 0200) == 0 ? TestConfigText() : "?";
     },
     true, -1, kConfigStep, "Ini file %s: cannot be opened (Permission denied), not loaded"},
    {"RandomBytes",
     [](const std::string& p) {
         WriteFileBytes(p, RandomBytes());
         return RandomBytes();
     },
     false, -1, kConfigStep, "Ini file %s holds no section, not loaded"},
};

std::string WithPath(const char* format, const std::string& path)
{
    std::string text = format;
    const size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, path);
    return text;
}

class DetectorHostileConfigTest : public ::testing::TestWithParam<HostileConfigCase> {};

TEST_P(DetectorHostileConfigTest, FailsAtOnceAndSaysWhy)
{
    const HostileConfigCase& c = GetParam();
    if (c.unprivileged) {
        if (const std::string why = UnprivilegedUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
    TestWorkDir dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);
    const std::string path = dir.File("config.ini");
    const std::string kept = c.make(path);
    ASSERT_NE(kept, "?");

    const auto initialise = [&] {
        CTestDetector detector;
        int32_t code = 0;
        RunOrReportDeadlock([&] { code = detector.Initialize(dir.Path().c_str(), nullptr, 1); });
        return code;
    };
    if (c.unprivileged) {
        ASSERT_TRUE(RunUnprivileged([&] { return initialise() == c.code; }));
    } else {
        EXPECT_EQ(initialise(), c.code);
    }

    const std::string log = dir.Log();
    EXPECT_TRUE(Contains(log, WithPath(c.step, path))) << log;
    if (c.reason != nullptr) {
        EXPECT_TRUE(Contains(log, WithPath(c.reason, path))) << log;
    }
    if (!kept.empty()) {
        EXPECT_EQ(ReadFileBytes(path), kept);
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, DetectorHostileConfigTest, ::testing::ValuesIn(kHostileConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
