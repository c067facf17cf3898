/*
 * Edits a sweep profile in a dialog and checks it as the user types. Each edit calls refresh,
 * which builds a profile from the widgets through profile(), lists the reader's problems and
 * counts steps the way the sweep engine expands them. Save is enabled only when there are no
 * problems, and it checks again before accepting. The profile passed in is kept as the base, so
 * fields the dialog does not show carry through to the result.
 */
#include "app/ProfileEditorDialog.h"

#include "app/OrderChoice.h"
#include "sdr/StepExpansion.h"
#include "sdr/StepLockouts.h"
#include "sdr/SweepProfileReader.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vesk::halvane {

namespace {

// These are the table's column indexes; kColumns is their count.
enum Column { kStart, kStop, kStep, kMode, kBandwidth, kColumns };
// A row's combo index is cast straight to DemodulationMode, so this list follows the enum's order.
const char *const kModeNames[] = {"AM", "NFM", "WFM", "USB", "LSB", "RAW"};

// Numbers are typed in the C locale's form, as the files store them; anything else is NaN,
// which the checks then name.
double parse(const QString &text, double scale)
{
    // For example, "94.6" with a scale of 1e6 gives 94600000 Hz. "94,6" or an empty cell gives
    // NaN.
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? value * scale : std::numeric_limits<double>::quiet_NaN();
}

QString numberText(double hz, double scale)
{
    // With 12 significant digits, 94600000 Hz at a scale of 1e6 shows as "94.6", without trailing
    // zeros.
    return QLocale::c().toString(hz / scale, 'g', 12);
}

} // namespace

