// The spectral base's frame path allocates nothing of its own: a hook that
// writes into the kept output slots costs nothing per frame, and neither does
// a hook that returns a list, whose nodes come from the processor's pool.
// Every hook gives the same output. The processors on the base allocate
// nothing per frame either.
#include "core/audio/CompositeAudioProcessor.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ChangingBlocks.h"
#include "dsp/neural/engine/tests/support/ModelWriter.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/Dehummer.h"
#include "dsp/restoration/DialogueRuzederer.h"
#include "dsp/restoration/FilteringProcessor.h"
#include "dsp/restoration/HighFrequencySynthesis.h"
#include "dsp/restoration/NeuralProcessor.h"
#include "dsp/restoration/Radudaper.h"
#include "dsp/restoration/RetouchProcessor.h"
#include "dsp/restoration/Ruzederer.h"
#include "dsp/restoration/Zuverozr.h"
#include "dsp/restoration/tests/support/TestFormats.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>

using namespace velk::audio;
using velk::testing::makeFormat;

namespace
{
// Which per-frame hook a processor overrides.
enum class Hook
{
    Slots,      // processSpectra into the kept slots
    List,       // the one-set hook's returned list
    SetList,    // the several-set hook's output list
    PairedList, // the one-set hook, holding every other frame back and
                // returning it with the next one
};

// Every spectrum scaled by 0.5 in output set 0 and, with two sets, by 0.25 in
// set 1, through the hook chosen.
class HalfSpectral : public BaseSpectralProcessor
{
public:
    HalfSpectral(Hook hook, int sets) : BaseSpectralProcessor(sets), m_hook(hook) {}

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        BaseAudioProcessor::setFormat(input, output);
        m_fftSize = 2048;
        m_frameLength = 2048;
        m_hopSize = 512;
        // The kept spectra are made here, not on the first frame.
        for (ComplexSignal32* kept : {&m_first[0], &m_first[1], &m_second})
            *kept = ComplexSignal32(input.getNumOfChannels(), 1025);
        generateWindows();
        reset();
        return true;
    }

    using BaseSpectralProcessor::process;
    SpectrumList process(const ComplexSignal32& spectrum, const Signal32&, bool) override
    {
        if (m_hook != Hook::PairedList)
            return spectrumList({scaled(spectrum, 0.5f, m_first[0])});
        // Kept buffers alternate, so the held frame survives the next one.
        scaled(spectrum, 0.5f, m_first[m_parity]);
        m_parity ^= 1;
        if (m_parity == 1)
            return spectrumList();
        return spectrumList({m_first[0], m_first[1]});
    }
    void process(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                 SpectrumSetList& output, bool bypass) override
    {
        if (m_hook != Hook::SetList)
        {
            BaseSpectralProcessor::process(spectra, frames, output, bypass);
            return;
        }
        SpectrumSets& sets = output.emplace_back();
        sets.push_back(scaled(spectra[0], 0.5f, m_first[0]));
        if (getNumOutputs() > 1)
            sets.push_back(scaled(spectra[0], 0.25f, m_second));
    }
    void processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                        SpectralFrameOutput& output, bool bypass) override
    {
        if (m_hook != Hook::Slots)
        {
            BaseSpectralProcessor::processSpectra(spectra, frames, output, bypass);
            return;
        }
        std::vector<ComplexSignal32>& slots = output.addFrame();
        slots[0] = scaled(spectra[0], 0.5f, m_first[0]);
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

    Hook m_hook;
    ComplexSignal32 m_first[2], m_second;
    int m_parity = 0;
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
    std::vector<float> output[2]; // channel 1 of each output set, in order
};

