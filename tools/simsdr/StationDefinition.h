#pragma once

#include <cstddef>

namespace vesk::halvane::simsdr {

enum class StationMode { WFM, NFM, AM };

// One virtual transmitter: where it is, how it is modulated and what it carries.
struct StationDefinition {
    enum class Content { Tone, Speech };

    StationMode mode = StationMode::WFM;
    double frequencyHz = 0.0;
    Content content = Content::Tone;
    double toneHz = 1000.0;
    std::size_t phrase = 0;
};

} // namespace vesk::halvane::simsdr
