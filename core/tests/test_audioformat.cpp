/*
 * Checks how a speaker id becomes a description with label, name, position and band limit, and how
 * an audio format keeps a list of ids beside a list of shared descriptions. The layout tests build
 * a format from a channel count and compare its joined labels with a literal string. The two lists
 * match index by index after a mapping or a rebuild, but assigning the ids directly leaves the old
 * descriptions in place until they are rebuilt. The name translator is a global, so the test that
 * sets it does so inside a scope that clears it again.
 */
#include "core/Localization.h"
#include "core/audio/AudioFormat.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using velk::audio::AudioFormat;
using velk::audio::SpeakerDescription;
using velk::audio::SpeakerId;

namespace
{
// Reads the descriptions and not the ids, so a cache that was not rebuilt shows up in the result.
// A format without channels gives an empty string.
std::string labels(const AudioFormat& f)
{
    std::string out;
    for (const auto& d : f.speakerDescriptions)
        out += (out.empty() ? "" : " ") + d->label;
    return out;
}

// The cast lets a test make ids that have no enumerator, such as 22 or -1.
SpeakerId id(int value)
{
    return static_cast<SpeakerId>(value);
}

// Installs a translator for one test and removes it afterwards.
struct TranslatorScope
{
    explicit TranslatorScope(std::function<std::string(const std::string&)> f)
    {
        velk::localization::g_translator = std::move(f);
    }
    // Sets the global to null instead of restoring what was there before, so two of these scopes
    // must not be nested.
    ~TranslatorScope() { velk::localization::g_translator = nullptr; }
};
} // namespace

TEST(SpeakerDescription, EveryIdFromTheTable)
{
    struct Row
    {
        int value;
        const char* label;
        const char* name;
        float x, y, z, bandLimit;
    };
    const Row rows[] = {
        {1, "M", "Mono", 0, 1, 0, -1},
        {2, "L", "Left", -1, 1, 0, -1},
        {3, "R", "Right", 1, 1, 0, -1},
        {4, "C", "Center", 0, 1, 0, -1},
        {5, "LFE", "Low frequency effects", 0, -1, 0, 120},
        {6, "LS", "Left surround", -1, -1, 0, -1},
        {7, "RS", "Right surround", 1, -1, 0, -1},
        {8, "LC", "Left of center", -0.5f, 1, 0, -1},
        {9, "RC", "Right of center", 0.5f, 1, 0, -1},
        {10, "S", "Surround", 0, -1, 0, -1},
        {11, "SL", "Side left", -1, 0, 0, -1},
        {12, "SR", "Side right", 1, 0, 0, -1},
        {13, "TM", "Top middle", 0, 0, 1, -1},
        {14, "TFL", "Top front left", -1, 1, 1, -1},
        {15, "TFC", "Top front center", 0, 1, 1, -1},
        {16, "TFR", "Top front right", 1, 1, 1, -1},
        {17, "TRL", "Top rear left", -1, -1, 1, -1},
        {18, "TRC", "Top rear center", 0, -1, 1, -1},
        {19, "TRR", "Top rear right", 1, -1, 1, -1},
        {20, "TSL", "Top side left", -1, 0, 1, -1},
        {21, "TSR", "Top side right", 1, 0, 1, -1},
        // Anything else is undefined, at the centre, full range.
        {0, "N/A", "Undefined", 0, 0, 0, -1},
        {22, "N/A", "Undefined", 0, 0, 0, -1},
        {-1, "N/A", "Undefined", 0, 0, 0, -1},
        {1000000, "N/A", "Undefined", 0, 0, 0, -1},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.value);
        const SpeakerDescription d(id(r.value));
        // The number is kept even when the table does not know it: 1000000 stays 1000000 while the
        // label becomes N/A.
        EXPECT_EQ(static_cast<int>(d.id), r.value);
        EXPECT_EQ(d.label, r.label);
        EXPECT_EQ(d.name, r.name);
        // Exact comparison of floats works here because values such as -0.5, 1 and 120 have an
        // exact binary form.
        EXPECT_EQ(d.x, r.x);
        EXPECT_EQ(d.y, r.y);
        EXPECT_EQ(d.z, r.z);
        EXPECT_EQ(d.bandLimit, r.bandLimit);
    }
}

