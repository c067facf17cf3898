// The investigator's own sweeps: stored profiles after the presets, the profile editor, the
// sweep order, lock-outs ("Skip this frequency"), HOLD/RESUME and the sweep keys.
#include "app/MainWindow.h"

#include "app/FrequencyText.h"
#include "app/OrderChoice.h"
#include "app/ProfileEditorDialog.h"
#include "app/ProfileLister.h"
#include "app/SignalChain.h"
#include "sdr/ProfileStore.h"
#include "sdr/StepExpansion.h"
#include "sdr/StepLockouts.h"
#include "sdr/SweepPresets.h"
#include "sdr/SweepProfile.h"
#include "widgets/DetectionLogWidget.h"
#include "widgets/DisplayPacer.h"
#include "widgets/OutsideText.h"
#include "widgets/SweepVisualizerWidget.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QThreadPool>
#include <QToolBar>
#include <QToolButton>
#include <QtDebug>

#include <algorithm>

namespace vesk::halvane {

namespace {

// showProfileState names at most this many skipped frequencies and counts the rest; with six
// lock-outs the label shows four MHz values and " and 2 more".
constexpr int kShownLockouts = 4;
// A profile's name in the list: the editor allows 100 characters, the dock shows about 40.
constexpr int kProfileNameChars = 40;

// Hz to MHz with three decimals, so 145500000 becomes "145.500 MHz"; used in the lock-out label
// and in the skip status messages.
QString mhzText(double hz)
{
    return QStringLiteral("%1 MHz").arg(hz / 1e6, 0, 'f', 3);
}

// The result of waterfallLayout: built on the waterfall worker and handed to the waterfall as its
// step columns and lock-out marks.
struct WaterfallLayout
{
    std::vector<double> columns; // every step's frequency, in band order
    std::vector<double> marks;   // where the locked-out ones sit, 0..1 across
};

// The waterfall's columns are the profile's steps in band order, locked-out ones included, so
// that every value lands at its frequency in any sweep order and the lock-out marks sit over the
// columns they leave empty.
WaterfallLayout waterfallLayout(const SweepProfile &profile)
{
    // Expands every band with a default TunerRange; the expansion keeps the locked-out steps, so
    // the column count equals the profile's full step count.
    const StepExpansion all =
        StepExpansion::expand(profile.bands().constData(), std::size_t(profile.bandCount()), TunerRange());
    const std::size_t n = all.steps.size();
    WaterfallLayout layout;
    layout.columns.reserve(n);
    // A binary search per step, as the engine does: a million steps against thousands of
    // lock-outs would otherwise take billions of comparisons.
    const QVector<double> &lockouts = profile.lockouts();
    // Sorted once here so each step below is tested by binary search instead of against every
    // lock-out.
    const std::vector<double> sorted = StepLockouts::sorted(lockouts.constData(), std::size_t(lockouts.size()));
    for (std::size_t i = 0; i < n; ++i) {
        layout.columns.push_back(all.steps[i].freqHz);
        // Marks stop at the widget's cap while columns keep being added. A mark sits at the centre
        // of its column: with n = 4 steps and step 1 locked out, the mark is at (1 + 0.5) / 4 =
        // 0.375.
        if (!sorted.empty() && layout.marks.size() < SweepVisualizerWidget::kMaxLockoutMarks
            && StepLockouts::isLockedOutSorted(all.steps[i].freqHz, sorted))
            layout.marks.push_back((double(i) + 0.5) / double(n));
    }
    return layout;
}

} // namespace

// Builds the order list, the Profiles menu and the lock-out label into the given group.
// showProfileState sets the order list with its signals blocked, so only the user's choice reaches
// onOrderChanged and saves the profile.
void MainWindow::createProfileControls(QWidget *group, QLayout *layout)
{
    auto *orderRow = new QHBoxLayout;
    orderRow->addWidget(new QLabel(QStringLiteral("Order:"), group));
    m_orderList = new QComboBox(group);
    m_orderList->setObjectName(QStringLiteral("sweepOrderList"));
    m_orderList->addItems(OrderChoice::texts());
    connect(m_orderList, &QComboBox::currentIndexChanged, this, &MainWindow::onOrderChanged);
    orderRow->addWidget(m_orderList, 1);

    m_profileMenuButton = new QToolButton(group);
    m_profileMenuButton->setObjectName(QStringLiteral("profileMenuButton"));
    m_profileMenuButton->setText(QString::fromUtf8("Profiles\u2026"));
    m_profileMenuButton->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(m_profileMenuButton);
    // Each menu action gets an object name, so it can be found by name like the other named
    // controls here.
    const auto add = [&](const QString &text, const char *name, void (MainWindow::*slot)()) {
        QAction *action = menu->addAction(text, this, slot);
        action->setObjectName(QLatin1String(name));
    };
    add(QString::fromUtf8("&New Profile\u2026"), "newProfileAction", &MainWindow::onNewProfile);
    add(QString::fromUtf8("&Duplicate\u2026"), "duplicateProfileAction", &MainWindow::onDuplicateProfile);
    add(QString::fromUtf8("&Edit\u2026"), "editProfileAction", &MainWindow::onEditProfile);
    add(QString::fromUtf8("&Rename\u2026"), "renameProfileAction", &MainWindow::onRenameProfile);
    add(QStringLiteral("De&lete"), "deleteProfileAction", &MainWindow::onDeleteProfile);
    menu->addSeparator();
    add(QString::fromUtf8("&Import\u2026"), "importProfileAction", &MainWindow::onImportProfile);
    add(QString::fromUtf8("E&xport\u2026"), "exportProfileAction", &MainWindow::onExportProfile);
    menu->addSeparator();
    add(QStringLiteral("&Clear Skipped Frequencies"), "clearLockoutsAction", &MainWindow::onClearLockouts);
    m_profileMenuButton->setMenu(menu);
    orderRow->addWidget(m_profileMenuButton);
    layout->addItem(orderRow);

    m_lockoutLabel = new QLabel(group);
    m_lockoutLabel->setObjectName(QStringLiteral("lockoutLabel"));
    // Plain text, so the label shows the text showProfileState builds exactly as written.
    m_lockoutLabel->setTextFormat(Qt::PlainText);
    m_lockoutLabel->setWordWrap(true);
    layout->addWidget(m_lockoutLabel);
}

// HOLD calls onHoldResume, and the arrows move the held step by one either way through the chain.
// The final showHoldButtons sets the first enabled states, so m_chain must already exist when this
// runs.
void MainWindow::createHoldControls(QToolBar *toolbar)
{
    m_holdButton = new QPushButton(QStringLiteral("HOLD"), toolbar);
    m_holdButton->setObjectName(QStringLiteral("holdButton"));
    m_holdButton->setToolTip(QStringLiteral("Stay on the current step (Space); RESUME goes on from the next"));
    m_holdUpButton = new QPushButton(QString::fromUtf8("\u25B2"), toolbar);
    m_holdUpButton->setObjectName(QStringLiteral("holdUpButton"));
    m_holdUpButton->setToolTip(QStringLiteral("Hold one step up (Ctrl+Up)"));
    m_holdDownButton = new QPushButton(QString::fromUtf8("\u25BC"), toolbar);
    m_holdDownButton->setObjectName(QStringLiteral("holdDownButton"));
    m_holdDownButton->setToolTip(QStringLiteral("Hold one step down (Ctrl+Down)"));
    connect(m_holdButton, &QPushButton::clicked, this, &MainWindow::onHoldResume);
    connect(m_holdUpButton, &QPushButton::clicked, this, [this] { m_chain->stepHeld(1); });
    connect(m_holdDownButton, &QPushButton::clicked, this, [this] { m_chain->stepHeld(-1); });
    toolbar->addWidget(m_holdButton);
    // The down arrow is added before the up arrow, so the toolbar reads HOLD, down, up.
    toolbar->addWidget(m_holdDownButton);
    toolbar->addWidget(m_holdUpButton);
    showHoldButtons();
}

void MainWindow::createSweepKeys()
{
    // Each key is a window-wide shortcut on an action owned by the window; the generic slot lets
    // the lambdas below be passed directly.
    const auto key = [this](const char *name, const QKeySequence &sequence, auto slot) {
        auto *action = new QAction(this);
        action->setObjectName(QLatin1String(name));
        action->setShortcut(sequence);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, slot);
        addAction(action);
    };
    // Space holds or resumes, Ctrl+R toggles recording, F5 toggles the sweep, and Ctrl+Up/Down
    // move the held step, the same as the arrow buttons.
    key("holdAction", QKeySequence(Qt::Key_Space), [this] { onHoldResume(); });
    key("recordAction", QKeySequence(Qt::CTRL | Qt::Key_R), [this] { toggleRecording(); });
    key("sweepAction", QKeySequence(Qt::Key_F5), [this] { toggleSweep(); });
    key("stepUpAction", QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { m_chain->stepHeld(1); });
    key("stepDownAction", QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { m_chain->stepHeld(-1); });

