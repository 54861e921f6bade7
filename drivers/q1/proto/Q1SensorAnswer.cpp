/*
 * Reads an answer's data words through the bounded cursor of CQ1Response and turns a single word
 * into a temperature or a humidity.
 */
#include "drivers/q1/proto/Q1SensorAnswer.h"

#include "drivers/q1/proto/Q1Response.h"

namespace q1 {

namespace {

constexpr int32_t kHumidityZero = 61575;

} // namespace

Q1SensorWords ReadQ1SensorWords(const uint8_t* frame, uint32_t length)
{
    Q1SensorWords words{};
    if (frame == nullptr) return words;
    CQ1Response answer(frame, length);
    for (uint16_t& word : words)
        if (!answer.ReadU16(word)) break; // the rest stay 0
    return words;
}

double Q1Temperature(uint16_t word) { return static_cast<int16_t>(word) * 0.01; }

double Q1Humidity(uint16_t word)
{
    // Word 62575 gives x = 1.0 and 40.5 - 28 - 4 = 8.5; a word below 61575 gives a negative x.
    const double x = static_cast<double>(static_cast<int32_t>(word) - kHumidityZero) / 1000.0;
    return 40.5 * x - 28.0 * x * x - 4.0;
}

} // namespace q1
