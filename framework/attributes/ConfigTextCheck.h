// The check that keeps line breaks out of "config.ini". A configuration
// item's text is written into the file as key=value on one line; a CR or LF
// inside it would end that line and let the rest of the text add entries of
// its own (a plug-in name to load, for example). Client writes of such a
// text are refused, and the save never writes one. Stateless; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "fpd/FpdAttrValue.h"
#include "fpd/FpdResult.h"

class CAttr;

/// True when the text holds a CR or an LF.
bool HoldsLineBreak(std::string_view text);

/// The check of a client write (SetAttr calls it with the record and the
/// attribute it is meant for): fpd::kInvalidParamValue when the attribute is a
/// configuration item whose values are texts and the record's text (up to its
/// zero, at most 512 bytes, whatever the record's type says) holds a CR or an
/// LF; 0 otherwise.
int32_t CheckConfigText(const FpdAttrValue& value, const CAttr& attr);
