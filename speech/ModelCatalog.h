#pragma once

#include "speech/ModelEntry.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace vesk::halvane {

// Reads the model catalog. Pure: no network and no files but the compiled-in list, so the
// manager, the tests and the fuzz harness read catalogs the same way.
class ModelCatalog
{
public:
    // The catalog's entries in the order of its "models" array, `installed` left false.
    // Entries without a safe "file", or with a "sha1" that is not 40 hex digits, are dropped.
    // Returns false (and no entries) when the body is not a JSON object.
    static bool parse(const QByteArray &body, QList<ModelEntry> *entries);
    // The list compiled into the program, shown when the server's catalog cannot be loaded.
    static QList<ModelEntry> builtIn();
    // A plain file name: no separator, no "." or "..", no drive, not absolute, no control character.
    static bool isSafeFileName(const QString &file);
    // Model files come only over https.
    static bool isDownloadAddress(const QString &url);
};

} // namespace vesk::halvane
