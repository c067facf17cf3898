#pragma once

namespace vesk::halvane {

// Whether the meter's replies can be believed. A meter (or cable, or adapter) that sends
// bytes we cannot read will now and then send four that happen to decode to a plausible
// value; believing those invents spikes. After a few unreadable replies in a row the meter
// is distrusted, and it is trusted again only after a run of proper replies.
class EMFMeterHealth
{
public:
    static constexpr int kUnreadableToDistrust = 3;
    static constexpr int kProperToTrust = 10;

    enum class Change { None, Distrusted, Trusted };

    // A reply with one accepted measurement.
    Change noteProperReply();
    // A reply that was no reply: wrong length, several values, bytes that are no measurement.
    Change noteUnreadableReply();
    // Silent or well-formed-but-out-of-range replies change nothing.

    bool isTrusted() const { return m_trusted; }
    long long unreadableReplies() const { return m_unreadableTotal; }
    void reset() { *this = EMFMeterHealth(); }

private:
    bool m_trusted = true;
    int m_unreadableRun = 0;
    int m_properRun = 0;
    long long m_unreadableTotal = 0;
};

} // namespace vesk::halvane
