#pragma once

// What a stream of blocks means: its sample rate and, channel by channel,
// the loudspeaker each channel feeds.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{
// Loudspeaker positions. The numeric values cross process boundaries and
// never change. 0 and anything outside 1 .. 21 is an undefined speaker.
enum class SpeakerId : std::int32_t
{
    Undefined = 0,
    M = 1,
    L = 2,
    R = 3,
    C = 4,
    LFE = 5,
    LS = 6,
    RS = 7,
    LC = 8,
    RC = 9,
    S = 10,
    SL = 11,
    SR = 12,
    TM = 13,
    TFL = 14,
    TFC = 15,
    TFR = 16,
    TRL = 17,
    TRC = 18,
    TRR = 19,
    TSL = 20,
    TSR = 21,
};

// Label, name and room position of one speaker.
class SpeakerDescription
{
public:
    // Fills every field from the speaker table; an unknown id gives "N/A",
    // "Undefined" at the room centre, full range. The name is translated
    // (except "Undefined").
    explicit SpeakerDescription(SpeakerId id);

    SpeakerId id = SpeakerId::Undefined;
    float x = 0.0f;          // left (-1) to right (+1)
    float y = 0.0f;          // back (-1) to front (+1)
    float z = 0.0f;          // ear height (0) to top (1)
    float bandLimit = -1.0f; // upper frequency limit in Hz; -1 for full range
    std::string label;       // short label, never translated
    std::string name;        // long name
};

class AudioFormat
{
public:
    // No speakers, rate 0.
    AudioFormat() = default;
    // The default layout for `channels` at the given rate.
    AudioFormat(int channels, double sampleRate);
    // An explicit layout at the given rate; the descriptions are built.
    AudioFormat(std::vector<SpeakerId> speakers, double sampleRate);

    AudioFormat(const AudioFormat&) = default;
    AudioFormat(AudioFormat&&) noexcept = default;
    AudioFormat& operator=(const AudioFormat&) = default;
    AudioFormat& operator=(AudioFormat&&) noexcept = default;
    ~AudioFormat() = default;

    // Resizes the speaker list to `channels` (new entries undefined, old ones
    // kept), sets the default layout for 1 .. 12 channels (more keep what they
    // held), then rebuilds the descriptions. A negative count empties the list.
    void createDefaultChannelMapping(int channels);

    // One new description per speaker, in order; entries beyond the speaker
    // count are dropped. Writes the cache through a const format: build it
    // before a format is shared between threads.
    void updateSpeakerDescriptions() const;

    // The number of speakers.
    int getNumOfChannels() const noexcept { return static_cast<int>(speakers.size()); }

    // Same rate (== of the doubles) and the same speakers in the same order;
    // descriptions are not compared.
    bool operator==(const AudioFormat& other) const noexcept
    {
        return sampleRate == other.sampleRate && speakers == other.speakers;
    }

    std::vector<SpeakerId> speakers;
    // Derived from speakers; shared between copies, never changed once built.
    mutable std::vector<std::shared_ptr<const SpeakerDescription>> speakerDescriptions;
    double sampleRate = 0.0;
};
} // namespace velk::audio