TEST(SpeakerDescription, IdValuesAreFixed)
{
    // These numbers travel between programs.
    const std::pair<SpeakerId, int> ids[] = {
        {SpeakerId::M, 1},   {SpeakerId::L, 2},    {SpeakerId::R, 3},    {SpeakerId::C, 4},    {SpeakerId::LFE, 5},
        {SpeakerId::LS, 6},  {SpeakerId::RS, 7},   {SpeakerId::LC, 8},   {SpeakerId::RC, 9},   {SpeakerId::S, 10},
        {SpeakerId::SL, 11}, {SpeakerId::SR, 12},  {SpeakerId::TM, 13},  {SpeakerId::TFL, 14}, {SpeakerId::TFC, 15},
        {SpeakerId::TFR, 16}, {SpeakerId::TRL, 17}, {SpeakerId::TRC, 18}, {SpeakerId::TRR, 19}, {SpeakerId::TSL, 20},
        {SpeakerId::TSR, 21},
    };
    for (const auto& [speaker, value] : ids)
        EXPECT_EQ(static_cast<int>(speaker), value);
    // The width is checked while compiling, since a stored id depends on its size as much as on
    // its number.
    static_assert(sizeof(SpeakerId) == 4);
}

TEST(SpeakerDescription, NamesAreTranslatedButNotLabelsOrUndefined)
{
    {
        // The angle brackets show which strings went through the translator.
        TranslatorScope scope([](const std::string& s) { return "<" + s + ">"; });
        const SpeakerDescription lfe(SpeakerId::LFE);
        EXPECT_EQ(lfe.name, "<Low frequency effects>");
        EXPECT_EQ(lfe.label, "LFE");
        const SpeakerDescription unknown(id(99));
        EXPECT_EQ(unknown.name, "Undefined");
        EXPECT_EQ(unknown.label, "N/A");
    }
    // Made after the scope has ended, so the plain English name is back.
    EXPECT_EQ(SpeakerDescription(SpeakerId::L).name, "Left");
}

TEST(AudioFormat, DefaultLayoutsForOneToTwelveChannels)
{
    // Entry 0 belongs to one channel, hence the index channels - 1 below. Four channels have
    // surrounds but no centre, and LFE appears only for 6, 8, 10 and 12 channels, at index 3 each
    // time.
    const std::vector<std::string> expected = {
        "M",
        "L R",
        "L R C",
        "L R LS RS",
        "L R C LS RS",
        "L R C LFE LS RS",
        "L R C LS RS SL SR",
        "L R C LFE LS RS SL SR",
        "L R C LS RS SL SR TSL TSR",
        "L R C LFE LS RS SL SR TSL TSR",
        "L R C LS RS SL SR TFL TFR TRL TRR",
        "L R C LFE LS RS SL SR TFL TFR TRL TRR",
    };
    for (int channels = 1; channels <= 12; ++channels)
    {
        SCOPED_TRACE(channels);
        AudioFormat f;
        f.createDefaultChannelMapping(channels);
        EXPECT_EQ(f.getNumOfChannels(), channels);
        // An assertion that ends the test, because the loop below indexes the descriptions by the
        // size of the id list.
        ASSERT_EQ(f.speakerDescriptions.size(), f.speakers.size());
        for (std::size_t i = 0; i < f.speakers.size(); ++i)
            EXPECT_EQ(f.speakerDescriptions[i]->id, f.speakers[i]);
        EXPECT_EQ(labels(f), expected[static_cast<std::size_t>(channels - 1)]);
        // The constructor gives the same layout.
        const AudioFormat g(channels, 44100.0);
        EXPECT_EQ(g.speakers, f.speakers);
        EXPECT_EQ(labels(g), labels(f));
        EXPECT_EQ(g.sampleRate, 44100.0);
    }
}

TEST(AudioFormat, NamedLayoutDetails)
{
    AudioFormat six;
    six.createDefaultChannelMapping(6);
    // Index 3 follows from the six-channel order L R C LFE LS RS.
    const auto& lfe = *six.speakerDescriptions[3];
    EXPECT_EQ(lfe.label, "LFE");
    EXPECT_EQ(lfe.name, "Low frequency effects");
    EXPECT_EQ(lfe.bandLimit, 120.0f);

    AudioFormat twelve;
    twelve.createDefaultChannelMapping(12);
    // Indices 10 and 11 are TRL and TRR, which differ in the sign of x.
    EXPECT_EQ(twelve.speakerDescriptions[10]->x, -1.0f);
    EXPECT_EQ(twelve.speakerDescriptions[11]->x, 1.0f);
    EXPECT_EQ(twelve.speakerDescriptions[11]->label, "TRR");
}

