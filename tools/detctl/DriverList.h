// The detector drivers that detctl can load: the libraries beside it (where
// it loads DRIVER.so from) that export the detector factory. Main thread.
#pragma once

#include <string>
#include <vector>

/// The folder detctl loads drivers from, with a trailing '/' ("" when it
/// cannot be found).
std::string DriverFolder();

/// The names (without ".so") of the driver libraries in DriverFolder() that
/// load and export CreateDetectorObj and DestroyDetectorObj, sorted. Each is
/// loaded and released again to tell; plug-ins of other kinds are left out.
std::vector<std::string> DriversFound();

/// `names` joined by ", ", or "none" when there are none.
std::string NameList(const std::vector<std::string>& names);

/// `name` without a trailing ".so" (the library's file name taken as its
/// driver's name).
std::string DriverName(const std::string& name);
