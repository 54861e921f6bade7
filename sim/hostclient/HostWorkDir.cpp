/*
 * Gives a test its own temporary folder and plain file access inside it. The constructor makes the
 * folder and settles m_path, from which the other methods build their paths, and the destructor
 * removes the tree. Failing to make the folder or write a file throws, while a missing file is an
 * ordinary answer for Read and Exists.
 */
#include "sim/hostclient/HostWorkDir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <boost/filesystem.hpp>

std::string StubConfigText(int productNo, const std::string& connImp)
{
    return "[System]\r\n"
           "Cfg_ProtocolEdition=4\r\n"
           "Cfg_ProductNo=" +
           std::to_string(productNo) +
           "\r\n"
           "Cfg_SN=HOST-0001\r\n"
           "Cfg_DetectorImp=StubDetector\r\n"
           "Cfg_ConnImp=" +
           connImp +
           "\r\n"
           "Cfg_CaliImp=SimCalibration\r\n"
           "Cfg_LogLevel=1\r\n"
           "Cfg_UseServiceProcess=1\r\n"
           "[Connection]\r\n"
           "Cfg_HostIP=192.168.8.100\r\n"
           "Cfg_HostPort=32896\r\n"
           "Cfg_RemoteIP=192.168.8.8\r\n"
           "Cfg_RemotePort=32897\r\n"
           "[SDK]\r\n"
           "Cfg_TimingOutput=0\r\n";
}

HostWorkDir::HostWorkDir()
{
    // mkdtemp replaces the six X in place, so the pattern must be a writable string; afterwards it
    // holds the real folder name.
    std::string pattern = (boost::filesystem::temp_directory_path() / "tarnhost-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

HostWorkDir::~HostWorkDir()
{
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    boost::system::error_code ignored;
    boost::filesystem::remove_all(m_path, ignored);
}

std::string HostWorkDir::Spelled(PathSpelling spelling) const
{
    // The path is cut at its last separator: "/tmp/th" gives "/tmp" and "th", hence "/tmp//th" or
    // "/tmp/./th".
    const size_t last = m_path.rfind('/');
    switch (spelling) {
    case PathSpelling::DoubleSeparator:
        return m_path.substr(0, last) + "//" + m_path.substr(last + 1);
    case PathSpelling::DotComponent:
        return m_path.substr(0, last) + "/./" + m_path.substr(last + 1);
    case PathSpelling::SymbolicLink: {
        const std::string link = File("here");
        boost::system::error_code ignored;
        // Creating a link that is already there would throw, so later calls reuse the first one.
        // remove_all deletes the link itself and does not follow it back into the folder.
        if (!boost::filesystem::is_symlink(link, ignored)) boost::filesystem::create_directory_symlink(m_path, link);
        return link;
    }
    }
    return m_path;
}

std::string HostWorkDir::ResolvedPath() const { return boost::filesystem::canonical(m_path).string(); }

void HostWorkDir::Write(const std::string& name, const std::string& bytes) const
{
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + File(name));
}

std::string HostWorkDir::Read(const std::string& name) const
{
    std::ifstream in(File(name), std::ios::binary);
    // A missing file and an empty one give the same answer, so a log can be polled before it is
    // created; Exists tells them apart.
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool HostWorkDir::Exists(const std::string& name) const
{
    boost::system::error_code ignored;
    return boost::filesystem::exists(File(name), ignored);
}
