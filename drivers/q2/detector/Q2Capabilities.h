// CQ2Capabilities: what a product and its panel configuration allow - the
// Acq2 flow, the kind of offset procedure the acquisition and calibration
// flows use, and the continuous exposure of the special products. The
// user-ROM values are read through the detector's attributes (bound to the
// user ROM as read).
//
// Ownership: a member of CDetectorQ2, holding it by reference.
// Threads: any; no lock of its own.
#pragma once

#include <cstdint>

#include "drivers/q2/proto/DeviceConfigRecord.h"

namespace q2 {

class CDetectorQ2;

class CQ2Capabilities {
public:
    explicit CQ2Capabilities(const CDetectorQ2& detector) : m_detector(detector) {}
    CQ2Capabilities(const CQ2Capabilities&) = delete;
    CQ2Capabilities& operator=(const CQ2Capabilities&) = delete;

    /// True for products 61, 123, 166 and 167 in continuous exposure mode
    /// (Attr_UROM_ProductNo and Attr_UROM_ExpMode, read now).
    bool IsExpModeContinuous() const;
    /// The Acq2 flow of the user ROM as read (allowInner: also the inner
    /// clear flow of products 51 and 52), and of a given record.
    bool IsAcq2Mode(bool allowInner) const;
    bool IsAcq2Config(const DeviceConfigRecord& record) const;
    /// The offset procedure a product and its configuration use.
    bool UsesFreeSyncOffset(bool force) const;
    bool UsesSoftOffset() const;
    bool UsesPrepAcq2Offset() const;

private:
    int32_t ReadAttrInt(int32_t attrId) const;

    const CDetectorQ2& m_detector;
};

} // namespace q2
