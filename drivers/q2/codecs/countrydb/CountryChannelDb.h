// The wireless country-channel database "CountryChannels.db": which channels
// a country allows per band and channel width, and the mapping between the
// country ids of the Wi-Fi settings and two-letter country codes.
//
// The process opens the file once, read-only, from its current directory
// when the driver library is loaded (Process()); a missing file, or one
// without a readable CountryChannel table, leaves the database absent and
// every query answers "not found". Every query binds the client's or the
// panel's text as a parameter and contains the database's errors: an error
// is written to the standard error stream and answered as "not found".
//
// Thread safety: queries may run on any thread at once; Open, Close and the
// test-only reopen exclude the queries while they swap the connection.
#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

namespace q2 {

class CppSQLite3DB;

class CountryChannelDb {
public:
    /// The file name, looked up in the process's current directory.
    static constexpr const char* kFileName = "CountryChannels.db";

    /// An absent database.
    CountryChannelDb();
    ~CountryChannelDb();
    CountryChannelDb(const CountryChannelDb&) = delete;
    CountryChannelDb& operator=(const CountryChannelDb&) = delete;

    /// Closes any open connection, then opens `path` after checking it with
    /// "select * from CountryChannel". False (database absent) with the
    /// reason in `error`: "DataBase file not exist.", "InVaild DataBase
    /// File." or the database error's message.
    bool Open(const std::string& path, std::string* error = nullptr);
    /// Back to absent.
    void Close();
    bool IsPresent() const;

    /// The country code of an id; "" when unknown.
    std::string CodeById(int32_t id) const;
    /// The id of a country code (upper-cased first); -1 when unknown or empty.
    int32_t IdByCode(std::string code) const;
    /// The comma-separated channels that `country` (a two-letter code, or a
    /// country name in English or Chinese) allows on `band` (0 = 2.4 GHz,
    /// else 5 GHz) with `width` (0 HT20, 1 HT40 plus, 2 HT40 minus, 3 HT80 at
    /// 5 GHz only); "" when unknown, NULL, or a width that names no column.
    std::string ChannelList(const std::string& country, int32_t band, int32_t width) const;

    /// The column of CountryChannel for band and width; null when none.
    static const char* ChannelColumn(int32_t band, int32_t width);

    /// The process's database, opened from the current directory once.
    static CountryChannelDb& Process();
    /// Tests only: opens the process's database again from the current
    /// directory (absent when the file is not there).
    static void ReopenProcessDbForTest();

private:
    std::string CodeOfCountry(const std::string& country) const;

    mutable std::shared_mutex m_lock; // guards m_db (the pointer, not SQLite's own state)
    std::unique_ptr<CppSQLite3DB> m_db; // null while absent
};

} // namespace q2
