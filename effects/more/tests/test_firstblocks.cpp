// Effects prepared with an estimated block size allocate nothing on the
// processing thread from their first block on, whatever the lengths up to
// the estimate: their output buffers are made when the format and the
// estimate are set.
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ChangingBlocks.h"

#include "dsp/dynamics/RemoveOffset.h"
#include "dsp/dynamics/Spindra.h"
#include "dsp/neural/Dereverberation.h"
#include "dsp/neural/EchoRemover.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "dsp/restoration/tests/support/StemModels.h"
#include "effects/creative/ChorusProcessor.h"
#include "effects/creative/DitherProcessor.h"
#include "effects/creative/EchoProcessor.h"
#include "effects/creative/InvertProcessor.h"
#include "effects/creative/ModulateProcessor.h"
#include "effects/creative/NormalizeProcessor.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/DynamicsProcessor.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "effects/dynamics/LimiterProcessor.h"
#include "effects/dynamics/TierloProcessor.h"
#include "effects/more/PitchCorrectProcessor.h"
#include "effects/more/ReferenceCancellerProcessor.h"
#include "effects/more/RemixProcessor.h"
#include "effects/more/RotatePhaseProcessor.h"
#include "effects/more/SignalGeneratorProcessor.h"
#include "effects/more/TransposeProcessor.h"
#include "effects/more/VolumeProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/RoomFingerprint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace velk::audio;

namespace
{
// Rate of the format that the test sets on each processor and of the first set of stem models. The
// last remix row installs models at 44100 instead, so the two rates differ there.
constexpr double rate = 48000.0;
// Estimate for the rows that name none. It must be at least 480, the longest fixed length in
// blockLengths, or some blocks would exceed the estimate the processors were prepared for.
constexpr int usualEstimate = 512;

// Lengths met one after another: each of the short and odd ones once, the
// estimate, a sequence that keeps changing, then a long run of blocks of a
// few samples (more of them than queues hold for blocks of 64).
std::vector<int> blockLengths(int estimate)
{
    // The very first block is a single sample, so a buffer that is only made once enough samples
    // have come in shows up as an allocation. The list goes up to the estimate and not past it,
    // because the guarantee under test ends there.
    std::vector<int> lengths = {1, 7, 63, 64, 100, estimate - 1, estimate};
    const int changing[] = {300, 17, estimate, 128, 1, 480, 63, 257, 2, estimate - 1, 64};
    // Eight rounds of eleven lengths, 88 blocks. Long blocks follow short ones directly, as 512
    // after 17 or 480 after 1, so a buffer sized by the previous block would have to grow here.
    for (int round = 0; round < 8; ++round)
        lengths.insert(lengths.end(), std::begin(changing), std::end(changing));
    const int few[] = {1, 2, 5, 7, 3};
    // A thousand blocks holding 18 samples per five, 3600 in all, which is about as much as 56
    // blocks of 64. With an estimate of 512 the whole stream comes to 1095 blocks and 23538
    // samples; with 2048 it is 51186 samples.
    for (int round = 0; round < 200; ++round)
        lengths.insert(lengths.end(), std::begin(few), std::end(few));
    return lengths;
}

// Result of one run over the whole stream. The test wants zero allocations and finite output; the
// length is kept only to make a failure message useful.
struct Counted
{
    // Sum over all blocks, so an allocation in any one of them makes it non-zero.
    long long allocations = 0;
    int firstAllocatingLength = 0; // 0: none allocated
    // Starts true and stays false once a sample is infinite or not a number, since each new value
    // is combined with the old one.
    bool finite = true;
};

// Inputs are made before counting; every output is dropped before the next
// call, as a host's callback lets go of it.
Counted countFromFirstBlock(BaseAudioProcessor& p, int estimate)
{
    const std::vector<int> lengths = blockLengths(estimate);
    // All input signals exist before the first reading of the counter, so building them does not
    // count against the processor. Two channels match the format that the test sets.
    const std::vector<Signal32> inputs = velk::testing::noiseBlocks(lengths, 2, 0.25f, 99);
    Counted counted;
    for (size_t b = 0; b < inputs.size(); ++b)
    {
        // The counter is compared with itself around each block rather than reset, so whatever was
        // allocated during preparation drops out of the result.
        const long long before = t_allocations;
        {
            // The output lives only in this inner scope. Holding it until the next call would keep
            // its buffer in use, and a processor that reuses output buffers might then need
            // another one.
            const Signal32 out = p.process(inputs[b], false);
            // The samples are read inside the counted window, which is harmless because the loops
            // allocate nothing. The sizes come from the output itself, so effects that return more
            // or fewer samples than they were given can be run as well.
            for (int c = 0; c < out.getNumOfChannels() && counted.finite; ++c)
                for (int i = 0; i < out.getNumOfSamples(); ++i)
                    counted.finite = counted.finite && std::isfinite(out.getReadPointer(c)[i]);
        }
        // Taken after the output is gone, so an allocation made while releasing it would be
        // counted too.
        const long long made = t_allocations - before;
        // Zero can stand for none because every length in the list is at least 1. Only the first
        // offending block is recorded, and later ones just add to the total.
        if (made > 0 && counted.firstAllocatingLength == 0)
            counted.firstAllocatingLength = lengths[b];
        counted.allocations += made;
    }
    return counted;
}

// One case of the table: a label for failure messages, a maker, and the largest block to prepare
// for.
struct Row
{
    const char* name;
    // A maker rather than a finished processor, since the test calls it twice per row and needs an
    // instance without any history each time. It also delays side effects such as installing
    // models until the row runs.
    std::function<std::shared_ptr<BaseAudioProcessor>()> make;
    // Rows that leave out the third value get this one.
    int estimate = usualEstimate;
};

// A boost in both channels and a cut in the side only, so that the
// equalizer runs its left/right and mid/side stages.
template <typename Equalizer>
std::shared_ptr<BaseAudioProcessor> shapedEqualizer(FirEqualizer::PhaseMode phase)
{
    // Parameter indices are a base plus the band number, so + 0 addresses the first band and + 1
    // the second. All values are set before the test gives the format, so the preparation already
    // sees the final shape.
    auto p = std::make_shared<Equalizer>();
    p->setParameterValue(FirEqualizer::FilterTypeBase + 0, float(FirEqualizer::Peak));
    p->setParameterValue(FirEqualizer::FrequencyBase + 0, 1000.0f);
    p->setParameterValue(FirEqualizer::GainBase + 0, 6.0f);
    p->setParameterValue(FirEqualizer::FilterTypeBase + 1, float(FirEqualizer::HighShelf));
    p->setParameterValue(FirEqualizer::GainBase + 1, -4.0f);
    // Only the second band is moved to the side signal. The first keeps its default channel mode,
    // which is what makes both kinds of stage run.
    p->setParameterValue(FirEqualizer::ChannelModeBase + 1, float(FirEqualizer::Side));
    p->setParameterValue(FirEqualizer::PhaseModeIndex, float(phase));
    return p;
}
} // namespace