    // "Skip this frequency" on the frequency display: the step shown (or held).
    m_skipShownAction = new QAction(QStringLiteral("Skip this frequency"), m_frequencyDisplay);
    m_skipShownAction->setObjectName(QStringLiteral("skipShownFrequencyAction"));
    connect(m_skipShownAction, &QAction::triggered, this, [this] {
        // Zero means no step has been shown yet, so there is nothing to skip.
        if (m_shownFreqHz > 0.0)
            skipFrequency(m_shownFreqHz);
    });
    m_frequencyDisplay->addAction(m_skipShownAction);
    // A right click on the frequency display lists its actions, which is how "Skip this frequency"
    // is offered.
    m_frequencyDisplay->setContextMenuPolicy(Qt::ActionsContextMenu);
}

void MainWindow::wireSweepAdditions()
{
    // The chain's hold changes keep the buttons and the display in step, and the detection log can
    // ask for an event's frequency to be skipped.
    connect(m_chain.get(), &SignalChain::holdChanged, this, &MainWindow::onHoldChanged);
    connect(m_detectionLog, &DetectionLogWidget::skipFrequencyRequested, this, &MainWindow::skipFrequency);
}

void MainWindow::toggleRecording()
{
    // Chooses by the buttons' enabled state, so the key does what a click would; if neither button
    // is enabled, nothing happens.
    if (m_stopRecButton->isEnabled())
        onStopRecording();
    else if (m_recButton->isEnabled())
        onStartRecording();
}

