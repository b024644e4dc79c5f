// The spectral base's frame path allocates nothing of its own: a hook that
// writes into the kept output slots costs nothing per frame, with one output
// set or several, and a hook that returns a list costs only its own list
// node. Both hooks give the same output. The processors on the base allocate
// nothing per frame either.
#include "core/tests/support/AllocationCounter.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/FilteringProcessor.h"
#include "dsp/restoration/RetouchProcessor.h"
#include "dsp/restoration/Zuverozr.h"
#include "dsp/restoration/tests/support/TestFormats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>

using namespace velk::audio;
using velk::testing::makeFormat;

namespace
{
// Every spectrum scaled by 0.5 in output set 0 and, with two sets, by 0.25 in
// set 1, through the list hook or the slot hook.
class HalfSpectral : public BaseSpectralProcessor
{
public:
    HalfSpectral(bool listHook, int sets) : BaseSpectralProcessor(sets), m_listHook(listHook) {}

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        BaseAudioProcessor::setFormat(input, output);
        m_fftSize = 2048;
        m_frameLength = 2048;
        m_hopSize = 512;
        generateWindows();
        reset();
        return true;
    }

    using BaseSpectralProcessor::process;
    std::list<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32&, bool) override
    {
        return {scaled(spectrum, 0.5f, m_first)};
    }
    void processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                        SpectralFrameOutput& output, bool bypass) override
    {
        if (m_listHook)
        {
            BaseSpectralProcessor::processSpectra(spectra, frames, output, bypass);
            return;
        }
        std::vector<ComplexSignal32>& slots = output.addFrame();
        slots[0] = scaled(spectra[0], 0.5f, m_first);
        if (slots.size() > 1)
            slots[1] = scaled(spectra[0], 0.25f, m_second);
    }

private:
    static const ComplexSignal32& scaled(const ComplexSignal32& in, float g, ComplexSignal32& kept)
    {
        if (kept.getData() == nullptr || kept.getData().use_count() > 1 ||
            kept.getNumOfChannels() != in.getNumOfChannels() || kept.getNumOfSamples() != in.getNumOfSamples())
            kept = ComplexSignal32(in.getNumOfChannels(), in.getNumOfSamples());
        for (int c = 0; c < in.getNumOfChannels(); ++c)
            for (int k = 0; k < in.getNumOfSamples(); ++k)
                kept.getWritePointer(c)[k] = in.getReadPointer(c)[k] * g;
        return kept;
    }

    bool m_listHook;
    ComplexSignal32 m_first, m_second;
};

std::vector<Signal32> noiseBlocks(int count, int length)
{
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 0.2f);
    std::vector<Signal32> blocks;
    for (int b = 0; b < count; ++b)
    {
        Signal32 s(2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                s.getWritePointer(c)[i] = g(rng);
        blocks.push_back(s);
    }
    return blocks;
}

struct Rendered
{
    long long allocations = 0;
    std::vector<float> output; // set 0, channel 1, in order
};

Rendered render(HalfSpectral& p, const std::vector<Signal32>& blocks, int warmUp)
{
    Rendered r;
    r.output.reserve(blocks.size() * 512);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const long long before = g_allocations.load();
        const Signal32 y = p.process(blocks[b], false);
        if (int(b) >= warmUp)
            r.allocations += g_allocations.load() - before;
        if (y.getNumOfSamples() > 0)
            r.output.insert(r.output.end(), y.getReadPointer(1), y.getReadPointer(1) + y.getNumOfSamples());
    }
    return r;
}
} // namespace

