// The text fields of a panel's configuration block, one codec for every
// block that holds them, whatever its size. Where each field sits is the
// mapping's own; this is how a field of each form turns into text and back.
//
// Texts are bytes in std::string: the forms below make ASCII; a character
// field gives the block's bytes as they are (any byte value but zero, which
// ends it) and takes the text's bytes as they are. A field that does not lie
// wholly inside the block decodes as an empty text and is never written.
// Stateless; any thread, on the caller's own block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace drv {

/// The forms of the block's text fields.
enum class DeviceConfigText : uint8_t {
    DottedQuad, ///< four bytes, highest offset first, "%d.%d.%d.%d"
    Mac,        ///< six bytes, highest offset first, "%02X" each
    TimeText,   ///< four bytes in offset order, "%02u-%02u-%02u:%u"
};

/// A row of a mapping's table of text fields; the record is the family's.
template <class Record>
struct DeviceConfigTextRow {
    uint16_t offset;
    DeviceConfigText form;
    std::string Record::*field;
    bool readOnly; ///< decoded only: the encoder leaves its bytes as they came
};

/// The text of the field of `form` at `offset`.
std::string DecodeDeviceConfigText(std::span<const uint8_t> block, size_t offset, DeviceConfigText form);

/// Writes an address text (DottedQuad or Mac) at `offset`; a text that does
/// not hold all its numbers leaves the field's bytes as they were. A
/// TimeText is never written here (EncodeDeviceConfigTimeText writes one).
void EncodeDeviceConfigText(std::span<uint8_t> block, size_t offset, DeviceConfigText form, const std::string& value);

/// Writes a time text "%02u-%02u-%02u:%u" (sscanf's rules, a zero character
/// ends the text) as four bytes in offset order, each number's low byte; a
/// text that does not hold all four numbers leaves the bytes as they were.
void EncodeDeviceConfigTimeText(std::span<uint8_t> block, size_t offset, const std::string& value);

/// "Q<byte offset+1>.<byte offset>": the protocol version's text.
std::string DecodeDeviceConfigProtocol(std::span<const uint8_t> block, size_t offset);

/// A text stored character by character at the given positions (its first
/// character at positions[0]), ending early at a zero byte; a field that
/// fills every position has no terminator.
std::string DecodeDeviceConfigChars(std::span<const uint8_t> block, std::span<const uint16_t> positions);

/// Writes the text's bytes at the given positions, no more than there are
/// positions, a zero byte of the text as any other; positions past the
/// text's end keep what they held.
void EncodeDeviceConfigChars(std::span<uint8_t> block, std::span<const uint16_t> positions, const std::string& text);

} // namespace drv
