/*
 * Checks the library wrapper on real files in the test program's own folder: where it looks, which
 * names it refuses, what its errors say and when a library leaves the process. LoadError turns the
 * exception of a failed Load into text, so the failure tests can compare the message and then
 * confirm that nothing is held. The release test relies on IsInProcess, because IsLoaded tells
 * only whether the wrapper holds a handle.
 */
#include "framework/plugins/SysDll.h"
#include "framework/plugins/tests/LoadedModule.h"
#include "testing/TextChecks.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

using sysutil::sysdll;

// The message of the error that Load raised for `fileName`, "" when none.
std::string LoadError(sysdll& dll, const std::string& fileName)
{
    // Other exception types pass through and fail the test, so the type that Load promises is
    // checked as well.
    try {
        dll.Load(fileName);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return {};
}

TEST(SysDllTest, LoadingModuleFolderIsTheProgramsFolder)
{
    // The framework is linked into this test program, which lies in bin/
    // beside the plug-ins.
    char exe[4096] = {};
    // readlink writes no terminating zero; the byte held back from the zeroed buffer supplies it.
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    const std::string program(exe);
    // The + 1 keeps the trailing slash: "/a/bin/prog" gives "/a/bin/".
    EXPECT_EQ(sysdll::LoadingModuleFolder(), program.substr(0, program.rfind('/') + 1));
}

TEST(SysDllTest, LoadsABareNameFromTheLoadingModulesFolder)
{
    sysdll dll;
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_EQ(dll.Symbol("CreateFpdConnectionObj"), nullptr);

    // The current directory is not where the library is looked for.
    char cwd[4096] = {};
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir("/"), 0);
    dll.Load("SimConnection.so");
    // The current directory belongs to the whole process, so it is put back before the checks on
    // the library, where a failed ASSERT would leave the test.
    ASSERT_EQ(::chdir(cwd), 0);
    ASSERT_TRUE(dll.IsLoaded());
    EXPECT_NE(dll.Symbol("CreateFpdConnectionObj"), nullptr);
    EXPECT_NE(dll.Symbol("DestroyFpdConnectionObj"), nullptr);
    EXPECT_EQ(dll.Symbol("NoSuchExport"), nullptr);
    // Symbols of the framework inside the plug-in stay hidden.
    EXPECT_EQ(dll.Symbol("_ZN13CSimpleThread5StartEv"), nullptr); // CSimpleThread::Start

    dll.Free();
    EXPECT_FALSE(dll.IsLoaded());
    EXPECT_EQ(dll.Handle(), nullptr);
    dll.Free(); // nothing held: no effect
}

TEST(SysDllTest, MissingLibraryGivesCode2AndLoadsNothing)
{
    sysdll dll;
    const std::string error = LoadError(dll, "NoSuchPlugin.so");
    EXPECT_TRUE(StartsWith(error, "Load library failed, error code:2 (")) << error;
    EXPECT_NE(error.find("NoSuchPlugin.so"), std::string::npos) << error;
    EXPECT_FALSE(dll.IsLoaded());
}

TEST(SysDllTest, FileThatIsNoLibraryFailsWithTheLoadersReason)
{
    // The process id keeps test runs that share the folder from using the same file.
    const std::string name = "NotALibrary" + std::to_string(::getpid()) + ".so";
    const std::string path = sysdll::LoadingModuleFolder() + name;
    { std::ofstream(path) << "not an ELF file\n"; }
    sysdll dll;
    const std::string error = LoadError(dll, name);
    // Removed ahead of the checks, so that a failing one leaves no stray file beside the plug-ins.
    std::remove(path.c_str());

    EXPECT_TRUE(StartsWith(error, "Load library failed, error code:")) << error;
    // Load puts ELIBBAD in place of an errno of 0, so a failure never carries the code of success.
    EXPECT_FALSE(StartsWith(error, "Load library failed, error code:0 ")) << error;
    // The loader's own text follows, and it names the file.
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_FALSE(dll.IsLoaded());
}

TEST(SysDllTest, LoadReleasesTheLibraryHeldBefore)
{
    sysdll dll;
    dll.Load("TestPluginNoDestroy.so");
    ASSERT_TRUE(IsInProcess("TestPluginNoDestroy.so"));

    dll.Load("TestPluginNoCreate.so");
    EXPECT_FALSE(IsInProcess("TestPluginNoDestroy.so"));
    // The first library lacks this export and the second has it, so finding it shows that the
    // handle now belongs to the second.
    EXPECT_NE(dll.Symbol("DestroyFpdConnectionObj"), nullptr);

    dll.Free();
    EXPECT_FALSE(IsInProcess("TestPluginNoCreate.so"));
}

struct RefusedName {
    const char* label;
    const char* fileName;
};

void PrintTo(const RefusedName& c, std::ostream* os) { *os << c.label; }

class SysDllRefusedNameTest : public ::testing::TestWithParam<RefusedName> {};

TEST_P(SysDllRefusedNameTest, NameWithAPathIsRefused)
{
    sysdll dll;
    const std::string error = LoadError(dll, GetParam().fileName);
    // 22 (EINVAL) comes from the name check, which runs before the file is looked for. A name that
    // got past it and was not found would give 2 instead, so the code tells a refusal from a
    // missing file.
    EXPECT_TRUE(StartsWith(error, "Load library failed, error code:22 (")) << error;
    EXPECT_FALSE(dll.IsLoaded());
}

// Each of these would reach an existing library if it were used as a path.
INSTANTIATE_TEST_SUITE_P(Names, SysDllRefusedNameTest,
                         ::testing::Values(RefusedName{"CurrentFolder", "./SimConnection.so"},
                                           RefusedName{"ParentFolder", "../bin/SimConnection.so"},
                                           RefusedName{"Backslash", "..\\bin\\SimConnection.so"},
                                           RefusedName{"DotDotInName", "..SimConnection.so"},
                                           RefusedName{"Absolute", "/usr/lib/SimConnection.so"},
                                           RefusedName{"Empty", ""}),
                         [](const ::testing::TestParamInfo<RefusedName>& info) { return std::string(info.param.label); });

} // namespace
