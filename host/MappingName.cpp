/*
 * Flattens a path byte for byte, so the name keeps its length.
 */
#include "host/MappingName.h"

std::string MakeMappingName(const std::string& normalisedWorkDir)
{
    std::string name = normalisedWorkDir;
    for (char& c : name)
        if (c == ':' || c == '/' || c == '\\') c = '_';
    return name;
}