ProfileEditorDialog::ProfileEditorDialog(const SweepProfile &profile, QWidget *parent)
    : QDialog(parent), m_start(profile)
{
    setObjectName(QStringLiteral("profileEditorDialog"));
    setWindowTitle(QStringLiteral("Sweep Profile"));
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;

    m_name = new QLineEdit(profile.name(), this);
    m_name->setObjectName(QStringLiteral("profileNameEdit"));
    m_name->setMaxLength(SweepProfileReader::kMaxNameLength);
    form->addRow(QStringLiteral("Name:"), m_name);
    m_description = new QPlainTextEdit(profile.description(), this);
    m_description->setObjectName(QStringLiteral("profileDescriptionEdit"));
    m_description->setMaximumHeight(60);
    form->addRow(QStringLiteral("Description:"), m_description);
    layout->addLayout(form);

    m_bands = new QTableWidget(0, kColumns, this);
    m_bands->setObjectName(QStringLiteral("bandTable"));
    m_bands->setHorizontalHeaderLabels({QStringLiteral("Start (MHz)"), QStringLiteral("Stop (MHz)"),
                                        QStringLiteral("Step (kHz)"), QStringLiteral("Mode"),
                                        QStringLiteral("Bandwidth (kHz)")});
    m_bands->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    // The existing bands are added before itemChanged is connected, so loading them does not run
    // refresh.
    for (const SweepBand &band : profile.bands())
        addBandRow(band);
    connect(m_bands, &QTableWidget::itemChanged, this, &ProfileEditorDialog::refresh);
    layout->addWidget(m_bands);
    auto *bandButtons = new QHBoxLayout;
    auto *addBand = new QPushButton(QStringLiteral("Add Band"), this);
    addBand->setObjectName(QStringLiteral("addBandButton"));
    auto *removeBand = new QPushButton(QStringLiteral("Remove Band"), this);
    removeBand->setObjectName(QStringLiteral("removeBandButton"));
    // The new band is the FM broadcast band from startingBand, which the user then edits.
    connect(addBand, &QPushButton::clicked, this, [this] {
        addBandRow(startingBand());
        refresh();
    });
    connect(removeBand, &QPushButton::clicked, this, [this] {
        // With no row selected the last row goes; with no rows at all nothing is removed.
        const int row = m_bands->currentRow() >= 0 ? m_bands->currentRow() : m_bands->rowCount() - 1;
        if (row >= 0)
            m_bands->removeRow(row);
        refresh();
    });
    bandButtons->addWidget(addBand);
    bandButtons->addWidget(removeBand);
    bandButtons->addStretch();
    layout->addLayout(bandButtons);

    auto *settings = new QFormLayout;
    m_dwell = new QSpinBox(this);
    m_dwell->setObjectName(QStringLiteral("dwellSpin"));
    m_dwell->setRange(0, 60000);
    m_dwell->setSuffix(QStringLiteral(" ms"));
    // A dwell longer than 60000 ms is shown as 60000 ms, so saving lowers it.
    m_dwell->setValue(int(std::min<std::uint32_t>(profile.dwellTimeMs(), 60000)));
    settings->addRow(QStringLiteral("Dwell:"), m_dwell);
    // In kS/s as receivers list their rates; the checks below name a rate the audio rate exceeds.
    m_sdrRate = new QDoubleSpinBox(this);
    m_sdrRate->setObjectName(QStringLiteral("sdrRateSpin"));
    m_sdrRate->setRange(1.0, 250000.0);
    m_sdrRate->setDecimals(3);
    m_sdrRate->setSuffix(QStringLiteral(" kS/s"));
    // The profile stores Hz and the box shows kS/s: 2.4e6 Hz shows as 2400 and is scaled back by
    // 1e3 in profile().
    m_sdrRate->setValue(std::clamp(profile.sdrSampleRate() / 1e3, 1.0, 250000.0));
    settings->addRow(QStringLiteral("SDR rate:"), m_sdrRate);
    m_audioRate = new QSpinBox(this);
    m_audioRate->setObjectName(QStringLiteral("audioRateSpin"));
    m_audioRate->setRange(8000, 192000);
    m_audioRate->setSuffix(QStringLiteral(" Hz"));
    m_audioRate->setValue(int(std::clamp<std::uint32_t>(profile.audioSampleRate(), 8000, 192000)));
    settings->addRow(QStringLiteral("Audio rate:"), m_audioRate);
    m_gain = new QDoubleSpinBox(this);
    m_gain->setObjectName(QStringLiteral("gainSpin"));
    m_gain->setRange(0.0, 100.0);
    m_gain->setSuffix(QStringLiteral(" dB"));
    // At the minimum, 0 dB, the box reads "AGC"; the stored gain is still 0.
    m_gain->setSpecialValueText(QStringLiteral("AGC"));
    m_gain->setValue(profile.gain());
    settings->addRow(QStringLiteral("Gain:"), m_gain);
    m_softMute = new QDoubleSpinBox(this);
    m_softMute->setObjectName(QStringLiteral("softMuteSpin"));
    m_softMute->setRange(0.0, SweepProfile::kMaxSoftMuteDb);
    m_softMute->setDecimals(1);
    m_softMute->setSuffix(QStringLiteral(" dB"));
    m_softMute->setSpecialValueText(QStringLiteral("Off"));
    m_softMute->setToolTip(QStringLiteral("How far steps with only noise are lowered"));
    m_softMute->setValue(std::clamp(profile.softMuteDb(), 0.0, SweepProfile::kMaxSoftMuteDb));
    settings->addRow(QStringLiteral("Soft mute:"), m_softMute);
    m_order = new QComboBox(this);
    m_order->setObjectName(QStringLiteral("orderList"));
    m_order->addItems(OrderChoice::texts());
    m_order->setCurrentIndex(OrderChoice::of(profile));
    settings->addRow(QStringLiteral("Order:"), m_order);
    layout->addLayout(settings);

    layout->addWidget(new QLabel(QStringLiteral("Skipped frequencies (lock-outs):"), this));
    m_lockouts = new QListWidget(this);
    m_lockouts->setObjectName(QStringLiteral("lockoutList"));
    m_lockouts->setMaximumHeight(80);
    for (double f : profile.lockouts())
        addLockoutItem(f);
    layout->addWidget(m_lockouts);
    auto *lockoutRow = new QHBoxLayout;
    m_lockoutEdit = new QLineEdit(this);
    m_lockoutEdit->setObjectName(QStringLiteral("lockoutEdit"));
    m_lockoutEdit->setPlaceholderText(QStringLiteral("MHz, e.g. 94.6"));
    auto *addLockout = new QPushButton(QStringLiteral("Skip this frequency"), this);
    addLockout->setObjectName(QStringLiteral("addLockoutButton"));
    auto *removeLockout = new QPushButton(QStringLiteral("Remove"), this);
    removeLockout->setObjectName(QStringLiteral("removeLockoutButton"));
    connect(addLockout, &QPushButton::clicked, this, [this] {
        // The lockout is tried on a throwaway copy, so the profile's own rules decide whether it
        // is accepted. Only an accepted value is listed and the field cleared; a rejected one
        // stays in the field.
        const double hz = parse(m_lockoutEdit->text(), 1e6);
        SweepProfile check = this->profile();
        if (check.addLockout(hz)) {
            addLockoutItem(hz);
            m_lockoutEdit->clear();
        }
        refresh();
    });
    connect(removeLockout, &QPushButton::clicked, this, [this] {
        // When nothing is selected, currentItem is null and deleting it does nothing.
        delete m_lockouts->currentItem();
        refresh();
    });
    lockoutRow->addWidget(m_lockoutEdit);
    lockoutRow->addWidget(addLockout);
    lockoutRow->addWidget(removeLockout);
    layout->addLayout(lockoutRow);

    m_summary = new QLabel(this);
    m_summary->setObjectName(QStringLiteral("profileSummaryLabel"));
    layout->addWidget(m_summary);
    m_problems = new QLabel(this);
    m_problems->setObjectName(QStringLiteral("profileProblemsLabel"));
    m_problems->setTextFormat(Qt::PlainText); // names typed by the user, shown as typed
    m_problems->setStyleSheet(QStringLiteral("QLabel { color: #c0392b; }"));
    m_problems->setWordWrap(true);
    layout->addWidget(m_problems);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    m_save = buttons->button(QDialogButtonBox::Save);
    m_save->setObjectName(QStringLiteral("saveProfileButton"));
    // Save runs the checks again rather than trusting the button's enabled state.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (problems().isEmpty())
            accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_name, &QLineEdit::textChanged, this, &ProfileEditorDialog::refresh);
    connect(m_description, &QPlainTextEdit::textChanged, this, &ProfileEditorDialog::refresh);
    connect(m_dwell, &QSpinBox::valueChanged, this, &ProfileEditorDialog::refresh);
    connect(m_sdrRate, &QDoubleSpinBox::valueChanged, this, &ProfileEditorDialog::refresh);
    connect(m_audioRate, &QSpinBox::valueChanged, this, &ProfileEditorDialog::refresh);
    connect(m_softMute, &QDoubleSpinBox::valueChanged, this, &ProfileEditorDialog::refresh);
    connect(m_gain, &QDoubleSpinBox::valueChanged, this, &ProfileEditorDialog::refresh);
    resize(640, 560);
    // The first refresh fills the summary and sets Save's state before the dialog is shown.
    refresh();
}

