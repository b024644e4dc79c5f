/*
 * Checks the gain that a panner gives each speaker of a layout for a position and a divergence per
 * axis, and the speaker coordinates it finds along one axis. The helpers build a panner for a 48
 * kHz format and pass on a struct of pan settings whose defaults mean centred and fully wide, so a
 * table row states just what differs.
 */
#include "dsp/reverb/Panning.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velk::audio;
using S = SpeakerId;

namespace
{
Panning make(std::vector<SpeakerId> speakers)
{
    Panning p;
    p.setFormat(AudioFormat(std::move(speakers), 48000.0));
    return p;
}

struct Pan
{
    float gain = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f, dx = 100.0f, dy = 100.0f, dz = 100.0f;
};

std::vector<float> gains(const Panning& p, const Pan& a)
{
    return p.getChannelGains(a.gain, a.x, a.y, a.z, a.dx, a.dy, a.dz);
}

void expectGains(const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6f) << "speaker " << i;
}
} // namespace

TEST(Panning, GainsFollowThePanLaw)
{
    const std::vector<SpeakerId> surround = {S::L, S::R, S::C, S::LFE, S::LS, S::RS};
    struct Case
    {
        const char* what;
        std::vector<SpeakerId> layout;
        Pan pan;
        std::vector<float> want;
    };
    // Panning takes gain from the side moved away from: at x = 50 L gets 0.8 * 0.5 = 0.4 while R
    // keeps 0.8. A divergence of 0 narrows a row to the speakers nearest the position, so the
    // front row leaves C alone, while the surround row has no centre speaker and keeps both. The
    // LFE gets the plain gain.
    const Case cases[] = {
        {"stereo centred", {S::L, S::R}, {}, {1.0f, 1.0f}},
        {"stereo full right", {S::L, S::R}, {0.8f, 100.0f}, {0.0f, 0.8f}},
        {"stereo half right", {S::L, S::R}, {0.8f, 50.0f}, {0.4f, 0.8f}},
        {"stereo ignores divergence", {S::L, S::R}, {1.0f, 50.0f, 0, 0, 0.0f}, {0.5f, 1.0f}},
        {"mono fully back", {S::M}, {1.0f, 0, -100.0f}, {0.0f}},
        {"mono half back", {S::M}, {2.0f, 0, -50.0f}, {1.0f}},
        {"mono left/right has no effect", {S::M}, {1.0f, -100.0f}, {1.0f}},
        {"5.1 narrow front row", surround, {0.5f, 0, 0, 0, 0.0f}, {0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.5f}},
        {"5.1 defaults", surround, {0.7f}, {0.7f, 0.7f, 0.7f, 0.7f, 0.7f, 0.7f}},
        {"LFE unpanned", surround, {1.0f, 100.0f, -100.0f, 100.0f, 0, 0, 0}, {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f}},
        {"height narrow up", {S::L, S::TFL}, {1.0f, 0, 0, 100.0f, 100, 100, 0.0f}, {0.0f, 1.0f}},
        {"height wide up", {S::L, S::TFL}, {1.0f, 0, 0, 100.0f, 100, 100, 100.0f}, {1.0f, 1.0f}},
        {"empty layout", {}, {}, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        expectGains(gains(make(c.layout), c.pan), c.want);
    }
}

TEST(Panning, DefaultsReachEverySpeakerOfAnyLayout)
{
    // The format is built from a channel count here, so the layout is the one AudioFormat picks
    // for that count.
    for (int channels = 1; channels <= 12; ++channels)
    {
        SCOPED_TRACE(channels);
        Panning p;
        p.setFormat(AudioFormat(channels, 48000.0));
        const auto g = p.getChannelGains(0.25f, 0, 0, 0, 100, 100, 100);
        ASSERT_EQ(static_cast<int>(g.size()), channels);
        for (float v : g)
            EXPECT_FLOAT_EQ(v, 0.25f);
    }
}

TEST(Panning, SpeakersOnAxisAreTheFullRangeLine)
{
    const Panning p = make({S::L, S::R, S::C, S::LFE, S::LS, S::RS, S::TFL});
    struct Case
    {
        int speaker, axis;
        std::vector<float> want;
    };
    // A line holds the speakers that share the other two coordinates, given as sorted positions
    // along the axis. C has nothing above it, so its height line is its own 0. An axis outside 0
    // to 2 or a speaker index past the layout's seven gives an empty list.
    const Case cases[] = {
        {2, 0, {-1.0f, 0.0f, 1.0f}}, // front row
        {4, 0, {-1.0f, 1.0f}},       // surrounds: the LFE at x 0, y -1 is left out
        {3, 0, {-1.0f, 1.0f}},       // the LFE's line never holds the LFE
        {0, 1, {-1.0f, 1.0f}},       // L and LS
        {0, 2, {0.0f, 1.0f}},        // L and TFL
        {2, 2, {0.0f}},
        {0, 3, {}},
        {0, -1, {}},
        {9, 0, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.speaker << " axis " << c.axis);
        EXPECT_EQ(p.getSpeakersOnAxis(c.speaker, c.axis), c.want);
    }
}