TEST(SpectralAllocation, FramesAllocateNothingInTheBase)
{
    const std::vector<Signal32> blocks = noiseBlocks(300, 512);
    constexpr int warmUp = 100;
    const long long frames = 300 - warmUp;
    struct Case
    {
        const char* name;
        bool listHook;
        int sets;
        long long allowed; // the hook's own allocations
    };
    std::vector<float> reference;
    for (const Case& c : {Case{"slot hook", false, 1, 0}, Case{"slot hook, two sets", false, 2, 0},
                          Case{"list hook", true, 1, frames}})
    {
        HalfSpectral p(c.listHook, c.sets);
        ASSERT_TRUE(p.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        const Rendered r = render(p, blocks, warmUp);
        EXPECT_LE(r.allocations, c.allowed) << c.name;
        if (reference.empty())
            reference = r.output;
        ASSERT_EQ(r.output.size(), reference.size()) << c.name;
        EXPECT_EQ(0, std::memcmp(r.output.data(), reference.data(), sizeof(float) * reference.size())) << c.name;
    }
    EXPECT_GT(reference.size(), size_t(200 * 512));
}

// Processors on the spectral base, each with the paths it takes per frame,
// allocate nothing once warmed up.
TEST(SpectralAllocation, ProcessorsAllocateNothingPerFrame)
{
    // The warm-up covers the noise estimate's one-second window (94 frames).
    constexpr size_t warmUp = 150;
    const std::vector<Signal32> blocks = noiseBlocks(warmUp + 200, 512);
    const TimeFrequencyGeometry region = velk::testing::rectangle(2000, 140000, 300.0f, 6000.0f);
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<BaseSpectralProcessor>()> make;
        // Parameter writes before block b of the warm-up.
        std::function<void(BaseSpectralProcessor&, int)> warmUp = {};
    };
    const auto noiseReduction = [](std::vector<std::pair<int, float>> settings) {
        return [settings] {
            auto p = std::make_unique<Zuverozr>();
            for (const auto& [index, value] : settings)
                p->setParameterValue(index, value);
            return std::unique_ptr<BaseSpectralProcessor>(std::move(p));
        };
    };
    const auto retouch = [](RetouchProcessor::Direction direction) {
        auto p = std::make_unique<RetouchProcessor>();
        p->setParameterValue(RetouchProcessor::StrengthIndex, 100.0f);
        p->setParameterValue(RetouchProcessor::DirectionIndex, float(direction));
        return p;
    };
    const Case cases[] = {
        { "region filter",
          [] {
              return std::unique_ptr<BaseSpectralProcessor>(std::make_unique<FilteringProcessor>());
          } },
        { "retouch toward a frequency",
          [&] { return std::unique_ptr<BaseSpectralProcessor>(retouch(RetouchProcessor::Direction::ReferenceFrequency)); } },
        { "retouch toward a frame",
          [&] { return std::unique_ptr<BaseSpectralProcessor>(retouch(RetouchProcessor::Direction::ReferenceFrame)); } },
        { "noise reduction, adaptive", noiseReduction({}) },
        { "noise reduction, adaptive combined", noiseReduction({ { Zuverozr::EstimationModeIndex, 1.0f } }) },
        { "noise reduction, learn", noiseReduction({ { Zuverozr::NoiseProfileModeIndex, 2.0f } }) },
        { "noise reduction, learn then static", noiseReduction({ { Zuverozr::NoiseProfileModeIndex, 2.0f } }),
          [](BaseSpectralProcessor& p, int b) {
              if (b == 50)
                  p.setParameterValue(Zuverozr::NoiseProfileModeIndex, 1.0f);
          } },
        { "noise reduction, dynamic", noiseReduction({ { Zuverozr::NoiseProfileModeIndex, 3.0f } }) },
        { "noise reduction, mid-side, solo noise, emphasis",
          noiseReduction({ { Zuverozr::MidSideIndex, 1.0f },
                           { Zuverozr::SoloNoiseIndex, 1.0f },
                           { Zuverozr::EmphasisIndex, 1.0f },
                           { Zuverozr::LowMidGainIndex, 6.0f } }) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::unique_ptr<BaseSpectralProcessor> p = c.make();
        ASSERT_TRUE(p->setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        if (auto* f = dynamic_cast<FilteringProcessor*>(p.get()))
            f->setFilterGeometry(region);
        if (auto* r = dynamic_cast<RetouchProcessor*>(p.get()))
        {
            r->setFilterGeometry(region);
            r->setReferenceSignal(noiseBlocks(4, 2048)[3], 1000.0f);
            ASSERT_TRUE(r->hasReferenceSpectrum());
        }
        long long allocations = 0;
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            if (c.warmUp && b < warmUp)
                c.warmUp(*p, int(b));
            const long long before = g_allocations.load();
            const Signal32 y = p->process(blocks[b], false);
            if (b >= warmUp)
                allocations += g_allocations.load() - before;
        }
        EXPECT_EQ(allocations, 0) << "over 200 blocks of 512 samples";
    }
}
