#pragma once

#include <QMetaType>
#include <QString>

namespace vesk::halvane {

// One model of the catalog.
struct ModelEntry
{
    QString name;
    QString file; // file name in the models folder; identifies the model
    QString url;
    QString description;
    int sizeMb = 0; // 0 when unknown
    bool shippedWithApp = false;
    bool installed = false;
    // Lower-case hex SHA-1 of the file; empty when the catalog gives none.
    QString sha1;
};

} // namespace vesk::halvane

Q_DECLARE_METATYPE(vesk::halvane::ModelEntry)
