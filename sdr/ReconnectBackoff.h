#pragma once

namespace vesk::halvane {

// The waits between attempts to reopen a receiver whose link dropped: 0.5 s, then doubling up
// to 4 s. A server that comes back is found again within the longest wait plus one attempt,
// and a server that stays away costs one attempt every few seconds.
class ReconnectBackoff
{
public:
    static constexpr int kFirstMs = 500;
    static constexpr int kLongestMs = 4000;

    // The wait before the next attempt; each call doubles the following one up to the cap.
    int next()
    {
        const int wait = m_nextMs;
        m_nextMs = m_nextMs >= kLongestMs / 2 ? kLongestMs : m_nextMs * 2;
        return wait;
    }
    void reset() { m_nextMs = kFirstMs; }

private:
    int m_nextMs = kFirstMs;
};

} // namespace vesk::halvane
