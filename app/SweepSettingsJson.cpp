/*
 * Builds the session's sweep object from a profile together with the dwell, gain and model file
 * actually in use, storing each under the shared session key names so the object can be written
 * with the rest of the session record.
 */
#include "app/SweepSettingsJson.h"

#include "common/SessionKeys.h"
#include "sdr/SweepOrder.h"
#include "sdr/SweepProfile.h"

#include <QJsonArray>

namespace vesk::halvane {

using namespace sessionfiles;

QJsonObject sweepSettingsJson(const SweepProfile &profile, unsigned int dwellMs, double gainDb,
                              const QString &modelFile)
{
    // Lockouts become a plain array of Hz values in the profile's order; an empty list still
    // writes an empty array.
    QJsonArray lockouts;
    for (double freqHz : profile.lockouts())
        lockouts.append(freqHz);
    QJsonObject sweep;
    sweep.insert(kSweepProfileName, profile.name());
    sweep.insert(kSweepProfile, profile.toJson());
    // Widened to 64 bits so every unsigned dwell value keeps its full range.
    sweep.insert(kSweepDwellMs, qint64(dwellMs));
    sweep.insert(kSweepGainDb, gainDb);
    sweep.insert(kSweepOrder, sweepOrderKey(profile.order()));
    sweep.insert(kSweepLockoutsHz, lockouts);
    sweep.insert(kSweepModelFile, modelFile);
    return sweep;
}

} // namespace vesk::halvane
