/*
 * Keeps sweep profiles as JSON files in a single folder. list takes the names from listedNames and
 * loads each through entry and load. load accepts only plain own file names that are regular
 * files, and passes them to SweepProfileReader. save checks the profile, picks or checks a file
 * name, makes the folder and writes through writeFile, so an existing file is replaced only whole.
 * importFile reads a profile from any path, with only the regular-file check.
 */
#include "sdr/ProfileStore.h"

#include "sdr/SweepProfileReader.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtDebug>

#include <sys/stat.h>

namespace vesk::halvane {

namespace {

const QString kSuffix = QStringLiteral(".json");

// Only regular files are opened: a FIFO or a device in the folder would block or never end.
bool isRegularFile(const QString &path)
{
    // stat follows links, so a link to a regular file passes. A path that cannot be stat'ed counts
    // as not regular.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

} // namespace

QString ProfileStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/profiles");
}

ProfileStore::ProfileStore(QString folder) : m_folder(std::move(folder)) {}

QString ProfileStore::pathOf(const QString &fileName) const
{
    return QDir(m_folder).filePath(fileName);
}

// "fm.json" passes. ".json" and "a/b.json" do not.
bool ProfileStore::isOwnFileName(const QString &fileName) const
{
    // A plain name inside the folder: no separators, no "..", ending in .json.
    return fileName.endsWith(kSuffix) && fileName.size() > kSuffix.size() && !fileName.contains(QLatin1Char('/'))
           && !fileName.startsWith(QLatin1Char('.'));
}

QVector<ProfileStore::Entry> ProfileStore::list() const
{
    QVector<Entry> entries;
    for (const QString &name : listedNames())
        entries.append(entry(name));
    return entries;
}

QStringList ProfileStore::listedNames(const QString &pinned) const
{
    const QDir dir(m_folder);
    if (!dir.exists())
        return {};
    // QDir::System lists FIFOs and devices as well. load then refuses them, so they show up as
    // unusable entries instead of vanishing.
    QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files | QDir::System, QDir::Name);
    if (names.size() > kMaxListed) {
        qWarning().noquote() << "SweepProfile: We list only the first" << kMaxListed << "of" << names.size()
                             << "profile files in" << m_folder;
        // The search starts at the cutoff: a pinned name already among the first kMaxListed is
        // kept anyway. One found later is appended, giving kMaxListed + 1 names.
        const bool keepPinned = !pinned.isEmpty() && names.indexOf(pinned, kMaxListed) >= 0;
        names = names.mid(0, kMaxListed);
        if (keepPinned)
            names.append(pinned);
    }
    return names;
}

ProfileStore::Entry ProfileStore::entry(const QString &fileName) const
{
    Entry entry;
    entry.fileName = fileName;
    // An entry that fails still comes back, carrying its problem, so the caller can show why it
    // cannot be used.
    entry.profile = load(fileName, &entry.problem);
    if (!entry.profile)
        qWarning().noquote() << "SweepProfile: We cannot use the profile file" << fileName << "because"
                             << entry.problem;
    return entry;
}

std::optional<SweepProfile> ProfileStore::load(const QString &fileName, QString *problem) const
{
    const QString path = pathOf(fileName);
    // The name is checked before the file system is asked about the path.
    if (!isOwnFileName(fileName) || !isRegularFile(path)) {
        if (problem)
            *problem = QStringLiteral("it is not a regular file");
        return std::nullopt;
    }
    return SweepProfileReader::readFile(path, problem);
}

QString ProfileStore::freeFileName(const QString &profileName) const
{
    // A name like "FM Band 2!" becomes "fm-band-2-" after the replacement, then "fm-band-2" after
    // trimming, so the file is "fm-band-2.json". Anything outside a-z and 0-9, including non-ASCII
    // letters, collapses to a dash.
    QString base = profileName.toLower();
    base.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    base = base.left(60);
    while (base.startsWith(QLatin1Char('-')))
        base.remove(0, 1);
    while (base.endsWith(QLatin1Char('-')))
        base.chop(1);
    if (base.isEmpty())
        base = QStringLiteral("profile");
    const QDir dir(m_folder);
    QString name = base + kSuffix;
    // Numbering starts at 2: "fm-band-2-2.json", then "fm-band-2-3.json", until a name is not
    // taken.
    for (int n = 2; dir.exists(name); ++n)
        name = QStringLiteral("%1-%2%3").arg(base).arg(n).arg(kSuffix);
    return name;
}

QString ProfileStore::save(const SweepProfile &profile, const QString &fileName, QString *error) const
{
    // An invalid profile is refused before anything touches the disk; only the first problem is
    // reported.
    const QStringList problems = SweepProfileReader::problems(profile);
    if (!problems.isEmpty()) {
        if (error)
            *error = problems.first();
        return QString();
    }
    // An empty fileName means a new file with a free name. A given name overwrites that file.
    const QString name = fileName.isEmpty() ? freeFileName(profile.name()) : fileName;
    if (!isOwnFileName(name)) {
        if (error)
            *error = QStringLiteral("We cannot save a profile as %1.").arg(name);
        return QString();
    }
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(m_folder)) {
        if (error)
            *error = QStringLiteral("We could not create the profiles folder %1.").arg(m_folder);
        return QString();
    }
    if (!writeFile(profile, pathOf(name), error))
        return QString();
    // The caller gets the name actually used; an empty string means failure.
    return name;
}

bool ProfileStore::remove(const QString &fileName, QString *error) const
{
    // A rejected name and a failed deletion give the same message.
    if (!isOwnFileName(fileName) || !QFile::remove(pathOf(fileName))) {
        if (error)
            *error = QStringLiteral("We could not delete the profile file %1.").arg(fileName);
        return false;
    }
    return true;
}

// Unlike load, any path is accepted here, as long as it names a regular file.
std::optional<SweepProfile> ProfileStore::importFile(const QString &path, QString *problem)
{
    if (!isRegularFile(path)) {
        if (problem)
            *problem = QStringLiteral("it is not a regular file");
        return std::nullopt;
    }
    return SweepProfileReader::readFile(path, problem);
}

bool ProfileStore::writeFile(const SweepProfile &profile, const QString &path, QString *error)
{
    // Unbuffered, so every write's result is the disk's answer; the old file stays whole
    // until commit renames the new one over it.
    QSaveFile file(path);
    const QByteArray bytes = QJsonDocument(profile.toJson()).toJson(QJsonDocument::Indented);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    qint64 written = 0;
    // The loop carries on after short writes. A write of zero or less ends it as a failure.
    while (ok && written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        ok = n > 0;
        written += ok ? n : 0;
    }
    // Committing only after every byte is written, and cancelling otherwise, leaves any existing
    // file untouched on failure.
    if (ok)
        ok = file.commit();
    else
        file.cancelWriting();
    if (!ok) {
        const QString message =
            QStringLiteral("We could not save the profile to %1: %2").arg(path, file.errorString());
        qWarning().noquote() << "SweepProfile:" << message;
        if (error)
            *error = message;
        return false;
    }
    qInfo().noquote() << "SweepProfile: We saved profile" << profile.name() << "to" << path;
    return true;
}

} // namespace vesk::halvane
