#pragma once

#include "common/InvestigationSession.h"

#include <QDialog>

class QLineEdit;

namespace vesk::halvane {

// Who, where and why of a recording, asked just after REC with the last session's answers
// filled in: Enter keeps what is shown, Esc skips, and left alone it changes nothing. The
// recording has started already with the remembered answers, so REC never waits for this box.
class SessionDetailsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SessionDetailsDialog(const InvestigationSession &shown, QWidget *parent = nullptr);

    // The name, location, investigators and note as the box shows them.
    InvestigationSession details() const;

    // The last answers given (a first session is a "Live Investigation" with nothing else).
    static InvestigationSession remembered();
    static void remember(const InvestigationSession &details);

private:
    QLineEdit *m_name = nullptr;
    QLineEdit *m_location = nullptr;
    QLineEdit *m_investigators = nullptr;
    QLineEdit *m_note = nullptr;
};

} // namespace vesk::halvane
