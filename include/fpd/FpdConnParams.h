// The parameter list handed to IFpdConnection::Connect: the exported values
// of the driver's "Connection" attributes (the Q2 drivers add the work
// directory and the log level). The array belongs to the caller and is valid
// only during Connect. 4-byte packing; the pointer sits at offset 4.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fpd/FpdAttrValue.h"

#pragma pack(push, 4)

struct FpdConnParams {
    int32_t count;            ///< number of entries
    FpdAttrEntry* entries;    ///< `count` entries
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8, "the kit is built for 64-bit targets only");
static_assert(sizeof(FpdConnParams) == 12);
static_assert(alignof(FpdConnParams) == 4);
static_assert(offsetof(FpdConnParams, count) == 0);
static_assert(offsetof(FpdConnParams, entries) == 4);
