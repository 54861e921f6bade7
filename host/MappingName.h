// The name of a work directory's shared-memory block. Stateless; any thread.
#pragma once

#include <string>

/// The normalised work directory (it ends in '/' or '\') with every ':', '/'
/// and '\' replaced by '_': "/tmp/wd/" gives "_tmp_wd_", "C:/Det/" gives
/// "C__Det_".
std::string MakeMappingName(const std::string& normalisedWorkDir);