// The table is built first and its makers run later, row by row. Each processor is prepared
// completely, then driven through the block lengths while allocations are counted.
TEST(RealTime, EffectsAllocateNothingFromTheirFirstBlock)
{
    {
        // Checks the counter itself before relying on it: were it not hooked up, every row below
        // would report zero and pass without proving anything. The assertion therefore ends the
        // test when it sees nothing.
        const long long before = t_allocations;
        const Signal32 probe(2, 64);
        ASSERT_GT(t_allocations - before, 0) << "the counter sees allocations";
    }
    {
        // The thread's own argument lists of the single-block call are made
        // on its first call, whatever the processor.
        BaseAudioProcessor passThrough;
        // Runs outside any counted window, so this one-time cost is not charged to the first row
        // of the table.
        const Signal32 out = passThrough.process(Signal32(2, 1, 0.0f), false);
    }
    // A mask model for the neural removal, found where the effect looks.
    velk::removaltest::ModelHome models;
    {
        velk::removaltest::MaskModel m;
        m.fft = 1024;
        m.hop = 512;
        // The name must equal the one given to BaseRNAProcessor in the neural removal row, as that
        // is how the effect finds this model.
        models.install("firstblock.rna", velk::removaltest::maskModelBytes(m));
    }
    // The room fingerprint's voice model and the four stem models.
    models.install(MatchProcessor::modelFileName, velk::removaltest::maskModelBytes(velk::removaltest::MaskModel{}));
    // One file per stem, under the names the separation itself asks for. These stay in place until
    // the last remix row overwrites them.
    for (int i = 0; i < SourceSeparation::modelCount; ++i)
        models.install(SourceSeparation::getModelFileName(i),
                       velk::testing::stems::constantMask(velk::testing::stems::masks[i], 2, rate));
    // Stem models of other sizes and rate, installed just before the remix
    // that loads them.
    const auto remixWith = [&models](double modelRate, int fft, int hop) {
        // The returned maker copies the rate and sizes, because the parameters of the outer call
        // are gone by the time it runs. The model home is captured by reference and outlives the
        // table.
        return [=, &models] {
            for (int i = 0; i < SourceSeparation::modelCount; ++i)
                models.install(SourceSeparation::getModelFileName(i),
                               velk::testing::stems::constantMask(velk::testing::stems::masks[i], 2, modelRate,
                                                                  [=](velk::neural::test::ModelWriter& w) {
                                                                      w.spectral(modelRate, 2, fft, fft, hop);
                                                                  }));
            auto p = std::make_shared<RemixProcessor>();
            // Makes the row fail if the models were not found, instead of letting it pass with the
            // separation left out.
            EXPECT_TRUE(p->hasModels());
            p->setRealTime(true);
            return p;
        };
    };
    // A mono voice model whose masks come two frames late.
    const auto delayedMonoFingerprint = [&models] {
        // This lambda is itself the maker, so the model is replaced when the row runs and not
        // while the table is being built. Running it for both orders just installs the same bytes
        // twice.
        velk::removaltest::MaskModel m;
        m.channels = 1;
        m.delayFrames = 2;
        models.install(MatchProcessor::modelFileName, velk::removaltest::maskModelBytes(m));
        return std::make_shared<MatchProcessor>();
    };
    const auto remix = [](bool realTime) {
        // Captures by copy for the same reason as above: the flag belongs to a call that has
        // already returned when the row is run.
        return [=] {
            auto p = std::make_shared<RemixProcessor>();
            EXPECT_TRUE(p->hasModels());
            p->setParameterValue(SourceSeparation::gainIndex(SourceSeparation::Drums), -6.0f);
            p->setParameterValue(SourceSeparation::sensitivityIndex(SourceSeparation::Vocals), 40.0f);
            p->setRealTime(realTime);
            return p;
        };
    };
    const auto lustren = [](Deconvolution::EstimationMode mode, bool analyzers) {
        return [=] {
            auto p = std::make_shared<LustrenProcessor>();
            p->setParameterValue(Deconvolution::EstimationModeIndex, float(mode));
            p->setParameterValue(Deconvolution::EnableAnalyzersIndex, analyzers ? 1.0f : 0.0f);
            return p;
        };
    };
    // Three semitones are a ratio of 2^(3/12), about 1.19. With the duration not kept, the output
    // has a different length from the input, which the counting loop allows for.
    const auto transpose = [](bool keepDuration, bool keepTimbre) {
        return [=] {
            auto p = std::make_shared<TransposeProcessor>();
            p->setParameterValue(TransposeProcessor::Interval, 3.0f);
            p->setParameterValue(TransposeProcessor::MaintainDuration, keepDuration ? 1.0f : 0.0f);
            p->setParameterValue(TransposeProcessor::MaintainTimbre, keepTimbre ? 1.0f : 0.0f);
            return p;
        };
    };
    const auto dereverberation = [](Dereverberation::ProcessingMode mode) {
        return [=] {
            auto p = std::make_shared<Dereverberation>();
            p->setParameterValue(Dereverberation::ProcessingModeIndex, float(mode));
            return p;
        };
    };
    // The order of the rows matters at the end: the last two overwrite model files under names
    // that earlier rows load from. A new row that needs the original models has to go before them.
    const Row rows[] = {
        {"invert", [] { return std::make_shared<InvertProcessor>(); }},
        {"volume",
         [] {
             auto p = std::make_shared<VolumeProcessor>();
             p->setParameterValue(0, -6.0f);
             return p;
         }},
        {"offset removal", [] { return std::make_shared<RemoveOffset>(); }},
        {"emphasis", [] { return std::make_shared<Spindra>(); }},
        {"normalize", [] { return std::make_shared<NormalizeProcessor>(); }},
        {"signal generator", [] { return std::make_shared<SignalGeneratorProcessor>(); }},
        {"echo", [] { return std::make_shared<EchoProcessor>(); }},
        {"dither", [] { return std::make_shared<DitherProcessor>(); }},
        {"modulate", [] { return std::make_shared<ModulateProcessor>(); }},
        {"chorus", [] { return std::make_shared<PlurivoProcessor>(); }},
        {"channel mixer", [] { return std::make_shared<ChannelMixerProcessor>(); }},
        {"limit, oversampled four times", [] { return std::make_shared<LimitProcessor>(); }},
        {"limit, not oversampled",
         [] {
             auto p = std::make_shared<LimitProcessor>();
             p->setParameterValue(Limiter::Oversampling, 1.0f);
             return p;
         }},
        {"dynamics, not oversampled", [] { return std::make_shared<DynamicsProcessor>(); }},
        {"dynamics, oversampled four times",
         [] {
             auto p = std::make_shared<DynamicsProcessor>();
             p->setParameterValue(Dynamics::Oversampling, 4.0f);
             return p;
         }},
        {"equalizer, linear phase", [] { return shapedEqualizer<EqualizeProcessor>(FirEqualizer::LinearPhase); }},
        // Blocks longer than the stages' first partitions.
        {"equalizer, minimum phase, blocks up to 2048",
         [] { return shapedEqualizer<EqualizeProcessor>(FirEqualizer::MinimumPhase); }, 2048},
        {"reduced equalizer, blocks up to 2048",
         [] { return shapedEqualizer<RodezivuRuvavProcessor>(FirEqualizer::MinimumPhase); }, 2048},
        {"phase rotation, adaptive", [] { return std::make_shared<RotatePhaseProcessor>(); }},
        {"phase rotation, fixed",
         [] {
             auto p = std::make_shared<RotatePhaseProcessor>();
             p->setParameterValue(PhaseRotation::Mode, float(PhaseRotation::Fixed));
             p->setParameterValue(PhaseRotation::FirstRotation, 90.0f);
             return p;
         }},
        {"de-esser", [] { return std::make_shared<SibrelProcessor>(); }},
        {"pitch correction",
         [] {
             // A curve that moves every frame, over the whole stream.
             auto p = std::make_shared<PitchCorrectProcessor>();
             // The range spans 48000 samples, more than the 23538 that this row's stream holds, so
             // the correction stays active up to the last block.
             p->setProperty(PitchCorrection::RangeProperty, velk::types::Range<long long>(0, 48000), false);
             std::vector<float> curve(200);
             for (size_t i = 0; i < curve.size(); ++i)
                 curve[i] = float(std::sin(double(i) * 0.3));
             p->setCurve(curve);
             return p;
         }},
        {"Molvar, sinusoids",
         [] {
             auto p = std::make_shared<MolvarProcessor>();
             p->setParameterValue(Dehummer::HarmonicsIndex, 6.0f);
             return p;
         }},
        {"Molvar, notch filters on mid and side",
         [] {
             auto p = std::make_shared<MolvarProcessor>();
             p->setParameterValue(Dehummer::HarmonicsIndex, 6.0f);
             p->setParameterValue(Dehummer::NotchFilterIndex, 1.0f);
             p->setParameterValue(Dehummer::MidSideIndex, 1.0f);
             return p;
         }},
        {"transpose, duration kept", transpose(true, false)},
        {"transpose, duration and timbre kept", transpose(true, true)},
        {"transpose, resampled", transpose(false, false)},
        {"dereverberation", dereverberation(Dereverberation::Other)},
        {"dereverberation, voice without model", dereverberation(Dereverberation::Voice)},
        {"echo removal", [] { return std::make_shared<EchoRemover>(); }},
        {"neural removal", [] { return std::make_shared<BaseRNAProcessor>("firstblock.rna"); }},
        {"reference canceller", [] { return std::make_shared<ReferenceCancellerProcessor>(); }},
        {"reference canceller, learning",
         [] {
             auto p = std::make_shared<ReferenceCancellerProcessor>();
             p->setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
             return p;
         }},
        {"Tierlo, linear phase", [] { return std::make_shared<TierloProcessor>(); }},
        {"Tierlo, mixed phase",
         [] {
             auto p = std::make_shared<TierloProcessor>();
             p->setParameterValue(Tierlo::Phase, float(Tierlo::MixedPhase));
             return p;
         }},
        {"stem remix", remix(false)},
        {"stem remix, real-time", remix(true)},
        {"Lustren, learning", lustren(Deconvolution::Learn, true)},
        {"Lustren, estimated once, no analyzers", lustren(Deconvolution::EstimateOnce, false)},
        {"Lustren, learning, blocks up to 2048", lustren(Deconvolution::Learn, true), 2048},
        {"room fingerprint", [] { return std::make_shared<MatchProcessor>(); }},
        {"room fingerprint, blocks up to 2048", [] { return std::make_shared<MatchProcessor>(); }, 2048},
        // Last: they replace the models the rows above load.
        {"room fingerprint, mono voice model two frames late", delayedMonoFingerprint},
        {"stem remix, real-time, models of 4096 at 44.1 kHz", remixWith(44100.0, 4096, 1024)},
    };
    // A failed expectation lets the remaining rows run, while a refused format ends the whole test
    // through the assertion.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        // Both orders a host uses: the estimate before the format, or after.
        for (const bool estimateFirst : {true, false})
        {
            SCOPED_TRACE(estimateFirst ? "estimate, then format" : "format, then estimate");
            // A new processor for each order, so buffers made during the first run cannot hide a
            // missing preparation in the second.
            const std::shared_ptr<BaseAudioProcessor> p = row.make();
            if (estimateFirst)
                p->setEstimatedBlockSize(row.estimate);
            ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
            if (!estimateFirst)
                p->setEstimatedBlockSize(row.estimate);
            // Counting begins only after both the format and the estimate are set. Allocations
            // inside either of those calls are allowed, whichever comes last.
            const Counted counted = countFromFirstBlock(*p, row.estimate);
            EXPECT_EQ(counted.allocations, 0) << "first at a block of " << counted.firstAllocatingLength;
            EXPECT_TRUE(counted.finite);
        }
    }
}
