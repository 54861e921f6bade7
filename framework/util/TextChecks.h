// Checks on texts that a client hands in. Stateless; any thread.
#pragma once

/// True when `text` holds none of  * [ ] < > | " , ; ?  — the empty text is
/// valid, a null pointer is not.
bool IsValidPathText(const char* text);

/// True for a dotted IPv4 address of four decimal parts 0..255. A part may
/// carry a '+' sign and leading zeros ("01" is 1), but a zero must be written
/// exactly "0". A text with more than four parts is refused.
bool IsValidIpAddress(const char* text);
