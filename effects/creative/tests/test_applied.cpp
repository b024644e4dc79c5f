// Every binding applied to a clip as the editor applies it gives what its
// algorithm gives alone; the dither resolution sets the clip's sample format,
// and the harmonizer's voices land on their pitches.
#include "support/CreativeTestSupport.h"

#include "core/audio/CompositeAudioProcessor.h"
#include "core/audio/NumberFormat.h"
#include "document/AudioClip.h"
#include "document/tests/support/ClipTestSupport.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"
#include "effects/creative/CreativeEffects.h"
#include "effects/creative/DitherProcessor.h"
#include "effects/creative/HarmonizeProcessor.h"
#include "effects/creative/ModulateProcessor.h"
#include "effects/creative/SpindraProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "engine/ui/ChainEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <numbers>

namespace velk::audio
{
namespace
{
using namespace creativetest;
constexpr double rate = 48000.0;

// Applies the processor to the selection and returns once the recorder has seen one end, so the
// caller can read the clip straight afterwards.
void applyThroughClip(AudioClip& clip, const std::shared_ptr<BaseAudioProcessor>& processor, const Selection& s)
{
    cliptest::ClipRecorder recorder;
    // Listening starts before the effect does, so that an early end is still counted. The recorder
    // lives on this stack frame and has to be removed before the function returns.
    clip.addListener(&recorder);
    clip.applyProcessor(s, processor);
    EXPECT_TRUE(recorder.waitForEnds(1));
    clip.removeListener(&recorder);
}

std::shared_ptr<BaseAudioProcessor> create(const UUID& id)
{
    // Registration comes first because the factory is asked for the effect by identifier. The
    // factory itself is a temporary; the processor is held by the returned pointer.
    registerCreativeEffects();
    return EngineProcessorFactory(nullptr, nullptr).createProcessor(id);
}

// One channel. The phase is computed from the sample index in double precision, so no rounding
// error builds up over long tones.
Signal32 tone(int n, double frequency, float amplitude)
{
    Signal32 s(1, n);
    for (int i = 0; i < n; ++i)
        s.getWritePointer(0)[i] = amplitude * float(std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return s;
}
} // namespace

TEST(AppliedEffects, EachBindingGivesWhatItsAlgorithmGivesAlone)
{
    namespace ids = processor_ids;
    struct Case
    {
        UUID id;
        // Parameter index and value, applied in the order given.
        std::vector<std::pair<int, float>> settings;
        // The algorithm alone (empty: a new binding of the same kind).
        std::function<std::shared_ptr<BaseAudioProcessor>()> algorithm;
    };
    // The indices are those of the parameter tables in the bindings test. Dither's {0, 12}, {2, 0}
    // is a 12-bit target at 0 % dither level. Harmonize's {4, 4}, {1, 1}, {5, 7} puts the first
    // voice at interval 4, switches the second voice on and puts it at interval 7; the first is on
    // by default.
    const std::vector<Case> cases = {
        {ids::InvertProcessor, {}, {}},
        {ids::FadeProcessor, {{0, 3}, {1, 0}}, {}},
        {ids::NormalizeProcessor, {{0, -12}, {1, 2}}, {}},
        {ids::DitherProcessor, {{0, 12}, {2, 0}}, [] { return std::make_shared<Dithering>(); }},
        {ids::SpindraProcessor, {{0, 0}, {1, -3}}, [] { return std::make_shared<Spindra>(); }},
        {ids::ModulateProcessor, {{2, 1}, {4, 60}}, [] { return std::make_shared<Modulation>(); }},
        {ids::HarmonizeProcessor, {{4, 4}, {1, 1}, {5, 7}}, [] { return std::make_shared<PitchScaleModification>(); }},
    };
    const Signal32 audio = cliptest::testSignal(2, 3 * 48000, 7);
    for (const auto& c : cases)
    {
        auto binding = create(c.id);
        ASSERT_NE(binding, nullptr);
        SCOPED_TRACE(binding->getName());
        for (const auto& [index, value] : c.settings)
            binding->setParameterValue(index, value);
        // Without an algorithm this is a second, separately created binding, so the case then
        // checks that two instances with the same state give the same samples.
        auto alone = c.algorithm ? c.algorithm() : create(c.id);
        // The bare algorithm gets its settings by loading the binding's state, which also shows
        // that both read the same state layout. The loop below makes sure that the values really
        // arrived before any audio is compared.
        ASSERT_TRUE(loadBytes(*alone, stateBytes(*binding)));
        for (const auto& [index, value] : c.settings)
            EXPECT_EQ(alone->getParameterValue(index), value);

        // Begins and ends inside the 144000-sample clip, so the comparison also takes in the
        // material on both sides of the range.
        const Selection s = Selection::fromTimeRange(20000, 120000);
        auto first = cliptest::makeClip(audio, rate);
        auto second = cliptest::makeClip(audio, rate);
        // Both clips get the same splice setting, so a difference between them has to come from
        // the processors.
        first->smoothSplices = second->smoothSplices = false;
        applyThroughClip(*first, binding, s);
        applyThroughClip(*second, alone, s);
        const Signal32 a = cliptest::readClip(*first), b = cliptest::readClip(*second);
        EXPECT_TRUE(cliptest::sameBits(a, b));
        // Without this check the comparison above would also pass if neither processor had touched
        // its clip.
        EXPECT_FALSE(cliptest::sameBits(a, audio)) << "the effect changed something";
    }
}

TEST(AppliedEffects, DitherSetsTheSampleFormatItsBoxChose)
{
    struct Case
    {
        int bits;
        bool boxWrote;
        int expectedFormat; // -1: the clip's own stays
    };
    // The cases without the box show that the parameter alone leaves the clip's format as it was:
    // 16 bits gives Int16 when the property is written and stays Float32 when it is not.
    for (const Case c : {Case{16, true, int(NumberFormat::Int16)}, Case{24, true, int(NumberFormat::Int24)},
                         Case{8, true, int(NumberFormat::UInt8)}, Case{18, false, -1}, Case{16, false, -1}})
    {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, box " << c.boxWrote);
        auto clip = cliptest::makeClip(cliptest::testSignal(2, 48000, 3), rate);
        clip->smoothSplices = false;
        // Starts from Float32, which none of the box's choices gives, so a change of format cannot
        // be missed.
        clip->setProperty(AudioClip::NumberFormatProperty, Variant(NumberFormat::Float32), false);
        auto dither = std::make_shared<DitherProcessor>();
        dither->setParameterValue(Dithering::TargetResolution, float(c.bits));
        // The chosen resolution travels a second time as property 5, separate from the parameter
        // that sets the grid.
        if (c.boxWrote)
            dither->setProperty(5, Variant(int32_t(c.bits)), false);
        applyThroughClip(*clip, dither, Selection::fromTimeRange(0, clip->getLength()));
        const auto format = clip->getProperty<NumberFormat>(AudioClip::NumberFormatProperty, NumberFormat::Float32);
        EXPECT_EQ(int(format), c.expectedFormat < 0 ? int(NumberFormat::Float32) : c.expectedFormat);
        // Every sample lies on the grid of the resolution.
        const Signal32 out = cliptest::readClip(*clip);
        // One step of the grid is 1 / scale. For 16 bits the scale is 2^15 = 32768, so a sample of
        // 3 / 32768 becomes exactly 3. Scaling by a power of two adds no rounding, which is why
        // the check below can ask for equality instead of a tolerance. It looks at every seventh
        // sample.
        const double scale = std::ldexp(1.0, c.bits - 1);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < out.getNumOfSamples(); i += 7)
            {
                const double x = double(out.getReadPointer(ch)[i]) * scale;
                ASSERT_EQ(x, std::nearbyint(x)) << ch << " " << i;
            }
    }
}

TEST(AppliedEffects, TheDitherNoiseFollowsThePanelsCurve)
{
    testing::TemporaryFolder folder;
    const AudioFormat format(1, rate);
    DitherProcessor dither;
    // A fixed seed makes the noise, and so the measured deviation, the same on each run.
    dither.setDitherSeed(7);
    // The format is set before the reset, and both come before the first block.
    ASSERT_TRUE(dither.setFormat(format, format));
    dither.reset();
    const Signal32 input = testing::noise(1, int(rate) * 8, 3, 0.1f);
    Signal32 error(1, input.getNumOfSamples());
    // Feeds 384000 samples in 750 blocks through one instance without a reset between them, so the
    // noise runs on across the block borders.
    for (int at = 0; at < input.getNumOfSamples(); at += 512)
    {
        const int n = std::min(512, input.getNumOfSamples() - at);
        Signal32 block(1, n);
        std::memcpy(block.getWritePointer(0), input.getReadPointer(0) + at, sizeof(float) * size_t(n));
        const Signal32 out = dither.process(block, false);
        // What the effect added is output minus input at the same index, which relies on the
        // output not being delayed against the input.
        for (int i = 0; i < n; ++i)
            error.getWritePointer(0)[at + i] = out.getReadPointer(0)[i] - input.getReadPointer(0)[at + i];
    }
    // The curve the panel draws, over 20 Hz .. half the rate.
    constexpr int points = 2000;
    // The points lie evenly on a logarithmic frequency axis; the script below rebuilds their
    // frequencies at the middle of each step, (k + 0.5) / 2000. The two places have to agree, or
    // the curve is compared at shifted frequencies.
    const Signal32 curve = dither.getWeightingCurve(20.0f, float(rate / 2.0), points);
    testing::writeRaw(folder.file("e.f32"), error);
    testing::writeRaw(folder.file("c.f32"), curve);
    // Welch's method averages the spectrum of the error in segments of 8192 samples, which gives
    // bins about 5.9 Hz apart. The mean power of each third-octave band is set against the curve
    // at the band's centre. The centres run from 125 Hz to about 12.7 kHz, since k = -10 gives
    // 99.2 Hz and is skipped. The mean difference is taken off before the largest deviation is
    // printed, so the shape is judged and not the absolute level.
    const auto deviations = testing::parseNumbers(testing::runPython(folder, R"(
e = np.fromfile(')" + folder.file("e.f32") + R"(', dtype=np.float32).astype(float)
c = np.fromfile(')" + folder.file("c.f32") + R"(', dtype=np.float32).astype(float)
fs = 48000.0
f, p = scipy.signal.welch(e, fs, nperseg=8192)
cf = 10 ** (np.log10(20.0) + (np.log10(fs / 2) - np.log10(20.0)) * (np.arange(len(c)) + 0.5) / len(c))
d = []
for k in range(-10, 12):
    centre = 1000.0 * 2 ** (k / 3.0)
    if centre < 100 or centre > 15000:
        continue
    band = (f >= centre * 2 ** (-1 / 6.0)) & (f < centre * 2 ** (1 / 6.0))
    level = 10 * np.log10(np.mean(p[band]))
    d.append(level - np.interp(np.log10(centre), np.log10(cf), c))
d = np.array(d) - np.mean(d)
print(np.max(np.abs(d)))
)"));
    ASSERT_EQ(deviations.size(), 1u);
    // In decibels: no band may stray further than this from the curve once the common offset is
    // gone.
    EXPECT_LT(deviations[0], 2.0);
}

TEST(AppliedEffects, HarmonizerVoicesLandOnTheirPitches)
{
    testing::TemporaryFolder folder;
    struct Case
    {
        int interval;
        float cents;
        bool timbre;
        // In hertz, from the 440 Hz input: 440 * 2^(7/12) = 659.2551 for seven semitones up, and
        // 440 * 2^(-100/1200) = 415.3047 for 100 cents down.
        double expected;
    };
    // The panel's default keeps the timbre; both settings land on the pitch.
    for (const Case c : {Case{7, 0.0f, true, 659.2551}, Case{7, 0.0f, false, 659.2551},
                         Case{0, -100.0f, true, 415.3047}, Case{0, -100.0f, false, 415.3047}})
    {
        SCOPED_TRACE(::testing::Message() << c.expected << (c.timbre ? " timbre on" : " timbre off"));
        auto clip = cliptest::makeClip(tone(4 * 48000, 440.0, 0.4f), rate);
        clip->smoothSplices = false;
        auto harmonize = std::make_shared<HarmonizeProcessor>();
        // Sets the first voice, the one that is on by default; the other three stay off, so a
        // single pitch is left to measure.
        harmonize->setParameterValue(PitchScaleModification::TransposeIntervalBase, float(c.interval));
        harmonize->setParameterValue(PitchScaleModification::FineTuningBase, c.cents);
        harmonize->setParameterValue(PitchScaleModification::MaintainTimbreIndex, c.timbre ? 1.0f : 0.0f);
        applyThroughClip(*clip, harmonize, Selection::fromTimeRange(0, clip->getLength()));
        testing::writeRaw(folder.file("out.f32"), cliptest::readClip(*clip, 48000, 2 * 48000));
        // Finds the strongest partial more finely than the bins of the transform. The windowed
        // signal is padded to 16 times its length, then a parabola through the logarithms of the
        // peak bin and its two neighbours gives the fraction of a bin to add to k.
        const auto v = testing::parseNumbers(testing::runPython(folder, R"(
x = np.fromfile(')" + folder.file("out.f32") + R"(', dtype=np.float32).astype(float)
n = len(x)
X = np.abs(np.fft.rfft(x * np.hanning(n), 16 * n))
k = int(np.argmax(X))
a, b, c = np.log(X[k - 1]), np.log(X[k]), np.log(X[k + 1])
print((k + 0.5 * (a - c) / (a - 2 * b + c)) * 48000.0 / (16 * n))
)"));
        ASSERT_EQ(v.size(), 1u);
        // The distance in cents, 1200 to the octave. Two cents at 659.26 Hz are about 0.76 Hz.
        EXPECT_NEAR(1200.0 * std::log2(v[0] / c.expected), 0.0, 2.0) << v[0];
    }
    // No voice on: exact zeros.
    const Signal32 input = tone(48000, 440.0, 0.4f);
    auto clip = cliptest::makeClip(input, rate);
    clip->smoothSplices = false;
    auto silent = std::make_shared<HarmonizeProcessor>();
    // The first voice is the only one on by default, so switching it off leaves none.
    silent->setParameterValue(PitchScaleModification::EnableVoiceBase, 0.0f);
    applyThroughClip(*clip, silent, Selection::fromTimeRange(0, clip->getLength()));
    const Signal32 out = cliptest::readClip(*clip);
    for (int i = 0; i < out.getNumOfSamples(); ++i)
        ASSERT_EQ(out.getReadPointer(0)[i], 0.0f) << i;
}

TEST(AppliedEffects, EmphasisThenDeemphasisNullsAndTheOutputLevelOnlyScales)
{
    // Hides the file's constant of the same name, so everything in this loop follows the rate
    // under test.
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE(rate);
        const AudioFormat format(1, rate);
        const Signal32 noise = testing::noise(1, int(rate) * 2, 11, 0.1f);
        // The second filter keeps the default mode, 1, while the first is set to 0; together they
        // make the pair that should cancel.
        SpindraProcessor emphasis, deemphasis;
        emphasis.setParameterValue(Spindra::FilterModeIndex, 0.0f);
        for (auto* s : {&emphasis, &deemphasis})
        {
            ASSERT_TRUE(s->setFormat(format, format));
            // Clears the filters after the format is known and before any sample passes.
            s->reset();
        }
        const Signal32 back = deemphasis.process(emphasis.process(noise, false), false);
        // Past the filters' settling, the pair leaves the input.
        double signal = 0.0, residual = 0.0;
        // Leaves out the first half second, 22050 samples at 44.1 kHz, and adds up the energy of
        // the input and of the difference over the rest.
        for (int i = int(rate / 2); i < noise.getNumOfSamples(); ++i)
        {
            const double x = noise.getReadPointer(0)[i], d = back.getReadPointer(0)[i] - x;
            signal += x * x;
            residual += d * d;
        }
        // The energy left over has to be under a millionth of the signal's.
        EXPECT_LT(10.0 * std::log10(residual / signal), -60.0);

        // +6.02 dB doubles the output and keeps the filter.
        SpindraProcessor louder;
        ASSERT_TRUE(louder.setFormat(format, format));
        louder.reset();
        const Signal32 plain = louder.process(noise, false);
        // A copy taken before the level changes, so the later comparison is with the old values
        // and not with the filter's current ones.
        const auto sections = louder.getSections().poles;
        // 20 * log10(2) = 6.0206.
        louder.setParameterValue(Spindra::OutputLevelIndex, 6.0206f);
        // The second run has to start from the same cleared state as the first, or the tail of the
        // earlier noise would be in the comparison.
        louder.reset();
        const Signal32 doubled = louder.process(noise, false);
        EXPECT_EQ(louder.getSections().poles, sections);
        // The tolerance grows with the sample, and its small constant part keeps samples near zero
        // from demanding an exact match.
        for (int i = 0; i < noise.getNumOfSamples(); i += 97)
            ASSERT_NEAR(doubled.getReadPointer(0)[i], 2.0f * plain.getReadPointer(0)[i],
                        1e-4f * std::abs(plain.getReadPointer(0)[i]) + 1e-7f);
    }
}

TEST(AppliedEffects, TheAddMenuOffersSixAndAChainOfThemProcessesInTurn)
{
    // Declared first, so it is destroyed after the editor and the menu that depend on it.
    juce::ScopedJuceInitialiser_GUI gui;
    registerCreativeEffects();
    auto chain = std::make_shared<CompositeAudioProcessor>();
    ChainEditor editor(nullptr, nullptr, chain);
    std::map<juce::String, std::pair<int, bool>> items;
    const juce::PopupMenu menu = editor.createAddMenu();
    // The iterator also goes down into submenus. Items are kept by their text, so of two with the
    // same text the later one would count.
    for (juce::PopupMenu::MenuItemIterator it(menu, true); it.next();)
        items[it.getItem().text] = {it.getItem().itemID, it.getItem().isEnabled};
    for (const char* name : {"Invert Phase", "Fade", "Normalize", "Dither", "Spindra", "Harmonize"})
    {
        ASSERT_TRUE(items.count(name)) << name;
        EXPECT_TRUE(items[name].second) << name << " is enabled";
    }
    EXPECT_FALSE(items.count("Modulate")) << "the modulation effect has no item";

    // Chosen at the chain's head: the emphasis filter, then invert before it.
    editor.handleAddMenuResult(items["Spindra"].first);
    editor.handleAddMenuResult(items["Invert Phase"].first);
    // Fatal, because the two lines below index into the chain.
    ASSERT_EQ(chain->getNumOfProcessors(), 2);
    EXPECT_EQ(chain->getProcessor(0)->getUniqueIdentifier(), processor_ids::InvertProcessor);
    EXPECT_EQ(chain->getProcessor(1)->getUniqueIdentifier(), processor_ids::SpindraProcessor);
    const AudioFormat format(2, rate);
    ASSERT_TRUE(chain->setFormat(format, format));
    chain->reset();
    // The reference is built by hand from new instances at their defaults, in the same state as
    // those that the menu put into the chain.
    auto invert = create(processor_ids::InvertProcessor), spindra = create(processor_ids::SpindraProcessor);
    spindra->setFormat(format, format);
    spindra->reset();
    const Signal32 input = cliptest::testSignal(2, 4096, 5);
    // The inner call runs first, which matches the chain: invert at 0, then the filter at 1.
    const Signal32 expected = spindra->process(invert->process(input, false), false);
    EXPECT_TRUE(cliptest::sameBits(chain->process(input, false), expected));
}
} // namespace velk::audio
