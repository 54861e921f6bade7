// The file types of the Q2 wire: the type byte of a file request, of a
// transfer's start record and of a template list or switch, whose kind is
// the file type of the templates. They are the client's Enm_FileTypes
// (catalogue/CatalogueIds.h), which the drivers name them by, and the type
// below, which only the panel sends. Plain constants.
#pragma once

#include <cstdint>

namespace q2 {

/// An upload that the panel names itself (a stored image): the host keeps it
/// under the file name that the panel's start record carries.
inline constexpr int32_t kQ2FilePanelNamed = 257;

} // namespace q2
