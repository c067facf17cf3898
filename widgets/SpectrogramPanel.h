#pragma once

#include "common/RecordedSession.h"
#include "common/ReviewSelection.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QSpinBox;

namespace vesk::halvane {

class SpectrogramWidget;

// The review's spectrogram with its settings: which audio (the sweep recording or the chosen
// event's snippet), the colour scale, the dB range and the highest frequency shown, and a line
// naming the selection (start, length and the step frequencies heard in it).
class SpectrogramPanel : public QWidget
{
    Q_OBJECT

public:
    enum Source { Sweep, Snippet };

    explicit SpectrogramPanel(QWidget *parent = nullptr);

    void setSession(std::shared_ptr<const RecordedSession> session);
    // The snippet of the chosen event and where it starts on the session axis; empty: none.
    void setSnippet(const QString &path, double sessionTimeOfStart);
    void setSource(Source source);
    Source source() const;

    void setSelection(const ReviewSelection &selection);
    SpectrogramWidget *view() const { return m_view; }
    QString selectionText() const;
    // "Selection 19.000 s – 21.000 s (2.000 s)  |  steps: 98.100 MHz" or "No selection".
    static QString describe(const RecordedSession *session, const ReviewSelection &selection);

signals:
    // The user dragged a selection on the spectrogram (or let go of it with a click).
    void selectionChanged(const vesk::halvane::ReviewSelection &selection);
    void momentChosen(double sessionTime);

private:
    void showSource();
    void applyColours();

    std::shared_ptr<const RecordedSession> m_session;
    SpectrogramWidget *m_view = nullptr;
    QLabel *m_selection = nullptr;
    QComboBox *m_source = nullptr;
    QComboBox *m_scale = nullptr;
    QSpinBox *m_floor = nullptr;
    QSpinBox *m_ceiling = nullptr;
    QComboBox *m_top = nullptr;
    QString m_snippetPath;
    double m_snippetStart = 0.0;
};

} // namespace vesk::halvane
