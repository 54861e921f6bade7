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

// Milliseconds; both sensor waits below share this one limit.
constexpr int32_t kSensorAckLimitMs = 2000;

} // namespace

// Only hands the request to StartTask and passes its result on; the answer is collected later,
// through WaitReadTemperature and its wait entry.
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

// The command here must stay the one StartReadTemperature sends and TakeTemperature looks up. The
// take step comes first, so that the attributes are written before the task is reported as
// succeeded and the state goes to Ready.
const CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::kReadTemperature{
    "ReadTemperature", 1, q2::q2wait::SuccessTo(kQ1CmdReadTemperature), q2::q2wait::Exactly(kSensorAckLimitMs),
    kTimedOutReady, {},
    {{q2::q2wait::Call(&CDetectorQ1::TakeTemperature), q2::q2wait::Succeed(),
      q2::q2wait::ToState(ids::Enm_State_Ready)},
     1}};
const CDetectorQ1::StepWaitTable::Wait CDetectorQ1::StepWaitTable::kReadHumidity{
    "ReadHumidity", 1, q2::q2wait::SuccessTo(kQ1CmdReadHumidity), q2::q2wait::Exactly(kSensorAckLimitMs),
    kTimedOutReady, {},
    {{q2::q2wait::Call(&CDetectorQ1::TakeHumidity), q2::q2wait::Succeed(), q2::q2wait::ToState(ids::Enm_State_Ready)},
     1}};

int32_t CDetectorQ1::WaitReadTemperature() { return m_stepWaits.Run(*this, StepWaitTable::kReadTemperature).result; }

int32_t CDetectorQ1::WaitReadHumidity() { return m_stepWaits.Run(*this, StepWaitTable::kReadHumidity).result; }

void CDetectorQ1::TakeTemperature() { TakeSensorAnswer(kQ1CmdReadTemperature); }

void CDetectorQ1::TakeHumidity() { TakeSensorAnswer(kQ1CmdReadHumidity); }

// Fetches by command code the answer that OnPacket parked, so it belongs after the wait has
// matched that answer.
void CDetectorQ1::TakeSensorAnswer(uint8_t cmd)
{
    CDataBlock answer;
    m_link.GetAck(cmd, answer);
    const Q1SensorWords words = ReadQ1SensorWords(answer.Data(), answer.Length());
    // An attribute that is not found is skipped, and the other value is still written.
    const auto write = [this](int32_t attrId, double value) {
        if (CAttr* attr = Attribute.GetAt(attrId)) attr->SetDouble(value);
    };
    // Temperature uses two words, word 0 for T1 and word 1 for T2. Any other command is read as
    // humidity, from word 0 alone, so a third sensor needs a branch of its own.
    if (cmd == kQ1CmdReadTemperature) {
        write(ids::Attr_RdResult_T1, Q1Temperature(words[0]));
        write(ids::Attr_RdResult_T2, Q1Temperature(words[1]));
    } else {
        write(ids::Attr_RdResult_Humidity, Q1Humidity(words[0]));
    }
}

} // namespace q1
