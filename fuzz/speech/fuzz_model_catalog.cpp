// The model catalog comes from a server we do not control, and its "file" names become
// paths on the user's disk. Whatever the catalog says, every entry kept must have a plain
// file name and, when it has a checksum, a well-formed one.
#include "speech/ModelCatalog.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using vesk::halvane::ModelCatalog;
using vesk::halvane::ModelEntry;

// A broken promise stops the run and names the line that states it.
[[noreturn]] static void fail(int line)
{
    std::fprintf(stderr, "broken promise at line %d\n", line);
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<ModelEntry> entries;
    const bool ok = ModelCatalog::parse(body, &entries);
    if (!ok && !entries.isEmpty())
        fail(__LINE__);
    for (const ModelEntry &entry : entries) {
        if (!ModelCatalog::isSafeFileName(entry.file) || entry.file.contains(QLatin1Char('/'))
            || entry.file == QLatin1String("..") || entry.sizeMb < 0 || entry.installed)
            fail(__LINE__);
        if (!entry.sha1.isEmpty() && entry.sha1.size() != 40)
            fail(__LINE__);
    }
    return 0;
}
