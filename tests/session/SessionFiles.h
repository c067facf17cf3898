#pragma once

// Readers of a session folder's files for the session tests.
#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtEndian>

struct WavInfo
{
    bool valid = false; // RIFF/WAVE/fmt/data tags where they belong
    quint32 riffSize = 0;
    quint32 sampleRate = 0;
    quint32 byteRate = 0;
    quint32 dataSize = 0;
    qint64 fileSize = 0;
    QByteArray data; // the sample bytes in the file, whatever the header says
};

inline WavInfo readWav(const QString &path)
{
    WavInfo info;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return info;
    const QByteArray bytes = file.readAll();
    info.fileSize = bytes.size();
    if (bytes.size() < 44)
        return info;
    const auto u32 = [&](int at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    info.valid = bytes.mid(0, 4) == "RIFF" && bytes.mid(8, 4) == "WAVE" && bytes.mid(12, 4) == "fmt "
                 && bytes.mid(36, 4) == "data";
    info.riffSize = u32(4);
    info.sampleRate = u32(24);
    info.byteRate = u32(28);
    info.dataSize = u32(40);
    info.data = bytes.mid(44);
    return info;
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every line of a JSON-lines file as an object; `ok` turns false at the first line that
// does not parse or a file that does not end with a newline.
inline QList<QJsonObject> readJsonLines(const QString &path, bool *ok)
{
    QList<QJsonObject> out;
    const QByteArray bytes = readAll(path);
    *ok = bytes.isEmpty() || bytes.endsWith('\n');
    for (const QByteArray &line : bytes.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            *ok = false;
        else
            out.append(doc.object());
    }
    return out;
}

inline QJsonDocument readJson(const QString &path)
{
    return QJsonDocument::fromJson(readAll(path));
}
