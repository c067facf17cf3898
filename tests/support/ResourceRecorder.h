#pragma once

#include <QList>
#include <QTextDocument>
#include <QUrl>

namespace vesk::halvane::test {

// A text document that notes every resource (an <img src=…>, a stylesheet) that rendering
// its text would read, instead of reading it. Text that a widget shows as plain text asks
// for nothing; the same text taken as markup asks for what it names.
class ResourceRecorder : public QTextDocument
{
public:
    // Lays `html` out as a tooltip or a rich-text label would.
    static QList<QUrl> resourcesOf(const QString &html, QString *plain = nullptr)
    {
        ResourceRecorder document;
        document.setHtml(html);
        document.setTextWidth(400);
        document.size(); // layout asks for the images
        if (plain)
            *plain = document.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'))
                         .replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
        return document.m_loads;
    }

protected:
    QVariant loadResource(int type, const QUrl &name) override
    {
        Q_UNUSED(type)
        m_loads.append(name);
        return {};
    }

private:
    QList<QUrl> m_loads;
};

} // namespace vesk::halvane::test
