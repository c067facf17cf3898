#pragma once

namespace vesk::halvane {

// How long to wait before each new try at a device that went away: 1 s, then twice as long
// after every failed try, at most 30 s, so that a meter plugged back in is found soon and
// one that stays away costs next to nothing. Value type.
class ReconnectBackoff
{
public:
    static constexpr int kFirstDelayMs = 1000;
    static constexpr int kMaxDelayMs = 30000;

    // The wait before the next try; each call counts one try.
    int nextDelayMs();
    // The device answered: the next loss starts again at the first delay.
    void reset() { m_tries = 0; }
    int tries() const { return m_tries; }

private:
    int m_tries = 0;
};

} // namespace vesk::halvane
