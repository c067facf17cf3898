#pragma once

#include "sdr/SweepProfile.h"

#include <QString>
#include <QVector>

#include <optional>

namespace vesk::halvane {

// The investigator's own sweep profiles: one JSON file each in a folder of the program's data
// folder ("profiles" under the per-user application data location). Every file is read with
// the strict reader, so a damaged or hostile file is listed with its reason and never loaded
// half-way; saving replaces a file whole (write to a temporary file, then rename).
class ProfileStore
{
public:
    // At most this many files are listed (in file-name order), and the one in use besides; the
    // folder is outside input.
    static constexpr int kMaxListed = 500;

    struct Entry
    {
        QString fileName; // within the folder, e.g. "my-sweep.json"
        std::optional<SweepProfile> profile;
        QString problem; // why the file is unusable; empty when profile is set
        bool usable() const { return profile.has_value(); }
    };

    // The default folder: QStandardPaths::AppDataLocation + "/profiles".
    static QString defaultFolder();

    explicit ProfileStore(QString folder = defaultFolder());
    QString folder() const { return m_folder; }
    QString pathOf(const QString &fileName) const;

    // Every *.json file in the folder, in file-name order; a missing folder gives none.
    QVector<Entry> list() const;
    // The names list() reads, in its order: the first kMaxListed, and `pinned` wherever it
    // stands when the folder has it, so the profile in use is always among them.
    QStringList listedNames(const QString &pinned = QString()) const;
    // One file of the folder, read with the strict reader.
    Entry entry(const QString &fileName) const;
    std::optional<SweepProfile> load(const QString &fileName, QString *problem) const;

    // Writes the profile to fileName (a new file name from the profile's name when empty) and
    // returns the file name, or an empty string with *error set. The profile must pass the
    // strict checks. The folder is made when missing.
    QString save(const SweepProfile &profile, const QString &fileName, QString *error) const;
    bool remove(const QString &fileName, QString *error) const;
    // A file name for a new profile of that name, unused in the folder: "my-sweep.json",
    // "my-sweep-2.json", ...
    QString freeFileName(const QString &profileName) const;

    // Reads any file with the strict reader; writes a profile to any path (export).
    static std::optional<SweepProfile> importFile(const QString &path, QString *problem);
    static bool writeFile(const SweepProfile &profile, const QString &path, QString *error);

private:
    bool isOwnFileName(const QString &fileName) const;

    QString m_folder;
};

} // namespace vesk::halvane
