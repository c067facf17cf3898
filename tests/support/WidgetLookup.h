#pragma once

#include <QObject>
#include <QString>
#include <QtGlobal>

namespace vesk::halvane::test {

// The child of `root` with this objectName and type. A missing one ends the test run with its
// name, instead of a null pointer crash somewhere later.
template <typename T>
T *child(const QObject &root, const QString &name)
{
    T *found = root.findChild<T *>(name);
    if (!found)
        qFatal("no %s named \"%s\"", T::staticMetaObject.className(), qPrintable(name));
    return found;
}

} // namespace vesk::halvane::test
