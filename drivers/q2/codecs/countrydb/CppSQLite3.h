// A thin wrapper over the system SQLite library for the country-channel
// database: a connection, a query over one prepared statement and the
// exception both raise. Only the calls the database needs are wrapped.
//
// Every statement takes its values as bound parameters (?1, ?2 ...), never
// as text pasted into the SQL.
//
// Ownership: CppSQLite3DB owns its connection, CppSQLite3Query the statement
// it runs (moving a query moves the statement). Thread safety: a connection
// is opened in SQLite's serialized mode, so queries on one connection may run
// on several threads; a single query object belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace q2 {

/// The wrapper's own result code (beside SQLite's codes).
constexpr int kCppSqliteError = 1000;

/// An error of the wrapper or of SQLite. Its message reads
/// "<code name>[<code>]: <text>".
class CppSQLite3Exception : public std::exception {
public:
    CppSQLite3Exception(int errorCode, const char* text);
    CppSQLite3Exception(const CppSQLite3Exception& other);
    CppSQLite3Exception& operator=(const CppSQLite3Exception&) = delete;
    ~CppSQLite3Exception() override;

    int ErrorCode() const { return m_errorCode; }
    const char* ErrorMessage() const;
    const char* what() const noexcept override { return ErrorMessage(); }

    /// "SQLITE_OK" .. "SQLITE_RANGE", "SQLITE_ROW", "SQLITE_DONE",
    /// "CPPSQLITE_ERROR" for 1000, "UNKNOWN_ERROR" for any other code.
    static const char* CodeName(int code);

private:
    int m_errorCode;
    char* m_message; // sqlite3_mprintf, freed with sqlite3_free
};

/// A value bound to a statement parameter.
using SqlParam = std::variant<int32_t, std::string>;

/// A query on one prepared statement, positioned on its current row.
class CppSQLite3Query {
public:
    CppSQLite3Query() = default;
    CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof);
    CppSQLite3Query(CppSQLite3Query&& other) noexcept;
    /// Finalizes the own statement (errors swallowed), then takes over the
    /// other query's statement; the other is left without one.
    CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
    CppSQLite3Query(const CppSQLite3Query&) = delete;
    CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;
    /// Finalizes an owned statement; errors are swallowed.
    ~CppSQLite3Query();

    /// True when there is no current row.
    bool Eof() const { return m_eof; }
    int ColumnCount() const { return m_columns; }
    /// Index of the first column of exactly that name (case-sensitive).
    int ColumnByName(const char* name) const;
    /// SQLITE_INTEGER .. SQLITE_NULL of the current row's column.
    int ColumnType(int column) const;
    /// The named column's text; "" when it is NULL.
    std::string FieldText(const char* name) const;
    /// The named column's integer; 0 when it is NULL.
    int32_t FieldInt(const char* name) const;
    /// Finalizes an owned statement; raises its error.
    void Finalize();

private:
    void CheckStatement() const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    bool m_eof = true;
    int m_columns = 0;
    bool m_owns = false;
};

/// One database connection.
class CppSQLite3DB {
public:
    /// Busy timeout of a connection, milliseconds.
    static constexpr int kBusyTimeoutMs = 60000;

    CppSQLite3DB() = default;
    CppSQLite3DB(const CppSQLite3DB&) = delete;
    CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;
    /// Closes an open connection; errors are swallowed.
    ~CppSQLite3DB();

    /// Opens the file read-only (it is never created or written) and sets
    /// the busy timeout.
    void Open(const char* fileName);
    /// Opens a read-only database on a copy of `size` bytes of a database
    /// file's image, held in memory; no file is involved.
    void OpenImage(const void* bytes, size_t size);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    /// Prepares `sql`, binds `params` to ?1, ?2 ... in order and steps once:
    /// the query stands on the first row, or at its end.
    CppSQLite3Query RunQuery(const char* sql, std::initializer_list<SqlParam> params = {});

private:
    sqlite3_stmt* Prepare(const char* sql);
    void CheckOpen() const;

    sqlite3* m_db = nullptr;
};

} // namespace q2
