// What someone may have put at a log's name before the kit writes it: each
// scene plants one thing at `path`, with `other` (a path in a folder of its
// own, on the same file system) as the target of its links. A log must be
// neither waited on, nor written through, nor create a file through a link.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>

#include "testing/TempFolder.h"

struct HostileLogScene {
    const char* name;
    /// Puts something at `path`; false when it could not.
    std::function<bool(const std::string& path, const std::string& other)> make;
    const char* reason; ///< part of the stderr line that names the log
    bool otherHeld;     ///< `other` holds "precious", which must stay
};

inline void PrintTo(const HostileLogScene& c, std::ostream* os) { *os << c.name; }

inline const HostileLogScene kHostileLogScenes[] = {
    {"Fifo", [](const std::string& p, const std::string&) { return ::mkfifo(p.c_str(), 0600) == 0; },
     "not a regular file", false},
    {"Folder", [](const std::string& p, const std::string&) { return ::mkdir(p.c_str(), 0700) == 0; }, "a folder",
     false},
    {"LinkToAnotherFile",
     [](const std::string& p, const std::string& o) {
         WriteFileBytes(o, "precious");
         return ::symlink(o.c_str(), p.c_str()) == 0;
     },
     "symbolic link", true},
    {"DanglingLink", [](const std::string& p, const std::string& o) { return ::symlink(o.c_str(), p.c_str()) == 0; },
     "symbolic link", false},
    {"HardLinkToAnotherFile",
     [](const std::string& p, const std::string& o) {
         WriteFileBytes(o, "precious");
         return ::link(o.c_str(), p.c_str()) == 0;
     },
     "hard link", true},
};
