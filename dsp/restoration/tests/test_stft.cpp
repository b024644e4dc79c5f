// Short-time spectral processing base: reconstruction, timing and latency,
// window scaling, hook frames, several output sets and buffer reuse.
#include "dsp/restoration/tests/support/TestFormats.h"
#include <gtest/gtest.h>

#include "dsp/restoration/BaseSpectralProcessor.h"

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <mutex>
#include <new>
#include <numbers>
#include <random>
#include <vector>

using velk::audio::AudioFormat;
using velk::audio::BaseSpectralProcessor;
using velk::audio::ComplexSignal32;
using velk::audio::Signal32;
using velk::audio::SpectrumList;
using velk::audio::SpectrumSetList;
using velk::audio::SpectrumSets;

// Counts aligned allocations (sample buffers) while enabled on this thread.
namespace
{
// Both counters are thread_local, so allocations made by other threads never disturb a test that
// is counting on its own thread. Only code between setting and clearing the flag is counted.
thread_local bool countAlignedAllocations = false;
thread_local int alignedAllocations = 0;
} // namespace

// Replaces the program-wide operator new for over-aligned storage, which is why it stands outside
// the unnamed namespace. Ordinary new does not come through here, so a std::vector growing its
// list of signals leaves the count alone.
void* operator new(std::size_t bytes, std::align_val_t alignment)
{
    if (countAlignedAllocations)
        ++alignedAllocations;
    // std::aligned_alloc wants a size that is a multiple of the alignment, so the byte count is
    // rounded up: 100 bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
    void* p = std::aligned_alloc(static_cast<std::size_t>(alignment),
                                 (bytes + static_cast<std::size_t>(alignment) - 1) /
                                     static_cast<std::size_t>(alignment) * static_cast<std::size_t>(alignment));
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
// Memory from std::aligned_alloc must go back through std::free, so the aligned deletes are
// replaced together with the aligned new. The sized form below is needed too, because the compiler
// may choose either one.
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace
{
AudioFormat makeFormat(int channels, double rate = 48000.0)
{
    AudioFormat f;
    f.sampleRate = rate;
    f.createDefaultChannelMapping(channels);
    return f;
}

// Brace-initialised by position, so the order of the members matters. The frame may be shorter
// than the FFT; the difference becomes leading zeros, as in 2048 - 1024 = 1024 of them.
struct Sizes
{
    int fft, frame, hop;
    bool lowLatency;
    // Chooses whether the hook's time frame has the analysis window applied or holds the raw
    // samples. It is last and has a default so that the table of cases can leave it out.
    bool windowedFrames = true;
};

// Returns every spectrum unchanged; optionally keeps the frames it saw.
class IdentitySpectral : public BaseSpectralProcessor
{
public:
    // Only stores the sizes. They reach the base in setFormat, so a processor that never had that
    // call stays unconfigured.
    explicit IdentitySpectral(Sizes s, int outputSets = 1) : BaseSpectralProcessor(outputSets), m_sizes(s) {}

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override
    {
        // Held for the whole change, so that code taking the same lock never meets new sizes with
        // old windows.
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        BaseAudioProcessor::setFormat(input, output);
        m_lowLatencyWindow = m_sizes.lowLatency;
        m_windowedFrames = m_sizes.windowedFrames;
        m_fftSize = m_sizes.fft;
        m_frameLength = m_sizes.frame;
        m_hopSize = m_sizes.hop;
        // The windows are built from the sizes and flags assigned above, so this must follow them.
        // The reset then starts the stream afresh with the new configuration.
        generateWindows();
        reset();
        return true;
    }

    using BaseSpectralProcessor::process;
    // The hook runs once per frame and hands back a single spectrum, which fits the default of one
    // output set. Set keepFrames before feeding input, or the earlier frames are not recorded.
    SpectrumList process(const ComplexSignal32& spectrum, const Signal32& frame, bool) override
    {
        if (keepFrames)
        {
            // Deep copies: the base reuses its buffers.
            Signal32 f(frame.getNumOfChannels(), frame.getNumOfSamples());
            for (int c = 0; c < frame.getNumOfChannels(); ++c)
                std::copy(frame.getReadPointer(c), frame.getReadPointer(c) + frame.getNumOfSamples(),
                          f.getWritePointer(c));
            frames.push_back(f);
            ComplexSignal32 s(spectrum.getNumOfChannels(), spectrum.getNumOfSamples());
            for (int c = 0; c < spectrum.getNumOfChannels(); ++c)
                std::copy(spectrum.getReadPointer(c), spectrum.getReadPointer(c) + spectrum.getNumOfSamples(),
                          s.getWritePointer(c));
            spectra.push_back(s);
        }
        ++frameCount;
        return spectrumList({spectrum});
    }

    bool keepFrames = false;
    std::vector<Signal32> frames;
    std::vector<ComplexSignal32> spectra;
    int frameCount = 0;

private:
    Sizes m_sizes;
};

// Several output sets, each the input scaled by its own gain.
class GainSetsSpectral : public IdentitySpectral
{
public:
    // The number of gains fixes the number of output sets given to the base, and the hook below
    // must push exactly that many spectra.
    GainSetsSpectral(Sizes s, std::vector<float> gains) : IdentitySpectral(s, int(gains.size())), m_gains(gains) {}

    using IdentitySpectral::process;
    void process(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>&,
                 SpectrumSetList& output, bool) override
    {
        // One entry is added for the single input, holding one spectrum per gain in the order of
        // the gains. That order ties output set o to gains[o] in the test.
        SpectrumSets& entry = output.emplace_back();
        for (float g : m_gains)
            entry.push_back(std::complex<float>(g, 0.0f) * spectra[0]);
    }

private:
    std::vector<float> m_gains;
};

Signal32 noise(int channels, int length, unsigned seed)
{
    return velk::testing::uniformNoise(channels, length, seed, 1.0f);
}

// Copies the range into a new signal. The caller must keep start + length within the signal, since
// nothing is checked here.
Signal32 slice(const Signal32& s, int start, int length)
{
    Signal32 out(s.getNumOfChannels(), length);
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        std::copy(s.getReadPointer(c) + start, s.getReadPointer(c) + start + length, out.getWritePointer(c));
    return out;
}

// The whole output stream, and for every output sample the number of input
// samples fed when it came out.
struct StreamRun
{
    std::vector<std::vector<float>> out;
    // One entry per output sample, not per channel, so index n matches index n of each stream in
    // out.
    std::vector<int> availableAfter;
    // Input fed and output produced so far, after each call.
    std::vector<std::pair<int, int>> totals;
    bool sawEmptyBlock = false;
    bool wholeHops = true;
};

// Feeds the input in block lengths taken from the pattern, starting over at its end and cutting
// the last block to fit: 9000 samples with { 333 } give 27 full blocks and one of 9. The pattern
// needs at least one positive length, or the loop never ends. Nothing is flushed, so the stream
// comes out shorter than the input.
StreamRun runBlocks(BaseSpectralProcessor& p, const Signal32& input, const std::vector<int>& pattern)
{
    StreamRun r;
    r.out.resize(size_t(input.getNumOfChannels()));
    int pos = 0;
    size_t step = 0;
    while (pos < input.getNumOfSamples())
    {
        const int len = std::min(pattern[step++ % pattern.size()], input.getNumOfSamples() - pos);
        const Signal32 block = len > 0 ? slice(input, pos, len) : Signal32();
        // Advanced before the call, so the counts recorded below include the block that has just
        // been fed.
        pos += len;
        const Signal32 o = p.process(block, false);
        if (o.getNumOfSamples() == 0)
            r.sawEmptyBlock = true;
        if (o.getNumOfSamples() % p.getHopSize() != 0)
            r.wholeHops = false;
        for (int c = 0; c < o.getNumOfChannels() && c < input.getNumOfChannels(); ++c)
            r.out[size_t(c)].insert(r.out[size_t(c)].end(), o.getReadPointer(c),
                                    o.getReadPointer(c) + o.getNumOfSamples());
        for (int i = 0; i < o.getNumOfSamples(); ++i)
            r.availableAfter.push_back(pos);
        // Recorded even for calls that returned nothing, so the tests can also check when output
        // must not have come yet.
        r.totals.emplace_back(pos, int(r.availableAfter.size()));
    }
    return r;
}

struct WindowCase
{
    const char* name;
    Sizes sizes;
    // Counted in hops; each one adds a hop to the base latency of two. In the Hann rows it equals
    // N / (2H) - 1, so 4 hops per frame give 1 and 8 give 3. The low-latency rows have 0.
    int synthesisOffset;
};

// Some tests pick rows 1 and 2 by index and rely on their sizes, so add new cases at the end.
const WindowCase windowCases[] = {
    { "sine N=2H", { 512, 512, 256, true }, 0 },
    { "Hann N=4H", { 1024, 1024, 256, false }, 1 },
    { "low-latency N=4H", { 1024, 1024, 256, true }, 0 },
    { "Hann N=8H", { 1024, 1024, 128, false }, 3 },
    { "zero-padded Hann F=2N", { 2048, 1024, 256, false }, 1 },
    { "zero-padded sine F=4N", { 512, 128, 64, true }, 0 },
    { "low-latency N=3H", { 256, 192, 64, true }, 0 },
};
} // namespace

TEST(BaseSpectralProcessor, UnconfiguredPassesInputToEveryOutputSet)
{
    IdentitySpectral p({ 0, 0, 0, true }, 3);
    const Signal32 in = noise(2, 100, 1);
    std::vector<Signal32> outputs;
    p.process(std::vector<Signal32> { in }, outputs, false);
    ASSERT_EQ(outputs.size(), 3u);
    for (const Signal32& o : outputs)
        EXPECT_EQ(o.getData(), in.getData());
    EXPECT_EQ(p.process(in, false).getData(), in.getData());
    EXPECT_EQ(p.getProcessingInfo().blockLatency, 0);
    // A count of zero shows that the input went around the spectral hook instead of through it.
    EXPECT_EQ(p.frameCount, 0);
}

TEST(BaseSpectralProcessor, IdentityReconstructsInputAfterReportedLatency)
{
    // The lengths cover single samples, blocks just below and exactly at a 256 hop, blocks longer
    // than any frame here, and a mix with empty blocks in between.
    const std::vector<std::vector<int>> patterns = {
        { 1 }, { 7 }, { 255 }, { 256 }, { 775 }, { 4096 }, { 0, 3, 0, 600, 1, 129, 2000, 0, 64 },
    };
    for (const WindowCase& wc : windowCases)
    {
        const Sizes& s = wc.sizes;
        const int h = s.hop;
        const int b = wc.synthesisOffset;
        const int latency = (2 + b) * h;
        // The extra 5 samples leave an unfinished hop at the end, so the rounding down in the
        // expected length is really exercised.
        const int total = 12 * s.frame + 3 * h + 5;
        const Signal32 input = noise(2, total, 7);
        for (const std::vector<int>& pattern : patterns)
        {
            SCOPED_TRACE(std::string(wc.name) + ", first block " + std::to_string(pattern[0]));
            IdentitySpectral p(s);
            p.setFormat(makeFormat(2), makeFormat(2));
            EXPECT_EQ(p.getSynthesisOffset(), b);
            EXPECT_EQ(p.getProcessingInfo().blockLatency, latency);
            EXPECT_EQ(p.getProcessingInfo().outputLatency, 0);

            const StreamRun r = runBlocks(p, input, pattern);
            EXPECT_TRUE(r.wholeHops);
            // A first block shorter than a hop cannot complete any output, so an empty result must
            // appear. With longer blocks that depends on the case; 4096 samples exceed every
            // latency in the table.
            if (pattern[0] < h)
            {
                EXPECT_TRUE(r.sawEmptyBlock);
            }
            // For "Hann N=4H" the input has 12 * 1024 + 768 + 5 = 13061 samples. Taking off two
            // hops leaves 12549, which holds 49 whole hops, so 12544 samples are expected.
            const int expected = h * ((total - (b + 1) * h) / h);
            ASSERT_EQ(int(r.out[0].size()), expected);
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < expected; ++n)
                    worst = std::max(worst, std::fabs(r.out[size_t(c)][size_t(n)] - input.getReadPointer(c)[n]));
            EXPECT_LT(worst, 2e-6f);

            // After M input samples exactly H * floor((M - (b + 1)H) / H) have
            // come out, whatever the blocks.
            for (const auto& [fed, produced] : r.totals)
                ASSERT_EQ(produced, h * std::max(0, (fed - (b + 1) * h) / h)) << "after " << fed;
            // Sample by sample: every output sample comes at most `latency`
            // samples after its input, the first hop's start exactly then.
            if (pattern.size() == 1 && pattern[0] == 1)
            {
                int measured = 0;
                for (int n = 0; n < expected; ++n)
                    measured = std::max(measured, r.availableAfter[size_t(n)] - n);
                // The wait is longest at the start of a hop and shrinks within it. With H = 256
                // and b = 1, sample 0 appears after 768 inputs, and sample 255 appears at the same
                // moment, having waited only 513.
                EXPECT_EQ(measured, latency);
                EXPECT_EQ(r.availableAfter[0], latency);
            }
        }
    }
}