void MainWindow::toggleSweep()
{
    // The stop button is enabled only while the sweep runs (sweepRunningChanged sets it), so it
    // tells which way to toggle.
    if (m_stopSweepButton->isEnabled())
        onStopSweep();
    else
        onStartSweep();
}

void MainWindow::onHoldResume()
{
    // Resumes when holding, holds when sweeping, and otherwise does nothing; the buttons are
    // refreshed here at once rather than only when holdChanged arrives.
    if (m_chain->isHolding())
        m_chain->resume();
    else if (m_chain->isSweeping())
        m_chain->hold();
    showHoldButtons();
}

void MainWindow::showHoldButtons()
{
    // HOLD is usable only while sweeping and reads RESUME while holding; the step arrows work only
    // during a hold.
    const bool holding = m_chain->isHolding();
    m_holdButton->setText(holding ? QStringLiteral("RESUME") : QStringLiteral("HOLD"));
    m_holdButton->setEnabled(m_chain->isSweeping());
    m_holdUpButton->setEnabled(holding);
    m_holdDownButton->setEnabled(holding);
}

void MainWindow::onHoldChanged(bool holding, double freqHz)
{
    // The signal's flag is checked against the chain's current state, so a late "holding" signal
    // for a hold that has already ended does not leave the display showing HOLD.
    m_holding = holding && m_chain->isHolding();
    if (m_holding) {
        m_shownFreqHz = freqHz;
        DisplayPacer::shared()->setTextNow(m_frequencyDisplay, QStringLiteral("HOLD ") + frequencyDisplayText(freqHz));
    } else if (m_chain->isSweeping() && m_shownFreqHz > 0.0) {
        DisplayPacer::shared()->setTextNow(m_frequencyDisplay, frequencyDisplayText(m_shownFreqHz));
    }
    showHoldButtons();
}

