#include "framework/attributes/FpdConfigManager.h"

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <boost/filesystem.hpp>
#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

#include "catalogue/FpdAttrManager.h"
#include "platform/clock/TickClock.h"
#include "platform/log/Log.h"
#include "testing/DeadlockGuard.h"
#include "testing/Polling.h"
#include "testing/TempFolder.h"
#include "testing/Unprivileged.h"

namespace {

// A "config.ini" as a site keeps it: sections and keys in other letter case
// than the catalogue, comments, a key and a section that no item owns, a
// number with trailing text, a password.
const char kConfigIni[] =
    ";Detector work directory settings\r\n"
    "[system]\r\n"
    "cfg_protocoledition=5\r\n"
    "Cfg_DetectorImp=Brisa\r\n"
    "Cfg_ConnImp=FennlinkCXP\r\n"
    "# plug-in names above\r\n"
    "Cfg_Unknown=keep me\r\n"
    "[Connection]\r\n"
    "Cfg_HostIP=192.168.1.10\r\n"
    "Cfg_HostPort= 4001x\r\n"
    "[FTP]\n"
    "Cfg_FTP_Download_PWD=secret\n"
    "[Vendor]\n"
    "Magic=42\n";

// The detector's part: path, attribute manager, load, then the handler on the
// change event (the job is started by the tests that want it).
class ConfigManagerTest : public ::testing::Test {
protected:
    void SetUp() override { WriteFileBytes(Path(), kConfigIni); }

    std::string Path() const { return folder.File("config.ini"); }

    int32_t Open()
    {
        config = std::make_unique<CFpdConfigManager>();
        config->SetPath(Path());
        config->SetAttrManager(&attrs);
        config->SetLog(&log);
        const int32_t result = config->Load();
        if (result == 0) attrs.ChangeEvent.Get().Add(&config->ChangeHandler());
        return result;
    }

    CAttr& Item(const char* key)
    {
        CAttr* attr = attrs.FindByKey(key);
        EXPECT_NE(attr, nullptr) << key;
        return *attr;
    }

    std::string Logged() const { return ReadFileBytes(folder.File("test.log")); }

    TempFolder folder;
    CLog log{folder.File("test.log")};
    CFpdAttrManager attrs;
    std::unique_ptr<CFpdConfigManager> config; // declared after attrs: destroyed first
};

TEST_F(ConfigManagerTest, LoadsItemsWhateverTheLetterCaseAndCountsNothing)
{
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Item("Cfg_ProtocolEdition").GetInt(), 5);
    EXPECT_EQ(Item("Cfg_DetectorImp").GetString(), "Brisa");
    EXPECT_EQ(Item("Cfg_HostPort").GetInt(), 4001);
    EXPECT_EQ(Item("Cfg_FTP_Download_PWD").GetString(), "secret");
    EXPECT_TRUE(Item("Cfg_HostPort").SaveMark());
    // Not in the file: the catalogue default stays and nothing marks it.
    EXPECT_EQ(Item("Cfg_LogLevel").GetInt(), 1);
    EXPECT_FALSE(Item("Cfg_LogLevel").SaveMark());
    EXPECT_EQ(config->ChangeCount(), 0);
}

