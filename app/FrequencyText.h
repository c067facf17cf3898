#pragma once

#include <QString>

namespace vesk::halvane {

// The frequency display's text: "530.0 kHz" below 1 MHz, "98.100 MHz" from 1 MHz up.
QString frequencyDisplayText(double hz);

} // namespace vesk::halvane
