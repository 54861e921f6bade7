/*
 * Cuts text at a separator with Boost and keeps the non-empty pieces, so "a~~b~" gives "a" and
 * "b".
 */
#include "framework/util/Split.h"

#include <boost/algorithm/string/split.hpp>

void SplitWide(const std::string& text, char separator, std::vector<std::string>& out)
{
    // Cleared before `text` is read, so `text` must not be an element of `out`.
    out.clear();
    std::vector<std::string> pieces;
    boost::algorithm::split(pieces, text, [separator](char c) { return c == separator; });
    for (auto& piece : pieces)
        if (!piece.empty()) out.push_back(std::move(piece));
}

void SplitTilde(const std::string& text, std::vector<std::string>& out) { SplitWide(text, '~', out); }
