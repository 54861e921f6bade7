// The copy of an image event into the block's event payload: the 32-byte
// descriptor at 0, the pixels at 32 (width x height x 2 bytes, the
// bytes-per-pixel field is not used) and the property records after them
// (528 bytes each). The copied descriptor points at those two places in this
// process's view. Stateless; the caller holds the event lock.
#pragma once

#include <cstdint>

#include "fpd/DetServiceMailbox.h"
#include "fpd/FpdImageDesc.h"

/// Payload bytes the image needs, in 64 bits (held at INT64_MAX beyond);
/// -1 when a width, height or property count is negative.
int64_t ImagePayloadBytes(const FpdImageDesc& source);

/// Copies the image into `payload` of `payloadSize` bytes: 0, or 38 with
/// nothing copied when it does not fit (negative sizes, more bytes than the
/// payload holds, or null pixels or properties where bytes are due).
int32_t CopyImageToMailbox(const FpdImageDesc& source, uint8_t* payload, uint64_t payloadSize = kMailboxAreaSize);