TEST(BaseSpectralProcessor, EmptyInputBlocksChangeNothing)
{
    IdentitySpectral p(windowCases[1].sizes);
    p.setFormat(makeFormat(1), makeFormat(1));
    // Both forms of empty block are tried: one with no channels at all and one with a channel but
    // no samples.
    EXPECT_EQ(p.process(Signal32(), false).getNumOfSamples(), 0);
    EXPECT_EQ(p.process(Signal32(1, 0), false).getNumOfSamples(), 0);
    // Three hops of input complete no output yet (latency is three hops).
    EXPECT_EQ(p.process(noise(1, 3 * 256 - 1, 2), false).getNumOfSamples(), 0);
    // This is sample 768, which reaches the latency of (2 + 1) * 256 and releases the first hop.
    // The empty blocks before it must not have shifted that moment.
    EXPECT_EQ(p.process(noise(1, 1, 3), false).getNumOfSamples(), 256);
}

TEST(BaseSpectralProcessor, ResetMakesNextStreamIndependent)
{
    for (const WindowCase& wc : windowCases)
    {
        SCOPED_TRACE(wc.name);
        const Signal32 a = noise(2, 5000, 11);
        const Signal32 b = noise(2, 9000, 12);
        IdentitySpectral fresh(wc.sizes);
        fresh.setFormat(makeFormat(2), makeFormat(2));
        const StreamRun expected = runBlocks(fresh, b, { 333 });

        IdentitySpectral used(wc.sizes);
        used.setFormat(makeFormat(2), makeFormat(2));
        // 5000 samples are a multiple of no hop in the table, so a partly filled hop is pending
        // when reset is called. Anything left over would show in the exact comparison with the
        // fresh processor.
        runBlocks(used, a, { 1000 });
        used.reset();
        const StreamRun got = runBlocks(used, b, { 333 });
        EXPECT_EQ(got.out, expected.out);
    }
}

