/*
 * Drives the connection and calibration loaders against real plug-in libraries lying beside the
 * test program and checks result code, held object, destroy address, library state and logged
 * alarm. The fixture gives each test its own log file, which Lines reads back. Tests of a
 * successful load and of teardown order stand alone, while the failures run through one
 * parameterised test, whose table pairs each bad library or name with what the loader must answer.
 * IsInProcess asks the dynamic linker itself, so an unload is checked apart from what the loader
 * says about itself.
 */
#include "fpd/FpdResult.h"
#include "framework/plugins/PluginLoader.h"

#include <dlfcn.h>

#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "framework/plugins/tests/LoadedModule.h"
#include "platform/log/Log.h"
#include "sim/connection/SimConnectionControl.h"

namespace fs = boost::filesystem;

namespace {

// A log on a file of its own, and the lines written to it.
class LoggedTest : public ::testing::Test {
protected:
    // The unique folder keeps lines of other tests, or of a parallel run, out of the file, so that
    // Lines can be compared with an exact count.
    void SetUp() override
    {
        dir = fs::temp_directory_path() / fs::unique_path("loadertest-%%%%%%%%");
        fs::create_directories(dir);
        log = std::make_unique<CLog>((dir / "Detector.log").string());
    }
    void TearDown() override
    {
        // The log goes first, so that its file is no longer in use when the folder is removed.
        log.reset();
        fs::remove_all(dir);
    }
    // Reads the file while the log is still open, so it sees just what has been written out by
    // then.
    std::vector<std::string> Lines() const
    {
        std::ifstream in((dir / "Detector.log").string());
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    fs::path dir;
    std::unique_ptr<CLog> log;
};

using PluginLoaderTest = LoggedTest;

TEST_F(PluginLoaderTest, LoadsTheConnectionStandInByName)
{
    CConnectionLoader loader;
    ASSERT_EQ(loader.Load("SimConnection.so", log.get()), 0);
    ASSERT_NE(loader.Object(), nullptr);
    EXPECT_TRUE(loader.HasDestroyFunction());
    EXPECT_TRUE(loader.Library().IsLoaded());
    // Created, not connected.
    EXPECT_FALSE(loader.Object()->IsConnected());
    EXPECT_EQ(loader.Object()->GetState(), FpdConnState_Unknown);

    // Teardown destroys the object and keeps the library; the destructor of
    // the detector frees it later.
    loader.DestroyObject();
    EXPECT_EQ(loader.Object(), nullptr);
    EXPECT_FALSE(loader.HasDestroyFunction());
    EXPECT_TRUE(loader.Library().IsLoaded());
    loader.FreeLibrary();
    EXPECT_FALSE(loader.Library().IsLoaded());
    EXPECT_TRUE(Lines().empty());
}

TEST_F(PluginLoaderTest, LoadsTheCalibrationStandInByName)
{
    CCalibrationLoader loader;
    ASSERT_EQ(loader.Load("SimCalibration.so", log.get()), 0);
    ASSERT_NE(loader.Object(), nullptr);
    EXPECT_TRUE(loader.HasDestroyFunction());
    // The buffer starts as "x", so the empty string expected below proves that the call wrote to
    // it.
    char dir[kFpdCaliPathSize] = {'x'};
    EXPECT_EQ(loader.Object()->GetGainTemplateFile(dir), 0);
    EXPECT_STREQ(dir, ""); // no template made yet
    loader.DestroyObject();
    EXPECT_EQ(loader.Object(), nullptr);
    EXPECT_TRUE(loader.Library().IsLoaded());
    EXPECT_TRUE(Lines().empty());
}

TEST_F(PluginLoaderTest, DestructorDestroysAHeldObjectBeforeItFreesTheLibrary)
{
    // A reference of the test's own keeps the library in the process, so
    // that its live-object list can be asked afterwards.
    sysutil::sysdll keep;
    // dlopen counts references: this handle and the loader's stand for the same loaded library,
    // and the loader's release drops just one of the two.
    keep.Load("SimConnection.so");
    using ControlFn = SimConnectionControlFn;
    auto control = reinterpret_cast<ControlFn>(keep.Symbol("SimConnectionControl"));
    ASSERT_NE(control, nullptr);

    // Declared outside the scope so that its value outlives the loader. Afterwards it points to a
    // destroyed object and serves merely as a value to look up; it must not be dereferenced.
    IFpdConnection* object = nullptr;
    {
        CConnectionLoader loader;
        ASSERT_EQ(loader.Load("SimConnection.so", log.get()), 0);
        object = loader.Object();
        EXPECT_NE(control(object), nullptr);
    }
    // Null now, not null inside the scope: the loader's destructor ran the destroy export. Without
    // it the library would still list the object, because the extra reference keeps its state
    // alive.
    EXPECT_EQ(control(object), nullptr);
    EXPECT_EQ(control(nullptr), nullptr);
}

TEST_F(PluginLoaderTest, NullFactoryKeepsLibraryAndDestroyAddressUntilFreed)
{
    CConnectionLoader loader;
    // Both exports are found and the destroy address is stored before the create export runs, so a
    // null object leaves the address and the library in place.
    EXPECT_EQ(loader.Load("TestPluginNullFactory.so", log.get()), fpd::kCreateInstanceFailed);
    EXPECT_EQ(loader.Object(), nullptr);
    EXPECT_TRUE(loader.HasDestroyFunction());
    EXPECT_TRUE(IsInProcess("TestPluginNullFactory.so"));

    loader.DestroyObject(); // no object: nothing to destroy, the address stays
    EXPECT_TRUE(loader.HasDestroyFunction());
    // DestroyObject returned early for want of an object, so it is FreeLibrary itself that clears
    // the address here.
    loader.FreeLibrary();
    EXPECT_FALSE(loader.HasDestroyFunction());
    EXPECT_FALSE(IsInProcess("TestPluginNullFactory.so"));
}

TEST_F(PluginLoaderTest, LoadWithoutALogStillAnswers)
{
    CCalibrationLoader loader;
    // The same loader is used twice, which shows that a failed Load leaves it fit for another. The
    // first call fails in the library load, the second on the missing export, where the
    // calibration kind answers 10 rather than 9.
    EXPECT_EQ(loader.Load("NoSuchPlugin.so", nullptr), fpd::kLoadLibraryFailed);
    EXPECT_EQ(loader.Load("TestPluginNoDestroy.so", nullptr), fpd::kCreateInstanceFailed);
    EXPECT_FALSE(IsInProcess("TestPluginNoDestroy.so"));
}

TEST_F(PluginLoaderTest, LoadReleasesWhatTheLoaderHeld)
{
    CConnectionLoader loader;
    ASSERT_EQ(loader.Load("TestPluginNullFactory.so", log.get()), fpd::kCreateInstanceFailed);
    ASSERT_TRUE(IsInProcess("TestPluginNullFactory.so"));
    // Load calls FreeLibrary before it opens the new file, so the old library leaves the process
    // even though no object was ever made from it.
    EXPECT_EQ(loader.Load("SimConnection.so", log.get()), 0);
    EXPECT_FALSE(IsInProcess("TestPluginNullFactory.so"));
    EXPECT_NE(loader.Object(), nullptr);
}

// One failure of a loader: its code, its alarm line (or none) and whether
// the library is left in the process.
struct FailureCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold just
    // letters and digits.
    const char* label;
    bool calibration;
    const char* fileName;
    int expected;
    const char* alarmPrefix; // the start of the one alarm line; null: no line
    // Also the expected answer of HasDestroyFunction, since in these cases the address is held
    // exactly when the library is.
    bool libraryKept;
};

// GoogleTest finds this by argument-dependent lookup and prints the label in place of the raw
// bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

// WithParamInterface instead of TestWithParam, because LoggedTest already derives from
// testing::Test and a second such base would be ambiguous.
class PluginLoaderFailureTest : public LoggedTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PluginLoaderFailureTest, AnswersItsCodeAndLogsItsAlarm)
{
    const FailureCase& c = GetParam();
    // Both loaders exist in every case but one alone is loaded; the other simply keeps its null
    // object.
    CConnectionLoader connection;
    CCalibrationLoader calibration;
    const int result = c.calibration ? calibration.Load(c.fileName, log.get()) : connection.Load(c.fileName, log.get());
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(connection.Object(), nullptr);
    EXPECT_EQ(calibration.Object(), nullptr);
    const bool loaded = c.calibration ? calibration.Library().IsLoaded() : connection.Library().IsLoaded();
    const bool hasDestroy = c.calibration ? calibration.HasDestroyFunction() : connection.HasDestroyFunction();
    EXPECT_EQ(loaded, c.libraryKept);
    EXPECT_EQ(hasDestroy, c.libraryKept);
    // A name with a path is refused before dlopen is reached, so there is no library to probe for.
    if (std::string(c.fileName).find('/') == std::string::npos) {
        EXPECT_EQ(IsInProcess(c.fileName), c.libraryKept);
    }

