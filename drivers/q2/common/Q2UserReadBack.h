// The panel's user configuration as a Q2 driver adopts it from a read
// answer: the first 512 payload bytes checked against the configured product
// and serial number, decoded by the driver's own mapping, then the product's
// information, its image sizes, the composer and the calibration plug-in,
// and what the new settings change in the running mode.
//
// What differs between the drivers (the records the block goes to, when the
// composer is built, the modes a changed trigger stops or clears) is the
// host's (IQ2UserReadHost); the levels of the lines are the rule's.
// Threads: the driver's state machine's (the action that matched the answer).
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>

#include "drivers/q2/proto/Q2DeviceConfigRecordBase.h"
#include "platform/log/Log.h"

namespace q2 {

class CQ2Response;

/// What the read asks of a driver, in the order it asks it.
class IQ2UserReadHost {
public:
    virtual CLog* ReadLog() = 0;
    virtual int32_t ReadInt(int32_t attrId) = 0;
    virtual std::string ReadText(int32_t attrId) = 0;
    /// A reconnect is pending (the serial number is compared even where a
    /// mismatch is allowed).
    virtual bool Reconnecting() = 0;
    /// The block read, 512 bytes, as soon as it is known to be whole.
    virtual void TakeBlock(std::span<const uint8_t> block) = 0;
    /// The block decoded as the user configuration, the driver's user record
    /// set; the decoded record (the host's, valid until the read ends).
    virtual const Q2DeviceConfigRecordBase& DecodeBlock() = 0;
    /// A check of the decoded record of the driver's own, after the serial
    /// number's: 0, or the read's result.
    virtual int32_t CheckRecord() = 0;
    /// The decoded record becomes the factory record and the write copies,
    /// its serial number Cfg_SN.
    virtual void AdoptRecord() = 0;
    virtual bool InitProductInfo(int32_t productNo) = 0;
    virtual bool InitActualSizeAttr(int32_t productNo, int32_t binningMode, int32_t zoomMode) = 0;
    /// The sizes just set are taken where the driver keeps them.
    virtual void TakeImageSizes() = 0;
    /// The composer and the calibration plug-in are (re)built by this read.
    virtual bool ComposerDue() = 0;
    virtual bool InitImgComposer() = 0;
    virtual bool InitCalibrationObj() = 0;
    /// What the new settings change in the running mode; `configuredProduct`
    /// is Cfg_ProductNo as the read compared it. 0, or the read's result.
    virtual int32_t AdoptModes(int32_t configuredProduct) = 0;

protected:
    ~IQ2UserReadHost() = default;
};

/// The part of IQ2UserReadHost that a Q2 driver's detector answers alike:
/// its log, its attributes, the product's information and sizes, and the
/// calibration plug-in's initialisation, and the pending reconnect (Detector's
/// Log, ReadAttrInt, ReadAttrText, InitProductInfo, InitActualSizeAttr,
/// InitCalibrationObj and Shared().reconnecting).
/// Refers to the detector, which outlives it.
template <class Detector>
class CQ2DetectorUserReadHost : public IQ2UserReadHost {
public:
    explicit CQ2DetectorUserReadHost(Detector& detector) : m_detector(detector) {}

    CLog* ReadLog() override { return m_detector.Log.Get(); }
    int32_t ReadInt(int32_t attrId) override { return m_detector.ReadAttrInt(attrId); }
    std::string ReadText(int32_t attrId) override { return m_detector.ReadAttrText(attrId); }
    bool Reconnecting() override { return m_detector.Shared().reconnecting.load(std::memory_order_relaxed); }
    bool InitProductInfo(int32_t productNo) override { return m_detector.InitProductInfo(productNo); }
    bool InitActualSizeAttr(int32_t productNo, int32_t binningMode, int32_t zoomMode) override
    {
        return m_detector.InitActualSizeAttr(productNo, binningMode, zoomMode);
    }
    bool InitCalibrationObj() override { return m_detector.InitCalibrationObj(); }

protected:
    ~CQ2DetectorUserReadHost() = default;

    Detector& m_detector;
};

/// What differs between the drivers beyond the host.
struct Q2UserReadRule {
    /// An answer too short for a block is logged (warn).
    bool logShortBlock = false;
    /// The level of the lines of a serial number, product information, size,
    /// composer or plug-in that fails (a product number that differs is
    /// always a warn).
    LogLevel failureLevel = LogLevel::Debug;
};

/// The user configuration block of `response` adopted through `host`:
/// - an answer under 512 payload bytes: 20, nothing changed;
/// - a product number that differs from Cfg_ProductNo (unless 0): 23, the
///   block kept, nothing decoded;
/// - where Cfg_AllowMismatchSN is 0 or a reconnect is pending, a serial
///   number that differs from Cfg_SN (unless empty): 23, the user record set;
/// - the host's check, the adoption, the product information (27 when it
///   fails), the sizes (20), and where due the composer and the plug-in (20);
/// - then the host's modes; 0 ends with "CDetectorQ2::AfterRead: return
///   config data" (debug).
/// The refusals log "CDetectorQ2::..." lines with the item that differs.
int32_t AfterRead(IQ2UserReadHost& host, const CQ2Response& response, const Q2UserReadRule& rule);

} // namespace q2
