#pragma once

#include "tools/simsdr/SpeechClip.h"

#include <cstddef>
#include <memory>
#include <string>

namespace vesk::halvane::simsdr {

enum class StationMode { WFM, NFM, AM };

// One virtual transmitter: where it is, how it is modulated and what it carries.
struct StationDefinition {
    enum class Content { Tone, Speech, TwoTone, Chord, Melody, Warble, Carrier, Noise, File };

    StationMode mode = StationMode::WFM;
    double frequencyHz = 0.0;
    Content content = Content::Tone;
    double toneHz = 1000.0;
    std::size_t phrase = 0;
    double secondToneHz = 0.0;              // TwoTone
    std::string filePath;                   // File
    std::shared_ptr<const SpeechClip> file; // File: read once, when the device is made
};

} // namespace vesk::halvane::simsdr