    const auto lines = Lines();
    if (c.alarmPrefix == nullptr) {
        EXPECT_TRUE(lines.empty());
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    // The message text starts after the first "] " that follows this marker: a line ending in "
    // ALARM  [x] Create" would yield "Create".
    const std::string marker = " ALARM  [";
    const size_t at = lines[0].find(marker);
    ASSERT_NE(at, std::string::npos) << lines[0];
    const std::string text = lines[0].substr(lines[0].find("] ", at) + 2);
    // The load failures end with the loader's own reason; the export texts
    // are the whole line.
    const std::string expected = c.alarmPrefix;
    if (expected.back() == '(') {
        // rfind with position 0 can match at the very start alone, which makes it a prefix test.
        EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
    } else {
        EXPECT_EQ(text, expected);
    }
}

// Spelled out here rather than taken from PluginKind, so that a change to the logged text makes
// the test fail.
constexpr const char* kConnExports =
    "Create connection object failed, load function 'CreateFpdConnectionObj' | 'DestroyFpdConnectionObj' failed";
constexpr const char* kCaliExports =
    "Create calibration object failed, load function 'CreateFpdCalibrationObj' | 'DestroyFpdCalibrationObj' failed";

// A missing export gives 9 for a connection but 10 for a calibration; a null object gives 10 for
// both, with no alarm and the library kept. Inside the alarm text, 2 is ENOENT for a missing file
// and 22 is EINVAL for a refused name. The create functions of TestPluginNoDestroy.so also return
// null, but they are never called, because the export check comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PluginLoaderFailureTest,
    ::testing::Values(
        FailureCase{"ConnMissingLibrary", false, "NoSuchPlugin.so", 9,
                    "Create connection object failed, load DLL module 'NoSuchPlugin.so' failed, "
                    "SystemError:Load library failed, error code:2 (",
                    false},
        FailureCase{"ConnNameWithPath", false, "./SimConnection.so", 9,
                    "Create connection object failed, load DLL module './SimConnection.so' failed, "
                    "SystemError:Load library failed, error code:22 (",
                    false},
        FailureCase{"ConnNoDestroyExport", false, "TestPluginNoDestroy.so", 9, kConnExports, false},
        FailureCase{"ConnNoCreateExport", false, "TestPluginNoCreate.so", 9, kConnExports, false},
        FailureCase{"ConnNullFactory", false, "TestPluginNullFactory.so", 10, nullptr, true},
        FailureCase{"CaliMissingLibrary", true, "NoSuchPlugin.so", 9,
                    "Create calibration object failed, load DLL module 'NoSuchPlugin.so' failed, "
                    "SystemError:Load library failed, error code:2 (",
                    false},
        FailureCase{"CaliNameWithPath", true, "../bin/SimCalibration.so", 9,
                    "Create calibration object failed, load DLL module '../bin/SimCalibration.so' failed, "
                    "SystemError:Load library failed, error code:22 (",
                    false},
        FailureCase{"CaliNoDestroyExport", true, "TestPluginNoDestroy.so", 10, kCaliExports, false},
        FailureCase{"CaliNoCreateExport", true, "TestPluginNoCreate.so", 10, kCaliExports, false},
        FailureCase{"CaliNullFactory", true, "TestPluginNullFactory.so", 10, nullptr, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

} // namespace
