#pragma once

#include "sdr/AddedReceiver.h"
#include "sdr/ReceiverProbe.h"

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace vesk::halvane {

// "Add Receiver…": a receiver enumeration cannot see, given by the host of its SoapySDR server
// (host[:port]) or by SoapySDR device arguments, with the wire format and socket buffer of its
// stream. "Test Connection" asks the address on the probe's own thread and says what it found,
// or why not, in the dialog. Add is possible once the address is well formed.
class AddReceiverDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddReceiverDialog(QWidget *parent = nullptr);

    // The receiver as entered; its arguments are empty while the address is not well formed.
    AddedReceiver receiver() const;
    QString testResult() const;

private:
    void onAddressEdited();
    void onTestConnection();
    void onProbeFinished(const ReceiverProbe::Result &result);

    QLineEdit *m_address = nullptr;
    QLineEdit *m_label = nullptr;
    QComboBox *m_format = nullptr;
    QSpinBox *m_window = nullptr;
    QPushButton *m_test = nullptr;
    QLabel *m_result = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
    ReceiverProbe *m_probe = nullptr;
};

} // namespace vesk::halvane
