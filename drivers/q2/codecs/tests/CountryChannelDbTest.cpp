/*
 * Checks how a country database answers channel, id and code queries, and how the SQLite wrapper
 * beneath it reports errors. The fixture writes a fresh database file into a temporary folder and
 * opens it before each of its tests; the remaining tests build their own file, or none, to reach
 * the failing opens. Queries on a database that is absent or lacks a column give empty text or -1,
 * whereas the wrapper throws, so the two layers are tested with different expectations. One test
 * changes the current folder of the process and must put it back for those that follow.
 */
#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "drivers/q2/codecs/countrydb/CppSQLite3.h"
#include "drivers/q2/codecs/tests/TestDatabase.h"
#include "testing/TempFolder.h"
#include "testing/TextChecks.h"

namespace q2 {

namespace {

class CountryChannelDbTest : public ::testing::Test {
protected:
    // The file has to exist before the open, which answers false for a missing one. A failed
    // ASSERT here makes GoogleTest skip the test body, so the tests can rely on an open database.
    void SetUp() override
    {
        BuildDatabase(dir.File(CountryChannelDb::kFileName), CountryChannelsScript());
        std::string error;
        ASSERT_TRUE(db.Open(dir.File(CountryChannelDb::kFileName), &error)) << error;
    }

    // Declared before the database, so that it is destroyed after it: the file's folder outlives
    // the object that has the file open.
    TempFolder dir;
    CountryChannelDb db;
};

const char* const kUs5G = "36,40,44,48,52,56,60,64,149,153,157,161,165";
const char* const kKr2G = "1,2,3,4,5,6,7,8,9,10,11,12,13";

// One query and its answer. Band 0 is 2.4 GHz and other values are 5 GHz; width 0 is HT20 and 3 is
// HT80. An empty `expected` stands for an unknown country, a NULL column and a width without a
// column alike, since the answer does not tell them apart.
struct ChannelListCase {
    std::string country;
    int32_t band;
    int32_t width;
    std::string expected;
    // GoogleTest finds this by argument-dependent lookup and names a failing case with it; without
    // it the case would be printed as raw bytes.
    friend void PrintTo(const ChannelListCase& c, std::ostream* os)
    {
        *os << "'" << c.country << "' band " << c.band << " width " << c.width;
    }
};

// Takes WithParamInterface, not TestWithParam, because the fixture already derives from
// ::testing::Test and a second Test base would make the class ambiguous.
class ChannelListTest : public CountryChannelDbTest, public ::testing::WithParamInterface<ChannelListCase> {};

TEST_P(ChannelListTest, Answers)
{
    const ChannelListCase& c = GetParam();
    EXPECT_EQ(db.ChannelList(c.country, c.band, c.width), c.expected);
}

// The country is tried as a code in any letter case and also as an English or Chinese name. The
// Chinese name is written as its UTF-8 bytes, so the test does not depend on the source file's
// encoding.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelListTest,
    ::testing::Values(ChannelListCase{"US", 1, 0, kUs5G}, ChannelListCase{"us", 1, 0, kUs5G},
                      ChannelListCase{"Us", 1, 0, kUs5G},
                      ChannelListCase{"U1", 0, 0, kKr2G},             // not a code: the country named U1
                      ChannelListCase{"United States", 1, 0, kUs5G},  // English name
                      ChannelListCase{"\xE4\xB8\xAD\xE5\x9B\xBD", 0, 1, "1,2,3,4,5,6,7,8,9"}, // Chinese name of CN
                      ChannelListCase{"Cote d'Ivoire", 0, 1, "1,2,3"},  // a quote matches literally
                      ChannelListCase{"x' or '1'='1", 0, 0, ""},        // and injects nothing
                      ChannelListCase{"Atlantis", 0, 0, ""}, ChannelListCase{"QQ", 0, 0, ""},
                      ChannelListCase{"", 0, 0, ""},
                      ChannelListCase{"KR", 0, 1, ""},                  // NULL column
                      ChannelListCase{"US", 0, 3, ""},                  // HT80 at 2.4 GHz names no column
                      ChannelListCase{"US", 0, 7, ""}, ChannelListCase{"US", 1, -1, ""},
                      ChannelListCase{"US", 1, 3, "36,40,44,48,149,153,157,161"},
                      ChannelListCase{"US", 5, 2, "40,48,56,64,153,161"})); // any band but 0 is 5 GHz

TEST_F(CountryChannelDbTest, IdsAndCodes)
{
    EXPECT_EQ(db.CodeById(9), "US");
    EXPECT_EQ(db.CodeById(46), "CI");
    EXPECT_EQ(db.CodeById(12345), "");
    EXPECT_EQ(db.IdByCode("kr"), 6);
    EXPECT_EQ(db.IdByCode("US"), 9);
    // A row whose id is NULL gives 0, while a code without a row gives -1; a caller that tests for
    // "not found" must compare with -1, not with 0.
    EXPECT_EQ(db.IdByCode("ZZ"), 0); // NULL id
    EXPECT_EQ(db.IdByCode("QQ"), -1);
    EXPECT_EQ(db.IdByCode(""), -1);
    // The whole text is looked up as one code. If its quote ended the SQL string, the OR would
    // match every row and an id would come back in place of -1.
    EXPECT_EQ(db.IdByCode("US' OR '1'='1"), -1);
}

TEST(CountryChannelDbOpenTest, MissingFileOrTableLeavesItAbsent)
{
    TempFolder dir;
    CountryChannelDb db;
    std::string error;
    EXPECT_FALSE(db.Open(dir.File("CountryChannels.db"), &error));
    EXPECT_EQ(error, "DataBase file not exist.");

    // A valid SQLite file, but without the table CountryChannel: opening looks for that table too,
    // and gives the same error text as for a file that is no database.
    BuildDatabase(dir.File("NoTable.db"), "CREATE TABLE Country (name TEXT, cnname TEXT, code TEXT);");
    EXPECT_FALSE(db.Open(dir.File("NoTable.db"), &error));
    EXPECT_EQ(error, "InVaild DataBase File.");
    EXPECT_FALSE(db.IsPresent());
    EXPECT_EQ(db.CodeById(9), "");
    EXPECT_EQ(db.IdByCode("US"), -1);
    EXPECT_EQ(db.ChannelList("US", 0, 0), "");

    {
        // The inner scope closes the stream and so flushes it; otherwise the open below could meet
        // an empty file instead of the junk text.
        std::ofstream junk(dir.File("Junk.db"));
        junk << "not a database at all, but long enough to be read as a header by SQLite.....";
    }
    EXPECT_FALSE(db.Open(dir.File("Junk.db"), &error));
    EXPECT_EQ(error, "InVaild DataBase File.");
}

// Opening succeeds because the table is there; missing columns show up only when a query needs
// them. The code lookup, which uses the two existing columns, still works.
TEST(CountryChannelDbOpenTest, MissingColumnIsContainedAsNotFound)
{
    TempFolder dir;
    BuildDatabase(dir.File("Thin.db"), "CREATE TABLE CountryChannel (Id INTEGER, CountryCode TEXT);"
                                       "INSERT INTO CountryChannel VALUES (9, 'US');");
    CountryChannelDb db;
    ASSERT_TRUE(db.Open(dir.File("Thin.db")));
    EXPECT_EQ(db.CodeById(9), "US");
    EXPECT_EQ(db.ChannelList("US", 0, 0), ""); // no column 2G_HT20: the wrapper throws, the query answers ""
    EXPECT_EQ(db.ChannelList("Canada", 0, 0), ""); // no table Country
}

TEST(CountryChannelDbOpenTest, ProcessDatabaseOpensFromTheCurrentDirectory)
{
    TempFolder dir;
    BuildDatabase(dir.File(CountryChannelDb::kFileName), CountryChannelsScript());
    // With a null buffer, getcwd allocates the text itself, hence the free below.
    char* previous = getcwd(nullptr, 0);
    ASSERT_NE(previous, nullptr);
    ASSERT_EQ(chdir(dir.Path().c_str()), 0);
    CountryChannelDb::ReopenProcessDbForTest();
    // The answers are kept in locals and checked after the folder is restored, so a wrong answer
    // cannot leave the process in the temporary folder.
    const bool present = CountryChannelDb::Process().IsPresent();
    const int32_t id = CountryChannelDb::Process().IdByCode("us");
    ASSERT_EQ(chdir(previous), 0);
    free(previous);
    // Reopened from the original folder, so that later tests do not see this test's database. The
    // last check needs that folder to hold no CountryChannels.db.
    CountryChannelDb::ReopenProcessDbForTest();
    EXPECT_TRUE(present);
    EXPECT_EQ(id, 9);
    EXPECT_FALSE(CountryChannelDb::Process().IsPresent());
}

TEST(CountryChannelDbOpenTest, AnImageInMemoryAnswersAsItsFileDoes)
{
    TempFolder dir;
    BuildDatabase(dir.File(CountryChannelDb::kFileName), CountryChannelsScript());
    const std::string image = ReadFileBytes(dir.File(CountryChannelDb::kFileName));
    CountryChannelDb db;
    std::string error;
    ASSERT_TRUE(db.OpenImage(image.data(), image.size(), "image", &error)) << error;
    EXPECT_EQ(db.IdByCode("us"), 9);
    EXPECT_EQ(db.ChannelList("US", 1, 0), "36,40,44,48,52,56,60,64,149,153,157,161,165");
    EXPECT_EQ(db.UnusableReason(), "");

    const std::string junk = "not a database at all, but long enough to be read as a header by SQLite.....";
    // The same object held a good image until now: a failed open drops it, so the database is
    // absent afterwards instead of answering from the old data. The name passed in starts the
    // reason text.
    EXPECT_FALSE(db.OpenImage(junk.data(), junk.size(), "junk", &error));
    EXPECT_EQ(error, "InVaild DataBase File.");
    EXPECT_FALSE(db.IsPresent());
    EXPECT_TRUE(StartsWith(db.UnusableReason(), "junk: ")) << db.UnusableReason();
}

TEST(CppSQLite3Test, ExceptionMessagesAndCodeNames)
{
    EXPECT_STREQ(CppSQLite3Exception::CodeName(0), "SQLITE_OK");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(5), "SQLITE_BUSY");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(25), "SQLITE_RANGE");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(26), "UNKNOWN_ERROR");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(100), "SQLITE_ROW");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(101), "SQLITE_DONE");
    EXPECT_STREQ(CppSQLite3Exception::CodeName(1000), "CPPSQLITE_ERROR");
    // 266 is 10 + 256, an SQLite primary code in the low byte with extra detail above it. The name
    // is looked up by the full number, so the low byte alone does not give it a name.
    EXPECT_STREQ(CppSQLite3Exception::CodeName(266), "UNKNOWN_ERROR"); // an extended code

    const CppSQLite3Exception original(1000, "Database not open");
    const CppSQLite3Exception copy(original);
    EXPECT_STREQ(copy.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
    // Compares the two pointers, not the texts: a copy holds its own message buffer and does not
    // share the original's.
    EXPECT_NE(copy.ErrorMessage(), original.ErrorMessage());

    CppSQLite3DB closed;
    try {
        closed.RunQuery("select 1");
        // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW
        // because the message has to be checked as well.
        ADD_FAILURE() << "no exception";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_STREQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Database not open");
    }
    CppSQLite3Query none;
    EXPECT_THROW(none.ColumnByName("Id"), CppSQLite3Exception);
}

