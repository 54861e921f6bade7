// The country database's answers into the Wi-Fi channel check: a database
// is built in memory from the input (every text of its rows chosen by the
// input), opened as the driver opens its file, and the driver's queries and
// its channel check run over it.
//
// Input: a list of fields, each one length byte and that many bytes:
//   the CountryChannel row's Id (its first byte as a number, or text when
//   the field is longer), CountryCode, the seven channel lists 2G_HT20 ..
//   5G_HT80; the Country row's name, cnname and code; then the record: the
//   country code letters, and four bytes for band, width, channel and
//   whether the country is given by letters. Missing fields are empty.
//
// Properties: nothing throws out of the database or the check (the process
// would end), nothing reads out of bounds (the sanitizers); a database that
// opened is present, and an id found by a code gives back that code.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/hostnet/WifiChannelCheck.h"
#include "drivers/q2/codecs/wifi/WifiRecords.h"
#include "fuzz/FuzzCheck.h"

using namespace q2;

namespace {

class Fields {
public:
    Fields(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    std::string Next()
    {
        if (m_pos >= m_size) return {};
        const size_t length = m_data[m_pos++];
        const size_t take = std::min(length, m_size - m_pos);
        std::string field(reinterpret_cast<const char*>(m_data) + m_pos, take);
        m_pos += take;
        return field;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

bool Run(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

/// Inserts one row of `values`, each bound as text (or as an integer when
/// `integerFirst` and the first value is one byte).
bool Insert(sqlite3* db, const char* sql, const std::vector<std::string>& values, bool integerFirst)
{
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) return false;
    for (size_t i = 0; i < values.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        if (i == 0 && integerFirst && values[0].size() <= 1)
            sqlite3_bind_int(statement, index, values[0].empty() ? 0 : static_cast<uint8_t>(values[0][0]));
        else
            sqlite3_bind_text(statement, index, values[i].data(), static_cast<int>(values[i].size()), SQLITE_TRANSIENT);
    }
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_finalize(statement);
    return done;
}

/// The image of a database file holding the input's rows; empty on failure.
std::vector<uint8_t> BuildImage(Fields& in)
{
    std::vector<std::string> channelRow;
    for (int i = 0; i < 9; ++i) channelRow.push_back(in.Next());
    std::vector<std::string> countryRow;
    for (int i = 0; i < 3; ++i) countryRow.push_back(in.Next());

    sqlite3* db = nullptr;
    std::vector<uint8_t> image;
    if (sqlite3_open(":memory:", &db) == SQLITE_OK &&
        Run(db, "CREATE TABLE Country (name TEXT, cnname TEXT, code TEXT);"
                "CREATE TABLE CountryChannel (Id INTEGER, CountryCode TEXT, \"2G_HT20\" TEXT, \"2G_HT40_Plus\" TEXT,"
                " \"2G_HT40_Minus\" TEXT, \"5G_HT20\" TEXT, \"5G_HT40_Plus\" TEXT, \"5G_HT40_Minus\" TEXT,"
                " \"5G_HT80\" TEXT);") &&
        Insert(db, "INSERT INTO CountryChannel VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)", channelRow, true) &&
        Insert(db, "INSERT INTO Country VALUES (?1, ?2, ?3)", countryRow, false)) {
        sqlite3_int64 size = 0;
        unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
        if (bytes != nullptr) image.assign(bytes, bytes + size);
        sqlite3_free(bytes);
    }
    sqlite3_close(db);
    return image;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fields in(data, size);
    const std::vector<uint8_t> image = BuildImage(in);
    if (image.empty()) return 0;

    CountryChannelDb db;
    const bool opened = db.OpenImage(image.data(), image.size(), "fuzz");
    FUZZ_CHECK(opened == db.IsPresent());

    const std::string letters = in.Next();
    const std::string numbers = in.Next() + std::string(4, '\0');
    WifiConfigRecord record;
    record.apModeEnable = 1;
    record.countryLetters = letters;
    record.band = static_cast<uint8_t>(numbers[0]) % 3;
    record.width = static_cast<int8_t>(numbers[1]) % 6;
    record.channel = static_cast<uint8_t>(numbers[2]);
    record.countryIndex = (numbers[3] & 1) != 0 ? kWifiCountryByLetter : static_cast<uint8_t>(numbers[3]);

    const int32_t id = db.IdByCode(letters);
    if (id >= 0) {
        std::string upper = letters;
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // The one row has that code; its id leads back to it, unless the id
        // is no integer (read as 0, found by no integer comparison).
        const std::string code = db.CodeById(id);
        FUZZ_CHECK(code == upper || code.empty());
    }
    db.ChannelList(letters, record.band, record.width);
    CheckWifiChannel(record, db, nullptr);
    return 0;
}
