// The update answer comes from a server we do not control. The first byte picks the running
// version the answer is compared with; the rest is the body. Version comparison is fed the
// same bytes split in two, so odd version strings reach it directly.
#include "help/UpdateReply.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using vesk::halvane::UpdateReply;

// A broken promise stops the run and names the line that states it.
[[noreturn]] static void fail(int line)
{
    std::fprintf(stderr, "broken promise at line %d\n", line);
    std::abort();
}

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
        fail(__LINE__);
    if (reply.outcome == UpdateReply::Outcome::Failed && reply.reason.isEmpty())
        fail(__LINE__);

    const qsizetype half = body.size() / 2;
    const QString a = QString::fromUtf8(body.left(half));
    const QString b = QString::fromUtf8(body.mid(half));
    // A version is never newer than itself, and never newer both ways.
    if (UpdateReply::isNewer(a, a) || (UpdateReply::isNewer(a, b) && UpdateReply::isNewer(b, a)))
        fail(__LINE__);
    return 0;
}