TEST_F(CountryChannelDbTest, WrapperReadsByNameAndRefusesBadColumns)
{
    CppSQLite3DB raw;
    raw.Open(dir.File(CountryChannelDb::kFileName).c_str());
    CppSQLite3Query query = raw.RunQuery("select * from CountryChannel where CountryCode = ?1", {std::string("KR")});
    ASSERT_FALSE(query.Eof());
    EXPECT_EQ(query.FieldInt("Id"), 6);
    EXPECT_EQ(query.FieldText("2G_HT40_Plus"), ""); // NULL
    try {
        query.ColumnByName("id"); // names compare case-sensitively
        ADD_FAILURE() << "no exception";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_STREQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Invalid field name requested");
    }
    try {
        // The column count is one past the last index, since indexes start at 0, so this is the
        // smallest index that must be refused.
        query.ColumnType(query.ColumnCount());
        ADD_FAILURE() << "no exception";
    } catch (const CppSQLite3Exception& e) {
        EXPECT_STREQ(e.ErrorMessage(), "CPPSQLITE_ERROR[1000]: Invalid field index requested");
    }
    CppSQLite3Query moved;
    // The move carries the statement with its current row: the KR row is readable from the new
    // object without another step, and the old one then throws like a query that never ran.
    moved = std::move(query);
    EXPECT_EQ(moved.FieldText("CountryCode"), "KR");
    EXPECT_THROW(query.FieldInt("Id"), CppSQLite3Exception); // the statement went with the move
    try {
        raw.RunQuery("select * from Nope");
        ADD_FAILURE() << "no exception";
    } catch (const CppSQLite3Exception& e) {
        // An error from SQLite keeps SQLite's own code and text, here 1; code 1000 marks the
        // errors the wrapper raises itself.
        EXPECT_STREQ(e.ErrorMessage(), "SQLITE_ERROR[1]: no such table: Nope");
    }
}

} // namespace

} // namespace q2