Rendered render(HalfSpectral& p, const std::vector<Signal32>& blocks, int warmUp)
{
    Rendered r;
    for (std::vector<float>& o : r.output)
        o.reserve(blocks.size() * 512 + 2048);
    std::vector<Signal32> input(1), outputs;
    outputs.reserve(2);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        input[0] = blocks[b];
        const long long before = g_allocations.load();
        p.process(input, outputs, false);
        if (int(b) >= warmUp)
            r.allocations += g_allocations.load() - before;
        for (size_t o = 0; o < outputs.size() && o < 2; ++o)
            if (outputs[o].getNumOfSamples() > 0)
                r.output[o].insert(r.output[o].end(), outputs[o].getReadPointer(1),
                                   outputs[o].getReadPointer(1) + outputs[o].getNumOfSamples());
    }
    return r;
}

// A 48 kHz stereo model file of the given output kind whose output source
// is its input, or that input through a convolution delaying it by delay
// frames.
std::vector<std::uint8_t> passThroughModel(int kind, int delay)
{
    velk::neural::test::ModelWriter w;
    w.spectral(48000.0, 2, 512, 512, 128, kind);
    if (delay == 0)
        return w.bytes("input");
    std::vector<float> k(size_t((delay + 1) * 4), 0.0f);
    k[0] = k[3] = 1.0f;
    w.conv("delay", "input", velk::neural::test::makeTensor({delay + 1, 1, 2, 2}, k),
           velk::neural::test::makeTensor({2}, {0.0f, 0.0f}), 1, 1, 1, delay);
    return w.bytes("delay");
}

template <class P>
std::unique_ptr<BaseSpectralProcessor> withModel(const std::vector<std::uint8_t>& bytes)
{
    auto p = std::make_unique<P>();
    auto stream = std::make_shared<velk::files::MemoryStream>(bytes.data(), int(bytes.size()));
    if (!p->m_model.loadModel(stream, 0))
        return nullptr;
    p->m_modelInputFormat = AudioFormat(p->m_model.getInputChannelCount(), p->m_model.getSampleRate());
    p->m_modelOutputFormat = AudioFormat(p->m_model.getOutputChannelCount(), p->m_model.getSampleRate());
    return p;
}

bool samePrefix(const std::vector<float>& a, const std::vector<float>& b)
{
    const size_t n = std::min(a.size(), b.size());
    return std::memcmp(a.data(), b.data(), sizeof(float) * n) == 0;
}

struct HookCase
{
    const char* name;
    Hook hook;
    int sets;
};
const HookCase hookCases[] = {
    {"slot hook", Hook::Slots, 1},
    {"slot hook, two sets", Hook::Slots, 2},
    {"list hook", Hook::List, 1},
    {"list hook on two sets", Hook::List, 2},
    {"set list hook", Hook::SetList, 1},
    {"set list hook, two sets", Hook::SetList, 2},
    {"list hook, two frames at a time", Hook::PairedList, 1},
};
} // namespace

