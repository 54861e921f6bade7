// The reads of the panel's status items (Q2CMD_READ_DEV_INFO, 0x65): each
// asks for the item whose record it names, by the item code named with the
// records (PanelStatusRecords.h), in group 1 but the battery information
// (group 3). Brisa and Corvo send them; the answer repeats the item code
// before the record (kStatusItemRecordOffset).
//
// Plain requests, as every CQ2Request: one per send, any thread.
#pragma once

#include "drivers/q2/codecs/status/PanelStatusRecords.h"
#include "drivers/q2/proto/Q2ControlRequests.h"

namespace q2 {

/// 0x65: 1, 0x0D - the panel's clock.
class CQ2Request_ReadGMTTime : public CQ2Request_ReadDevInfo {
public:
    CQ2Request_ReadGMTTime() : CQ2Request_ReadDevInfo(1, kStatusItemClock) {}
};

/// 0x65: 1, 0x61 (97) - the Wi-Fi status.
class CQ2Request_ReadWifiStatus : public CQ2Request_ReadDevInfo {
public:
    CQ2Request_ReadWifiStatus() : CQ2Request_ReadDevInfo(1, kStatusItemWifiStatus) {}
};

/// 0x65: 1, 0x62 (98) - the Wi-Fi configuration.
class CQ2Request_ReadWifiConfig : public CQ2Request_ReadDevInfo {
public:
    CQ2Request_ReadWifiConfig() : CQ2Request_ReadDevInfo(1, kStatusItemWifiConfig) {}
};

/// 0x65: 1, 0x63 (99) - the power status.
class CQ2Request_ReadBatteryStatus : public CQ2Request_ReadDevInfo {
public:
    CQ2Request_ReadBatteryStatus() : CQ2Request_ReadDevInfo(1, kStatusItemPower) {}
};

/// 0x65: 1, 0x65 (101) - the living time.
class CQ2Request_ReadLivingTime : public CQ2Request_ReadDevInfo {
public:
    CQ2Request_ReadLivingTime() : CQ2Request_ReadDevInfo(1, kStatusItemLivingTime) {}
};

/// 0x65: 3, 0x70 (112) - the battery information.
class CQ2Request_ReadBatteryInfo : public CQ2Request_ReadDevInfo {
public:
    CQ2Request_ReadBatteryInfo() : CQ2Request_ReadDevInfo(3, kStatusItemBattery) {}
};

} // namespace q2
