#pragma once

#include <QByteArray>

namespace vesk::halvane::test {

// Simulated-receiver arguments that put a talking station on every step of the FM broadcast
// preset (88.0–108.0 MHz every 200 kHz), the four phrases in turn: tests that need voices to
// come soon after a sweep starts. Tones are not voices, and the default table's two talking
// stations are visited once a pass.
inline QByteArray talkingFmBandArgs()
{
    QByteArray stations("stations=");
    for (int step = 0; step <= 100; ++step) {
        if (step > 0)
            stations += '|';
        stations += "WFM@" + QByteArray::number(88000 + 200 * step) + "e3:speech" + QByteArray::number(step % 4);
    }
    return stations;
}

} // namespace vesk::halvane::test
