#include "framework/util/Base64.h"

#include <algorithm>

#include <boost/archive/iterators/base64_from_binary.hpp>
#include <boost/archive/iterators/transform_width.hpp>

int32_t Base64Encode(const uint8_t* data, size_t count, char* out)
{
    using namespace boost::archive::iterators;
    if (count == 0 || data == nullptr || out == nullptr) return 0;
    using Encoder = base64_from_binary<transform_width<const uint8_t*, 6, 8>>;
    // The encoder reads whole 6-bit groups; the last partial group is padded
    // with zero bits, then '=' fills up to a multiple of four.
    char* end = std::copy(Encoder(data), Encoder(data + count), out);
    const size_t total = Base64EncodedLength(count);
    std::fill(end, out + total, '=');
    return static_cast<int32_t>(total);
}