TEST(BaseSpectralProcessor, BinCentredSinusoidShowsItsAmplitude)
{
    for (const WindowCase& wc : windowCases)
    {
        SCOPED_TRACE(wc.name);
        const Sizes& s = wc.sizes;
        // A whole number of periods fits the FFT length, so the peak falls exactly on this bin:
        // 1024 / 16 = 64.
        const int bin = s.fft / 16;
        const float amplitude = 0.375f;
        Signal32 sine(1, 10 * s.frame);
        for (int i = 0; i < sine.getNumOfSamples(); ++i)
            sine.getWritePointer(0)[i] =
                amplitude * float(std::cos(2.0 * std::numbers::pi * bin * i / s.fft + 0.3));
        IdentitySpectral p(s);
        p.keepFrames = true;
        p.setFormat(makeFormat(1), makeFormat(1));
        p.process(sine, false);
        ASSERT_GT(p.spectra.size(), 6u);
        // The last frame is used because the earliest ones still contain the silence before the
        // stream began.
        const ComplexSignal32& spectrum = p.spectra.back();
        ASSERT_EQ(spectrum.getNumOfSamples(), s.fft / 2 + 1);
        EXPECT_NEAR(std::abs(spectrum.getReadPointer(0)[bin]), amplitude, 1e-3f); // image leakage of short windows

        const Signal32& w = p.getAnalysisWindow();
        double sum = 0.0;
        for (int i = 0; i < w.getNumOfSamples(); ++i)
            sum += w.getReadPointer(0)[i];
        // A real cosine puts half its amplitude into the positive-frequency bin, and a window
        // summing to 2 restores it: 0.375 / 2 * 2 = 0.375. Zero padding does not alter the sum.
        EXPECT_NEAR(sum, 2.0, 1e-5);
    }
}

