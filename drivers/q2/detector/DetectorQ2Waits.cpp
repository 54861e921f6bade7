// The list of every step wait of CDetectorQ2's actions (each is defined
// beside its actions).
#include "drivers/q2/detector/DetectorQ2Waits.h"

namespace q2 {

std::span<const CDetectorQ2::Waits::Entry> CDetectorQ2::Waits::All()
{
    static const Entry kAll[] = {
        StepOf("WaitAck", kAck),
    };
    return kAll;
}

} // namespace q2
