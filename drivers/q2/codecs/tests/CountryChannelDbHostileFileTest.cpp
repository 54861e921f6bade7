// What stands at the country database's name may not be a database: opening
// it answers at once, leaves the database absent (the built-in channel table
// then serves), creates nothing and says why.
#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "drivers/q2/codecs/tests/TestDatabase.h"
#include "platform/log/Log.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"
#include "testing/Unprivileged.h"

namespace q2 {

namespace {

struct HostileDbCase {
    const char* name;
    /// Puts something at `path` (`other` is a path in another folder).
    std::function<bool(const std::string& path, const std::string& other)> make;
    bool present;       ///< the database opens
    const char* error;  ///< Open's error text
    const char* reason; ///< part of the reason kept for the log ("" for none)
};

void PrintTo(const HostileDbCase& c, std::ostream* os) { *os << c.name; }

bool MakeDatabase(const std::string& path)
{
    BuildDatabase(path, CountryChannelsScript());
    return !::testing::Test::HasFailure();
}

const HostileDbCase kHostileDbCases[] = {
    {"Fifo", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600) == 0; }, false,
     "InVaild DataBase File.", "not a regular file"},
    {"LinkToFifo",
     [](const std::string& p, const std::string& o) {
         return ::mkfifo(o.c_str(), 0600) == 0 && ::symlink(o.c_str(), p.c_str()) == 0;
     },
     false, "InVaild DataBase File.", "not a regular file"},
    {"Folder", [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0700) == 0; }, false,
     "InVaild DataBase File.", "not a regular file"},
    {"DanglingLink", [](const std::string& p, const std::string& o) { return ::symlink(o.c_str(), p.c_str()) == 0; },
     false, "DataBase file not exist.", ""},
    {"RandomBytes",
     [](const std::string& p, const std::string&) {
         std::string bytes;
         uint32_t x = 0x9E3779B9u;
         for (int i = 0; i < 4096; ++i) bytes += static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
         WriteFileBytes(p, bytes);
         return true;
     },
     false, "InVaild DataBase File.", "not a database"},
    {"LinkToADatabase", // a link to a regular file is followed, as for every file that is read
     [](const std::string& p, const std::string& o) { return MakeDatabase(o) && ::symlink(o.c_str(), p.c_str()) == 0; },
     true, "", ""},
};

class CountryChannelDbHostileFileTest : public ::testing::TestWithParam<HostileDbCase> {
protected:
    TempFolder m_dir;
    TempFolder m_other;
};

/// Opens `path` and gives Open's answer and error text. An open still
/// blocked after 5 s of real time fails the test; the FIFO it waits on is
/// then opened for writing, so that it ends.
bool OpenWithinBound(CountryChannelDb& db, const std::string& path, std::string& error)
{
    auto opened = std::async(std::launch::async, [&] { return db.Open(path, &error); });
    if (opened.wait_for(std::chrono::seconds(5)) == std::future_status::timeout) {
        ADD_FAILURE() << "opening blocked on " << path;
        const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        opened.wait();
        if (writer >= 0) ::close(writer);
    }
    return opened.get();
}

TEST_P(CountryChannelDbHostileFileTest, AnswersAtOnceAndCreatesNothing)
{
    const std::string path = m_dir.File(CountryChannelDb::kFileName);
    const std::string other = m_other.File("elsewhere.db");
    ASSERT_TRUE(GetParam().make(path, other));
    const bool otherExisted = ::access(other.c_str(), F_OK) == 0;

    CountryChannelDb db;
    std::string error;
    EXPECT_EQ(OpenWithinBound(db, path, error), GetParam().present) << error;
    EXPECT_EQ(db.IsPresent(), GetParam().present);
    EXPECT_EQ(error, GetParam().error);
    const std::string reason = db.UnusableReason();
    if (*GetParam().reason == '\0') {
        EXPECT_EQ(reason, "");
    }
    else EXPECT_TRUE(StartsWith(reason, path + ": ") && Contains(reason, GetParam().reason)) << reason;
    if (GetParam().present) {
        EXPECT_EQ(db.IdByCode("US"), 9);
    }
    else EXPECT_EQ(db.IdByCode("US"), -1);
    // Nothing is created, neither at the name nor through a link.
    EXPECT_EQ(::access(other.c_str(), F_OK) == 0, otherExisted);
    EXPECT_EQ(::access((path + "-journal").c_str(), F_OK), -1);
}

INSTANTIATE_TEST_SUITE_P(Scenes, CountryChannelDbHostileFileTest, ::testing::ValuesIn(kHostileDbCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A database the process may not read: absent, and the system's reason is
// given. Run without root rights, which would pass the check.
TEST(CountryChannelDbUnreadableTest, TheSystemsReasonIsGiven)
{
    if (const std::string why = UnprivilegedUnavailable(); !why.empty()) GTEST_SKIP() << why;
    TempFolder dir;
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    const std::string path = dir.File(CountryChannelDb::kFileName);
    ASSERT_TRUE(MakeDatabase(path));
    ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    EXPECT_TRUE(RunUnprivileged([&] {
        CountryChannelDb db;
        std::string error;
        return !db.Open(path, &error) && error == "InVaild DataBase File." &&
               db.UnusableReason() == path + ": cannot be read: Permission denied";
    }));
}

// The first driver's log says once why a database file that is there does
// not serve; a missing file is the ordinary case and says nothing.
TEST(CountryChannelDbReportTest, AnUnusableFileIsLoggedOnceAtWarn)
{
    TempFolder dir;
    const std::string path = dir.File(CountryChannelDb::kFileName);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    CountryChannelDb db;
    EXPECT_FALSE(db.Open(path));
    EXPECT_EQ(db.UnusableReason(), path + ": not a regular file");
    CLog first(dir.File("first.log"));
    db.ReportUnusableOnce(&first);
    db.ReportUnusableOnce(&first);
    CLog second(dir.File("second.log"));
    db.ReportUnusableOnce(&second);
    const std::vector<std::string> lines = ReadFileLines(dir.File("first.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(Contains(lines[0], "WARN")) << lines[0];
    EXPECT_TRUE(Contains(lines[0], "Country channel database " + path + ": not a regular file, the built-in channel "
                                   "table is used"))
        << lines[0];
    EXPECT_EQ(ReadFileBytes(dir.File("second.log")), "<missing>");

    ASSERT_EQ(::unlink(path.c_str()), 0);
    EXPECT_FALSE(db.Open(path));
    EXPECT_EQ(db.UnusableReason(), "");
    CLog third(dir.File("third.log"));
    db.ReportUnusableOnce(&third);
    EXPECT_EQ(ReadFileBytes(dir.File("third.log")), "<missing>");
}

} // namespace

} // namespace q2
