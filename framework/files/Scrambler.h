// The keyed scrambler of data-file payloads: a keystream XOR followed by a
// reordering of equal chunks, both derived from one built-in key and from the
// payload's length. Files written by any build stay readable by every other,
// so the key and the rules must never change. Stateless; any thread.
#pragma once

#include <cstdint>

/// Length of the built-in key, in bytes.
constexpr uint32_t kScramblerKeyLength = 53;

/// Scrambles `length` bytes of `source` into `destination` (which may be the
/// same buffer). Nothing happens for a length of 0 or below.
void ScramblePayload(const uint8_t* source, uint8_t* destination, int length);

/// Undoes ScramblePayload for the same length; `destination` may be `source`.
void UnscramblePayload(const uint8_t* source, uint8_t* destination, int length);