// Creates the store and the lister on first use, drops every own-profile row and cached profile
// except the one in use, then asks the lister to read the folder; the rows come back through
// onProfileEntriesRead.
void MainWindow::refreshProfileList()
{
    if (!m_profileStore)
        m_profileStore = std::make_unique<ProfileStore>();
    if (!m_profileLister) {
        m_profileLister = new ProfileLister(this);
        connect(m_profileLister, &ProfileLister::entriesRead, this, &MainWindow::onProfileEntriesRead);
    }
    // The rows fill again as the worker reads the folder; the profile in use keeps its row
    // throughout, so the list always names what the engine sweeps.
    {
        // Removing rows can move the current index; the blocker keeps these changes from reaching
        // the list's change handlers.
        const QSignalBlocker blocker(m_profileList);
        // Walks from the bottom so that removing a row does not shift rows still to visit; rows
        // below SweepPresets::count() are presets and stay.
        for (int row = m_profileList->count() - 1; row >= SweepPresets::count(); --row) {
            if (m_profileList->itemData(row).toString() != m_activeProfileFile)
                m_profileList->removeItem(row);
        }
        // Kept as the row to go back to when a chosen row has no usable profile.
        m_shownProfileIndex = m_profileList->currentIndex();
    }
    for (auto it = m_listedProfiles.begin(); it != m_listedProfiles.end();)
        it = it.key() == m_activeProfileFile ? std::next(it) : m_listedProfiles.erase(it);
    m_profileLister->list(m_profileStore->folder(), m_activeProfileFile);
}

// Searches only the rows after the presets; -1 when the file is not listed.
int MainWindow::profileRow(const QString &fileName) const
{
    for (int row = SweepPresets::count(); row < m_profileList->count(); ++row) {
        if (m_profileList->itemData(row).toString() == fileName)
            return row;
    }
    return -1;
}

// Finds or inserts the file's row, then fills it as a usable profile or as an unusable file, and
// returns the row. With rows "a.json" and "c.json", "b.json" goes between them.
int MainWindow::showProfileRow(const QString &fileName, const SweepProfile *profile, const QString &problem)
{
    int row = profileRow(fileName);
    if (row < 0) {
        // In file-name order among the own profiles, as the folder lists them.
        row = SweepPresets::count();
        // QString comparison decides the place, so names are ordered by character code, not by
        // locale.
        while (row < m_profileList->count() && m_profileList->itemData(row).toString() < fileName)
            ++row;
        m_profileList->insertItem(row, QString(), fileName);
    }
    // The item model is needed to enable or disable single rows; if the list has some other model,
    // that step is skipped.
    auto *model = qobject_cast<QStandardItemModel *>(m_profileList->model());
    if (profile) {
        // Outside text: one line without reordering controls, never wider than the dock means
        // to be; the whole name and the description in a plain tooltip.
        QString name = listedText(profile->name());
        // A profile whose name is empty after listedText is shown under its file name.
        if (name.isEmpty())
            name = listedText(fileName);
        m_profileList->setItemText(row, elidedText(name, kProfileNameChars));
        const QString whole = withoutBidiControls(profile->name());
        const QString description = withoutBidiControls(profile->description());
        m_profileList->setItemData(
            row, plainToolTip(description.isEmpty() ? whole : whole + QLatin1Char('\n') + description), Qt::ToolTipRole);
        // Cached so applyStoredProfile can switch to this profile without reading its file.
        m_listedProfiles.insert(fileName, *profile);
        if (model)
            model->item(row)->setEnabled(true);
    } else {
        // Listed so the investigator sees why a file gives no profile; never selectable.
        m_profileList->setItemText(row, bidiIsolated(elidedText(listedText(fileName), kProfileNameChars, Qt::ElideMiddle))
                                            + QStringLiteral(" (unusable)"));
        m_profileList->setItemData(row, plainToolTip(QStringLiteral("We cannot use this file: ") + problem),
                                   Qt::ToolTipRole);
        // With no cached profile, choosing this row makes applyStoredProfile restore the previous
        // selection.
        m_listedProfiles.remove(fileName);
        if (model)
            model->item(row)->setEnabled(false);
    }
    return row;
}

