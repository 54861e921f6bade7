// CDetectorQ1's sensor tasks: the panel's two temperatures (0x78) and its
// humidity (0x79), read from the answer's words (Q1SensorAnswer.h) into the
// read-result attributes. Run on Q1_FSM's thread; the machine returns to
// Ready whatever the outcome.
#include "catalogue/CatalogueIds.h"
#include "drivers/q1/detector/DetectorQ1.h"
#include "drivers/q1/proto/Q1Requests.h"
#include "drivers/q1/proto/Q1SensorAnswer.h"
#include "framework/attributes/Attr.h"

namespace q1 {

namespace {

constexpr int32_t kSensorAckLimitMs = 2000;

} // namespace

int32_t CDetectorQ1::StartReadTemperature()
{
    CQ1RequestT<kQ1CmdReadTemperature> read;
    return StartTask(read);
}

int32_t CDetectorQ1::StartReadHumidity()
{
    CQ1RequestT<kQ1CmdReadHumidity> read;
    return StartTask(read);
}

int32_t CDetectorQ1::WaitReadTemperature() { return WaitSensor(kQ1CmdReadTemperature); }

int32_t CDetectorQ1::WaitReadHumidity() { return WaitSensor(kQ1CmdReadHumidity); }

int32_t CDetectorQ1::WaitSensor(uint8_t cmd)
{
    const Q1StepCheck check = CheckStep(1, cmd, kSensorAckLimitMs);
    if (check == Q1StepCheck::kAcknowledged) {
        CDataBlock answer;
        m_link.GetAck(cmd, answer);
        const Q1SensorWords words = ReadQ1SensorWords(answer.Data(), answer.Length());
        const auto write = [this](int32_t attrId, double value) {
            if (CAttr* attr = Attribute.GetAt(attrId)) attr->SetDouble(value);
        };
        if (cmd == kQ1CmdReadTemperature) {
            write(ids::Attr_RdResult_T1, Q1Temperature(words[0]));
            write(ids::Attr_RdResult_T2, Q1Temperature(words[1]));
        } else {
            write(ids::Attr_RdResult_Humidity, Q1Humidity(words[0]));
        }
    }
    return EndOneStepTask(check);
}

} // namespace q1
