#include "session/AnnotationLog.h"

#include "session/AnnotationLine.h"
#include "session/LineStream.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vesk::halvane {

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString AnnotationLog::pathIn(const QString &sessionDir)
{
    return QDir(sessionDir).filePath(QString::fromLatin1(kFileName));
}

bool AnnotationLog::append(const QString &sessionDir, const ReviewAnnotation &annotation, QString *error)
{
    const auto fail = [error](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    const QByteArray line = annotationLine(annotation) + '\n';
    if (line.size() > kMaxAnnotationLineBytes)
        return fail(QStringLiteral("The verdict is too long to keep"));
    const QByteArray path = QFile::encodeName(pathIn(sessionDir));
    // No symbolic link is followed, and nothing but a plain file is appended to: a shared
    // folder could point the name anywhere.
    const int fd = ::open(path.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return fail(QStringLiteral("We could not open %1: %2").arg(QString::fromLatin1(kFileName), systemError()));
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return fail(QStringLiteral("We could not write %1: it is not a regular file").arg(QString::fromLatin1(kFileName)));
    }
    // A line cut short by an earlier crash is closed first (the file is opened for reading
    // too, to look at its last byte), so that this one starts a line of its own.
    QByteArray out = line;
    if (info.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
            out.prepend('\n');
    }
    const char *data = out.constData();
    qsizetype left = out.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const QString reason = systemError();
            ::close(fd);
            return fail(QStringLiteral("We could not write %1: %2").arg(QString::fromLatin1(kFileName), reason));
        }
        data += written;
        left -= written;
    }
    if (::fsync(fd) != 0) {
        const QString reason = systemError();
        ::close(fd);
        return fail(QStringLiteral("We could not write %1: %2").arg(QString::fromLatin1(kFileName), reason));
    }
    ::close(fd);
    if (info.st_size == 0) {
        // A new file's name is on the disk only once its folder is synced too.
        const int dir = ::open(QFile::encodeName(sessionDir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return true;
}

AnnotationLog::Contents AnnotationLog::read(const QString &sessionDir)
{
    Contents contents;
    const QByteArray path = QFile::encodeName(pathIn(sessionDir));
    // Opened without blocking and refused unless a plain file, like every file of a folder
    // that may have come from elsewhere.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            contents.error = QStringLiteral("We could not open %1: %2").arg(QString::fromLatin1(kFileName), systemError());
        return contents;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        contents.error = QStringLiteral("We could not read %1: it is not a regular file").arg(QString::fromLatin1(kFileName));
        return contents;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        contents.error = QStringLiteral("We could not read %1: %2").arg(QString::fromLatin1(kFileName), file.errorString());
        return contents;
    }
    LineStream lines(file, kMaxAnnotationLineBytes);
    for (LineStream::Result result = lines.next(); result != LineStream::Result::End; result = lines.next()) {
        if (file.pos() > kMaxFileBytes || contents.annotations.size() >= kMaxAnnotations) {
            contents.truncated = true;
            break;
        }
        if (result == LineStream::Result::CutOff) {
            contents.cutOffTail = true;
            continue;
        }
        if (result == LineStream::Result::TooLong) {
            ++contents.damagedLines;
            continue;
        }
        if (lines.line().trimmed().isEmpty())
            continue;
        if (std::optional<ReviewAnnotation> annotation = parseAnnotationLine(lines.line()))
            contents.annotations.push_back(std::move(*annotation));
        else
            ++contents.damagedLines;
    }
    return contents;
}

} // namespace vesk::halvane
