/*
 * Settles whether access-point settings carry a channel permitted for their country, band and
 * width. A match in the database list passes at once; without one, the built-in table is searched
 * too, so either source can admit a channel. The database step may first rewrite the record's
 * country index, and the table lookup then uses the rewritten value.
 */
#include "drivers/q2/codecs/hostnet/WifiChannelCheck.h"

#include <string>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "drivers/q2/codecs/countrydb/CountryChannelDb.h"
#include "drivers/q2/codecs/hostnet/WifiChannelTable.h"
#include "framework/util/Format.h"
#include "framework/util/Split.h"
#include "framework/util/TextConvert.h"
#include "platform/log/Log.h"

namespace q2 {

namespace {

// True when the database's list for the record's country, band and width
// holds the channel.
bool DatabaseAllows(WifiConfigRecord& record, const CountryChannelDb& db, CLog* log)
{
    if (record.countryIndex == kWifiCountryByLetter) record.countryIndex = db.IdByCode(WideToNarrow(record.countryLetters));
    const std::string code = db.CodeById(record.countryIndex);
    const std::string list = db.ChannelList(code, record.band, record.width);
    std::vector<std::string> pieces;
    SplitWide(list, ',', pieces);
    for (const std::string& piece : pieces) {
        // The try sits inside the loop so that a bad piece costs only itself: with "1,x,6" channel
        // 6 is still found.
        try {
            if (WideToInt(piece) == record.channel) return true;
        } catch (const boost::bad_lexical_cast&) {
            if (log != nullptr)
                log->warn("CDetectorQ2::CheckWifiChannel: channel list of %s has no number in '%s', skipped",
                          code.c_str(), piece.c_str());
        }
    }
    return false;
}

} // namespace

bool CheckWifiChannel(WifiConfigRecord& record, const CountryChannelDb& db, CLog* log)
{
    // With access-point mode off the record passes unchanged, before its country is resolved.
    if (record.apModeEnable == 0) return true;
    if (db.IsPresent() && DatabaseAllows(record, db, log)) return true;
    const WifiChannelRow* row = FindWifiChannelRow(record.countryIndex, record.band, record.width);
    return row != nullptr && RowHasChannel(*row, record.channel);
}

} // namespace q2
