/*
 * Turns constructor arguments into finished request bytes: fields are appended in wire order, and
 * SetFlags takes Flag1 first and Flag2 second. The command comes from the CQ2RequestT argument,
 * except in CQ2Request_ManageFile, which sets it itself. Several classes share one command code
 * and differ only in their payload, so their constant bytes are what tells them apart. The two
 * requests that send a calendar time share CalendarTimeBytes.
 */
#include "drivers/q2/proto/Q2ControlRequests.h"

#include <array>
#include <stdexcept>

#include "drivers/q2/proto/Q2LocalTime.h"

namespace q2 {

namespace {

/// The seven bytes of a calendar time: year (BE16), month 1-12, day, hour,
/// minute, second.
std::array<uint8_t, 7> CalendarTimeBytes(const std::tm& time)
{
    // tm_year counts from 1900, so 124 becomes 2024 = 0x07E8 and goes out as 07 E8. The sum is
    // unsigned, which keeps it defined for any tm_year.
    const auto year = static_cast<uint16_t>(static_cast<uint32_t>(time.tm_year) + 1900u);
    // tm_mon runs from 0, the wire month from 1: December is 11 here and 12 on the wire.
    const auto month = static_cast<uint8_t>(static_cast<uint32_t>(time.tm_mon) + 1u);
    return {static_cast<uint8_t>(year >> 8),   static_cast<uint8_t>(year),        month,
            static_cast<uint8_t>(time.tm_mday), static_cast<uint8_t>(time.tm_hour), static_cast<uint8_t>(time.tm_min),
            static_cast<uint8_t>(time.tm_sec)};
}

} // namespace

CQ2Request_SyncSeqNo::CQ2Request_SyncSeqNo()
{
    std::tm now{};
    // Checked before anything is appended. The throw leaves the constructor, so no request object
    // with an unset time comes into being.
    if (!Q2LocalTimeNow(now)) throw std::runtime_error("could not convert calendar time to local time");
    const auto bytes = CalendarTimeBytes(now);
    AppendBytes(bytes.data(), bytes.size());
}

CQ2Request_Reset::CQ2Request_Reset() { SetFlags(false, true); }

CQ2Request_SingleAcq::CQ2Request_SingleAcq() { SetFlags(false, true); }

CQ2Request_SeqAcq::CQ2Request_SeqAcq(uint16_t value)
{
    AppendU16BE(value);
    SetFlags(true, true);
}

CQ2Request_Prep::CQ2Request_Prep() { SetFlags(true, true); }

CQ2Request_PrepSingleTime::CQ2Request_PrepSingleTime(uint16_t time)
{
    AppendU16BE(time);
    SetFlags(false, true);
}

CQ2Request_SelfCaptureEnable::CQ2Request_SelfCaptureEnable(bool on)
{
    AppendU8(on ? kProcessOn : 0);
    AppendU8(kProcessSelfCapture);
    // Bytes 2 to 5 are zero; the four PROCESS_ON_OFF requests here all have this six-byte length.
    AppendFill(0, 4);
}

CQ2Request_UserExpEnable::CQ2Request_UserExpEnable(bool on)
{
    AppendU8(on ? kProcessOn : 0);
    AppendU8(kProcessUserExposure);
    AppendFill(0, 4);
}

CQ2Request_AutoSleepEnable::CQ2Request_AutoSleepEnable(bool on)
{
    AppendU8(on ? 1 : 0);
    AppendU8(3);
    AppendFill(0, 4);
}

CQ2Request_FDActive::CQ2Request_FDActive(uint8_t value)
{
    // Sent as given, and its sense is the reverse of the other PROCESS_ON_OFF requests: 0
    // activates here, while they send 1 for on.
    AppendU8(value);
    AppendU8(6);
    AppendFill(0, 4);
}

CQ2Request_ReadFunctionCondition::CQ2Request_ReadFunctionCondition()
{
    AppendU8(1);
    AppendU8(1);
    AppendFill(0, 2);
}

CQ2Request_SetRtcTime::CQ2Request_SetRtcTime(const std::tm& time)
{
    const auto bytes = CalendarTimeBytes(time);
    AppendBytes(bytes.data(), bytes.size());
}

// Same command and length as CQ2Request_SetRtcTime; the all-zero time is what marks this one as
// the read.
CQ2Request_ReadRtcTime::CQ2Request_ReadRtcTime() { AppendFill(0, 7); }

CQ2Request_ReadShockLog::CQ2Request_ReadShockLog(uint8_t kind)
{
    AppendU8(kind);
    AppendU8(0);
}

CQ2Request_SetShockThres::CQ2Request_SetShockThres(uint16_t t1, uint16_t t2, uint16_t t3, uint16_t t4,
                                                   uint16_t t5, uint16_t t6)
{
    // The seven constant bytes put the first threshold at payload byte 7; the sixth ends at byte
    // 18.
    AppendFill(0xFF, 5);
    AppendU8(0x41);
    AppendU8(0x30);
    for (uint16_t t : {t1, t2, t3, t4, t5, t6}) AppendU16BE(t);
}

CQ2Request_PreOffsetTempCap::CQ2Request_PreOffsetTempCap() { SetFlags(false, true); }

CQ2Request_AcqAcq::CQ2Request_AcqAcq(uint16_t time)
{
    AppendU16BE(time);
    SetFlags(false, true);
}

CQ2Request_PeripheralControlActive::CQ2Request_PeripheralControlActive(uint8_t value)
{
    AppendU8(value);
    AppendFill(0, 8);
}

CQ2Request_Acq2PreExp::CQ2Request_Acq2PreExp(uint16_t time)
{
    AppendU16BE(time);
    SetFlags(false, true);
}

CQ2Request_HwGenPreOffsetTemplate::CQ2Request_HwGenPreOffsetTemplate()
{
    AppendU8(1);
    SetFlags(false, true);
}

CQ2Request_PreemptionLock::CQ2Request_PreemptionLock(uint16_t lockTime)
{
    AppendU16BE(lockTime);
    AppendFill(0, 2);
    SetFlags(false, true);
}

// The command code alone is the request: unlike CQ2Request_PreemptionLock it appends nothing and
// sets no flag.
CQ2Request_UnLockPreemption::CQ2Request_UnLockPreemption() = default;

CQ2Request_ReadWifiScanList::CQ2Request_ReadWifiScanList() { SetFlags(false, true); }

CQ2Request_ReloadFW::CQ2Request_ReloadFW(uint8_t device)
{
    AppendU8(device);
    SetFlags(false, true);
}

CQ2Request_ReadDevInfo::CQ2Request_ReadDevInfo(uint8_t group, uint8_t item)
{
    AppendU8(group);
    AppendU8(item);
}

CQ2Request_ManageFile::CQ2Request_ManageFile(uint8_t operation, uint8_t a, uint8_t b)
{
    // The base is plain CQ2Request, which has no command in its type, so it must be set here.
    SetCmd(Q2CMD_MANAGE_FILE);
    AppendU8(operation);
    AppendU8(a);
    AppendU8(b);
}

} // namespace q2
