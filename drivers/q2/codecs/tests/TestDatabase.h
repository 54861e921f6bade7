// Builds country-channel database files for the tests from SQL: the
// repository's script, or a text given by the test.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace q2 {

/// Runs `sql` on a new database file at `path`.
inline void BuildDatabase(const std::string& path, const std::string& sql)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

/// The repository's script of the test database.
inline std::string CountryChannelsScript()
{
    std::ifstream in(std::string(Q2_TEST_DATA_DIR) + "/CountryChannels.sql");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

} // namespace q2
