#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <new>

#include "drivers/q2/codecs/countrydb/CppSQLite3.h"
#include "framework/util/FileSystem.h"

namespace q2 {

namespace {

void ReportError(const char* message) { std::fprintf(stderr, "%s\n", message); }

// Runs a query body; a database error (or any other) answers `notFound`.
template <class T, class Body>
T Contained(T notFound, Body body)
{
    try {
        return body();
    } catch (const CppSQLite3Exception& e) {
        ReportError(e.ErrorMessage());
    } catch (const std::exception& e) {
        ReportError(e.what());
    } catch (...) {
        ReportError("CountryChannelDb: unknown error");
    }
    return notFound;
}

// Two bytes, each in 'A'..'z' (65..122), are a country code.
bool LooksLikeCode(const std::string& text)
{
    if (text.size() != 2) return false;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 'A' || u > 'z') return false;
    }
    return true;
}

void UpperAscii(std::string& text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

} // namespace

CountryChannelDb::CountryChannelDb() = default;

CountryChannelDb::~CountryChannelDb()
{
    try {
        Close();
    } catch (...) {
    }
}

bool CountryChannelDb::Open(const std::string& path, std::string* error)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_db.reset(); // an earlier connection is closed and released first
    std::string reason;
    try {
        if (!PathExists(path)) {
            reason = "DataBase file not exist.";
        } else {
            bool valid = false;
            try {
                CppSQLite3DB check;
                check.Open(path.c_str());
                CppSQLite3Query query = check.RunQuery("select * from CountryChannel");
                query.Finalize();
                check.Close();
                valid = true;
            } catch (const CppSQLite3Exception&) {
                valid = false;
            }
            if (!valid) {
                reason = "InVaild DataBase File.";
            } else {
                auto db = std::make_unique<CppSQLite3DB>();
                db->Open(path.c_str());
                m_db = std::move(db);
            }
        }
    } catch (const CppSQLite3Exception& e) {
        ReportError(e.ErrorMessage());
        reason = e.ErrorMessage();
    } catch (const std::exception& e) {
        reason = e.what();
    }
    if (error != nullptr) *error = reason;
    return m_db != nullptr;
}

void CountryChannelDb::Close()
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_db.reset();
}

bool CountryChannelDb::IsPresent() const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    return m_db != nullptr;
}

std::string CountryChannelDb::CodeById(int32_t id) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    if (!m_db) return std::string();
    return Contained(std::string(), [&] {
        CppSQLite3Query query = m_db->RunQuery("select * from CountryChannel where Id = ?1", {id});
        if (query.Eof()) {
            query.Finalize();
            return std::string();
        }
        std::string code = query.FieldText("CountryCode");
        query.Finalize();
        return code;
    });
}

int32_t CountryChannelDb::IdByCode(std::string code) const
{
    UpperAscii(code);
    if (code.empty()) return -1;
    std::shared_lock<std::shared_mutex> lock(m_lock);
    if (!m_db) return -1;
    return Contained(int32_t{-1}, [&] {
        CppSQLite3Query query = m_db->RunQuery("select * from CountryChannel where CountryCode = ?1", {code});
        if (query.Eof()) {
            query.Finalize();
            return int32_t{-1};
        }
        const int32_t id = query.FieldInt("Id");
        query.Finalize();
        return id;
    });
}

const char* CountryChannelDb::ChannelColumn(int32_t band, int32_t width)
{
    if (width < 0 || width > 3) {
        ReportError("Bad bandWidth Num!(Correct:HT20,HT40Plus,HT40Minus)");
        return nullptr;
    }
    if (band == 0) {
        static const char* const k2G[] = {"2G_HT20", "2G_HT40_Plus", "2G_HT40_Minus"};
        if (width == 3) {
            ReportError("HT80\xE4\xBB\x85\xE6\x94\xAF\xE6\x8C\x81" "5G\xE9\xA2\x91\xE6\xAE\xB5!"); // HT80 only at 5 GHz
            return nullptr;
        }
        return k2G[width];
    }
    static const char* const k5G[] = {"5G_HT20", "5G_HT40_Plus", "5G_HT40_Minus", "5G_HT80"};
    return k5G[width];
}

// Caller holds m_lock (shared) and has checked m_db.
std::string CountryChannelDb::CodeOfCountry(const std::string& country) const
{
    if (country.empty()) return std::string();
    if (LooksLikeCode(country)) {
        std::string code = country;
        UpperAscii(code);
        return code;
    }
    // A name: text is UTF-8 already on this platform.
    CppSQLite3Query query = m_db->RunQuery("select * from Country where name = ?1 or cnname = ?1", {country});
    std::string code = query.Eof() ? std::string() : query.FieldText("code");
    query.Finalize();
    return code;
}

std::string CountryChannelDb::ChannelList(const std::string& country, int32_t band, int32_t width) const
{
    std::shared_lock<std::shared_mutex> lock(m_lock);
    if (!m_db) return std::string();
    return Contained(std::string(), [&] {
        const std::string code = CodeOfCountry(country);
        const char* column = ChannelColumn(band, width);
        if (column == nullptr) return std::string();
        CppSQLite3Query query = m_db->RunQuery("select * from CountryChannel where CountryCode = ?1", {code});
        if (query.Eof()) {
            query.Finalize();
            return std::string();
        }
        std::string channels = query.FieldText(column);
        query.Finalize();
        return channels;
    });
}

namespace {
// The process's database lives in this library's static storage and is
// never destroyed, so a query that still runs while the library is unloaded
// or the process exits finds an absent database, not a destroyed object. Its
// connection is closed when this library is unloaded: a heap object or an
// open connection would outlive every pointer to it once a plug-in holding
// this code is unloaded, and a plug-in may be loaded many times.
alignas(CountryChannelDb) unsigned char g_processDbStorage[sizeof(CountryChannelDb)];

struct ProcessDbCloser {
    CountryChannelDb* db = nullptr;
    ~ProcessDbCloser()
    {
        try {
            if (db != nullptr) db->Close();
        } catch (...) {
            // nothing more can be done while the library goes
        }
    }
};
} // namespace

CountryChannelDb& CountryChannelDb::Process()
{
    static CountryChannelDb* const db = [] {
        auto* created = new (g_processDbStorage) CountryChannelDb();
        created->Open(kFileName);
        return created;
    }();
    static ProcessDbCloser closer{db}; // runs when the library is unloaded or the process exits
    return *db;
}

void CountryChannelDb::ReopenProcessDbForTest() { Process().Open(kFileName); }

namespace {
// Opens the process's database when the library that holds this code is
// loaded, from the current directory of that moment.
[[maybe_unused]] const bool g_openedAtLoad = (CountryChannelDb::Process(), true);
} // namespace

} // namespace q2