TEST(SpectralAllocation, EveryHookFormAllocatesNothingPerFrame)
{
    const std::vector<Signal32> blocks = noiseBlocks(300, 512);
    constexpr int warmUp = 100;
    // The slot hook's output, with two sets, is the reference of every case.
    HalfSpectral slots(Hook::Slots, 2);
    ASSERT_TRUE(slots.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    const Rendered reference = render(slots, blocks, warmUp);
    ASSERT_GT(reference.output[0].size(), size_t(200 * 512));
    ASSERT_EQ(reference.output[0].size(), reference.output[1].size());
    for (const HookCase& c : hookCases)
    {
        SCOPED_TRACE(c.name);
        HalfSpectral p(c.hook, c.sets);
        ASSERT_TRUE(p.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        const Rendered r = render(p, blocks, warmUp);
        EXPECT_EQ(r.allocations, 0) << "over 200 blocks of one hop";
        EXPECT_EQ(p.getNumHookListOverflows(), 0u);
        // A held-back frame comes out one hop later; all else is in step.
        const size_t lag = c.hook == Hook::PairedList ? 512 : 0;
        EXPECT_LE(r.output[0].size(), reference.output[0].size());
        EXPECT_GE(r.output[0].size() + lag, reference.output[0].size());
        EXPECT_TRUE(samePrefix(r.output[0], reference.output[0]));
        if (c.sets > 1)
        {
            // The one-set hook leaves the second set silent.
            const std::vector<float> silent(reference.output[1].size(), 0.0f);
            const std::vector<float>& expected = c.hook == Hook::List ? silent : reference.output[1];
            ASSERT_EQ(r.output[1].size(), expected.size());
            EXPECT_TRUE(samePrefix(r.output[1], expected));
        }
    }
}

// Blocks of changing lengths, some far longer than a hop (many frames per
// block) and some far shorter (none): after the first block of each length
// the frame lists, pending frames and output blocks allocate nothing.
TEST(SpectralAllocation, EveryHookFormAllocatesNothingWhenBlocksChangeLength)
{
    for (const HookCase& c : hookCases)
    {
        SCOPED_TRACE(c.name);
        HalfSpectral p(c.hook, c.sets);
        ASSERT_TRUE(p.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        const auto run = velk::testing::runChangingBlocks(p, [] { return g_allocations.load(); });
        EXPECT_EQ(run.steady, 0) << run.steadyBlocks << " blocks";
        EXPECT_EQ(p.getNumHookListOverflows(), 0u);
        EXPECT_TRUE(run.finite);
        EXPECT_GT(run.outputSamples, int64_t(2.5 * 48000));
    }
}

// The pool serves its blocks, sends what does not fit to the heap, and takes
// both kinds back where they came from.
TEST(SpectralAllocation, NodePoolFallsBackToTheHeapAndRecovers)
{
    FrameNodePool pool;
    pool.reserve(8, 48);
    ASSERT_EQ(pool.getNumBlocks(), 8u);
    std::vector<void*> blocks;
    blocks.reserve(8);
    long long before = g_allocations.load();
    for (int i = 0; i < 8; ++i)
        blocks.push_back(pool.allocate(40, alignof(std::max_align_t)));
    EXPECT_EQ(g_allocations.load() - before, 0);
    for (void* b : blocks)
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(std::max_align_t), 0u);
    // Distinct blocks that hold their writes.
    for (size_t i = 0; i < blocks.size(); ++i)
        std::memset(blocks[i], int(i + 1), 40);
    for (size_t i = 0; i < blocks.size(); ++i)
        EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[39], i + 1);

    void* extra = pool.allocate(40, alignof(std::max_align_t)); // pool empty
    void* large = pool.allocate(4096, alignof(std::max_align_t)); // too big
    EXPECT_EQ(pool.getNumOverflows(), 2u);
    pool.deallocate(extra, 40, alignof(std::max_align_t));
    pool.deallocate(large, 4096, alignof(std::max_align_t));
    for (void* b : blocks)
        pool.deallocate(b, 40, alignof(std::max_align_t));

    before = g_allocations.load();
    for (int i = 0; i < 8; ++i)
        blocks[size_t(i)] = pool.allocate(48, alignof(std::max_align_t));
    EXPECT_EQ(g_allocations.load() - before, 0) << "every block came back";
    for (void* b : blocks)
        pool.deallocate(b, 48, alignof(std::max_align_t));

    // Larger blocks add a chunk of their own; smaller requests still fit.
    pool.reserve(4, 200);
    EXPECT_EQ(pool.getNumBlocks(), 12u);
    pool.reserve(4, 100);
    EXPECT_EQ(pool.getNumBlocks(), 12u) << "the larger chunk already serves these";
    before = g_allocations.load();
    void* big = pool.allocate(200, alignof(std::max_align_t));
    void* small = pool.allocate(16, alignof(std::max_align_t));
    EXPECT_EQ(g_allocations.load() - before, 0);
    pool.deallocate(big, 200, alignof(std::max_align_t));
    pool.deallocate(small, 16, alignof(std::max_align_t));
    EXPECT_EQ(pool.getNumOverflows(), 2u);
}

// A block pool reserved for more blocks than its first limit serves that
// many held at once (a frame of many short blocks waits in a queue) without
// allocating, then says so when all are taken; clearing restores the limit.
TEST(SpectralAllocation, BlockPoolServesEveryReservedBlock)
{
    for (const size_t reserved : {size_t(8), SignalBlockPool::maxSlots, SignalBlockPool::maxSlots + 70})
    {
        SCOPED_TRACE(reserved);
        SignalBlockPool pool;
        pool.reserve(reserved, 2, 32);
        std::vector<Signal32> held;
        held.reserve(reserved + SignalBlockPool::maxSlots + 1);
        const long long before = g_allocations.load();
        for (size_t i = 0; i < reserved; ++i)
        {
            Signal32* slot = pool.find(2, 32 - int(i % 3));
            ASSERT_NE(slot, nullptr) << i;
            held.push_back(*slot);
        }
        EXPECT_EQ(g_allocations.load() - before, 0);
        // Past the reservation the pool grows up to its limit, then refuses.
        size_t extra = 0;
        while (Signal32* slot = pool.find(2, 32))
        {
            held.push_back(*slot);
            ++extra;
            ASSERT_LE(extra, SignalBlockPool::maxSlots);
        }
        EXPECT_EQ(reserved + extra, std::max(reserved, SignalBlockPool::maxSlots));
    }
    SignalBlockPool pool;
    pool.reserve(SignalBlockPool::maxSlots + 10, 1, 4);
    pool.clear();
    std::vector<Signal32> held;
    while (Signal32* slot = pool.find(1, 4))
        held.push_back(*slot);
    EXPECT_EQ(held.size(), SignalBlockPool::maxSlots) << "cleared: the first limit again";
}

// A list the one-set hook hands to an outside caller holds heap nodes, so it
// outlives the processor.
TEST(SpectralAllocation, ListsForOutsideCallersOutliveTheProcessor)
{
    ComplexSignal32 spectrum(2, 1025);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 1025; ++k)
            spectrum.getWritePointer(c)[k] = {float(k), float(c)};
    std::optional<SpectrumList> kept;
    {
        auto p = std::make_unique<HalfSpectral>(Hook::List, 1);
        ASSERT_TRUE(p->setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        kept.emplace(p->process(spectrum, Signal32(2, 2048), false));
        EXPECT_EQ(kept->get_allocator().resource(), std::pmr::new_delete_resource());
    }
    ASSERT_EQ(kept->size(), 1u);
    EXPECT_EQ(kept->front().getReadPointer(1)[1024], std::complex<float>(512.0f, 0.5f));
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
        { "neural, model output as the output", [] { return withModel<NeuralProcessor>(passThroughModel(1, 0)); } },
        { "neural, model output as a mask", [] { return withModel<NeuralProcessor>(passThroughModel(0, 0)); } },
        { "neural, model three frames late", [] { return withModel<NeuralProcessor>(passThroughModel(1, 3)); } },
        { "bandwidth recovery", [] { return withModel<BandwidthRecovery>(passThroughModel(0, 1)); } },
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
        ASSERT_NE(p, nullptr);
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
        // Then blocks whose length keeps changing.
        const auto run = velk::testing::runChangingBlocks(*p, [] { return g_allocations.load(); });
        EXPECT_EQ(run.steady, 0) << "over " << run.steadyBlocks << " blocks of changing lengths";
        EXPECT_TRUE(run.finite);
    }
}