TEST(BaseSpectralProcessor, HookFramesAreRawOrWindowedStreamSegments)
{
    for (bool windowed : { false, true })
        for (const WindowCase& wc : windowCases)
        {
            SCOPED_TRACE(std::string(wc.name) + (windowed ? ", windowed" : ", raw"));
            Sizes s = wc.sizes;
            s.windowedFrames = windowed;
            const int n = s.frame, h = s.hop, f = s.fft;
            const Signal32 input = noise(2, 6 * n, 5);
            IdentitySpectral p(s);
            p.keepFrames = true;
            p.setFormat(makeFormat(2), makeFormat(2));
            p.process(input, false);
            ASSERT_GT(p.frames.size(), 5u);
            const Signal32& w = p.getAnalysisWindow();
            // Frame k covers stream samples from kH - N + (b + 1)H.
            const int k = 5;
            // For "Hann N=4H" this is 5 * 256 - 1024 + 2 * 256 = 768, so the frame holds stream
            // samples 768 to 1791.
            const int first = k * h - n + (wc.synthesisOffset + 1) * h;
            const Signal32& frame = p.frames[size_t(k)];
            ASSERT_EQ(frame.getNumOfSamples(), f);
            ASSERT_EQ(frame.getNumOfChannels(), 2);
            for (int c = 0; c < 2; ++c)
            {
                // Padding comes before the samples, so the newest sample is always the last of the
                // FFT frame.
                for (int i = 0; i < f - n; ++i)
                    ASSERT_EQ(frame.getReadPointer(c)[i], 0.0f);
                for (int i = 0; i < n; ++i)
                {
                    const int t = first + i;
                    const float x = t < 0 ? 0.0f : input.getReadPointer(c)[t];
                    const float expected = windowed ? x * w.getReadPointer(c)[i] : x;
                    ASSERT_EQ(frame.getReadPointer(c)[f - n + i], expected) << "sample " << i;
                }
            }
        }
}

