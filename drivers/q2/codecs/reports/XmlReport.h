// What the XML reports of the Q2 driver share: TinyXML documents printed with
// TinyXML's printer at its defaults (declaration line, four spaces of
// indentation per level, LF after every element, an element with only text
// on one line), handed to the client as the data block of an event: the text
// in UTF-16LE with its terminating zero, (characters + 1) x 2 bytes.
// Stateless; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TiXmlDocument;
class TiXmlElement;

namespace q2 {

/// A new document holding the declaration `<?xml version="1.0" encoding="UTF-8" ?>`
/// and an empty root element of that name; returns the root.
TiXmlElement* StartReport(TiXmlDocument& document, const char* rootName);

/// Appends <name>text</name> to `parent` (an empty text prints <name></name>).
void AppendTextElement(TiXmlElement& parent, const char* name, const std::string& text);

/// The printed document as an event data block.
std::vector<uint8_t> PrintReportBlock(const TiXmlDocument& document);

/// Seconds since 1970-01-01 00:00:00 UTC, taken unsigned, as
/// "YYYY-MM-DD hh:mm:ss" in UTC.
std::string UtcTimeText(uint32_t seconds);

} // namespace q2
