// The wireless country-channel database "CountryChannels.db": which channels
// a country allows per band and channel width, and the mapping between the
// country ids of the Wi-Fi settings and two-letter country codes.
//
// The process opens the file once, read-only, from its current directory
// when the driver library is loaded (Process()); a missing file, one that is
// no regular file (checked without waiting on a FIFO, so the library's load
// never blocks), one that cannot be read, or one without a readable
// CountryChannel table leaves the database absent and every query answers
// "not found". Why a file that is there cannot serve is kept for the first
// driver's log (ReportUnusableOnce). Every query binds the client's or the
// panel's text as a parameter and contains the database's errors: an error
// is written to the standard error stream and answered as "not found".
//
// Thread safety: queries may run on any thread at once; Open, Close and the
// test-only reopen exclude the queries while they swap the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

class CLog;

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

    /// Closes any open connection, then opens `path` when it is a regular
    /// file that can be read, after checking it with "select * from
    /// CountryChannel". False (database absent) with the reason in `error`:
    /// "DataBase file not exist." (also for a dangling link), "InVaild
    /// DataBase File." (UnusableReason() says why) or the database error's
    /// message.
    bool Open(const std::string& path, std::string* error = nullptr);
    /// As Open, on a copy of a database file's image held in memory (no
    /// file is read): how the queries meet any content of the file. `name`
    /// stands for the file in UnusableReason().
    bool OpenImage(const void* bytes, size_t size, const std::string& name, std::string* error = nullptr);
    /// The full path and why the file of the last Open is there but cannot
    /// serve ("not a regular file", "cannot be read: ...", the database
    /// error's message); "" when it opened or was missing.
    std::string UnusableReason() const;
    /// Logs UnusableReason() at warn level, once per Open: the first driver
    /// that logs says why the built-in channel table serves. Any thread.
    void ReportUnusableOnce(CLog* log);
    /// Back to absent, with no reason kept.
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
    /// Keeps why the last open left the database absent ("" when it did not).
    void SetUnusable(const std::string& where, const std::string& why);

    mutable std::shared_mutex m_lock; // guards m_db (the pointer, not SQLite's own state)
    std::unique_ptr<CppSQLite3DB> m_db; // null while absent
    mutable std::mutex m_reportMutex;   // guards the two below
    std::string m_unusable;
    bool m_reported = false;
};

} // namespace q2
