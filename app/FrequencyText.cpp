/*
 * Uses kHz with one decimal below 1 MHz and MHz with three decimals from 1 MHz up; 999999 Hz gives
 * "1000.0 kHz".
 */
#include "app/FrequencyText.h"

namespace vesk::halvane {

QString frequencyDisplayText(double hz)
{
    if (hz < 1000000.0)
        return QStringLiteral("%1 kHz").arg(hz / 1000.0, 0, 'f', 1);
    return QStringLiteral("%1 MHz").arg(hz / 1000000.0, 0, 'f', 3);
}

} // namespace vesk::halvane
