#include "session/JsonArrayText.h"

#include "session/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace vesk::halvane {

namespace {

// An empty array is "[\n]\n"; a filled one ends its last entry with "\n]\n".
const QByteArray kEmptyClosing = QByteArrayLiteral("]\n");
const QByteArray kClosing = QByteArrayLiteral("\n]\n");
constexpr qint64 kOpeningBytes = 2; // "[\n"
constexpr qsizetype kSeparatorBytes = 2; // ",\n" between two entries

// An entry as it stands in the array: one level deeper than a document of its own, so four
// more spaces on every line.
QByteArray entryText(const QJsonObject &object)
{
    QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Indented);
    if (text.endsWith('\n'))
        text.chop(1);
    text.replace("\n", "\n    ");
    return QByteArrayLiteral("    ") + text;
}

} // namespace

JsonArrayText::JsonArrayText(int maxEntries)
    : m_maxEntries(maxEntries)
{
}

JsonArrayText::~JsonArrayText() = default;

void JsonArrayText::clear()
{
    m_body.clear();
    m_entryStarts.clear();
    m_count = 0;
    m_dirty = true;
    forgetFile();
    m_lastSaveKind = SaveKind::None;
}

bool JsonArrayText::append(const QJsonObject &object)
{
    if (isFull())
        return false;
    if (m_count > 0)
        m_body.append(",\n");
    m_entryStarts.append(m_body.size());
    m_body.append(entryText(object));
    ++m_count;
    m_dirty = true;
    return true;
}

bool JsonArrayText::replace(int index, const QJsonObject &object)
{
    if (index < 0 || index >= m_count)
        return false;
    const qsizetype start = m_entryStarts.at(index);
    const qsizetype end = index + 1 < m_count ? m_entryStarts.at(index + 1) - kSeparatorBytes : m_body.size();
    const QByteArray text = entryText(object);
    m_body.replace(start, end - start, text);
    const qsizetype shift = text.size() - (end - start);
    for (int i = index + 1; i < m_count; ++i)
        m_entryStarts[i] += shift;
    // The file can only be appended to while its saved entries stay as they are.
    if (start < m_savedBodyBytes)
        forgetFile();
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

QByteArray JsonArrayText::closing(qint64 bodyBytes) const
{
    return bodyBytes == 0 ? kEmptyClosing : kClosing;
}

qint64 JsonArrayText::savedFileSize() const
{
    return kOpeningBytes + m_savedBodyBytes + closing(m_savedBodyBytes).size();
}

void JsonArrayText::forgetFile()
{
    m_file.reset();
    m_path.clear();
    m_savedBodyBytes = 0;
}

bool JsonArrayText::save(const QString &path, QString *error)
{
    // Appending needs the file of the last save, untouched since: the same path, with our
    // handle and the file now at that path both at the size the last save left.
    const bool appendable = m_file && m_file->isOpen() && path == m_path && m_file->size() == savedFileSize()
                            && QFileInfo(path).size() == savedFileSize();
    if (!appendable)
        return saveWhole(path, error);
    if (m_savedBodyBytes == m_body.size()) {
        m_lastSaveKind = SaveKind::Unchanged;
        return true;
    }
    return appendToFile(error);
}

bool JsonArrayText::saveWhole(const QString &path, QString *error)
{
    forgetFile();
    if (!AtomicFile::save(path, toJson(), error))
        return false;
    m_path = path;
    m_savedBodyBytes = m_body.size();
    m_lastSaveKind = SaveKind::Whole;
    // Later saves append through this handle; without it they replace the file again.
    auto file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        m_file = std::move(file);
    return true;
}

bool JsonArrayText::appendToFile(QString *error)
{
    const qint64 savedBody = m_savedBodyBytes;
    const qint64 closingAt = kOpeningBytes + savedBody;
    // The new entries (with the ",\n" that joins them to the saved ones) go where the
    // closing bracket was, and a new closing bracket after them, in one write.
    QByteArray tail = m_body.mid(savedBody);
    tail.append(closing(m_body.size()));
    if (m_file->seek(closingAt) && writeFully(*m_file, tail)) {
        m_savedBodyBytes = m_body.size();
        m_lastSaveKind = SaveKind::Appended;
        return true;
    }
    if (error)
        *error = m_file->errorString();
    // Cut back to the entries saved before and close the array again. The bytes needed fit
    // in what the file held a moment ago.
    const QByteArray oldClosing = closing(savedBody);
    const bool restored = m_file->resize(closingAt) && m_file->seek(closingAt) && writeFully(*m_file, oldClosing);
    if (!restored)
        forgetFile(); // the file's state is unknown: the next save replaces it whole
    return false;
}

} // namespace vesk::halvane
