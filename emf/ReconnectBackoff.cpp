/*
 * Computes each delay from the try count, doubling from 1 s and capping at 30 s.
 */
#include "emf/ReconnectBackoff.h"

namespace vesk::halvane {

int ReconnectBackoff::nextDelayMs()
{
    int delay = kFirstDelayMs;
    // The cap check stops the doubling early, so a large try count cannot overflow delay.
    for (int i = 0; i < m_tries && delay < kMaxDelayMs; ++i)
        delay *= 2;
    ++m_tries;
    return delay < kMaxDelayMs ? delay : kMaxDelayMs;
}

} // namespace vesk::halvane