TEST(BaseSpectralProcessor, OutputSetsAreOverlapAddedIndependently)
{
    // All gains differ, and a negative one and a zero are among them, so swapped or mixed sets
    // cannot pass.
    const std::vector<float> gains { 1.0f, -0.5f, 2.0f, 0.0f, 0.25f, 3.0f };
    GainSetsSpectral p(windowCases[1].sizes, gains);
    p.setFormat(makeFormat(2), makeFormat(2));
    const Signal32 input = noise(2, 8000, 9);
    std::vector<std::vector<float>> streams(gains.size());
    int pos = 0;
    while (pos < input.getNumOfSamples())
    {
        const int len = std::min(700, input.getNumOfSamples() - pos);
        std::vector<Signal32> outputs;
        p.process(std::vector<Signal32> { slice(input, pos, len) }, outputs, false);
        pos += len;
        ASSERT_EQ(outputs.size(), gains.size());
        for (size_t o = 0; o < outputs.size(); ++o)
        {
            ASSERT_EQ(outputs[o].getNumOfSamples(), outputs[0].getNumOfSamples());
            // The first call feeds 700 samples, fewer than the latency of 768, so every set is
            // still empty.
            if (outputs[o].getNumOfSamples() == 0)
                continue;
            streams[o].insert(streams[o].end(), outputs[o].getReadPointer(1),
                              outputs[o].getReadPointer(1) + outputs[o].getNumOfSamples());
        }
    }
    // Guards against a comparison over too little output; 8000 inputs should yield 256 * 29 = 7424
    // samples.
    ASSERT_GT(streams[0].size(), 7000u);
    for (size_t o = 0; o < gains.size(); ++o)
        for (size_t n = 0; n < streams[o].size(); ++n)
            ASSERT_NEAR(streams[o][n], gains[o] * input.getReadPointer(1)[n], 1e-5f) << "set " << o;
}

