// CCalibrationSinkBase<Detector>: the calibration plug-in's sink
// (ICalibrationEventSink) of a detector class, with the plug-in's attribute
// read and write written once. IDetector::GetAttr and the sink's GetAttr
// take the same parameters and return different types, so one class cannot
// override both under that name: this base takes the sink's slot.
//
// The plug-in's answers (CorrectFinished) are taken during the teardown as
// before it, until the teardown destroys the plug-in: the teardown stops the
// machines first, and an acquisition's end on a machine's thread may be
// waiting for exactly that answer. An answer dropped because the teardown
// had begun would leave that end waiting out its whole bound, and report a
// frame that came back as one that did not. The plug-in's attribute read
// and write answer false once the teardown has begun.
//
// `Detector` derives from this base (naming itself) and from IDetector, and
// offers, publicly: IsBeingDestroyed(), a property Attribute whose GetAt(id)
// gives the CAttr* of an id (null for one the catalogue lacks), a property
// Log whose Get() gives its CLog*, and TakeCorrectedFrame, which settles the
// fate of a frame back from the plug-in and lets no exception out. What
// differs between drivers is passed in: the class name their log lines
// carry, and what a write to an id the catalogue lacks does besides
// answering false (OnCalibrationAttrMissing).
//
// No destructor slot, as the interface it completes. Threads: the
// calibration plug-in's; no operation lets an exception out.
#pragma once

#include <cstdint>

#include "drivers/shared/util/Caught.h"
#include "fpd/FpdResult.h"
#include "fpd/ICalibrationEventSink.h"
#include "fpd/IDetector.h"

namespace drv {

template <class Detector>
class CCalibrationSinkBase : public ICalibrationEventSink {
public:
    /// A frame back from the plug-in (`ok` false: its correction failed):
    /// the detector's TakeCorrectedFrame, during the teardown too.
    void CorrectFinished(bool ok, const uint16_t* pixels, int32_t byteCount, const FpdCaliFrameInfo* info) final
    {
        static_cast<Detector&>(*this).TakeCorrectedFrame(ok, pixels, byteCount, info);
    }

    /// True when the detector's GetAttr gives 0; false once its teardown has
    /// begun.
    bool GetAttr(int32_t attrId, FpdAttrValue* value) final
    {
        Detector& detector = static_cast<Detector&>(*this);
        if (detector.IsBeingDestroyed()) return false;
        return static_cast<IDetector&>(detector).GetAttr(attrId, value) == fpd::kOk;
    }

    /// Sets the attribute `attrId` from `value` without the client's access
    /// and range checks (WriteAttrFromCalibration). False once the teardown
    /// has begun, for a null value, for an id the catalogue lacks (after
    /// OnCalibrationAttrMissing) and for a value the attribute refuses.
    bool RequestAttrWrite(int32_t attrId, const FpdAttrValue* value) final
    {
        Detector& detector = static_cast<Detector&>(*this);
        if (detector.IsBeingDestroyed() || value == nullptr) return false;
        CLog* log = nullptr;
        try {
            log = detector.Log.Get();
            CAttr* attr = detector.Attribute.GetAt(attrId);
            if (attr == nullptr) {
                OnCalibrationAttrMissing(attrId);
                return false;
            }
            return WriteAttrFromCalibration(log, m_owner, attr, value);
        } catch (...) {
            LogCaught(log, m_owner, "RequestAttrWrite");
            return false;
        }
    }

protected:
    /// `owner`: the class name the driver's log lines carry (a literal).
    explicit CCalibrationSinkBase(const char* owner) : m_owner(owner) {}
    ~CCalibrationSinkBase() = default;
    CCalibrationSinkBase(const CCalibrationSinkBase&) = delete;
    CCalibrationSinkBase& operator=(const CCalibrationSinkBase&) = delete;

    /// A write to `attrId`, which the catalogue lacks, before it answers
    /// false: nothing here. What it lets out is logged as the write's.
    virtual void OnCalibrationAttrMissing(int32_t /*attrId*/) {}

private:
    const char* m_owner;
};

} // namespace drv
