#include "session/JsonArrayText.h"

#include "session/AtomicFile.h"

#include <QJsonDocument>

namespace vesk::halvane {

void JsonArrayText::clear()
{
    m_body.clear();
    m_count = 0;
    m_dirty = true;
}

bool JsonArrayText::append(const QJsonObject &object)
{
    if (isFull())
        return false;
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (text.endsWith('\n'))
        text.chop(1);
    // One level deeper than a document of its own: four more spaces on every line.
    text.replace("\n", "\n    ");
    if (m_count > 0)
        m_body.append(",\n");
    m_body.append("    ");
    m_body.append(text);
    ++m_count;
    m_dirty = true;
    return true;
}

QByteArray JsonArrayText::toJson() const
{
    if (m_count == 0)
        return QByteArrayLiteral("[\n]\n");
    QByteArray out;
    out.reserve(m_body.size() + 6);
    out.append("[\n");
    out.append(m_body);
    out.append("\n]\n");
    return out;
}

bool JsonArrayText::save(const QString &path, QString *error) const
{
    return AtomicFile::save(path, toJson(), error);
}

} // namespace vesk::halvane
