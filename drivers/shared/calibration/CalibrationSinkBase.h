// ICalibrationEventSink for a detector object: IDetector::GetAttr and the
// sink's GetAttr take the same parameters and return different types, so one
// class cannot override both under that name. This base takes the sink's slot
// and forwards it to CalibrationGetAttr.
//
// No destructor slot, as the interface it completes.
#pragma once

#include <cstdint>

#include "fpd/ICalibrationEventSink.h"

namespace drv {

class CCalibrationSinkBase : public ICalibrationEventSink {
public:
    bool GetAttr(int32_t attrId, FpdAttrValue* value) final { return CalibrationGetAttr(attrId, value); }

protected:
    ~CCalibrationSinkBase() = default;
    /// The sink's GetAttr; same contract.
    virtual bool CalibrationGetAttr(int32_t attrId, FpdAttrValue* value) = 0;
};

} // namespace drv