// Adds rows only for files the window has not listed meanwhile, all with the list's signals
// blocked.
void MainWindow::onProfileEntriesRead(const QVector<ProfileStore::Entry> &entries)
{
    const QSignalBlocker blocker(m_profileList);
    for (const ProfileStore::Entry &entry : entries) {
        // A row already there was written by this window since the listing began (or is the
        // profile in use): it is newer than what the worker read.
        if (profileRow(entry.fileName) >= 0)
            continue;
        showProfileRow(entry.fileName, entry.profile ? &*entry.profile : nullptr, entry.problem);
    }
    // Rows inserted above the current one shift its index, so the fallback row is read again.
    m_shownProfileIndex = m_profileList->currentIndex();
}

// A row without a cached profile (an unusable file) cannot be chosen: the previous selection comes
// back with signals blocked, and the sweep stays as it was.
void MainWindow::applyStoredProfile(int index)
{
    const QString fileName = m_profileList->itemData(index).toString();
    const auto found = m_listedProfiles.constFind(fileName);
    if (found == m_listedProfiles.constEnd()) {
        const QSignalBlocker blocker(m_profileList);
        m_profileList->setCurrentIndex(m_shownProfileIndex);
        return;
    }
    // The profile as the worker read it (or as this window last wrote it): choosing one never
    // waits for its file.
    const SweepProfile profile = *found;
    m_activeProfileFile = fileName;
    m_shownProfileIndex = index;
    applyProfile(profile);
}

// Used after a save, import or rename: shows the row, selects it with signals blocked, then
// applies the profile directly, so it is applied exactly once.
void MainWindow::selectSavedProfile(const QString &fileName, const SweepProfile &profile)
{
    // Listed and chosen whatever the listing holds or has yet to read, past its cap too.
    int row = 0;
    {
        const QSignalBlocker blocker(m_profileList);
        row = showProfileRow(fileName, &profile, QString());
        m_profileList->setCurrentIndex(row);
    }
    m_activeProfileFile = fileName;
    m_shownProfileIndex = row;
    applyProfile(profile);
}

// Shows the engine's current profile: the order choice, the lock-out label and, through a worker,
// the waterfall's columns and marks.
void MainWindow::showProfileState()
{
    const SweepProfile profile = m_chain->currentProfile();
    {
        const QSignalBlocker blocker(m_orderList);
        // Blocked so that showing the order does not call onOrderChanged, which would save the
        // profile again.
        m_orderList->setCurrentIndex(OrderChoice::of(profile));
    }
    const QVector<double> &lockouts = profile.lockouts();
    QStringList shown;
    for (int i = 0; i < lockouts.size() && i < kShownLockouts; ++i)
        shown << mhzText(lockouts[i]);
    QString text = shown.isEmpty() ? QStringLiteral("Skipped: none") : QStringLiteral("Skipped: ") + shown.join(QStringLiteral(", "));
    if (lockouts.size() > kShownLockouts)
        text += QStringLiteral(" and %1 more").arg(lockouts.size() - kShownLockouts);
    m_lockoutLabel->setText(text);

    // Laid out on a worker: a million steps take a large part of a second to expand and sort.
    // Only the newest profile's layout reaches the waterfall, which takes it from any thread.
    const quint64 generation = ++*m_waterfallGeneration;
    // The profile is captured by value and the counter by its shared pointer, so the task reads
    // neither from the window itself.
    m_waterfallWorker->start([profile, waterfall = m_waterfall, latest = m_waterfallGeneration, generation] {
        if (latest->load() != generation)
            return;
        const WaterfallLayout layout = waterfallLayout(profile);
        if (latest->load() != generation)
            return;
        waterfall->setStepFrequencies(layout.columns);
        waterfall->setLockoutMarks(layout.marks);
    });
}

// Writes the profile to the file in use; an empty result from save means failure, whose error is
// shown. m_profileStore must exist, as refreshProfileList makes it. On success the cache is
// updated so the list applies the saved version.
bool MainWindow::saveActiveProfile(const SweepProfile &profile)
{
    QString error;
    if (m_profileStore->save(profile, m_activeProfileFile, &error).isEmpty()) {
        showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Sweep Profile"), error);
        return false;
    }
    m_listedProfiles.insert(m_activeProfileFile, profile);
    return true;
}

