/*
 * Blocks the end signals and later collects them by polling, with both functions using the same
 * set.
 */
#include "host/EndSignals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace {

sigset_t EndSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

} // namespace

void BlockEndSignals()
{
    const sigset_t set = EndSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int TakeEndSignal()
{
    const sigset_t set = EndSignalSet();
    const timespec noWait{0, 0};
    // With a zero timeout this returns -1 at once when nothing is pending.
    const int signal = sigtimedwait(&set, nullptr, &noWait);
    return signal > 0 ? signal : 0;
}
