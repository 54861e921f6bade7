/*
 * Makes a folder of its own for each object through mkdtemp and removes it in the destructor. The
 * free functions take any path, inside such a folder or not. A folder not made or a file not
 * written throws, while a failed read or listing shows only in the result.
 */
#include "testing/TempFolder.h"

#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <stdexcept>

#include <boost/filesystem.hpp>

TempFolder::TempFolder()
{
    std::string pattern = (boost::filesystem::temp_directory_path() / "fpdtest-XXXXXX").string();
    // mkdtemp replaces the six X in place, so the writable string holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempFolder::~TempFolder()
{
    // With an error code, a failed removal does not throw out of the destructor.
    boost::system::error_code ec;
    boost::filesystem::remove_all(m_path, ec);
}

std::string TempFolder::File(const std::string& name) const
{
    return m_path + "/" + name;
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ReadFileLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> NamesBeginningWith(const std::string& stem)
{
    const boost::filesystem::path path(stem);
    const std::string start = path.filename().string();
    std::vector<std::string> names;
    boost::system::error_code ec;
    // A failed open or step sets ec and ends the loop, keeping the names found so far.
    for (boost::filesystem::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, start.size(), start) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string WithTemporaryEndingsMasked(std::string text)
{
    static const std::regex kEnding(R"(\.(bak|tmp|part)\.[A-Za-z0-9]{6})");
    return std::regex_replace(text, kEnding, ".$1.??????");
}
