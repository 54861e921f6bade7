/*
 * Wraps SQLite connections and statements so that failures surface as exceptions. A connection
 * opens from a file or from a memory image; RunQuery then prepares, binds and steps once, and the
 * query it returns reads fields of the row it stands on and finalizes its statement when
 * destroyed. A query holds the connection pointer without owning it, so it must be finalized
 * before the connection closes. Close and Finalize raise errors, while the destructors swallow
 * them.
 */
#include "drivers/q2/codecs/countrydb/CppSQLite3.h"

#include <cstring>
#include <memory>

#include <sqlite3.h>

namespace q2 {

namespace {

const char* const kDbNotOpen = "Database not open";
const char* const kUnableToClose = "Unable to close database";
const char* const kNullStatement = "Null Virtual Machine pointer";
const char* const kBadFieldName = "Invalid field name requested";
const char* const kBadFieldIndex = "Invalid field index requested";

} // namespace

// --- CppSQLite3Exception ---

CppSQLite3Exception::CppSQLite3Exception(int errorCode, const char* text)
    : m_errorCode(errorCode),
      m_message(sqlite3_mprintf("%s[%d]: %s", CodeName(errorCode), errorCode, text != nullptr ? text : ""))
{
}

// Each copy allocates its own text, because every destructor frees its pointer and a shared one
// would be freed twice.
CppSQLite3Exception::CppSQLite3Exception(const CppSQLite3Exception& other)
    : std::exception(other), m_errorCode(other.m_errorCode),
      m_message(other.m_message != nullptr ? sqlite3_mprintf("%s", other.m_message) : nullptr)
{
}

CppSQLite3Exception::~CppSQLite3Exception() { sqlite3_free(m_message); }

const char* CppSQLite3Exception::ErrorMessage() const
{
    // sqlite3_mprintf gives null only when out of memory.
    return m_message != nullptr ? m_message : "CPPSQLITE_ERROR: out of memory";
}

const char* CppSQLite3Exception::CodeName(int code)
{
    // The result code is the index, so the order must follow SQLite's numbering: code 5 gives
    // "SQLITE_BUSY". The assertion below catches a missing entry, not two swapped ones.
    static const char* const kNames[] = {
        "SQLITE_OK",       "SQLITE_ERROR",    "SQLITE_INTERNAL", "SQLITE_PERM",   "SQLITE_ABORT",
        "SQLITE_BUSY",     "SQLITE_LOCKED",   "SQLITE_NOMEM",    "SQLITE_READONLY", "SQLITE_INTERRUPT",
        "SQLITE_IOERR",    "SQLITE_CORRUPT",  "SQLITE_NOTFOUND", "SQLITE_FULL",   "SQLITE_CANTOPEN",
        "SQLITE_PROTOCOL", "SQLITE_EMPTY",    "SQLITE_SCHEMA",   "SQLITE_TOOBIG", "SQLITE_CONSTRAINT",
        "SQLITE_MISMATCH", "SQLITE_MISUSE",   "SQLITE_NOLFS",    "SQLITE_AUTH",   "SQLITE_FORMAT",
        "SQLITE_RANGE",
    };
    static_assert(sizeof(kNames) / sizeof(kNames[0]) == SQLITE_RANGE + 1);
    if (code >= 0 && code <= SQLITE_RANGE) return kNames[code];
    if (code == SQLITE_ROW) return "SQLITE_ROW";
    if (code == SQLITE_DONE) return "SQLITE_DONE";
    if (code == kCppSqliteError) return "CPPSQLITE_ERROR";
    // Extended result codes are not reduced to their primary code, so 266 (a read error, 10 + 256)
    // ends here.
    return "UNKNOWN_ERROR";
}

// --- CppSQLite3Query ---

CppSQLite3Query::CppSQLite3Query(sqlite3* db, sqlite3_stmt* statement, bool eof)
    : m_db(db), m_statement(statement), m_eof(eof),
      m_columns(statement != nullptr ? sqlite3_column_count(statement) : 0), m_owns(statement != nullptr)
{
}

CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(other.m_db), m_statement(other.m_statement), m_eof(other.m_eof), m_columns(other.m_columns),
      m_owns(other.m_owns)
{
    // Only one object may finalize the statement. The source keeps its column count, but
    // CheckStatement rejects its field reads from now on.
    other.m_statement = nullptr;
    other.m_owns = false;
}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept
{
    // Without this test a self-assignment would finalize the very statement it is meant to keep.
    if (this == &other) return *this;
    // Finalize can throw, and an exception leaving this noexcept function would end the process.
    try {
        Finalize();
    } catch (...) {
    }
    m_db = other.m_db;
    m_statement = other.m_statement;
    m_eof = other.m_eof;
    m_columns = other.m_columns;
    m_owns = other.m_owns;
    other.m_statement = nullptr;
    other.m_owns = false;
    return *this;
}

CppSQLite3Query::~CppSQLite3Query()
{
    try {
        Finalize();
    } catch (...) {
    }
}

void CppSQLite3Query::CheckStatement() const
{
    if (m_statement == nullptr) throw CppSQLite3Exception(kCppSqliteError, kNullStatement);
}

int CppSQLite3Query::ColumnByName(const char* name) const
{
    CheckStatement();
    if (name != nullptr) {
        for (int i = 0; i < m_columns; ++i) {
            const char* column = sqlite3_column_name(m_statement, i);
            if (column != nullptr && std::strcmp(column, name) == 0) return i;
        }
    }
    // A null name and an unknown one raise the same error; no index is returned as a "not found"
    // value.
    throw CppSQLite3Exception(kCppSqliteError, kBadFieldName);
}

int CppSQLite3Query::ColumnType(int column) const
{
    CheckStatement();
    if (column < 0 || column > m_columns - 1) throw CppSQLite3Exception(kCppSqliteError, kBadFieldIndex);
    return sqlite3_column_type(m_statement, column);
}

std::string CppSQLite3Query::FieldText(const char* name) const
{
    // The name is resolved before the end-of-rows test, so a wrong column name throws even when
    // the result is empty.
    const int column = ColumnByName(name);
    if (m_eof || ColumnType(column) == SQLITE_NULL) return std::string();
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    if (text == nullptr) return std::string();
    // The byte count is asked for after the text, since fetching the text may convert the value to
    // UTF-8. Passing the length keeps embedded zero bytes.
    return std::string(text, static_cast<size_t>(sqlite3_column_bytes(m_statement, column)));
}

int32_t CppSQLite3Query::FieldInt(const char* name) const
{
    const int column = ColumnByName(name);
    if (m_eof || ColumnType(column) == SQLITE_NULL) return 0;
    // An integer wider than 32 bits comes back as its lower 32 bits, without an error.
    return sqlite3_column_int(m_statement, column);
}

void CppSQLite3Query::Finalize()
{
    if (m_statement == nullptr || !m_owns) return;
    // SQLite destroys the statement even when this returns an error, which repeats the failure of
    // the last step. The pointer is therefore cleared before the throw, and a second call does
    // nothing.
    const int rc = sqlite3_finalize(m_statement);
    m_statement = nullptr;
    m_owns = false;
    if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, m_db != nullptr ? sqlite3_errmsg(m_db) : "");
}

