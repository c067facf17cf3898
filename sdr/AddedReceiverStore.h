#pragma once

#include "sdr/AddedReceiver.h"

#include <QList>
#include <QString>

class QSettings;

namespace vesk::halvane {

// The receivers added by address, remembered in the program's settings. The settings file is
// outside input (hand-edited, or from another version): every entry is checked again with
// ReceiverAddress when read, and one that fails is skipped with a log line.
class AddedReceiverStore
{
public:
    static constexpr int kMaxReceivers = 32;

    // Reads and writes the default QSettings of the application when settings is null.
    explicit AddedReceiverStore(QSettings *settings = nullptr);

    QList<AddedReceiver> list() const;
    // Adds the receiver, replacing one with the same arguments; false (with *error) when the
    // list is full.
    bool add(const AddedReceiver &receiver, QString *error);
    // Removes the receiver with these arguments; false when none had them.
    bool remove(const SdrDeviceInfo::Args &args);

private:
    void write(const QList<AddedReceiver> &receivers);

    QSettings *m_settings;
};

} // namespace vesk::halvane
