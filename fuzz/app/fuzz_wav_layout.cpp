// The WAV header parser and sample decoder of the review's player, on arbitrary files.
#include "session/WavLayout.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace vesk::halvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static float samples[4096];
    WavLayout layout;
    if (parseWavLayout(data, size, size, layout)) {
        // The layout must stay inside the bytes it was given.
        if (layout.dataOffset > size || layout.dataBytes > size - layout.dataOffset)
            __builtin_trap();
        const std::size_t frames = std::min<std::uint64_t>(layout.frames(), 4096);
        decodeWavFrames(data + layout.dataOffset, frames, layout, samples);
    }
    // The same head of a much larger file: the data then runs past what was read.
    parseWavLayout(data, size, std::uint64_t(size) + 0xffffffffull, layout);
    return 0;
}
