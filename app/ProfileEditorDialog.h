#pragma once

#include "sdr/SweepProfile.h"

#include <QDialog>

class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace vesk::halvane {

// Edits one sweep profile: name, description, bands (start, stop, step, mode, bandwidth),
// dwell, SDR and audio rates, gain, soft mute, order and lock-outs. It checks the profile as the file reader
// does and shows the step count and cycle time as the fields change; Save is enabled only for
// a profile the reader would accept. Saving is the caller's (on accepted()).
class ProfileEditorDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ProfileEditorDialog(const SweepProfile &profile, QWidget *parent = nullptr);

    SweepProfile profile() const;
    QStringList problems() const;

    // The band a new profile and "Add Band" start from: FM broadcast in 200 kHz steps.
    static SweepBand startingBand();

private:
    void addBandRow(const SweepBand &band);
    void addLockoutItem(double freqHz);
    void refresh();

    SweepProfile m_start; // settings the dialog does not show (de-emphasis) come from here
    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QTableWidget *m_bands = nullptr;
    QSpinBox *m_dwell = nullptr;
    QDoubleSpinBox *m_sdrRate = nullptr; // kS/s
    QSpinBox *m_audioRate = nullptr;
    QDoubleSpinBox *m_gain = nullptr;
    QDoubleSpinBox *m_softMute = nullptr;
    QComboBox *m_order = nullptr;
    QListWidget *m_lockouts = nullptr;
    QLineEdit *m_lockoutEdit = nullptr;
    QLabel *m_summary = nullptr;
    QLabel *m_problems = nullptr;
    QPushButton *m_save = nullptr;
};

} // namespace vesk::halvane
