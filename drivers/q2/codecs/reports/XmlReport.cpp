/*
 * Gives the report builders their common steps: start a document, append text elements, print it
 * as a UTF-16LE block, and format a time.
 */
#include "drivers/q2/codecs/reports/XmlReport.h"

#include <cstdio>
#include <ctime>

#include <tinyxml.h>

#include "framework/util/UnicodeText.h"

namespace q2 {

TiXmlElement* StartReport(TiXmlDocument& document, const char* rootName)
{
    document.LinkEndChild(new TiXmlDeclaration("1.0", "UTF-8", ""));
    return document.LinkEndChild(new TiXmlElement(rootName))->ToElement();
}

void AppendTextElement(TiXmlElement& parent, const char* name, const std::string& text)
{
    // LinkEndChild passes ownership to the parent, so nothing is deleted here.
    auto* element = new TiXmlElement(name);
    element->LinkEndChild(new TiXmlText(text));
    parent.LinkEndChild(element);
}

std::vector<uint8_t> PrintReportBlock(const TiXmlDocument& document)
{
    TiXmlPrinter printer;
    document.Accept(&printer);
    return Utf8ToUtf16LeBlock(printer.Str());
}

std::string UtcTimeText(uint32_t seconds)
{
    // With a 64-bit time_t the unsigned range is kept whole: 4294967295 gives 2106-02-07 06:28:15.
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

} // namespace q2