// Hum removal queues its input for analysis and output; blocks of changing
// lengths allocate nothing after the first of each length, in both output
// forms.
TEST(SpectralAllocation, HumRemovalAllocatesNothingWhenBlocksChangeLength)
{
    for (const bool notch : {false, true})
    {
        SCOPED_TRACE(notch ? "notch filters" : "synthesis");
        Dehummer d;
        d.setParameterValue(Dehummer::NotchFilterIndex, notch ? 1.0f : 0.0f);
        ASSERT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        const auto run = velk::testing::runChangingBlocks(d, [] { return g_allocations.load(); });
        EXPECT_EQ(run.steady, 0) << run.steadyBlocks << " blocks";
        EXPECT_TRUE(run.finite);
        EXPECT_GT(run.outputSamples, int64_t(2.5 * 48000));
    }
}

// A gain that writes into one output buffer of its own, made anew only when
// someone else still holds it (as most effects keep theirs).
class KeptGain : public BaseAudioProcessor
{
public:
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& in, bool) override
    {
        const int channels = in.getNumOfChannels(), n = in.getNumOfSamples();
        if (m_out.getData() == nullptr || m_out.getData().use_count() > 1 || m_out.getData()->length < n ||
            m_out.getData()->channels < channels)
            m_out = Signal32(channels, std::max(n, 2048));
        m_out.setSize(channels, n);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n; ++i)
                m_out.getWritePointer(c)[i] = 0.75f * in.getReadPointer(c)[i];
        return m_out;
    }
    std::string getName() const override { return "kept gain"; }

