// The Wi-Fi channel check of Cmd_WriteWifiSettings: access-point settings
// pass only with a channel that their country allows on their band and
// width, by the country-channel database where it is present and by the
// built-in channel table otherwise. The detector's command gate calls it on
// the settings to be written (and refuses the command with 20 on false).
// Runs on the caller's thread; raises nothing.
#pragma once

#include "drivers/q2/codecs/wifi/WifiRecords.h"

class CLog;

namespace q2 {

/// True when the settings may be written. With the database present, a
/// country given by its letters (index kWifiCountryByLetter) gets the
/// database's id written into `record`. A piece of the database's channel
/// list that is not a number is skipped and logged to `log` (may be null).
class CountryChannelDb;

bool CheckWifiChannel(WifiConfigRecord& record, const CountryChannelDb& db, CLog* log);

} // namespace q2
