/*
 * Turns speaker ids into layouts and into descriptions with label, position and band limit. Both
 * constructors end in updateSpeakerDescriptions, which builds one SpeakerDescription per id from
 * the constant table. The id list is the source and the descriptions are a cache of it, so code
 * that edits the list directly must call updateSpeakerDescriptions afterwards.
 */
#include "core/audio/AudioFormat.h"

#include "core/Localization.h"

#include <array>
#include <utility>

namespace velk::audio
{
namespace
{
// The name doubles as the argument to localization::translate, so rewording it also changes what
// is looked up.
struct SpeakerEntry
{
    const char* label;
    const char* name;
    float x, y, z, bandLimit;
};

// Indexed by speaker id; entry 0 is the undefined speaker.
constexpr std::array<SpeakerEntry, 22> kSpeakers{{
    {"N/A", "Undefined", 0.0f, 0.0f, 0.0f, -1.0f},
    {"M", "Mono", 0.0f, 1.0f, 0.0f, -1.0f},
    {"L", "Left", -1.0f, 1.0f, 0.0f, -1.0f},
    {"R", "Right", 1.0f, 1.0f, 0.0f, -1.0f},
    {"C", "Center", 0.0f, 1.0f, 0.0f, -1.0f},
    {"LFE", "Low frequency effects", 0.0f, -1.0f, 0.0f, 120.0f},
    {"LS", "Left surround", -1.0f, -1.0f, 0.0f, -1.0f},
    {"RS", "Right surround", 1.0f, -1.0f, 0.0f, -1.0f},
    {"LC", "Left of center", -0.5f, 1.0f, 0.0f, -1.0f},
    {"RC", "Right of center", 0.5f, 1.0f, 0.0f, -1.0f},
    {"S", "Surround", 0.0f, -1.0f, 0.0f, -1.0f},
    {"SL", "Side left", -1.0f, 0.0f, 0.0f, -1.0f},
    {"SR", "Side right", 1.0f, 0.0f, 0.0f, -1.0f},
    {"TM", "Top middle", 0.0f, 0.0f, 1.0f, -1.0f},
    {"TFL", "Top front left", -1.0f, 1.0f, 1.0f, -1.0f},
    {"TFC", "Top front center", 0.0f, 1.0f, 1.0f, -1.0f},
    {"TFR", "Top front right", 1.0f, 1.0f, 1.0f, -1.0f},
    {"TRL", "Top rear left", -1.0f, -1.0f, 1.0f, -1.0f},
    {"TRC", "Top rear center", 0.0f, -1.0f, 1.0f, -1.0f},
    {"TRR", "Top rear right", 1.0f, -1.0f, 1.0f, -1.0f},
    {"TSL", "Top side left", -1.0f, 0.0f, 1.0f, -1.0f},
    {"TSR", "Top side right", 1.0f, 0.0f, 1.0f, -1.0f},
}};

using enum SpeakerId;

// Default layouts, indexed by channel count - 1.
const std::array<std::vector<SpeakerId>, 12> kDefaultLayouts{{
    {M},
    {L, R},
    {L, R, C},
    {L, R, LS, RS},
    {L, R, C, LS, RS},
    {L, R, C, LFE, LS, RS},
    {L, R, C, LS, RS, SL, SR},
    {L, R, C, LFE, LS, RS, SL, SR},
    {L, R, C, LS, RS, SL, SR, TSL, TSR},
    {L, R, C, LFE, LS, RS, SL, SR, TSL, TSR},
    {L, R, C, LS, RS, SL, SR, TFL, TFR, TRL, TRR},
    {L, R, C, LFE, LS, RS, SL, SR, TFL, TFR, TRL, TRR},
}};
} // namespace

SpeakerDescription::SpeakerDescription(SpeakerId speaker) : id(speaker)
{
    const auto value = static_cast<std::int32_t>(speaker);
    // These bounds, the table and the SpeakerId enumeration must change together when a speaker is
    // added. An id such as 99 reads row 0, yet the id field still keeps 99.
    const bool known = value >= 1 && value <= 21;
    const SpeakerEntry& entry = kSpeakers[known ? static_cast<std::size_t>(value) : 0];
    x = entry.x;
    y = entry.y;
    z = entry.z;
    bandLimit = entry.bandLimit;
    label = entry.label;
    name = known ? localization::translate(entry.name) : std::string(entry.name);
}

AudioFormat::AudioFormat(int channels, double rate) : sampleRate(rate)
{
    createDefaultChannelMapping(channels);
}

AudioFormat::AudioFormat(std::vector<SpeakerId> ids, double rate) : speakers(std::move(ids)), sampleRate(rate)
{
    updateSpeakerDescriptions();
}

void AudioFormat::createDefaultChannelMapping(int channels)
{
    if (channels < 0)
        channels = 0;
    // Matters for more than 12 channels, where no default layout replaces the list: going from 6
    // to 14 keeps the six speakers and adds eight undefined ones.
    speakers.resize(static_cast<std::size_t>(channels), SpeakerId::Undefined);
    // Six channels pick entry 5: L, R, C, LFE, LS, RS. The earlier ids are overwritten, even when
    // the count stays the same.
    if (channels >= 1 && channels <= 12)
        speakers = kDefaultLayouts[static_cast<std::size_t>(channels - 1)];
    updateSpeakerDescriptions();
}

void AudioFormat::updateSpeakerDescriptions() const
{
    // Built aside and moved in at the end, so an exception while allocating leaves the old
    // descriptions in place. Other copies of the format keep the description objects they already
    // share.
    std::vector<std::shared_ptr<const SpeakerDescription>> rebuilt;
    rebuilt.reserve(speakers.size());
    for (SpeakerId id : speakers)
        rebuilt.push_back(std::make_shared<const SpeakerDescription>(id));
    speakerDescriptions = std::move(rebuilt);
}
} // namespace velk::audio
