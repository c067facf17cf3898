#pragma once

#include <QMetaType>

namespace vesk::halvane {

// One measurement of the EMF meter. The meter reports only the magnetic field: the
// electric-field and RF-power slots of a reading built from a reply stay NaN.
struct EMFReading
{
    double timestamp = 0.0; // seconds since the meter connection was opened
    double emfMilligauss = 0.0;
    double efVm = 0.0;
    double rfMwCm2 = 0.0;
    bool isSpike = false;
    // Seconds on the process-wide steady clock when the reply was parsed: the time base
    // the voice detections share, so that the correlator can pair them.
    double steadyTimeSec = 0.0;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::EMFReading)
