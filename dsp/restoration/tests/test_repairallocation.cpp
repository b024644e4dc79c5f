// Steady block processing of the impulse, clipping and sibilance repair
// processors allocates nothing: neither sample buffers nor anything else.
#include "dsp/restoration/DeEsser.h"
#include "dsp/restoration/DialogueRuzederer.h"
#include "dsp/restoration/Radudaper.h"
#include "dsp/restoration/Ruzederer.h"
#include "dsp/restoration/tests/support/RepairTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <numbers>
#include <random>

namespace
{
// Counted on this thread while enabled: aligned allocations are sample
// buffers (signal rows), plain ones everything else.
thread_local bool counting = false;
// Both counters are zeroed before each measured call and added to a running total after it, so a
// value left over from an earlier block never leaks into the next.
thread_local long alignedCount = 0;
thread_local long plainCount = 0;
} // namespace

// Replacing the global operators catches allocations made inside the processors and the standard
// library without changing either. The array forms forward to the single-object forms, so a
// request is counted once.
void* operator new(std::size_t bytes)
{
    if (counting)
        ++plainCount;
    // A zero-byte new must still return a non-null pointer, while malloc(0) may return null and
    // would then be reported here as out of memory.
    if (void* p = std::malloc(bytes == 0 ? 1 : bytes))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes)
{
    return ::operator new(bytes);
}
void* operator new(std::size_t bytes, std::align_val_t alignment)
{
    if (counting)
        ++alignedCount;
    const std::size_t a = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100 bytes
    // at alignment 64 become (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(a, (bytes + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t bytes, std::align_val_t alignment)
{
    return ::operator new(bytes, alignment);
}
// Memory from malloc and from aligned_alloc is both released with free, so every delete form can
// share one body. They must stay replaced together with the new forms.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

using velk::audio::BaseAudioProcessor;
using velk::audio::Signal32;
using namespace velk::repairtest;

namespace
{
constexpr double rate = 48000.0;

// Stereo tones with clicks, clipped peaks and bright noise bursts, so that
// every repair path runs.
Signal32 damagedBlock(int n, int offset)
{
    // Seeding with the offset makes a block's noise repeatable from run to run.
    std::mt19937 rng{ static_cast<unsigned>(offset) };
    std::normal_distribution<float> noise(0.0f, 0.01f);
    Signal32 s(2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            // Time runs from the absolute sample position, so tones continue without a jump from
            // one block to the next.
            const double t = double(offset + i) / rate;
            // The channel index shifts the second tone by one radian, so left and right differ.
            // The tones can sum towards 1.2, well past the clamp below.
            float v = float(0.9 * std::sin(2 * std::numbers::pi * 220.0 * t) +
                            0.3 * std::sin(2 * std::numbers::pi * 1330.0 * t + c)) +
                      noise(rng);
            // Bursts also follow the absolute position: with 512-sample blocks, the one at sample
            // 3000 starts at index 440 of block 5.
            if ((offset + i) % 3000 < 20)
                v += (i % 2 ? 0.4f : -0.4f);
            s.getWritePointer(c)[i] = std::clamp(v, -0.8f, 0.8f);
        }
    return s;
}

struct Counts
{
    long aligned = 0;
    long plain = 0;
};

// Warms the processor up with 40 uncounted blocks, then measures the following ones as a
// continuation of the same stream.
Counts countSteadyBlocks(BaseAudioProcessor& p, int block, int blocks)
{
    for (int i = 0; i < 40; ++i)
        p.process(damagedBlock(block, i * block), false);
    // Inputs are built beforehand because creating them allocates, which must not fall inside the
    // counted window.
    std::vector<Signal32> inputs;
    for (int i = 0; i < blocks; ++i)
        inputs.push_back(damagedBlock(block, (40 + i) * block));
    Counts counts;
    for (const Signal32& in : inputs)
    {
        alignedCount = plainCount = 0;
        counting = true;
        {
            // The inner scope destroys the result while counting is still on, so the window covers
            // creating, returning and releasing the output.
            const Signal32 out = p.process(in, false);
            (void)out;
        }
        counting = false;
        counts.aligned += alignedCount;
        counts.plain += plainCount;
    }
    return counts;
}
} // namespace

TEST(RepairAllocation, SteadyProcessAllocatesNothing)
{
    struct Case
    {
        const char* name;
        // A factory gives each case a fresh processor, with no buffers already grown by an earlier
        // case.
        std::function<std::unique_ptr<BaseAudioProcessor>()> make;
    };
    const Case cases[] = {
        { "click removal",
          [] {
              auto p = std::make_unique<velk::audio::Ruzederer>();
              p->setParameterValue(velk::audio::Ruzederer::EnableDethumpIndex, 1.0f);
              return std::unique_ptr<BaseAudioProcessor>(std::move(p));
          } },
        { "click removal, mid/side",
          [] {
              auto p = std::make_unique<velk::audio::Ruzederer>();
              p->setParameterValue(velk::audio::Ruzederer::MidSideModeIndex, 1.0f);
              return std::unique_ptr<BaseAudioProcessor>(std::move(p));
          } },
        { "clip restoration, gains",
          [] {
              auto p = std::make_unique<velk::audio::Radudaper>();
              p->setParameterValue(velk::audio::Radudaper::InputGainIndex, -1.0f);
              p->setParameterValue(velk::audio::Radudaper::OutputGainIndex, 1.0f);
              p->setParameterValue(velk::audio::Radudaper::PositiveThresholdIndex, -3.0f);
              return std::unique_ptr<BaseAudioProcessor>(std::move(p));
          } },
        { "de-esser", [] { return std::unique_ptr<BaseAudioProcessor>(std::make_unique<velk::audio::DeEsser>()); } },
        { "dialogue clicks",
          [] { return std::unique_ptr<BaseAudioProcessor>(std::make_unique<velk::audio::DialogueRuzederer>()); } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto p = c.make();
        // A refused format ends the whole test, whereas the count checks below let the remaining
        // cases run.
        ASSERT_TRUE(p->setFormat(makeFormat(2, rate), makeFormat(2, rate)));
        // 64 blocks of 512 are 32768 samples, enough for several of the bursts that recur every
        // 3000 samples.
        const int block = 512;
        const int blocks = 64;
        const Counts counts = countSteadyBlocks(*p, block, blocks);
        EXPECT_EQ(counts.aligned, 0) << "sample buffers allocated in steady processing";
        EXPECT_EQ(counts.plain, 0) << "other allocations in " << blocks << " blocks of " << block << " samples";
    }
}
