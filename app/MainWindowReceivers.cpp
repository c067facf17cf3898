// Receivers added by address (a SoapySDR server elsewhere, or device arguments): the Add and
// Remove controls, their place in the device list, and what the status bar says about a network
// receiver's stream and link.
#include "app/MainWindow.h"

#include "app/AddReceiverDialog.h"
#include "app/SignalChain.h"
#include "sdr/AddedReceiverStore.h"
#include "sdr/ReceiverAddress.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStatusBar>
#include <QtDebug>

namespace vesk::halvane {

// Builds the Add and Remove buttons under the device list and a permanent status-bar label for
// stream and link news; the buttons are placed only when the given layout is a box layout.
void MainWindow::createReceiverControls(QWidget *group, QLayout *layout)
{
    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(QString::fromUtf8("Add Receiver\u2026"), group);
    add->setObjectName(QStringLiteral("addReceiverButton"));
    m_removeReceiverButton = new QPushButton(QStringLiteral("Remove"), group);
    m_removeReceiverButton->setObjectName(QStringLiteral("removeReceiverButton"));
    m_removeReceiverButton->setToolTip(QStringLiteral("Forget the selected network receiver"));
    // Starts disabled; showReceiverRemovable enables it once an added receiver's row is current.
    m_removeReceiverButton->setEnabled(false);
    connect(add, &QPushButton::clicked, this, &MainWindow::onAddReceiver);
    connect(m_removeReceiverButton, &QPushButton::clicked, this, &MainWindow::onRemoveReceiver);
    connect(m_sdrDeviceList, &QComboBox::currentIndexChanged, this, &MainWindow::showReceiverRemovable);
    buttons->addWidget(add);
    buttons->addWidget(m_removeReceiverButton);
    if (auto *box = qobject_cast<QBoxLayout *>(layout))
        box->addLayout(buttons);

    m_streamStatus = new QLabel(this);
    m_streamStatus->setObjectName(QStringLiteral("streamStatus"));
    // Stays hidden until the first stream-health or link-lost signal gives it text.
    m_streamStatus->setVisible(false);
    statusBar()->addPermanentWidget(m_streamStatus);
}

// onRefreshSDRDevices fills the combo box in this same order, so a combo row number is also an
// index into this list.
QList<SdrDeviceInfo> MainWindow::sdrDeviceChoices() const
{
    // Local receivers first, so that their places in the list do not move.
    QList<SdrDeviceInfo> devices = SignalChain::sdrDevices();
    for (const AddedReceiver &receiver : AddedReceiverStore().list())
        devices.append(receiver.deviceInfo());
    return devices;
}

void MainWindow::showReceiverRemovable()
{
    if (!m_removeReceiverButton)
        return;
    const int index = m_sdrDeviceList->currentIndex();
    const QList<AddedReceiver> added = AddedReceiverStore().list();
    // Added receivers are the last rows of the list.
    const int firstAdded = m_sdrDeviceList->count() - int(added.size());
    // The isEmpty test also covers the "No SDR devices found" row, and index >= 0 covers having no
    // current row.
    m_removeReceiverButton->setEnabled(!added.isEmpty() && index >= firstAdded && index >= 0);
}

void MainWindow::onAddReceiver()
{
    AddReceiverDialog dialog(this);
    dialog.setObjectName(QStringLiteral("addReceiverDialog"));
    if (dialog.exec() != QDialog::Accepted)
        return;
    const AddedReceiver receiver = dialog.receiver();
    // An accepted dialog with no arguments has nothing to store, so nothing is added.
    if (receiver.args.empty())
        return;
    QString error;
    // The store explains a refusal in error, which the status bar shows for 5 s.
    if (!AddedReceiverStore().add(receiver, &error)) {
        statusBar()->showMessage(error, 5000);
        return;
    }
    qInfo().noquote() << "MainWindow: We added the receiver" << receiver.label << "at"
                      << ReceiverAddress::toText(receiver.args);
    // Rebuilding the combo box loses the current row, so the new receiver's row is found and
    // selected again below.
    onRefreshSDRDevices();
    const QList<SdrDeviceInfo> devices = sdrDeviceChoices();
    // Searching from the end picks the added receiver's row, which comes after every local device,
    // even if a local device has equal arguments.
    for (int i = int(devices.size()) - 1; i >= 0; --i) {
        if (devices.at(i).args == receiver.args) {
            m_sdrDeviceList->setCurrentIndex(i);
            break;
        }
    }
}

void MainWindow::onRemoveReceiver()
{
    const QList<SdrDeviceInfo> devices = sdrDeviceChoices();
    const int index = m_sdrDeviceList->currentIndex();
    // The store refuses arguments it does not hold, so selecting a local device removes nothing
    // and logs nothing.
    if (index < 0 || index >= devices.size() || !AddedReceiverStore().remove(devices.at(index).args))
        return;
    qInfo().noquote() << "MainWindow: We removed the receiver" << devices.at(index).name;
    // The refresh also re-evaluates the Remove button for whichever row becomes current.
    onRefreshSDRDevices();
}

void MainWindow::wireReceiverSignals()
{
    SignalChain *chain = m_chain.get();
    connect(chain, &SignalChain::streamHealthChanged, this, [this](quint64 overflows, quint64 errors) {
        const QString text = QStringLiteral("Stream: %1 overflow(s), %2 read error(s)").arg(overflows).arg(errors);
        m_streamStatus->setText(text);
        m_streamStatus->setVisible(true);
        qInfo().noquote() << "MainWindow: We show" << text;
    });
    // The lost-at time is not used here; the label switches from stream counts to the link state.
    connect(chain, &SignalChain::networkReceiverLost, this, [this](const QString &message, qint64) {
        // Stays until the receiver is back.
        statusBar()->showMessage(message);
        m_streamStatus->setText(QStringLiteral("Receiver: link lost"));
        m_streamStatus->setVisible(true);
    });
    // Example: lost at 12000 ms and back at 15500 ms shows "3.5 s" for 8 s, while the label keeps
    // saying "Receiver: back".
    connect(chain, &SignalChain::networkReceiverRestored, this, [this](qint64 lostAtMs, qint64 backAtMs) {
        const QString text = QStringLiteral("The network receiver is back after %1 s; the sweep goes on.")
                                 .arg(double(backAtMs - lostAtMs) / 1000.0, 0, 'f', 1);
        statusBar()->showMessage(text, 8000);
        m_streamStatus->setText(QStringLiteral("Receiver: back"));
        qInfo().noquote() << "MainWindow:" << text;
    });
}

} // namespace vesk::halvane