private:
    Signal32 m_out;
};

// In a chain, each spectral member queues the block its predecessor handed
// it until the block is framed: neither the predecessor (which keeps its
// output buffer) nor the member allocates for that, whatever the block
// lengths, and the chain sounds as its members run one after another.
TEST(SpectralAllocation, ChainsOfSpectralMembersAllocateNothingPerCallback)
{
    struct Case
    {
        const char* name;
        std::vector<int> lengths; // cycled
    };
    const Case cases[] = {
        {"blocks of one hop", {512}},
        {"short blocks", {128}},
        {"changing lengths", {512, 100, 2048, 37, 700}},
    };
    const std::vector<Hook> members = {Hook::Slots, Hook::List, Hook::SetList, Hook::Slots};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CompositeAudioProcessor chain;
        std::vector<std::unique_ptr<BaseAudioProcessor>> alone;
        for (Hook hook : members)
        {
            // Every spectral member after a gain that keeps its buffer.
            auto gain = std::make_shared<KeptGain>();
            auto member = std::make_shared<HalfSpectral>(hook, 1);
            for (BaseAudioProcessor* p : {static_cast<BaseAudioProcessor*>(gain.get()), static_cast<BaseAudioProcessor*>(member.get())})
                ASSERT_TRUE(p->setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
            chain.addProcessor(-1, gain);
            chain.addProcessor(-1, member);
            alone.push_back(std::make_unique<KeptGain>());
            alone.push_back(std::make_unique<HalfSpectral>(hook, 1));
            for (size_t k = alone.size() - 2; k < alone.size(); ++k)
                ASSERT_TRUE(alone[k]->setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        }
        ASSERT_TRUE(chain.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        const std::vector<Signal32> blocks = noiseBlocks(64, 2048);
        long long made = 0;
        int counted = 0;
        std::vector<float> fromChain, fromMembers;
        Signal32 in(2, 2048);
        for (int b = 0; b < 400; ++b)
        {
            const int n = c.lengths[size_t(b) % c.lengths.size()];
            // The caller's block is rewritten each time, as a device buffer is.
            in.setSize(2, n);
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n(blocks[size_t(b) % blocks.size()].getReadPointer(ch), n, in.getWritePointer(ch));
            const long long before = g_allocations.load();
            const Signal32 y = chain.process(in, false);
            if (b >= 200)
            {
                made += g_allocations.load() - before;
                ++counted;
            }
            if (y.getNumOfSamples() > 0)
                fromChain.insert(fromChain.end(), y.getReadPointer(1), y.getReadPointer(1) + y.getNumOfSamples());
            Signal32 z = blocks[size_t(b) % blocks.size()];
            Signal32 part(2, n);
            for (int ch = 0; ch < 2; ++ch)
                std::copy_n(z.getReadPointer(ch), n, part.getWritePointer(ch));
            for (auto& m : alone)
            {
                Signal32 next = m->process(part, false);
                Signal32 owned(next.getNumOfChannels(), next.getNumOfSamples());
                for (int ch = 0; ch < next.getNumOfChannels(); ++ch)
                    std::copy_n(next.getReadPointer(ch), next.getNumOfSamples(), owned.getWritePointer(ch));
                part = owned;
            }
            if (part.getNumOfSamples() > 0)
                fromMembers.insert(fromMembers.end(), part.getReadPointer(1), part.getReadPointer(1) + part.getNumOfSamples());
        }
        EXPECT_EQ(made, 0) << double(made) / counted << " per callback";
        ASSERT_GT(fromChain.size(), size_t(20000));
        EXPECT_EQ(fromChain, fromMembers);
    }
}

namespace
{
// Lengths met one after another from the first block: the short and odd
// ones, the estimate, a sequence that keeps changing, then a long run of
// blocks of a few samples (more of them than a frame's queue holds for
// blocks of 64).
constexpr int estimatedBlock = 512;
std::vector<int> mixedLengths()
{
    std::vector<int> lengths = {1, 7, 63, 64, 100, 511, estimatedBlock};
    const int changing[] = {300, 17, estimatedBlock, 128, 1, 480, 63, 257, 2, 511, 64, 33, 33, 33};
    for (int round = 0; round < 40; ++round)
        lengths.insert(lengths.end(), std::begin(changing), std::end(changing));
    const int few[] = {1, 2, 5, 7, 3};
    for (int round = 0; round < 400; ++round)
        lengths.insert(lengths.end(), std::begin(few), std::end(few));
    return lengths;
}

struct Streamed
{
    long long allocations = 0;
    int firstAllocatingBlock = -1;
    std::vector<float> output; // channel 1, in order
};

// A noise stream cut into blocks of the given lengths (made before
// counting); each output is dropped before the next call.
Streamed stream(BaseAudioProcessor& p, const Signal32& all, const std::vector<int>& lengths)
{
    int total = 0;
    for (const int n : lengths)
        total += n;
    std::vector<Signal32> blocks;
    int at = 0;
    for (const int n : lengths)
    {
        Signal32 b(2, n);
        for (int c = 0; c < 2; ++c)
            std::copy_n(all.getReadPointer(c) + at, n, b.getWritePointer(c));
        blocks.push_back(b);
        at += n;
    }
    Streamed s;
    s.output.reserve(size_t(total) + 8192);
    for (size_t b = 0; b < blocks.size(); ++b)
    {
        const long long before = g_allocations.load();
        {
            const Signal32 y = p.process(blocks[b], false);
            if (y.getNumOfSamples() > 0)
                s.output.insert(s.output.end(), y.getReadPointer(1), y.getReadPointer(1) + y.getNumOfSamples());
        }
        const long long made = g_allocations.load() - before;
        if (made > 0 && s.firstAllocatingBlock < 0)
            s.firstAllocatingBlock = int(b);
        s.allocations += made;
    }
    return s;
}
} // namespace

// Prepared with an estimated block size, the spectral base and the effects on
// it allocate nothing from their very first block, whatever the lengths up to
// the estimate (blocks of a few samples included), and sound as with blocks
// of the estimate.
TEST(RealTime, SpectralEffectsAllocateNothingFromTheirFirstBlock)
{
    const std::vector<int> lengths = mixedLengths();
    int total = 0;
    for (const int n : lengths)
        total += n;
    const std::vector<int> steady(size_t(total / estimatedBlock), estimatedBlock);
    const Signal32 all = noiseBlocks(1, total)[0];
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<BaseSpectralProcessor>()> make;
        bool sameSound = true;
    };
    std::vector<Case> cases;
    for (const HookCase& c : hookCases)
        cases.push_back({c.name, [c] { return std::make_unique<HalfSpectral>(c.hook, c.sets); }});
    const auto made = [](auto make) {
        return [make] { return std::unique_ptr<BaseSpectralProcessor>(make()); };
    };
    // The effects on the spectral base whose frames allocate nothing from the
    // first; the high frequency synthesis seeds its noise anew for each
    // instance, so only its allocations are compared.
    const std::vector<Case> effects = {
        {"clipping restoration", made([] { return std::make_unique<Radudaper>(); })},
        {"click removal", made([] { return std::make_unique<Ruzederer>(); })},
        {"mouth click removal", made([] { return std::make_unique<DialogueRuzederer>(); })},
        {"high frequency synthesis", made([] { return std::make_unique<HighFrequencySynthesis>(); }), false},
        {"retouch", made([] { return std::make_unique<RetouchProcessor>(); })},
        {"region filter", made([] { return std::make_unique<FilteringProcessor>(); })},
        {"noise reduction, adaptive", made([] { return std::make_unique<Zuverozr>(); })},
        {"noise reduction, adaptive combined", made([] {
             auto p = std::make_unique<Zuverozr>();
             p->setParameterValue(Zuverozr::EstimationModeIndex, 1.0f);
             return p;
         })},
        {"noise reduction, learn", made([] {
             auto p = std::make_unique<Zuverozr>();
             p->setParameterValue(Zuverozr::NoiseProfileModeIndex, 2.0f);
             return p;
         })},
        {"noise reduction, dynamic", made([] {
             auto p = std::make_unique<Zuverozr>();
             p->setParameterValue(Zuverozr::NoiseProfileModeIndex, 3.0f);
             return p;
         })},
        {"neural, model output as the output", [] { return withModel<NeuralProcessor>(passThroughModel(1, 0)); }},
        {"neural, model output as a mask", [] { return withModel<NeuralProcessor>(passThroughModel(0, 0)); }},
        {"neural, model three frames late", [] { return withModel<NeuralProcessor>(passThroughModel(1, 3)); }},
        {"bandwidth recovery", [] { return withModel<BandwidthRecovery>(passThroughModel(0, 1)); }},
    };
    cases.insert(cases.end(), effects.begin(), effects.end());
    const TimeFrequencyGeometry region = velk::testing::rectangle(2000, 140000, 300.0f, 6000.0f);
    const Signal32 reference = noiseBlocks(4, 2048)[3];
    // What an effect needs beyond its format before it runs.
    const auto prepare = [&](BaseSpectralProcessor& p) {
        if (auto* f = dynamic_cast<FilteringProcessor*>(&p))
            f->setFilterGeometry(region);
        if (auto* r = dynamic_cast<RetouchProcessor*>(&p))
        {
            p.setParameterValue(RetouchProcessor::StrengthIndex, 100.0f);
            r->setFilterGeometry(region);
            r->setReferenceSignal(reference, 1000.0f);
        }
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const bool estimateFirst : {true, false})
        {
            SCOPED_TRACE(estimateFirst ? "estimate, then format" : "format, then estimate");
            std::unique_ptr<BaseSpectralProcessor> p = c.make();
            ASSERT_NE(p, nullptr);
            if (estimateFirst)
                p->setEstimatedBlockSize(estimatedBlock);
            ASSERT_TRUE(p->setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
            if (!estimateFirst)
            {
                p->setEstimatedBlockSize(estimatedBlock);
                p->reset();
            }
            prepare(*p);
            const Streamed mixed = stream(*p, all, lengths);
            EXPECT_EQ(mixed.allocations, 0) << "first at block " << mixed.firstAllocatingBlock << " of "
                                            << (mixed.firstAllocatingBlock >= 0 ? lengths[size_t(mixed.firstAllocatingBlock)] : 0)
                                            << " samples";
            std::unique_ptr<BaseSpectralProcessor> even512 = c.make();
            even512->setEstimatedBlockSize(estimatedBlock);
            ASSERT_TRUE(even512->setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
            prepare(*even512);
            const Streamed even = stream(*even512, all, steady);
            ASSERT_GT(even.output.size(), size_t(total / 2));
            ASSERT_GT(mixed.output.size(), size_t(total / 2));
            if (c.sameSound)
                EXPECT_TRUE(samePrefix(mixed.output, even.output));
        }
    }
}