// --- CppSQLite3DB ---

CppSQLite3DB::~CppSQLite3DB()
{
    try {
        Close();
    } catch (...) {
    }
}

void CppSQLite3DB::Open(const char* fileName)
{
    if (m_db != nullptr) Close();
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(fileName, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle that must be closed. The exception copies
        // the message first, because the text belongs to that handle; closing a null handle is
        // harmless.
        const CppSQLite3Exception error(rc, db != nullptr ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        throw error;
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

void CppSQLite3DB::OpenImage(const void* bytes, size_t size)
{
    if (m_db != nullptr) Close();
    sqlite3* db = nullptr;
    // This empty database is only a carrier for the image; read-only access comes from the
    // deserialize flag below.
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const CppSQLite3Exception error(rc, db != nullptr ? sqlite3_errmsg(db) : "cannot open");
        sqlite3_close(db);
        throw error;
    }
    // SQLite owns the copy from here on, also when it refuses it.
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(size > 0 ? size : 1));
    // At least one byte was requested, because SQLite answers a zero-byte request with null, which
    // would look like exhausted memory here.
    if (copy == nullptr) {
        sqlite3_close(db);
        throw CppSQLite3Exception(SQLITE_NOMEM, "out of memory");
    }
    if (size > 0) std::memcpy(copy, bytes, size);
    rc = sqlite3_deserialize(db, "main", copy, static_cast<sqlite3_int64>(size), static_cast<sqlite3_int64>(size),
                             SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    if (rc != SQLITE_OK) {
        const CppSQLite3Exception error(rc, sqlite3_errmsg(db));
        sqlite3_close(db);
        throw error;
    }
    m_db = db;
    sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
}

void CppSQLite3DB::Close()
{
    if (m_db == nullptr) return;
    // SQLite refuses to close while statements are unfinalized. The pointer then stays set, so
    // Close can be repeated once they are gone.
    if (sqlite3_close(m_db) != SQLITE_OK) throw CppSQLite3Exception(kCppSqliteError, kUnableToClose);
    m_db = nullptr;
}

void CppSQLite3DB::CheckOpen() const
{
    if (m_db == nullptr) throw CppSQLite3Exception(kCppSqliteError, kDbNotOpen);
}

sqlite3_stmt* CppSQLite3DB::Prepare(const char* sql)
{
    CheckOpen();
    sqlite3_stmt* statement = nullptr;
    // SQL that is empty or only a comment prepares successfully but yields no statement, so the
    // null test is needed as well.
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK || statement == nullptr)
        throw CppSQLite3Exception(sqlite3_errcode(m_db), sqlite3_errmsg(m_db));
    return statement;
}

CppSQLite3Query CppSQLite3DB::RunQuery(const char* sql, std::initializer_list<SqlParam> params)
{
    CheckOpen();
    // Finalizes the statement on every throw until a query takes it over.
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(Prepare(sql), &sqlite3_finalize);
    // SQLite counts parameters from 1: for {"US", 1} the text goes to ?1 and the number to ?2.
    int index = 1;
    for (const SqlParam& param : params) {
        int rc = SQLITE_OK;
        if (const auto* number = std::get_if<int32_t>(&param)) {
            rc = sqlite3_bind_int(statement.get(), index, *number);
        } else {
            const std::string& text = std::get<std::string>(param);
            // SQLITE_TRANSIENT makes SQLite copy the text, as the parameters may be gone while the
            // returned query is still in use.
            rc = sqlite3_bind_text(statement.get(), index, text.data(), static_cast<int>(text.size()),
                                   SQLITE_TRANSIENT);
        }
        if (rc != SQLITE_OK) throw CppSQLite3Exception(rc, sqlite3_errmsg(m_db));
        ++index;
    }
    const int rc = sqlite3_step(statement.get());
    // Releasing hands the statement to the query, so it is not finalized twice. SQLITE_DONE on
    // this first step means no rows, and the query starts at its end.
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return CppSQLite3Query(m_db, statement.release(), rc == SQLITE_DONE);
    // A failed step: finalize, and raise the code that finalizing answers.
    const std::string message = sqlite3_errmsg(m_db);
    // The message was copied beforehand because finalizing may change the connection's error text.
    const int finalCode = sqlite3_finalize(statement.release());
    throw CppSQLite3Exception(finalCode != SQLITE_OK ? finalCode : rc, message.c_str());
}

} // namespace q2