TEST(AudioFormat, ResizingToOtherCounts)
{
    struct Case
    {
        int from, to;
        std::string labels;
    };
    // Up to 12 channels the default layout replaces the old ids, so going from 12 to 1 gives M and
    // not the old first speaker L. Zero or a negative count leaves no channels. Above 12 the list
    // is only extended, so 12 to 13 adds a single N/A.
    const Case cases[] = {
        // More than 12: old ids kept, new ones undefined.
        {2, 14, "L R N/A N/A N/A N/A N/A N/A N/A N/A N/A N/A N/A N/A"},
        {6, 3, "L R C"},
        {12, 1, "M"},
        {2, 0, ""},
        {2, -3, ""},
        {0, 13, "N/A N/A N/A N/A N/A N/A N/A N/A N/A N/A N/A N/A N/A"},
        {12, 13, "L R C LFE LS RS SL SR TFL TFR TRL TRR N/A"},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.from) + " -> " + std::to_string(k.to));
        AudioFormat f(k.from, 48000.0);
        f.createDefaultChannelMapping(k.to);
        EXPECT_EQ(labels(f), k.labels);
        EXPECT_EQ(f.speakerDescriptions.size(), f.speakers.size());
        // Changing the mapping must leave the sample rate alone.
        EXPECT_EQ(f.sampleRate, 48000.0);
    }
    AudioFormat big(2, 48000.0);
    big.createDefaultChannelMapping(14);
    EXPECT_EQ(big.speakers[13], SpeakerId::Undefined);
}

TEST(AudioFormat, DefaultAndExplicitConstruction)
{
    const AudioFormat none;
    EXPECT_TRUE(none.speakers.empty());
    EXPECT_TRUE(none.speakerDescriptions.empty());
    EXPECT_EQ(none.sampleRate, 0.0);
    EXPECT_EQ(none.getNumOfChannels(), 0);

    const AudioFormat stereo(2, 48000.0);
    EXPECT_EQ(stereo.speakers, (std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}));
    EXPECT_EQ(stereo.sampleRate, 48000.0);

    // An explicit list is taken as it is: the id 40 has no table entry, yet it keeps its place and
    // its channel.
    const AudioFormat custom({SpeakerId::C, SpeakerId::TM, id(40)}, 96000.0);
    EXPECT_EQ(labels(custom), "C TM N/A");
    EXPECT_EQ(custom.sampleRate, 96000.0);
}

TEST(AudioFormat, Comparison)
{
    using S = std::vector<SpeakerId>;
    const S lr{SpeakerId::L, SpeakerId::R}, rl{SpeakerId::R, SpeakerId::L}, lrc{SpeakerId::L, SpeakerId::R, SpeakerId::C};
    struct Case
    {
        S a;
        double rateA;
        S b;
        double rateB;
        bool same;
    };
    // Order and length of the id lists both count, and the rates are compared without a tolerance:
    // a difference of 0.000001 is enough to make two formats unequal.
    const Case cases[] = {
        {lr, 44100.0, lr, 44100.0, true},
        {lr, 44100.0, lr, 48000.0, false},
        {lr, 44100.0, rl, 44100.0, false},
        {lr, 44100.0, lrc, 44100.0, false},
        {{}, 0.0, {}, 0.0, true},
        {lr, 44100.0, lr, 44100.000001, false},
    };
    for (const Case& k : cases)
    {
        const AudioFormat a(k.a, k.rateA), b(k.b, k.rateB);
        EXPECT_EQ(a == b, k.same);
        EXPECT_EQ(a != b, !k.same);
    }

    // Descriptions are not compared: a stale cache still compares equal.
    AudioFormat a(2, 48000.0), b(2, 48000.0);
    b.speakerDescriptions.clear();
    EXPECT_TRUE(a == b);
    // A rate that is not a number equals nothing, itself included.
    AudioFormat n(2, std::numeric_limits<double>::quiet_NaN());
    EXPECT_FALSE(n == n);
}

TEST(AudioFormat, CopiesShareDescriptionsUntilRebuilt)
{
    const AudioFormat original(6, 48000.0);
    AudioFormat copy = original;
    ASSERT_EQ(copy.speakerDescriptions.size(), 6u);
    // Compares pointers and not texts: a copy refers to the very same description objects.
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(copy.speakerDescriptions[i], original.speakerDescriptions[i]);

    // Keeps the original's pointers, so the check further down can tell that rebuilding the copy
    // left the original's list alone.
    const auto before = original.speakerDescriptions;
    copy.speakers = {SpeakerId::M};
    // Stale until rebuilt; rebuilding drops the extra entries.
    EXPECT_EQ(copy.speakerDescriptions.size(), 6u);
    copy.updateSpeakerDescriptions();
    ASSERT_EQ(copy.speakerDescriptions.size(), 1u);
    EXPECT_EQ(copy.speakerDescriptions[0]->label, "M");
    EXPECT_EQ(original.speakerDescriptions, before);
    // The labels are read again because equal pointers alone would not show that a shared object
    // had been overwritten in place.
    EXPECT_EQ(labels(original), "L R C LFE LS RS");

    // Through a const format.
    const AudioFormat& view = copy;
    copy.speakers = {SpeakerId::TFC, SpeakerId::S};
    // The rebuild can be called on a const reference, so the descriptions act as a cache and not
    // as part of the format's value.
    view.updateSpeakerDescriptions();
    EXPECT_EQ(labels(view), "TFC S");
}
