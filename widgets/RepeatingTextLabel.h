#pragma once

#include <QHash>
#include <QLabel>
#include <QStaticText>

namespace vesk::halvane {

// A label for one line of plain text that comes back again and again: the frequencies of a
// sweep, shown about thirty times a second, a few hundred distinct ones. A plain label lays
// its text out anew with every paint; this one lays each distinct text out once and keeps
// it (up to kMaxTexts of them) for its next turn.
class RepeatingTextLabel : public QLabel
{
    Q_OBJECT

public:
    static constexpr int kMaxTexts = 1024;

    explicit RepeatingTextLabel(const QString &text, QWidget *parent = nullptr);

    int laidOutTexts() const { return int(m_texts.size()); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    const QStaticText &laidOut(const QString &text);

    QHash<QString, QStaticText> m_texts;
};

} // namespace vesk::halvane
