// A scratch folder for the codec tests, removed with its content when the
// object goes, and small file helpers.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

class ScratchDir {
public:
    ScratchDir()
        : m_path(boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("q2codecs-%%%%%%%%"))
    {
        boost::filesystem::create_directories(m_path);
    }
    ~ScratchDir()
    {
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string Path() const { return m_path.string(); }
    std::string File(const std::string& name) const { return (m_path / name).string(); }

    /// The file's lines; none when it cannot be read.
    static std::vector<std::string> Lines(const std::string& path)
    {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    boost::filesystem::path m_path;
};
