// ICorvoTransferHost: what Corvo's update file (CorvoUpdateFile.h) asks of
// the driver: the log, attributes, the command link's sends and answers, a
// pause on the machine, and the calibration plug-in whose defect export a
// defect template's staging uses.
//
// Ownership: answered by the detector object, which outlives the update
// file. Threads: the machine's.
#pragma once

#include <cstdint>
#include <string>

class CLog;
class IFpdCalibration;

namespace q2 {
class CQ2Request;
}

namespace corvo {

class ICorvoTransferHost {
public:
    virtual CLog* TransferLog() = 0;
    /// An attribute's value (0 or empty for an id without attribute), and
    /// an integer attribute's change.
    virtual int32_t ReadAttrInt(int32_t attrId) = 0;
    virtual std::string ReadAttrText(int32_t attrId) = 0;
    virtual void WriteAttrInt(int32_t attrId, int32_t value) = 0;
    /// One command frame to the panel: whether it went out.
    virtual bool SendCmd(q2::CQ2Request& request) = 0;
    /// Empties the parked answers and restarts the step tracker.
    virtual void ResetAckState() = 0;
    /// Pauses `ms` on the tick; false, at once, when the machine stops.
    virtual bool PauseOnMachine(uint32_t ms) = 0;
    /// The calibration plug-in, or null before it is loaded.
    virtual IFpdCalibration* CalibrationPlugin() = 0;

protected:
    ~ICorvoTransferHost() = default;
};

} // namespace corvo
