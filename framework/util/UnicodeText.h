// UTF-8 text repaired or re-encoded for places where it leaves the kit in a
// fixed encoding: UTF-16LE data blocks of client events and files, and text
// taken from panel bytes that must stay valid UTF-8.
//
// Each byte that does not start or belong to a well-formed UTF-8 sequence
// (overlong forms, surrogates and values above U+10FFFF count as malformed)
// becomes U+FFFD, one per byte, so one odd byte never drops the rest of a text.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/// The length in bytes of the well-formed sequence that starts at text[i]
/// (i < text.size()), with its code point in `cp`; 0 when the byte at i does
/// not begin one. The kit's one UTF-8 decoder.
size_t DecodeUtf8At(std::string_view text, size_t i, uint32_t& cp);

/// The text with every malformed byte replaced by U+FFFD (EF BF BD).
std::string RepairUtf8(std::string_view text);

/// The text in UTF-16 code units (surrogate pairs above U+FFFF).
std::u16string Utf8ToUtf16(std::string_view text);

/// The text as UTF-16LE bytes followed by the terminating zero character:
/// (code units + 1) x 2 bytes.
std::vector<uint8_t> Utf8ToUtf16LeBlock(std::string_view text);
