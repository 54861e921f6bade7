// WifiLinkStatus: the panel's current link (interface, linked access point
// and its figures) followed by its power state. Every field but the sleep
// indicator is bound to an attribute, so reading the attribute reads the
// field.
//
// Threads: as WifiConfigRecord.
#pragma once

#include <cstdint>
#include <string>

struct WifiLinkStatus {
    int32_t networkInterface = 0; ///< Enm_NetworkInterface
    std::string linkedAp;         ///< SSID of the access point the panel is linked to
    int32_t workingBand = 0;
    int32_t signalIntensity = 0;
    int32_t linkQuality = 0;      ///< percent
    int32_t txPower = 0;

    // The power state.
    int32_t batteryExist = 0;
    int32_t remainingCharge = 0;  ///< percent
    int32_t chargingStatus = 0;
    int32_t sleepIndicator = 0;   ///< nonzero while the panel reports that it sleeps; no attribute
    int32_t lowPowerWarning = 0;  ///< 0 none, 1 first warning, 2 second warning
    int32_t externalPower = 0;
};
