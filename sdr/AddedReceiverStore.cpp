/*
 * Remembers added receivers as a QSettings array of label, argument text, format name and window.
 * list reads the array back and checks each entry again, clamping what it cannot trust. add and
 * remove read the whole list, change it in memory and hand it to write. write replaces the group
 * wholesale. Each call either uses the QSettings given at construction or makes a default one for
 * that call only.
 */
#include "sdr/AddedReceiverStore.h"

#include "sdr/ReceiverAddress.h"

#include <QSettings>
#include <QtDebug>

#include <memory>

namespace vesk::halvane {

namespace {

const QString kGroup = QStringLiteral("addedReceivers");
const QString kLabel = QStringLiteral("label");
const QString kArgs = QStringLiteral("args");
const QString kFormat = QStringLiteral("format");
const QString kWindow = QStringLiteral("windowKiB");
// Labels are cut to 120 characters both when written and when read.
constexpr int kMaxLabelLength = 120;

// Runs work on the given settings, or on a default QSettings made for the occasion.
template <typename Work>
auto withSettings(QSettings *given, Work &&work)
{
    // Both branches must return the same type for the return type to be deduced, which is why
    // write's lambda returns 0.
    if (given)
        return work(*given);
    QSettings settings;
    return work(settings);
}

} // namespace

AddedReceiverStore::AddedReceiverStore(QSettings *settings) : m_settings(settings) {}

QList<AddedReceiver> AddedReceiverStore::list() const
{
    return withSettings(m_settings, [](QSettings &settings) {
        QList<AddedReceiver> receivers;
        const int size = settings.beginReadArray(kGroup);
        // Reading stops once 32 entries are accepted. Skipped entries do not count toward that
        // limit, so valid entries further on can still fill it.
        for (int i = 0; i < size && receivers.size() < kMaxReceivers; ++i) {
            settings.setArrayIndex(i);
            QString problem;
            const std::optional<SdrDeviceInfo::Args> args =
                ReceiverAddress::parse(settings.value(kArgs).toString(), &problem);
            if (!args) {
                qWarning().noquote() << "AddedReceiverStore: We skip a remembered receiver:" << problem;
                continue;
            }
            AddedReceiver receiver;
            receiver.args = *args;
            receiver.label = settings.value(kLabel).toString().left(kMaxLabelLength);
            // A missing or unknown format falls back to CS16, the struct's default.
            receiver.format = wireFormatFromName(settings.value(kFormat).toString()).value_or(WireFormat::CS16);
            bool ok = false;
            const int window = settings.value(kWindow).toInt(&ok);
            // A window that is not a number or lies outside 1..65536 KiB becomes 0, meaning
            // SoapyRemote's own buffer.
            receiver.windowKiB = ok && window > 0 && window <= AddedReceiver::kMaxWindowKiB ? window : 0;
            receivers.append(receiver);
        }
        settings.endArray();
        return receivers;
    });
}

bool AddedReceiverStore::add(const AddedReceiver &receiver, QString *error)
{
    // Built on list(), so entries dropped or clamped while reading are dropped or clamped in the
    // file too once this writes.
    QList<AddedReceiver> receivers = list();
    for (AddedReceiver &known : receivers) {
        // Identity is equality of the argument maps. A match is replaced in place, keeping its
        // position, even when the list is full.
        if (known.args == receiver.args) {
            known = receiver;
            write(receivers);
            return true;
        }
    }
    if (receivers.size() >= kMaxReceivers) {
        *error = QStringLiteral("At most %1 receivers can be added; remove one first.").arg(kMaxReceivers);
        return false;
    }
    receivers.append(receiver);
    write(receivers);
    return true;
}

bool AddedReceiverStore::remove(const SdrDeviceInfo::Args &args)
{
    QList<AddedReceiver> receivers = list();
    // removeIf drops every entry with these arguments, not only the first.
    const qsizetype removed = receivers.removeIf([&](const AddedReceiver &known) { return known.args == args; });
    if (removed == 0)
        return false;
    write(receivers);
    return true;
}

void AddedReceiverStore::write(const QList<AddedReceiver> &receivers)
{
    withSettings(m_settings, [&](QSettings &settings) {
        // Clearing the group first means a shorter array leaves no stale higher indices behind.
        settings.remove(kGroup);
        settings.beginWriteArray(kGroup, int(receivers.size()));
        for (int i = 0; i < receivers.size(); ++i) {
            settings.setArrayIndex(i);
            const AddedReceiver &receiver = receivers.at(i);
            settings.setValue(kLabel, receiver.label.left(kMaxLabelLength));
            settings.setValue(kArgs, ReceiverAddress::toText(receiver.args));
            settings.setValue(kFormat, wireFormatName(receiver.format));
            settings.setValue(kWindow, receiver.windowKiB);
        }
        settings.endArray();
        // sync pushes the change to storage now rather than at some later point.
        settings.sync();
        return 0;
    });
}

} // namespace vesk::halvane
