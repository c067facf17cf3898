/*
 * Builds the form and keeps it in step with the typed address. Each edit reparses the address
 * through ReceiverAddress::parse, and the result decides whether Add and Test Connection are
 * enabled, whether the network-only stream settings can be changed, and which problem text is
 * shown. Test Connection passes the parsed arguments to a ReceiverProbe that the dialog owns. The
 * probe's finished signal brings back a message and the devices it found; these fill the result
 * label and, when it is empty, the name. receiver() reads the whole form afresh on each call.
 */
#include "app/AddReceiverDialog.h"

#include "sdr/ReceiverAddress.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace vesk::halvane {

// The probe has the dialog as its parent, so it is destroyed with the dialog.
AddReceiverDialog::AddReceiverDialog(QWidget *parent) : QDialog(parent), m_probe(new ReceiverProbe(this))
{
    setWindowTitle(QStringLiteral("Add Receiver"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;

    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("receiverAddress"));
    m_address->setMaxLength(ReceiverAddress::kMaxTextLength);
    m_address->setPlaceholderText(QStringLiteral("attic-pi.local  or  192.168.1.20:55132  or  driver=…,…"));
    m_address->setToolTip(QStringLiteral("The computer running SoapySDRServer, with :port when it is not 55132, "
                                         "or SoapySDR device arguments for another driver."));
    form->addRow(QStringLiteral("Address:"), m_address);

    m_label = new QLineEdit(this);
    m_label->setObjectName(QStringLiteral("receiverLabel"));
    m_label->setMaxLength(120);
    m_label->setPlaceholderText(QStringLiteral("named by the test connection"));
    form->addRow(QStringLiteral("Name:"), m_label);

    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("receiverWireFormat"));
    // Each item stores its WireFormat as an int in the item data, and receiver() casts
    // currentData() back. Items may be reordered, but the stored values must stay WireFormat
    // values. CS16 is added first, so it is the initial selection.
    m_format->addItem(QStringLiteral("CS16 (16-bit, half of CF32's bytes)"), int(WireFormat::CS16));
    m_format->addItem(QStringLiteral("CS8 (8-bit, a quarter; enough for an 8-bit dongle)"), int(WireFormat::CS8));
    m_format->addItem(QStringLiteral("CF32 (32-bit float, most bytes)"), int(WireFormat::CF32));
    m_format->addItem(QStringLiteral("The receiver's own format"), int(WireFormat::Native));
    form->addRow(QStringLiteral("Wire format:"), m_format);

    m_window = new QSpinBox(this);
    m_window->setObjectName(QStringLiteral("receiverBuffer"));
    // Zero is shown as "default" through the special value text, so a windowKiB of zero in
    // receiver() stands for the default buffer. Each step is 1024 KiB.
    m_window->setRange(0, AddedReceiver::kMaxWindowKiB);
    m_window->setSingleStep(1024);
    m_window->setSuffix(QStringLiteral(" KiB"));
    m_window->setSpecialValueText(QStringLiteral("default"));
    m_window->setToolTip(QStringLiteral("The stream's socket buffer: larger rides out longer hiccups of the "
                                        "network, at the cost of latency."));
    form->addRow(QStringLiteral("Buffer:"), m_window);
    layout->addLayout(form);

    m_test = new QPushButton(QStringLiteral("Test Connection"), this);
    m_test->setObjectName(QStringLiteral("testConnectionButton"));
    layout->addWidget(m_test);
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("testConnectionResult"));
    m_result->setWordWrap(true);
    // Plain text, so a problem or probe message containing angle brackets is shown literally
    // rather than as rich text.
    m_result->setTextFormat(Qt::PlainText);
    layout->addWidget(m_result);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Add"));
    m_buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("addReceiverOkButton"));
    layout->addWidget(m_buttons);

    connect(m_address, &QLineEdit::textChanged, this, &AddReceiverDialog::onAddressEdited);
    connect(m_test, &QPushButton::clicked, this, &AddReceiverDialog::onTestConnection);
    connect(m_probe, &ReceiverProbe::finished, this, &AddReceiverDialog::onProbeFinished);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Runs once on the empty field. Empty counts as usable but not well formed, so Add and Test
    // start disabled, the stream settings start enabled and the result label is cleared.
    onAddressEdited();
}

AddedReceiver AddReceiverDialog::receiver() const
{
    AddedReceiver receiver;
    QString problem;
    // An address that does not parse yields empty Args, which onTestConnection treats as nothing
    // to test. The problem text is not used here.
    receiver.args = ReceiverAddress::parse(m_address->text(), &problem).value_or(SdrDeviceInfo::Args());
    receiver.label = m_label->text().trimmed();
    // An empty or blank name falls back to the trimmed address text, so "attic-pi.local" names
    // itself.
    if (receiver.label.isEmpty())
        receiver.label = m_address->text().trimmed();
    receiver.format = WireFormat(m_format->currentData().toInt());
    receiver.windowKiB = m_window->value();
    return receiver;
}

QString AddReceiverDialog::testResult() const
{
    return m_result->text();
}

void AddReceiverDialog::onAddressEdited()
{
    QString problem;
    // An empty field counts as usable so that no error shows before anything is typed. It is still
    // not well formed, so Add stays off.
    const bool usable = m_address->text().trimmed().isEmpty() || ReceiverAddress::parse(m_address->text(), &problem);
    const bool wellFormed = usable && !m_address->text().trimmed().isEmpty();
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(wellFormed);
    // Test is also kept off while a probe runs; onProbeFinished turns it back on.
    m_test->setEnabled(wellFormed && !m_probe->isRunning());
    // Only the stream settings of SoapySDR's network layer apply to a network receiver.
    const bool remote = wellFormed && receiver().isRemote();
    // While the address is empty or malformed, both settings stay editable. A well-formed address
    // whose receiver is not remote disables them.
    m_format->setEnabled(remote || !wellFormed);
    m_window->setEnabled(remote || !wellFormed);
    // The parse problem shows only for non-empty text that fails to parse. Any other edit clears
    // the label, including an earlier probe result.
    m_result->setText(usable ? QString() : problem);
}

void AddReceiverDialog::onTestConnection()
{
    const AddedReceiver entered = receiver();
    // When the arguments are empty or the probe refuses to start, the button and label are left as
    // they were.
    if (entered.args.empty() || !m_probe->start(entered.args))
        return;
    m_test->setEnabled(false);
    // The label shows the parsed arguments as ReceiverAddress::toText renders them, not the text
    // as typed.
    m_result->setText(QStringLiteral("Testing %1 …").arg(ReceiverAddress::toText(entered.args)));
}

void AddReceiverDialog::onProbeFinished(const ReceiverProbe::Result &result)
{
    m_result->setText(result.message);
    // Test follows Add, so it comes back only if the address is still well formed after edits made
    // while the probe ran.
    m_test->setEnabled(m_buttons->button(QDialogButtonBox::Ok)->isEnabled());
    // Names the receiver after the first device found, and only when the name field is blank. A
    // device "X" found at "attic-pi.local" gives "X @ attic-pi.local".
    if (!result.found.isEmpty() && m_label->text().trimmed().isEmpty())
        m_label->setText(QStringLiteral("%1 @ %2").arg(result.found.front().name, m_address->text().trimmed()));
}

} // namespace vesk::halvane
