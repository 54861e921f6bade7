// The address checks of the Q2 connect flows: the network-area rule of a
// connect and the form of a dotted address a panel announces. Stateless; any
// thread.
#pragma once

#include <string_view>

namespace q2 {

/// The address rule of a connect: both texts non-empty, each of exactly
/// four '.'-separated parts, the first three parts equal as text.
bool SameNetworkArea(std::string_view host, std::string_view remote);

/// A dotted quad of four decimal parts, each 0..255 (1 to 3 digits).
bool IsValidDottedQuad(std::string_view text);

} // namespace q2
