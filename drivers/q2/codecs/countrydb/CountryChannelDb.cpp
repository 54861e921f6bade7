#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "drivers/q2/codecs/countrydb/CppSQLite3.h"
#include "platform/log/Log.h"
#include "platform/log/StderrLine.h"

namespace q2 {

namespace {

void ReportError(const char* message) { platform::WriteStderrLine(message); }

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

constexpr const char* kNotExist = "DataBase file not exist.";
constexpr const char* kInvalid = "InVaild DataBase File.";

enum class FileCheck { Regular, Missing, Refused };

// SQLite opens the file with a plain blocking open: a FIFO without a writer
// would hold it, and with it the library's load under the loader's lock, for
// ever. So the name is first opened here without blocking (a link is
// followed, as for every file that is only read) and only a regular file
// that can be read goes on to SQLite.
FileCheck CheckDatabaseFile(const std::string& path, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return FileCheck::Missing; // also a dangling link
        char buffer[128];
        why = std::string("cannot be read: ") + ::strerror_r(error, buffer, sizeof buffer);
        return FileCheck::Refused;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (regular) return FileCheck::Regular;
    why = "not a regular file";
    return FileCheck::Refused;
}

// The full path for a log line: a relative name is read in the current
// folder of this moment.
std::string WherePath(const std::string& path)
{
    if (!path.empty() && path.front() == '/') return path;
    char* folder = ::getcwd(nullptr, 0);
    if (folder == nullptr) return path;
    std::string full = std::string(folder) + "/" + path;
    std::free(folder);
    return full;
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
    std::string unusable; // why a file that is there cannot serve
    try {
        std::string why;
        switch (CheckDatabaseFile(path, why)) {
        case FileCheck::Missing: reason = kNotExist; break;
        case FileCheck::Refused:
            reason = kInvalid;
            unusable = why;
            break;
        case FileCheck::Regular: {
            try {
                CppSQLite3DB check;
                check.Open(path.c_str());
                CppSQLite3Query query = check.RunQuery("select * from CountryChannel");
                query.Finalize();
                check.Close();
            } catch (const CppSQLite3Exception& e) {
                why = e.ErrorMessage();
            }
            if (!why.empty()) {
                reason = kInvalid;
                unusable = why;
            } else {
                auto db = std::make_unique<CppSQLite3DB>();
                db->Open(path.c_str());
                m_db = std::move(db);
            }
            break;
        }
        }
    } catch (const CppSQLite3Exception& e) {
        ReportError(e.ErrorMessage());
        reason = e.ErrorMessage();
        unusable = reason;
    } catch (const std::exception& e) {
        reason = e.what();
        unusable = reason;
    }
    SetUnusable(WherePath(path), unusable);
    if (error != nullptr) *error = reason;
    return m_db != nullptr;
}

bool CountryChannelDb::OpenImage(const void* bytes, size_t size, const std::string& name, std::string* error)
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_db.reset();
    std::string unusable;
    try {
        auto db = std::make_unique<CppSQLite3DB>();
        db->OpenImage(bytes, size);
        CppSQLite3Query query = db->RunQuery("select * from CountryChannel");
        query.Finalize();
        m_db = std::move(db);
    } catch (const CppSQLite3Exception& e) {
        unusable = e.ErrorMessage();
    }
    SetUnusable(name, unusable);
    if (error != nullptr) *error = unusable.empty() ? std::string() : std::string(kInvalid);
    return m_db != nullptr;
}

void CountryChannelDb::SetUnusable(const std::string& where, const std::string& why)
{
    std::lock_guard<std::mutex> report(m_reportMutex);
    m_unusable = why.empty() ? std::string() : where + ": " + why;
    m_reported = false;
}

std::string CountryChannelDb::UnusableReason() const
{
    std::lock_guard<std::mutex> report(m_reportMutex);
    return m_unusable;
}

void CountryChannelDb::ReportUnusableOnce(CLog* log)
{
    if (log == nullptr) return;
    std::string line;
    {
        std::lock_guard<std::mutex> report(m_reportMutex);
        if (m_reported || m_unusable.empty()) return;
        m_reported = true;
        line = m_unusable;
    }
    log->warn("Country channel database %s, the built-in channel table is used", line.c_str());
}

void CountryChannelDb::Close()
{
    std::unique_lock<std::shared_mutex> lock(m_lock);
    m_db.reset();
    // The text's memory goes too: the process's database outlives its
    // library's unloading, and only Close runs then.
    std::lock_guard<std::mutex> report(m_reportMutex);
    std::string().swap(m_unusable);
    m_reported = false;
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