// addLockout fails either because the frequency is already skipped or because the profile is full,
// and the message tells which. The engine gets the new lock-outs only after an own profile has
// been saved; for a preset they are kept per preset index for this session only.
void MainWindow::skipFrequency(double freqHz)
{
    SweepProfile profile = m_chain->currentProfile();
    if (!profile.addLockout(freqHz)) {
        statusBar()->showMessage(profile.isLockedOut(freqHz)
                                     ? QStringLiteral("We already skip %1").arg(mhzText(freqHz))
                                     : QStringLiteral("We cannot skip more frequencies in this profile"),
                                 3000);
        return;
    }
    if (!m_activeProfileFile.isEmpty()) {
        if (!saveActiveProfile(profile))
            return;
        statusBar()->showMessage(QStringLiteral("We skip %1 from now on").arg(mhzText(freqHz)), 3000);
    } else {
        m_presetLockouts[m_activePresetIndex] = profile.lockouts();
        statusBar()->showMessage(
            QStringLiteral("We skip %1 for this session; duplicate the preset to keep it").arg(mhzText(freqHz)), 5000);
    }
    qInfo().noquote() << "MainWindow: We locked out" << freqHz << "Hz";
    m_chain->setLockouts(profile.lockouts());
    showProfileState();
}

// Does nothing when there is nothing to clear. When the save of an own profile fails, the engine
// keeps its lock-outs; otherwise the preset's session lock-outs are dropped as well.
void MainWindow::onClearLockouts()
{
    SweepProfile profile = m_chain->currentProfile();
    if (profile.lockouts().isEmpty())
        return;
    profile.setLockouts({});
    if (!m_activeProfileFile.isEmpty() && !saveActiveProfile(profile))
        return;
    m_presetLockouts.remove(m_activePresetIndex);
    m_chain->setLockouts({});
    showProfileState();
}

// Applies the choice to a copy of the current profile; an own profile is saved with it, and the
// engine takes the new order whether or not that save succeeded.
void MainWindow::onOrderChanged(int choice)
{
    SweepProfile profile = m_chain->currentProfile();
    OrderChoice::apply(choice, profile);
    if (!m_activeProfileFile.isEmpty())
        saveActiveProfile(profile); // the order is part of one's own profile
    m_chain->setSweepOrder(profile.order(), profile.isRandomized());
}

// The editor opens without blocking and deletes itself on close. On accept, save returns the file
// name it wrote (empty on failure), and that name is listed and selected; an empty fileName asks
// for a new file.
void MainWindow::openProfileEditor(const SweepProfile &profile, const QString &fileName)
{
    auto *dialog = new ProfileEditorDialog(profile, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, dialog, fileName] {
        QString error;
        const SweepProfile profile = dialog->profile();
        const QString saved = m_profileStore->save(profile, fileName, &error);
        if (saved.isEmpty()) {
            showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Sweep Profile"), error);
            return;
        }
        selectSavedProfile(saved, profile);
    });
    dialog->open();
}

void MainWindow::onNewProfile()
{
    // A new profile starts with the editor's starting band and a 48000 Hz audio rate, and is saved
    // to a new file only if the editor is accepted.
    SweepProfile profile(QStringLiteral("My Sweep"));
    profile.addBand(ProfileEditorDialog::startingBand());
    profile.setAudioSampleRate(48000);
    openProfileEditor(profile, QString());
}

void MainWindow::onDuplicateProfile()
{
    SweepProfile profile = m_chain->currentProfile();
    // Cut to 100 characters, the editor's limit: a 98-character name becomes the name plus " c".
    profile.setName((profile.name() + QStringLiteral(" copy")).left(100));
    openProfileEditor(profile, QString());
}

void MainWindow::onEditProfile()
{
    // A preset is never saved over, so editing one opens a copy that is saved to a new file.
    if (m_activeProfileFile.isEmpty())
        onDuplicateProfile(); // presets stay as built: editing one makes one's own copy
    else
        openProfileEditor(m_chain->currentProfile(), m_activeProfileFile);
}

