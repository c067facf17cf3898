/*
 * Shows an editable form of a session's name, location, investigators and note, starting from the
 * values passed to the constructor. details() reads the fields back: it trims them, splits the
 * investigators at commas and falls back to a default name. remembered() and remember() read and
 * write the same four values in QSettings under fixed keys, so the output of one dialog's
 * details() can be stored and offered to the next dialog. Save accepts the dialog and Skip rejects
 * it.
 */
#include "app/SessionDetailsDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace vesk::halvane {

namespace {

// remember() and remembered() both use these keys; renaming one makes earlier stored answers
// unreachable.
const QString kNameKey = QStringLiteral("session/name");
const QString kLocationKey = QStringLiteral("session/location");
const QString kInvestigatorsKey = QStringLiteral("session/investigators");
const QString kNoteKey = QStringLiteral("session/note");
// Used both when nothing has been stored yet and when the name field is left blank.
const QString kDefaultName = QStringLiteral("Live Investigation");

// Splits at commas and keeps the trimmed, non-blank pieces in order, duplicates included; "a, ,b "
// gives ["a", "b"].
QStringList namesIn(const QString &text)
{
    QStringList names;
    // SkipEmptyParts drops only zero-length pieces such as the one between ",,"; the trimmed check
    // below also drops pieces that are only spaces.
    for (const QString &name : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!name.trimmed().isEmpty())
            names << name.trimmed();
    }
    return names;
}

// Creates a line edit owned by `parent`, with an object name so that findChild can locate it by
// that name.
QLineEdit *field(const QString &text, const char *name, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

} // namespace

SessionDetailsDialog::SessionDetailsDialog(const InvestigationSession &shown, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("sessionDetailsDialog"));
    setWindowTitle(QStringLiteral("Session Details"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(QStringLiteral("Recording. Who, where and why, for session.json "
                                            "(Enter keeps these, Esc skips):"),
                             this);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto *form = new QFormLayout;
    m_name = field(shown.name, "sessionNameEdit", this);
    m_location = field(shown.location, "sessionLocationEdit", this);
    // Joined with ", " so that namesIn() turns the unedited text back into the same list: ["a",
    // "b"] becomes "a, b" and then ["a", "b"] again.
    m_investigators = field(shown.investigators.join(QStringLiteral(", ")), "sessionInvestigatorsEdit", this);
    m_investigators->setPlaceholderText(QStringLiteral("names, separated by commas"));
    m_note = field(shown.note, "sessionNoteEdit", this);
    form->addRow(QStringLiteral("&Name:"), m_name);
    form->addRow(QStringLiteral("&Location:"), m_location);
    form->addRow(QStringLiteral("&Investigators:"), m_investigators);
    form->addRow(QStringLiteral("N&ote:"), m_note);
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    QPushButton *save = buttons->button(QDialogButtonBox::Save);
    save->setObjectName(QStringLiteral("sessionDetailsSave"));
    // As the default button, Save is pressed by Enter, which reaches accept() through `accepted`.
    // QDialog maps Esc to reject().
    save->setDefault(true);
    QPushButton *skip = buttons->button(QDialogButtonBox::Cancel);
    // Only the label changes; the button keeps its reject role, so it still emits `rejected`.
    skip->setText(QStringLiteral("Skip"));
    skip->setObjectName(QStringLiteral("sessionDetailsSkip"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // Selects the shown name so that typing replaces it instead of adding to it.
    m_name->selectAll();
}

InvestigationSession SessionDetailsDialog::details() const
{
    InvestigationSession details;
    // A blank or space-only name becomes kDefaultName, so "   " is saved as "Live Investigation".
    details.name = m_name->text().trimmed().isEmpty() ? kDefaultName : m_name->text().trimmed();
    details.location = m_location->text().trimmed();
    details.investigators = namesIn(m_investigators->text());
    details.note = m_note->text().trimmed();
    return details;
}

InvestigationSession SessionDetailsDialog::remembered()
{
    // A default-constructed QSettings uses the application's organisation and name.
    const QSettings settings;
    InvestigationSession details;
    // The default applies only when the key is absent; a stored empty name comes back empty.
    details.name = settings.value(kNameKey, kDefaultName).toString();
    details.location = settings.value(kLocationKey).toString();
    details.investigators = settings.value(kInvestigatorsKey).toStringList();
    details.note = settings.value(kNoteKey).toString();
    return details;
}

void SessionDetailsDialog::remember(const InvestigationSession &details)
{
    // QSettings writes the values out no later than its destruction at the end of this function.
    QSettings settings;
    settings.setValue(kNameKey, details.name);
    settings.setValue(kLocationKey, details.location);
    settings.setValue(kInvestigatorsKey, details.investigators);
    settings.setValue(kNoteKey, details.note);
}

} // namespace vesk::halvane
