// The plug-in's instance of FennlinkCXPT: the 94,208,000-byte ring.
#include "connections/cxp/FennlinkCXPImpl.h"

template class FennlinkCXPT<CRecvBuffer<1472, 64000>>;

static_assert(CRecvBuffer<1472, 64000>::kCapacity == 94208000);