TEST(BaseSpectralProcessor, SteadyStateAllocatesNoSampleBuffers)
{
    for (const WindowCase& wc : windowCases)
    {
        SCOPED_TRACE(wc.name);
        IdentitySpectral p(wc.sizes);
        p.setFormat(makeFormat(2), makeFormat(2));
        std::vector<Signal32> blocks;
        // Lengths cycle through 300, 500 and 700, so the warm-up meets each of them several times.
        // The blocks are built beforehand to keep their own buffers out of the count.
        for (int i = 0; i < 40; ++i)
            blocks.push_back(noise(2, 300 + (i % 3) * 200, unsigned(i)));
        for (int i = 0; i < 20; ++i) // warm up: buffers reach their sizes
            p.process(blocks[size_t(i)], false);
        alignedAllocations = 0;
        countAlignedAllocations = true;
        int produced = 0;
        for (int i = 20; i < 40; ++i)
            produced += p.process(blocks[size_t(i)], false).getNumOfSamples();
        {
            const Signal32 probe(1, 16); // the counter sees sample buffers
        }
        countAlignedAllocations = false;
        EXPECT_GT(produced, 0);
        // The one allocation is the probe itself. Zero would mean that the counter misses sample
        // buffers, and more than one that processing still allocates.
        EXPECT_EQ(alignedAllocations, 1);
    }
}

TEST(BaseSpectralProcessor, HopAndWindowsFollowFormatChannels)
{
    IdentitySpectral p(windowCases[2].sizes);
    p.setFormat(makeFormat(3), makeFormat(3));
    EXPECT_EQ(p.getAnalysisWindow().getNumOfChannels(), 3);
    EXPECT_EQ(p.getSynthesisWindow().getNumOfChannels(), 3);
    EXPECT_EQ(p.getAnalysisWindow().getNumOfSamples(), 1024);
    // Analysis x synthesis is a 2H Hann in the last two hops, scaled by 1/F.
    const float* w = p.getAnalysisWindow().getReadPointer(2);
    const float* s = p.getSynthesisWindow().getReadPointer(2);
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(s[i], 0.0f);
    for (int m = 0; m < 512; ++m)
    {
        // The half-sample shift makes values 256 apart add up to exactly 1, which is what lets
        // overlapping frames restore the input. Multiplying by 1024 below undoes the 1/F scale.
        const double hann = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (m + 0.5) / 512.0);
        EXPECT_NEAR(double(w[512 + m]) * s[512 + m] * 1024.0, hann, 1e-5);
    }
}

TEST(BaseSpectralProcessor, ConfigurationThatChangesLatencyTellsListeners)
{
    // Declared before the processor, so it outlives it, and added before the first setFormat, so
    // that the change from zero latency to 768 is seen.
    struct Listener : BaseSpectralProcessor::Listener
    {
        void parameterChanged(int, float, const void*) override {}
        void settingsChanged() override {}
        void formatChanged(const AudioFormat&, const AudioFormat&) override {}
        void latencyChanged() override { ++latencyChanges; }
        int latencyChanges = 0;
    } listener;
    IdentitySpectral p(windowCases[1].sizes);
    p.addListener(&listener);
    p.setFormat(makeFormat(2), makeFormat(2));
    EXPECT_EQ(listener.latencyChanges, 1);
    p.setFormat(makeFormat(2, 44100.0), makeFormat(2, 44100.0)); // same sizes, same latency
    p.reset();
    // Still one: a new sample rate with the same sizes, or a reset, leaves the latency in samples
    // as it was.
    EXPECT_EQ(listener.latencyChanges, 1);
    p.removeListener(&listener);
}