TEST_F(ConfigManagerTest, SaveWritesMarkedItemsAndKeepsWhatNoItemOwns)
{
    // The mode its user gave the file stays too.
    ASSERT_EQ(::chmod(Path().c_str(), 0640), 0);
    ASSERT_EQ(Open(), 0);
    Item("Cfg_HostPort").SetInt(5000);
    Item("Cfg_PleoraMaxFps").SetInt(30);      // not in the file: appended to its section
    Item("Cfg_SN").SetString("\xC3");         // not valid UTF-8: written empty
    ASSERT_EQ(config->Save(), 0);
    EXPECT_EQ(ReadFileBytes(Path()),
              ";Detector work directory settings\r\n"
              "\r\n"
              "[system]\r\n"
              "; plug-in names above\r\n"
              "cfg_protocoledition=5\r\n"
              "Cfg_DetectorImp=Brisa\r\n"
              "Cfg_ConnImp=FennlinkCXP\r\n"
              "Cfg_Unknown=keep me\r\n"
              "Cfg_SN=\r\n"
              "\r\n"
              "[Connection]\r\n"
              "Cfg_HostIP=192.168.1.10\r\n"
              "Cfg_HostPort=5000\r\n"
              "Cfg_PleoraMaxFps=30\r\n"
              "\r\n"
              "[FTP]\r\n"
              "Cfg_FTP_Download_PWD=secret\r\n"
              "\r\n"
              "[Vendor]\r\n"
              "Magic=42\r\n"
              "\r\n");
    struct stat st {};
    ASSERT_EQ(::stat(Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ConfigManagerTest, OnlyChangesOfConfigurationItemsCount)
{
    ASSERT_EQ(Open(), 0);
    Item("Attr_State").SetInt(2); // run-time, though its category is a file section
    EXPECT_EQ(config->ChangeCount(), 0);
    Item("Cfg_HostPort").SetInt(4001); // the value it has
    EXPECT_EQ(config->ChangeCount(), 0);
    Item("Cfg_LogLevel").SetInt(3);
    EXPECT_EQ(config->ChangeCount(), 1);
    EXPECT_TRUE(Item("Cfg_LogLevel").SaveMark());

    config->AutoSave();
    EXPECT_EQ(config->SavedCount(), 1);
    const std::string saved = ReadFileBytes(Path());
    EXPECT_NE(saved.find("[system]\r\n; plug-in names above\r\n"), std::string::npos);
    EXPECT_NE(saved.find("Cfg_LogLevel=3\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("Attr_State"), std::string::npos) << saved;
}

TEST_F(ConfigManagerTest, FailedSaveKeepsTheFileAndIsTriedAgain)
{
    ASSERT_EQ(Open(), 0);
    // A file its user made read-only is not replaced, also by root.
    ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
    Item("Cfg_HostPort").SetInt(5000);
    config->AutoSave();
    EXPECT_EQ(config->ChangeCount(), 1);
    EXPECT_EQ(config->SavedCount(), 0);
    EXPECT_EQ(ReadFileBytes(Path()), kConfigIni);
    EXPECT_EQ(Item("Cfg_HostPort").GetInt(), 5000) << "the value set stays for the next save";

    ASSERT_EQ(::chmod(Path().c_str(), 0644), 0);
    config->AutoSave();
    EXPECT_EQ(config->SavedCount(), 1);
    EXPECT_NE(ReadFileBytes(Path()).find("Cfg_HostPort=5000\r\n"), std::string::npos);
}

// A save that fails, whatever the cause, is logged at alarm level with its
// reason, the file keeps its old content, and the change stays counted so
// that the next run tries again.
struct SaveFailureCase {
    const char* name;
    /// Makes the save fail in the folder of "config.ini".
    std::function<void(const TempFolder&)> prepare;
    /// Undoes it.
    std::function<void(const TempFolder&)> repair;
    /// The save must run without root rights to fail.
    bool unprivileged;
    /// The file must belong to another user than the saver: run by root only.
    bool anotherUsers;
    /// What the log says after "Save config file failed: ", with %s for the
    /// file's path and "??????" for a temporary file's random ending.
    const char* reason;
};

void PrintTo(const SaveFailureCase& c, std::ostream* os) { *os << c.name; }

const SaveFailureCase kSaveFailures[] = {
    {"ReadOnlyWorkDirectory",
     [](const TempFolder& f) {
         ::chmod(f.File("config.ini").c_str(), 0666);
         ::chmod(f.Path().c_str(), 0555);
     },
     [](const TempFolder& f) { ::chmod(f.Path().c_str(), 0700); }, true, false,
     "cannot create %s.bak.??????: Permission denied"},
    {"ReadOnlyConfigIni", [](const TempFolder& f) { ::chmod(f.File("config.ini").c_str(), 0444); },
     [](const TempFolder& f) { ::chmod(f.File("config.ini").c_str(), 0644); }, false, false,
     "refused to write %s: %s is read-only (mode 0444)"},
    {"ConfigIniOfAnotherUser", [](const TempFolder& f) { ::chmod(f.File("config.ini").c_str(), 0644); },
     [](const TempFolder&) {}, true, true,
     "refused to write %s: %s is not writable by this process (mode 0644): Permission denied"},
};

/// The reason with each %s replaced by `path`.
std::string ReasonFor(const char* reason, const std::string& path)
{
    std::string text = reason;
    for (size_t at = text.find("%s"); at != std::string::npos; at = text.find("%s", at + path.size()))
        text.replace(at, 2, path);
    return text;
}

class ConfigSaveFailureTest : public ConfigManagerTest, public ::testing::WithParamInterface<SaveFailureCase> {};

TEST_P(ConfigSaveFailureTest, IsLoggedWithItsReasonAndTriedAgain)
{
    const SaveFailureCase& c = GetParam();
    if (c.anotherUsers && ::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to set up";
    if (c.unprivileged) {
        if (const std::string why = UnprivilegedUnavailable(); !why.empty()) GTEST_SKIP() << why;
    }
    ASSERT_EQ(Open(), 0);
    Item("Cfg_HostPort").SetInt(4700);
    // The log must stay writable for the unprivileged save.
    WriteFileBytes(folder.File("test.log"), "");
    ::chmod(folder.File("test.log").c_str(), 0666);
    ::chmod(folder.Path().c_str(), 0755);
    c.prepare(folder);
    const auto save = [&] {
        config->AutoSave();
        return config->ChangeCount() == 1 && config->SavedCount() == 0 && Item("Cfg_HostPort").GetInt() == 4700;
    };
    EXPECT_TRUE(c.unprivileged ? RunUnprivileged(save) : save()) << "the change must stay counted and set";
    c.repair(folder);
    EXPECT_EQ(ReadFileBytes(Path()), kConfigIni);
    EXPECT_EQ(NamesBeginningWith(Path() + "."), std::vector<std::string>{});
    const std::string logged = WithTemporaryEndingsMasked(Logged());
    EXPECT_NE(logged.find("ALARM"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Save config file failed: " + ReasonFor(c.reason, Path()) + "\n"), std::string::npos)
        << logged;

    config->AutoSave();
    EXPECT_EQ(config->SavedCount(), 1);
    EXPECT_NE(ReadFileBytes(Path()).find("Cfg_HostPort=4700\r\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Causes, ConfigSaveFailureTest, ::testing::ValuesIn(kSaveFailures),
                         [](const ::testing::TestParamInfo<SaveFailureCase>& info) { return std::string(info.param.name); });

// What nobody changed is written back as it was read: a value that is not
// valid UTF-8, a number with text around it, and a line that is neither a
// section, an entry nor a comment.
TEST_F(ConfigManagerTest, AnUnrelatedChangeKeepsEveryOtherValueAndLineByteForByte)
{
    WriteFileBytes(Path(),
                   "[System]\r\n"
                   "Cfg_SN=S\xE9rie-42\r\n"
                   "Cfg_LogLevel= 2 (debug)\r\n"
                   "this line is neither\r\n"
                   "[Connection]\r\n"
                   "Cfg_HostPort=4000\r\n");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(Item("Cfg_LogLevel").GetInt(), 2);
    Item("Cfg_HostPort").SetInt(4700);
    ASSERT_EQ(config->Save(), 0);
    EXPECT_EQ(ReadFileBytes(Path()),
              "[System]\r\n"
              "this line is neither\r\n"
              "Cfg_SN=S\xE9rie-42\r\n"
              "Cfg_LogLevel= 2 (debug)\r\n"
              "\r\n"
              "[Connection]\r\n"
              "Cfg_HostPort=4700\r\n"
              "\r\n");

    // A value changed and changed back is written in the kit's form.
    Item("Cfg_LogLevel").SetInt(3);
    ASSERT_EQ(config->Save(), 0);
    Item("Cfg_LogLevel").SetInt(2);
    ASSERT_EQ(config->Save(), 0);
    EXPECT_NE(ReadFileBytes(Path()).find("Cfg_LogLevel=2\r\n"), std::string::npos) << ReadFileBytes(Path());
}

TEST_F(ConfigManagerTest, AFifoInPlaceOfTheFileIsRefusedAtOnce)
{
    boost::filesystem::remove(Path());
    ASSERT_EQ(::mkfifo(Path().c_str(), 0600), 0);
    RunOrReportDeadlock([&] { EXPECT_EQ(Open(), -1); });
    EXPECT_NE(Logged().find("not a regular file"), std::string::npos) << Logged();
}

TEST_F(ConfigManagerTest, LineBreakInATextIsNeverWrittenNorItsValueLogged)
{
    ASSERT_EQ(Open(), 0);
    // Not through a client write, which refuses it, but from inside the driver.
    Item("Cfg_FTP_Download_PWD").SetString("hunter2\r\nCfg_ConnImp=evil");
    Item("Cfg_HostPort").SetInt(5000);
    ASSERT_EQ(config->Save(), 0);
    const std::string saved = ReadFileBytes(Path());
    EXPECT_NE(saved.find("Cfg_FTP_Download_PWD=secret\r\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("Cfg_HostPort=5000\r\n"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("evil"), std::string::npos) << saved;
    const std::string logged = Logged();
    EXPECT_NE(logged.find("Config item Cfg_FTP_Download_PWD holds a line break"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("secret"), std::string::npos) << logged;
}

TEST_F(ConfigManagerTest, LoadFailsWithoutAttributeManagerOrUsableFile)
{
    CFpdConfigManager noManager;
    noManager.SetPath(Path());
    EXPECT_EQ(noManager.Load(), -1);
    EXPECT_EQ(noManager.Save(), -1);

    WriteFileBytes(Path(), ";comments only\r\n");
    EXPECT_EQ(Open(), -1);
    config.reset();
    EXPECT_EQ(ReadFileBytes(Path()), ";comments only\r\n");

    boost::filesystem::remove(Path());
    EXPECT_EQ(Open(), -1);
    config.reset(); // a manager that never ran its job writes nothing
    EXPECT_FALSE(boost::filesystem::exists(Path()));
}

// ---- the autosave job and the save at shut-down -------------------------------

class ConfigAutoSaveTest : public ConfigManagerTest {
protected:
    void SetUp() override
    {
        platform::FakeClock::Enable(1000);
        ConfigManagerTest::SetUp();
    }
    void TearDown() override
    {
        config.reset();
        platform::FakeClock::Disable();
    }

    // Starts the job and waits until its first run is over and it sleeps.
    void StartJob()
    {
        config->AutoSaveJob().Start();
        ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
    }
};

TEST_F(ConfigAutoSaveTest, ChangeIsSavedWhenThePeriodHasPassed)
{
    ASSERT_EQ(Open(), 0);
    StartJob();
    EXPECT_EQ(ReadFileBytes(Path()), kConfigIni); // nothing changed: the first run saved nothing

    Item("Cfg_HostPort").SetInt(5000);
    platform::FakeClock::Advance(CConfigManager::kAutoSavePeriodMs - 1);
    boost::this_thread::sleep_for(boost::chrono::milliseconds(20));
    EXPECT_EQ(config->SavedCount(), 0);
    EXPECT_EQ(ReadFileBytes(Path()), kConfigIni);

    platform::FakeClock::Advance(1);
    ASSERT_TRUE(WaitUntil([&] { return config->SavedCount() == 1; }));
    EXPECT_NE(ReadFileBytes(Path()).find("Cfg_HostPort=5000\r\n"), std::string::npos);

    // Two changes between two runs: one save, with the last value.
    ASSERT_TRUE(platform::FakeClock::AwaitWaiters(1));
    Item("Cfg_HostPort").SetInt(6000);
    Item("Cfg_HostPort").SetInt(7000);
    EXPECT_EQ(config->ChangeCount(), 3);
    platform::FakeClock::Advance(CConfigManager::kAutoSavePeriodMs);
    ASSERT_TRUE(WaitUntil([&] { return config->SavedCount() == 3; }));
    EXPECT_NE(ReadFileBytes(Path()).find("Cfg_HostPort=7000\r\n"), std::string::npos);
}

TEST_F(ConfigAutoSaveTest, ShutDownSavesTheChangeTheJobHasNotReached)
{
    ASSERT_EQ(Open(), 0);
    StartJob();
    Item("Cfg_LogLevel").SetInt(2);
    config.reset(); // the detector deletes the manager before the attributes
    EXPECT_NE(ReadFileBytes(Path()).find("[system]\r\n; plug-in names above\r\n"), std::string::npos);
    EXPECT_NE(ReadFileBytes(Path()).find("Cfg_LogLevel=2\r\n"), std::string::npos) << ReadFileBytes(Path());
    // The handler is gone: later changes reach no manager.
    Item("Cfg_LogLevel").SetInt(3);
}

TEST_F(ConfigAutoSaveTest, ShutDownWithoutChangesLeavesTheFileAlone)
{
    ASSERT_EQ(Open(), 0);
    StartJob();
    config.reset();
    EXPECT_EQ(ReadFileBytes(Path()), kConfigIni);
}

// ---- float and double items ---------------------------------------------------

// Two numeric configuration items of the kinds the built-in catalogue lacks.
class NumberItemsManager : public CAttrManager {
public:
    NumberItemsManager()
    {
        BuildTable();
        RebuildKeyMap();
        InstallChangeCallbacks();
    }
    ~NumberItemsManager() override { RemoveChangeCallbacks(); }
    void BuildTable() override
    {
        auto ratio = std::make_unique<CAttr>();
        ratio->Init(301, AttrType_Config, AttrData_Float, AttrAccess_Write, 0, 2, AttrEditor_Edit, 0, 1, 0.75,
                    "Calibration", "Cfg_Ratio", "Ratio", "Ratio", "", "");
        AddAttr(std::move(ratio));
        auto scale = std::make_unique<CAttr>();
        scale->Init(302, AttrType_Config, AttrData_Double, AttrAccess_Write, 0, 2, AttrEditor_Edit, 0, 1e9, 0,
                    "Calibration", "Cfg_Scale", "Scale", "Scale", "", "");
        AddAttr(std::move(scale));
    }
};

TEST(ConfigNumberItemsTest, FloatAndDoubleItemsAreWrittenWithSixDecimalsOfAFloat)
{
    TempFolder folder;
    WriteFileBytes(folder.File("config.ini"), "[calibration]\nCfg_Ratio=0.25 of it\nCfg_Scale=1e-1\n");
    NumberItemsManager attrs;
    {
        CFpdConfigManager config;
        config.SetPath(folder.File("config.ini"));
        config.SetAttrManager(&attrs);
        ASSERT_EQ(config.Load(), 0);
        EXPECT_FLOAT_EQ(attrs.Find(301)->GetFloat(), 0.25f);
        EXPECT_DOUBLE_EQ(attrs.Find(302)->GetDouble(), 0.1);
        attrs.Find(301)->SetFloat(0.5f);
        attrs.Find(302)->SetDouble(16777217.5); // a float holds 16777218
        ASSERT_EQ(config.Save(), 0);
    }
    EXPECT_EQ(ReadFileBytes(folder.File("config.ini")),
              "[calibration]\r\nCfg_Ratio=0.500000\r\nCfg_Scale=16777218.000000\r\n\r\n");
}

} // namespace
