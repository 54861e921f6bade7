// Q2 requests that control acquisition, power, time and the panel's simple
// settings, and the short device-information reads. Each constructor lays
// down the whole payload; multi-byte values are big-endian unless noted.
// Stack objects of the sending thread.
#pragma once

#include <cstdint>
#include <ctime>

#include "drivers/q2/proto/Q2Command.h"
#include "drivers/q2/proto/Q2Request.h"

namespace q2 {

/// 0x00: the host's local date and time now: year (BE16), month, day, hour,
/// minute, second. Throws std::runtime_error("could not convert calendar
/// time to local time") when the host cannot convert its clock (the callers
/// catch it). The time comes from Q2LocalTimeNow.
class CQ2Request_SyncSeqNo : public CQ2RequestT<Q2CMD_SYNCSEQNO> {
public:
    CQ2Request_SyncSeqNo();
};

/// 0x01, no payload; Flag2.
class CQ2Request_Reset : public CQ2RequestT<Q2CMD_RESET> {
public:
    CQ2Request_Reset();
};

/// 0x02, no payload; Flag2.
class CQ2Request_SingleAcq : public CQ2RequestT<Q2CMD_SINGLE> {
public:
    CQ2Request_SingleAcq();
};

/// 0x03: value (BE16); Flag1, Flag2.
class CQ2Request_SeqAcq : public CQ2RequestT<Q2CMD_SEQUENCE> {
public:
    explicit CQ2Request_SeqAcq(uint16_t value);
};

/// 0x05, no payload; Flag1, Flag2.
class CQ2Request_Prep : public CQ2RequestT<Q2CMD_PREP> {
public:
    CQ2Request_Prep();
};

/// 0x06: time (BE16); Flag2.
class CQ2Request_PrepSingleTime : public CQ2RequestT<Q2CMD_PREP_SINGLE_TIME> {
public:
    explicit CQ2Request_PrepSingleTime(uint16_t time);
};

/// A PROCESS_ON_OFF request: byte 0 turns the process on (kProcessOn) or
/// off, byte 1 names the panel's process.
inline constexpr uint8_t kProcessOn = 1;
inline constexpr uint8_t kProcessUserExposure = 2;
inline constexpr uint8_t kProcessSelfCapture = 5;

/// 0x08: on (1/0), 5, 0, 0, 0, 0.
class CQ2Request_SelfCaptureEnable : public CQ2RequestT<Q2CMD_PROCESS_ON_OFF> {
public:
    explicit CQ2Request_SelfCaptureEnable(bool on);
};

/// 0x08: on (1/0), 2, 0, 0, 0, 0.
class CQ2Request_UserExpEnable : public CQ2RequestT<Q2CMD_PROCESS_ON_OFF> {
public:
    explicit CQ2Request_UserExpEnable(bool on);
};

/// 0x08: on (1/0), 3, 0, 0, 0, 0.
class CQ2Request_AutoSleepEnable : public CQ2RequestT<Q2CMD_PROCESS_ON_OFF> {
public:
    explicit CQ2Request_AutoSleepEnable(bool on);
};

/// 0x08: value (0 activates, 1 deactivates), 6, 0, 0, 0, 0.
class CQ2Request_FDActive : public CQ2RequestT<Q2CMD_PROCESS_ON_OFF> {
public:
    explicit CQ2Request_FDActive(uint8_t value);
};

/// 0x09: 1, 1, 0, 0.
class CQ2Request_ReadFunctionCondition : public CQ2RequestT<Q2CMD_QUERYSTATE> {
public:
    CQ2Request_ReadFunctionCondition();
};

/// 0x0D: year (BE16, tm_year + 1900), month (tm_mon + 1), day, hour,
/// minute, second.
class CQ2Request_SetRtcTime : public CQ2RequestT<Q2CMD_SET_SHOCK_TIME> {
public:
    explicit CQ2Request_SetRtcTime(const std::tm& time);
};

/// 0x0D: seven zero bytes.
class CQ2Request_ReadRtcTime : public CQ2RequestT<Q2CMD_SET_SHOCK_TIME> {
public:
    CQ2Request_ReadRtcTime();
};

/// 0x0E: kind (the shock-log level), 0.
class CQ2Request_ReadShockLog : public CQ2RequestT<Q2CMD_READ_SHOCK_LOG> {
public:
    explicit CQ2Request_ReadShockLog(uint8_t kind);
};

/// 0x13: FF FF FF FF FF 41 30, then the six thresholds (BE16 each): 19 bytes.
class CQ2Request_SetShockThres : public CQ2RequestT<Q2CMD_SET_SHOCK_THRESHOLD> {
public:
    CQ2Request_SetShockThres(uint16_t t1, uint16_t t2, uint16_t t3, uint16_t t4, uint16_t t5, uint16_t t6);
};

/// 0x25, no payload; Flag2.
class CQ2Request_PreOffsetTempCap : public CQ2RequestT<Q2CMD_PREOFFSET_TEMP_CAP> {
public:
    CQ2Request_PreOffsetTempCap();
};

/// 0x26: time (BE16); Flag2.
class CQ2Request_AcqAcq : public CQ2RequestT<Q2CMD_ACQ2> {
public:
    explicit CQ2Request_AcqAcq(uint16_t time);
};

/// 0x27: value (0 requests the sync-box control, 1 releases it), then 8 zero
/// bytes: 9 bytes.
class CQ2Request_PeripheralControlActive : public CQ2RequestT<Q2CMD_GET_PERIPHERAL> {
public:
    explicit CQ2Request_PeripheralControlActive(uint8_t value);
};

/// 0x29: time (BE16); Flag2.
class CQ2Request_Acq2PreExp : public CQ2RequestT<Q2CMD_ACQ2_PREEXP> {
public:
    explicit CQ2Request_Acq2PreExp(uint16_t time);
};

/// 0x31: 1; Flag2.
class CQ2Request_HwGenPreOffsetTemplate : public CQ2RequestT<Q2CMD_UPDATE_TEMPLATE> {
public:
    CQ2Request_HwGenPreOffsetTemplate();
};

/// 0x32: lock time (BE16), 0, 0; Flag2.
class CQ2Request_PreemptionLock : public CQ2RequestT<Q2CMD_PREEMPTION_LOCK> {
public:
    explicit CQ2Request_PreemptionLock(uint16_t lockTime);
};

/// 0x33, no payload.
class CQ2Request_UnLockPreemption : public CQ2RequestT<Q2CMD_UNLOCK_PREEMPTION> {
public:
    CQ2Request_UnLockPreemption();
};

/// 0x66, no payload; Flag2.
class CQ2Request_ReadWifiScanList : public CQ2RequestT<Q2CMD_READ_WIFI_SCAN_LIST> {
public:
    CQ2Request_ReadWifiScanList();
};

/// 0xE4: device; Flag2.
class CQ2Request_ReloadFW : public CQ2RequestT<Q2CMD_RELOAD_FW> {
public:
    explicit CQ2Request_ReloadFW(uint8_t device);
};

/// 0x65: group, item: the read of one of the panel's status items. The item
/// codes are named with the records they bring (q2::kStatusItem*,
/// drivers/q2/codecs/status/PanelStatusRecords.h), and the read of each item
/// beside them (StatusItemRequests.h there).
class CQ2Request_ReadDevInfo : public CQ2RequestT<Q2CMD_READ_DEV_INFO> {
public:
    CQ2Request_ReadDevInfo(uint8_t group, uint8_t item);
};

/// The operation byte of a ManageFile request, which its answer repeats: list
/// the panel's templates of a kind (a: the kind, an Enm_File_* value), select
/// one, turn one on or off.
inline constexpr uint8_t kManageFileList = 1;
inline constexpr uint8_t kManageFileSelect = 3;
inline constexpr uint8_t kManageFileTurnOn = 4;

/// 0xE6: operation, a, b.
class CQ2Request_ManageFile : public CQ2Request {
public:
    CQ2Request_ManageFile(uint8_t operation, uint8_t a, uint8_t b);
};

} // namespace q2
