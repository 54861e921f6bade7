// Placeholders of the command link until it lands: nothing is sent and no
// answer is ever found, so every exchange that needs the panel fails with
// 22 as a send failure does. Replaced as a whole by the command link.
#include "drivers/q2/detector/DetectorQ2.h"

bool CDetectorQ2::SendCmd(CQ2Request& /*request*/) { return false; }

bool CDetectorQ2::GetAck(uint8_t /*cmd*/, uint32_t& result)
{
    result = 2;
    return false;
}

void CDetectorQ2::ResetAckState()
{
    ResponseRing().Clear();
    Steps().Restart();
}
