/*
 * Turns a catalog's JSON into ModelEntry values, keeping only entries whose file name stays inside
 * one folder and whose checksum, when one is given, is well formed. The list compiled into the
 * program's resources goes through the same parser. isSafeFileName and isDownloadAddress are also
 * called on their own before a download starts.
 */
#include "speech/ModelCatalog.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QtDebug>

namespace vesk::halvane {

namespace {

bool isSha1(const QString &text)
{
    // Accepts exactly 40 hex digits in either case; parse lowers the case afterwards.
    if (text.size() != 40)
        return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
              || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))))
            return false;
    return true;
}

} // namespace

bool ModelCatalog::isSafeFileName(const QString &file)
{
    if (file.isEmpty() || file == QLatin1String(".") || file == QLatin1String(".."))
        return false;
    for (const QChar c : file) {
        // Separators of every platform, a drive's colon, and control characters.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20
            || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

bool ModelCatalog::isDownloadAddress(const QString &url)
{
    // Strict parsing makes a malformed address invalid instead of having it corrected, and a
    // relative or host-less address fails the host check.
    const QUrl parsed(url, QUrl::StrictMode);
    return parsed.isValid() && parsed.scheme() == QLatin1String("https") && !parsed.host().isEmpty();
}

bool ModelCatalog::parse(const QByteArray &body, QList<ModelEntry> *entries)
{
    entries->clear();
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject())
        return false;
    // A missing or non-array "models" reads as an empty list, so such a body still returns true,
    // with no entries. An element that is not an object yields empty fields and is dropped by the
    // file-name check.
    const QJsonArray models = doc.object().value(QLatin1String("models")).toArray();
    for (const QJsonValue &value : models) {
        const QJsonObject object = value.toObject();
        ModelEntry entry;
        entry.name = object.value(QLatin1String("name")).toString();
        entry.file = object.value(QLatin1String("file")).toString();
        entry.url = object.value(QLatin1String("url")).toString();
        entry.description = object.value(QLatin1String("description")).toString();
        const QJsonValue size = object.value(QLatin1String("size_mb"));
        // An integer only: a fraction or a number beyond int reads as unknown.
        if (size.isDouble()) {
            const double mb = size.toDouble();
            // Example: 150 gives sizeMb = 150; 1.5 or -3 leave it at 0, meaning unknown.
            if (mb >= 0 && mb <= 2147483647.0 && mb == double(int(mb)))
                entry.sizeMb = int(mb);
        }
        entry.shippedWithApp = object.value(QLatin1String("bundled")).toBool(false);
        const QJsonValue sha1 = object.value(QLatin1String("sha1"));
        if (!sha1.isUndefined()) {
            // A checksum the catalog meant to give but garbled cannot vouch for the file.
            if (!isSha1(sha1.toString()))
                continue;
            entry.sha1 = sha1.toString().toLower();
        }
        // A file name that is empty or reaches outside the models folder is not offered.
        if (!isSafeFileName(entry.file))
            continue;
        entries->append(entry);
    }
    return true;
}

QList<ModelEntry> ModelCatalog::builtIn()
{
    // If the open or the parse fails, the list is empty, because parse clears it first.
    QFile file(QStringLiteral(":/speech/models-builtin.json"));
    QList<ModelEntry> entries;
    if (!file.open(QIODevice::ReadOnly) || !parse(file.readAll(), &entries))
        qWarning() << "ModelCatalog: We could not read the built-in model list";
    return entries;
}

} // namespace vesk::halvane
