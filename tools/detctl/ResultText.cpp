/*
 * Looks a code up by binary search, which needs the catalogue's rows sorted by code, and gives
 * "code (message; hint)", or the bare number when unknown.
 */
#include "tools/detctl/ResultText.h"

#include <algorithm>

#include "catalogue/ErrorCatalogue.h"

std::string DescribeResult(int32_t code)
{
    const auto rows = catalogue::ErrorRows();
    const auto row = std::lower_bound(rows.begin(), rows.end(), code,
                                      [](const catalogue::ErrorRow& r, int32_t c) { return r.code < c; });
    std::string text = std::to_string(code);
    // For a code between two rows the search stops at the next larger one, hence the equality
    // test.
    if (row == rows.end() || row->code != code) return text;
    text += " (";
    text += row->message;
    if (row->hint[0] != '\0') {
        text += "; ";
        text += row->hint;
    }
    text += ")";
    return text;
}