void MainWindow::onRenameProfile()
{
    if (m_activeProfileFile.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Presets keep their names; duplicate one to rename it"), 3000);
        return;
    }
    // Opens without blocking. The file is captured now, so if another profile is chosen before the
    // name is confirmed, the new name is dropped instead of landing on the wrong file.
    auto *dialog = new QInputDialog(this);
    dialog->setObjectName(QStringLiteral("renameProfileDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Rename Profile"));
    dialog->setLabelText(QStringLiteral("Name:"));
    dialog->setTextValue(m_chain->currentProfile().name());
    const QString file = m_activeProfileFile;
    connect(dialog, &QInputDialog::textValueSelected, this, [this, file](const QString &name) {
        if (file != m_activeProfileFile)
            return;
        SweepProfile profile = m_chain->currentProfile();
        profile.setName(name);
        if (saveActiveProfile(profile))
            selectSavedProfile(file, profile);
    });
    dialog->open();
}

void MainWindow::onDeleteProfile()
{
    if (m_activeProfileFile.isEmpty()) {
        statusBar()->showMessage(QStringLiteral("Presets cannot be deleted"), 3000);
        return;
    }
    // The name is isolated and the box shows plain text, so a profile's name cannot reorder or
    // mark up the question.
    auto *box =
        new QMessageBox(QMessageBox::Question, QStringLiteral("Delete Profile"),
                        QStringLiteral("Delete the profile %1?").arg(bidiIsolated(m_chain->currentProfile().name())),
                        QMessageBox::Yes | QMessageBox::No, this);
    box->setObjectName(QStringLiteral("deleteProfileBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const QString file = m_activeProfileFile;
    connect(box, &QMessageBox::finished, this, [this, box, file](int) {
        // Acts only on Yes and only while the same profile is still in use.
        if (box->clickedButton() != box->button(QMessageBox::Yes) || file != m_activeProfileFile)
            return;
        QString error;
        // A failed removal changes nothing: the profile stays active and listed.
        if (!m_profileStore->remove(file, &error)) {
            showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Sweep Profile"), error);
            return;
        }
        // The sweep goes back to the preset it came from.
        m_activeProfileFile.clear();
        m_listedProfiles.remove(file);
        {
            const QSignalBlocker blocker(m_profileList);
            const int row = profileRow(file);
            if (row >= 0)
                m_profileList->removeItem(row);
            m_profileList->setCurrentIndex(m_activePresetIndex);
        }
        onProfileChanged(m_activePresetIndex);
    });
    box->open();
}

// Reads the chosen file, then saves it as a new own profile; problem holds the reason from
// whichever step failed, and the message names the path.
void MainWindow::onImportProfile()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Import Sweep Profile"), QString(),
                                                      QStringLiteral("Sweep profiles (*.json)"));
    if (path.isEmpty())
        return;
    QString problem;
    const std::optional<SweepProfile> profile = ProfileStore::importFile(path, &problem);
    QString saved;
    if (profile)
        saved = m_profileStore->save(*profile, QString(), &problem);
    if (saved.isEmpty()) {
        showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Import Sweep Profile"),
                         QStringLiteral("We could not import %1: %2").arg(path, problem));
        return;
    }
    // saved is non-empty only when the file was read and saved, so the profile is present here.
    selectSavedProfile(saved, *profile);
}

// Suggests a file name derived from the profile's name by the store and writes the profile the
// engine is sweeping now, unsaved session lock-outs of a preset included.
void MainWindow::onExportProfile()
{
    const SweepProfile profile = m_chain->currentProfile();
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Sweep Profile"),
                                                      m_profileStore->freeFileName(profile.name()),
                                                      QStringLiteral("Sweep profiles (*.json)"));
    if (path.isEmpty())
        return;
    QString error;
    if (!ProfileStore::writeFile(profile, path, &error))
        showPlainMessage(this, QMessageBox::Warning, QStringLiteral("Export Sweep Profile"), error);
    else
        statusBar()->showMessage(QStringLiteral("We exported the profile to %1").arg(path), 3000);
}

} // namespace vesk::halvane
