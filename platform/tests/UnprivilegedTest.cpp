// The check without root rights (testing/Unprivileged.h) runs a program that
// lies below a folder others may not enter (as a checkout under /root does)
// from a copy, with the shared libraries beside it and a copy of the
// sanitizer's suppressions file that the environment names there; the copies
// go with the check. Where the check cannot have its user (a temporary
// folder that user may not enter), the reason to skip says why.
#include "testing/Unprivileged.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/SpawnProgram.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace {

/// An environment variable set while the object lives, then restored.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name)) m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (m_old) ::setenv(m_name, m_old->c_str(), 1);
        else ::unsetenv(m_name);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(UnprivilegedTest, AProgramBelowAFolderOthersMayNotEnterRunsFromACopyWithWhatItReads)
{
    if (::geteuid() != 0) GTEST_SKIP() << "not root: the check runs as this user, who reaches the test's folders";
    if (const std::string why = UnprivilegedUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempFolder hidden;
    ASSERT_EQ(::chmod(hidden.Path().c_str(), 0700), 0);
    const std::string bin = hidden.File("bin");
    ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
    // Says where it runs from, what lies beside it and what the
    // suppressions file it is given holds.
    const std::string program = bin + "/show";
    WriteFileBytes(program, "#!/bin/sh\n"
                            "echo \"folder $(dirname \"$0\")\"\n"
                            "ls \"$(dirname \"$0\")\"\n"
                            "echo \"options $UBSAN_OPTIONS\"\n"
                            "cat \"${UBSAN_OPTIONS#suppressions=}\"\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    WriteFileBytes(bin + "/libbeside.so", "");
    WriteFileBytes(bin + "/notes.txt", "");
    const std::string suppressions = hidden.File("kit.supp");
    WriteFileBytes(suppressions, "race:NothingHere\n");
    const ScopedEnvironment options("UBSAN_OPTIONS", "suppressions=" + suppressions);
    TempFolder results;
    ASSERT_EQ(::chmod(results.Path().c_str(), 0777), 0);
    const std::string saved = results.File("output.txt");

    ASSERT_TRUE(RunUnprivileged([&] {
        std::string output;
        const int code = SpawnProgram({program}, &output);
        WriteFileBytes(saved, std::to_string(code) + "\n" + output);
        return true;
    }));
    const std::string output = ReadFileBytes(saved);
    ASSERT_TRUE(StartsWith(output, "0\nfolder ")) << output;
    const std::string folder = output.substr(9, output.find('\n', 9) - 9);
    EXPECT_NE(folder, bin) << output;
    EXPECT_TRUE(Contains(output, "\nlibbeside.so\n")) << output;
    EXPECT_TRUE(Contains(output, "\nshow\n")) << output;
    EXPECT_FALSE(Contains(output, "notes.txt")) << output;
    EXPECT_FALSE(Contains(output, "\noptions suppressions=" + suppressions + "\n")) << output;
    EXPECT_TRUE(Contains(output, "\nrace:NothingHere\n")) << output;
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

// A temporary folder that the unprivileged user may not enter, where the
// test's files and the copies would go, is a reason to skip the check,
// named with the folder and what to do.
TEST(UnprivilegedTest, ATemporaryFolderOthersMayNotEnterIsAReasonToSkip)
{
    if (::geteuid() != 0) GTEST_SKIP() << "not root: the check runs as this user, who reaches the test's folders";
    TempFolder hidden;
    ASSERT_EQ(::chmod(hidden.Path().c_str(), 0700), 0);
    const std::string inner = hidden.File("tmp");
    ASSERT_EQ(::mkdir(inner.c_str(), 0777), 0);
    const ScopedEnvironment temporary("TMPDIR", inner);
    const std::string why = UnprivilegedUnavailable();
    EXPECT_TRUE(Contains(why, "may not enter the temporary folder " + inner + " (or a folder above it)")) << why;
    EXPECT_TRUE(Contains(why, "set TMPDIR to a folder others may enter")) << why;
}

} // namespace
