#pragma once

#include <QProcess>

#include <csignal>
#include <sys/resource.h>

namespace vesk::halvane::test {

// Starts `process` as if its disk were full beyond `bytes`: files may not grow past the limit,
// and a write beyond it fails with EFBIG (SIGXFSZ ignored) instead of killing the process.
inline void limitFileSize(QProcess &process, rlim_t bytes)
{
    process.setChildProcessModifier([bytes] {
        const rlimit limit{bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_IGN);
    });
}

} // namespace vesk::halvane::test
