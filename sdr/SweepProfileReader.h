#pragma once

#include "sdr/SweepProfile.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace vesk::halvane {

// The strict reader for the investigator's own profile files and the checks the profile
// editor shows. Where SweepProfile::fromJson replaces a bad value by its default, this reader
// refuses the whole file with the first reason, so a damaged file is never loaded half-way.
// Keys it does not know are left to fromJson, so settings added later keep old files usable.
class SweepProfileReader
{
public:
    static constexpr qint64 kMaxFileBytes = 1 << 20;
    static constexpr int kMaxNameLength = 100;
    static constexpr int kMaxDescriptionLength = 2000;
    static constexpr int kMaxBands = 256;

    // Sentences for the user, one per problem, empty when the profile can be swept: the
    // ranges fromJson accepts, bands with finite values, a positive step, a stop not below
    // the start and a known demodulator, at least one step and at most StepExpansion::kMaxSteps.
    static QStringList problems(const SweepProfile &profile);

    // The profile in a file's bytes, or none with *problem set to the first reason.
    static std::optional<SweepProfile> read(const QByteArray &data, QString *problem);
    static std::optional<SweepProfile> readObject(const QJsonObject &json, QString *problem);
    // Reads at most kMaxFileBytes + 1 bytes, so an endless device is refused too.
    static std::optional<SweepProfile> readFile(const QString &path, QString *problem);
};

} // namespace vesk::halvane
