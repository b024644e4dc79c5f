// The fade that switches played channels: it lands exactly on silence and
// on the untouched signal, turns back mid-way without a jump, and leaves
// channels and rows it is not asked about alone.
#include "engine/ChannelMaskRamp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using velk::audio::ChannelMaskRamp;

constexpr int rampFrames = 8;

// Rows of a constant level, so that every gain shows as a sample.
struct Rows
{
    Rows(int channels, int frames, float level = 0.5f)
        : data(size_t(channels), std::vector<float>(size_t(frames), level)), pointers(size_t(channels))
    {
        for (size_t c = 0; c < data.size(); ++c)
            pointers[c] = data[c].data();
    }
    std::vector<std::vector<float>> data;
    std::vector<float*> pointers;
};

// Runs blocks of `block` frames of a level through the ramp and returns
// channel 0 of all of them in a row.
std::vector<float> run(ChannelMaskRamp& ramp, int blocks, int block, float level = 0.5f)
{
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b)
    {
        Rows rows(1, block, level);
        ramp.apply(rows.pointers.data(), 1, block);
        out.insert(out.end(), rows.data[0].begin(), rows.data[0].end());
    }
    return out;
}

TEST(ChannelMaskRamp, FadesOverItsLengthInAnyBlockSizeAndLandsExactly)
{
    for (const int block : {1, 3, rampFrames, 64})
    {
        ChannelMaskRamp fresh;
        fresh.setRampLength(rampFrames);
        fresh.setMask(0);
        const int total = 4 * rampFrames;
        std::vector<float> out;
        while (int(out.size()) < total)
        {
            const std::vector<float> piece = run(fresh, 1, block);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        // Down in equal steps, then exactly zero.
        for (int i = 0; i < rampFrames; ++i)
            EXPECT_NEAR(out[size_t(i)], 0.5f * (1.0f - float(i + 1) / rampFrames), 1e-6f) << block << " " << i;
        for (int i = rampFrames - 1; i < total; ++i)
            ASSERT_EQ(out[size_t(i)], 0.0f) << block << " " << i;

        fresh.setMask(ChannelMaskRamp::allChannels);
        out.clear();
        while (int(out.size()) < total)
        {
            const std::vector<float> piece = run(fresh, 1, block);
            out.insert(out.end(), piece.begin(), piece.end());
        }
        for (int i = 0; i < rampFrames; ++i)
            EXPECT_NEAR(out[size_t(i)], 0.5f * float(i + 1) / rampFrames, 1e-6f) << block << " " << i;
        // Back on: the signal bit for bit.
        for (int i = rampFrames - 1; i < total; ++i)
            ASSERT_EQ(out[size_t(i)], 0.5f) << block << " " << i;
    }
}

TEST(ChannelMaskRamp, ATurnMidwayGoesOnFromWhereTheGainIs)
{
    ChannelMaskRamp ramp;
    ramp.setRampLength(rampFrames);
    ramp.setMask(0);
    std::vector<float> out = run(ramp, 1, 3, 1.0f);
    ramp.setMask(1);
    const std::vector<float> back = run(ramp, 1, rampFrames, 1.0f);
    out.insert(out.end(), back.begin(), back.end());
    float largest = 0.0f;
    for (size_t i = 1; i < out.size(); ++i)
        largest = std::max(largest, std::abs(out[i] - out[i - 1]));
    EXPECT_LE(largest, 1.0f / rampFrames + 1e-6f);
    EXPECT_EQ(out.back(), 1.0f);
    EXPECT_EQ(ramp.getGain(0), 1.0f);
}

TEST(ChannelMaskRamp, AJumpSetsTheGainsAtOnceAndOnlyMaskedChannelsChange)
{
    ChannelMaskRamp ramp;
    ramp.setRampLength(rampFrames);
    // Channels 1 and 2 off; row 2 is null and skipped.
    ramp.setMask(ChannelMaskRamp::allChannels & ~uint64_t(6));
    ramp.jumpToMask();
    Rows rows(3, 16);
    rows.pointers[2] = nullptr;
    ramp.apply(rows.pointers.data(), 3, 16);
    for (int k = 0; k < 16; ++k)
    {
        ASSERT_EQ(rows.data[0][size_t(k)], 0.5f) << k;
        ASSERT_EQ(rows.data[1][size_t(k)], 0.0f) << k;
        ASSERT_EQ(rows.data[2][size_t(k)], 0.5f) << k;
    }
    // The jump is used up: the next change fades again.
    ramp.setMask(ChannelMaskRamp::allChannels);
    Rows next(2, 16);
    ramp.apply(next.pointers.data(), 2, 16);
    EXPECT_NEAR(next.data[1][0], 0.5f / rampFrames, 1e-6f);
    EXPECT_EQ(next.data[1][15], 0.5f);
}
} // namespace
