/*
 * Sets up a detector test's folder on top of TempFolder: the constructor settles the path and
 * writes the given config text, and later reads and writes resolve names against that path.
 */
#include "testing/TestWorkDir.h"

#include <boost/filesystem/operations.hpp>

std::string TestConfigText(const std::string& connImp, const std::string& caliImp, int timingOutput)
{
    return "[System]\r\nCfg_ProductNo=12\r\nCfg_ConnImp=" + connImp + "\r\nCfg_CaliImp=" + caliImp +
           "\r\nCfg_LogLevel=0\r\n[Connection]\r\nCfg_HostIP=192.168.8.100\r\nCfg_HostPort=4000\r\n[SDK]\r\n"
           "Cfg_TimingOutput=" +
           std::to_string(timingOutput) + "\r\n";
}

TestWorkDir::TestWorkDir(const char* config, const std::string& subfolder) : m_path(m_folder.Path())
{
    if (!subfolder.empty()) {
        m_path += "/" + subfolder;
        boost::filesystem::create_directories(m_path);
    }
    // Comes after the subfolder is made, since Write goes through m_path and creates no folders.
    if (config != nullptr) Write("config.ini", config);
}

void TestWorkDir::Write(const std::string& name, const std::string& bytes) const { WriteFileBytes(File(name), bytes); }

std::string TestWorkDir::Read(const std::string& name) const { return ReadFileBytes(File(name)); }

// Past the end substr would throw; here "abc" from 5 gives "", and from 1 "bc".
std::string After(const std::string& text, size_t offset) { return offset < text.size() ? text.substr(offset) : ""; }
