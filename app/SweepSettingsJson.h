#pragma once

#include <QJsonObject>
#include <QString>

namespace vesk::halvane {

class SweepProfile;

// How a session is swept, as session.json's "sweep" object: the profile's name and whole
// content (as its file would hold it), the dwell and gain in use (the sliders may differ from
// the profile), the order, the skipped frequencies and the speech model file. Enough to sweep
// the same way again and to judge the session later.
QJsonObject sweepSettingsJson(const SweepProfile &profile, unsigned int dwellMs, double gainDb,
                              const QString &modelFile);

} // namespace vesk::halvane
