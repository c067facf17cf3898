// Feeds WAV file bytes to the slice reader the spectrogram and the clip export read session
// audio with: the file is opened, then windows are read at its start, inside it, across its
// end and before its start, as floats and as stored bytes. Input: the bytes of a file.
#include "session/WavSliceReader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace vesk::halvane;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const QString path = QDir::tempPath() + QStringLiteral("/fuzz_wav_slice_%1.wav").arg(QCoreApplication::applicationPid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    WavSliceReader reader;
    if (!reader.open(path))
        return 0;
    const std::int64_t frames = reader.frames();
    check(frames >= 0 && reader.sampleRate() > 0);
    std::vector<float> window(1024);
    for (std::int64_t first : {std::int64_t(0), frames / 2, frames - 100, std::int64_t(-300), frames + 5}) {
        reader.read(first, window.size(), window.data());
        for (float v : window)
            check(std::isfinite(v) && v >= -1.0f && v <= 1.0f);
        QByteArray stored;
        if (reader.readStored(first, window.size(), stored)) {
            const std::int64_t inside = std::max<std::int64_t>(
                0, std::min(first + std::int64_t(window.size()), frames) - std::max<std::int64_t>(first, 0));
            check(stored.size() == qsizetype(inside * reader.layout().bytesPerFrame()));
        }
    }
    return 0;
}