void ProfileEditorDialog::addBandRow(const SweepBand &band)
{
    // Without the blocker, each setItem would emit itemChanged and run refresh on a row that is
    // still missing cells.
    const QSignalBlocker blocker(m_bands);
    const int row = m_bands->rowCount();
    m_bands->insertRow(row);
    m_bands->setItem(row, kStart, new QTableWidgetItem(numberText(band.startFreqHz, 1e6)));
    m_bands->setItem(row, kStop, new QTableWidgetItem(numberText(band.stopFreqHz, 1e6)));
    m_bands->setItem(row, kStep, new QTableWidgetItem(numberText(band.stepSizeHz, 1e3)));
    m_bands->setItem(row, kBandwidth, new QTableWidgetItem(numberText(band.bandwidthHz, 1e3)));
    auto *mode = new QComboBox(m_bands);
    mode->setObjectName(QStringLiteral("bandModeList"));
    for (const char *name : kModeNames)
        mode->addItem(QString::fromLatin1(name));
    // A mode value past the list is shown as its last entry.
    mode->setCurrentIndex(std::min<int>(static_cast<int>(band.demodMode), int(std::size(kModeNames)) - 1));
    // A combo in a cell does not emit itemChanged, so mode changes need their own connection.
    connect(mode, &QComboBox::currentIndexChanged, this, &ProfileEditorDialog::refresh);
    m_bands->setCellWidget(row, kMode, mode);
}

