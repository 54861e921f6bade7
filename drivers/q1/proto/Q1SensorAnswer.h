// The Q1 panel's sensor answers: 0x78 carries its two temperatures, 0x79
// its humidity, as big-endian 16-bit words at the start of the answer's
// data (five words in all).
//
// Panel input is hostile: the words are read with the answer's bounded
// reader (CQ1Response), so an answer shorter than its words, or one whose
// length field claims more than was delivered, gives 0 for each word it
// does not hold. Stateless; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace q1 {

inline constexpr size_t kQ1SensorWords = 5;
using Q1SensorWords = std::array<uint16_t, kQ1SensorWords>;

/// The five words of the answer frame at `frame` (`length` bytes, from its
/// prefix); 0 for each word it does not hold, all 0 for a frame that is no
/// answer.
Q1SensorWords ReadQ1SensorWords(const uint8_t* frame, uint32_t length);

/// A temperature word: a signed count of hundredths of a degree.
double Q1Temperature(uint16_t word);

/// A humidity word: x = (word - 61575) / 1000, a signed difference, then
/// 40.5 x - 28 x^2 - 4.
double Q1Humidity(uint16_t word);

} // namespace q1
