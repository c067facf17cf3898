// The update answer comes from a server we do not control. The first byte picks the running
// version the answer is compared with; the rest is the body. Version comparison is fed the
// same bytes split in two, so odd version strings reach it directly.
#include "help/UpdateReply.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

using vesk::halvane::UpdateReply;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char *const versions[] = {"1.2.0", "", "0", "1.10.3rc1", "99999999999.1", "..."};
    const QString current = QString::fromLatin1(versions[data[0] % 6]);
    const QByteArray body(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const UpdateReply reply = UpdateReply::interpret(body, current);
    // A package is offered only over https and only for a named version.
    if (reply.outcome == UpdateReply::Outcome::UpdateAvailable
        && (reply.version.isEmpty() || !UpdateReply::isPackageAddress(reply.pkgUrl)))
        __builtin_trap();
    if (reply.outcome == UpdateReply::Outcome::Failed && reply.reason.isEmpty())
        __builtin_trap();

    const qsizetype half = body.size() / 2;
    const QString a = QString::fromUtf8(body.left(half));
    const QString b = QString::fromUtf8(body.mid(half));
    // A version is never newer than itself, and never newer both ways.
    if (UpdateReply::isNewer(a, a) || (UpdateReply::isNewer(a, b) && UpdateReply::isNewer(b, a)))
        __builtin_trap();
    return 0;
}