void ProfileEditorDialog::addLockoutItem(double freqHz)
{
    // The exact Hz value is stored with the item, and profile() reads it from there. The text is
    // rounded: 94.6e6 shows as "94.6000 MHz".
    auto *item = new QListWidgetItem(QStringLiteral("%1 MHz").arg(freqHz / 1e6, 0, 'f', 4), m_lockouts);
    item->setData(Qt::UserRole, freqHz);
}

SweepBand ProfileEditorDialog::startingBand()
{
    SweepBand band;
    band.startFreqHz = 88e6;
    band.stopFreqHz = 108e6;
    band.stepSizeHz = 200e3;
    band.demodMode = DemodulationMode::WFM;
    band.bandwidthHz = 200e3;
    return band;
}

SweepProfile ProfileEditorDialog::profile() const
{
    // The copy keeps every profile field this dialog has no widget for.
    SweepProfile p = m_start;
    p.setName(m_name->text());
    p.setDescription(m_description->toPlainText());
    p.clearBands();
    for (int row = 0; row < m_bands->rowCount(); ++row) {
        // A missing cell reads as empty text, which parses to NaN and is then reported as a
        // problem.
        const auto cell = [&](int column) {
            const QTableWidgetItem *item = m_bands->item(row, column);
            return item ? item->text() : QString();
        };
        SweepBand band;
        band.startFreqHz = parse(cell(kStart), 1e6);
        band.stopFreqHz = parse(cell(kStop), 1e6);
        band.stepSizeHz = parse(cell(kStep), 1e3);
        band.bandwidthHz = parse(cell(kBandwidth), 1e3);
        const auto *mode = qobject_cast<QComboBox *>(m_bands->cellWidget(row, kMode));
        // A row without its combo falls back to mode 0, the first listed.
        band.demodMode = static_cast<DemodulationMode>(mode ? mode->currentIndex() : 0);
        p.addBand(band);
    }
    p.setDwellTimeMs(std::uint32_t(m_dwell->value()));
    p.setSdrSampleRate(m_sdrRate->value() * 1e3);
    p.setAudioSampleRate(std::uint32_t(m_audioRate->value()));
    p.setGain(m_gain->value());
    p.setSoftMuteDb(m_softMute->value());
    OrderChoice::apply(m_order->currentIndex(), p);
    QVector<double> lockouts;
    // Lockouts come from the stored Hz values, not the rounded text.
    for (int i = 0; i < m_lockouts->count(); ++i)
        lockouts.append(m_lockouts->item(i)->data(Qt::UserRole).toDouble());
    p.setLockouts(lockouts);
    return p;
}

QStringList ProfileEditorDialog::problems() const
{
    return SweepProfileReader::problems(profile());
}

void ProfileEditorDialog::refresh()
{
    const SweepProfile p = profile();
    const QStringList found = SweepProfileReader::problems(p);
    // Counted as the sweep engine expands the list (before the tuner's range is known).
    StepExpansion expansion = StepExpansion::expand(p.bands().constData(), std::size_t(p.bandCount()), TunerRange());
    const std::size_t skipped =
        StepLockouts::remove(expansion.steps, p.lockouts().constData(), std::size_t(p.lockouts().size()));
    const std::size_t steps = expansion.steps.size();
    // For example, 100 steps at a dwell of 250 ms make a 25.0 s cycle. Skipped steps are already
    // removed from the count.
    const double cycleSeconds = double(steps) * p.dwellTimeMs() / 1000.0;
    m_summary->setText(QStringLiteral("%1 steps (%2 skipped), cycle %3 s")
                           .arg(steps)
                           .arg(skipped)
                           .arg(cycleSeconds, 0, 'f', 1));
    m_problems->setText(found.join(QLatin1Char('\n')));
    // Save stays disabled while any problem is listed.
    m_save->setEnabled(found.isEmpty());
}

} // namespace vesk::halvane
