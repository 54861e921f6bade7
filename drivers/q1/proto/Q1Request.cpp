#include "drivers/q1/proto/Q1Request.h"

namespace q1 {

/// A request without payload still carries two zero bytes.
CQ1Request::CQ1Request() : drv::CCommandFrame(2) {}

CQ1Request::~CQ1Request() = default;

} // namespace q1
