// The pitch correction effect from the factory with its panel: the panel
// detects the curve of the first channel of the selection, its tools change
// the processor's curve as the user asks, and the processor, reloaded from
// its saved state as a state file does, corrects a sharp tone and a tone
// with vibrato to the tuning grid (numpy judges the pitch of the result).
#include "support/MoreTestSupport.h"

#include "effects/more/MoreEffects.h"
#include "effects/more/PitchCorrectProcessor.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

namespace velk::audio
{
namespace
{
using namespace moretest;

std::shared_ptr<BaseAudioProcessor> fromFactory()
{
    registerMoreEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    return factory.createProcessor(processor_ids::PitchCorrectProcessor);
}

// A processor on the clip's selection with its panel, as the editor opens it.
struct Opened
{
    Opened(std::shared_ptr<AudioClip> c, const Selection& selection) : clip(std::move(c))
    {
        processor = fromFactory();
        auto* pitch = dynamic_cast<PitchCorrectProcessor*>(processor.get());
        EXPECT_NE(pitch, nullptr);
        clip->setProcessorHostInfo(selection, processor);
        pitch->setSource(clip);
        panel.reset(dynamic_cast<PitchCorrectUI*>(pitch->createUserInterface()));
        EXPECT_NE(panel, nullptr);
    }
    PitchCorrectProcessor& pitch() { return *dynamic_cast<PitchCorrectProcessor*>(processor.get()); }
    juce::Button* button(const char* name)
    {
        for (auto* child : panel->getChildren())
            if (child->getName() == name)
                return dynamic_cast<juce::Button*>(child);
        return nullptr;
    }
    void press(const char* name)
    {
        auto* b = button(name);
        ASSERT_NE(b, nullptr) << name;
        static_cast<juce::Button::Listener&>(*panel).buttonClicked(b);
    }
    // The user's own edit of the overlay, ended as a gesture ends.
    void draw(const std::vector<float>& values)
    {
        Signal32 s(1, int(values.size()));
        std::copy(values.begin(), values.end(), s.getWritePointer(0));
        panel->getOverlay()->setTimeSeries(s, -1, -1);
        panel->curveChanged(panel->getOverlay());
    }
    std::vector<float> shown() const
    {
        const auto& s = panel->getOverlay()->getTimeSeries();
        return std::vector<float>(s.getReadPointer(0), s.getReadPointer(0) + s.getNumOfSamples());
    }

    std::shared_ptr<AudioClip> clip;
    std::shared_ptr<BaseAudioProcessor> processor;
    std::unique_ptr<PitchCorrectUI> panel;
};

std::shared_ptr<AudioClip> sineClip(double frequency, int channels, double seconds)
{
    Signal32 s(channels, int(seconds * rate));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < s.getNumOfSamples(); ++i)
            s.getWritePointer(c)[i] = 0.5f * float(std::sin(2.0 * M_PI * frequency * i / rate));
    auto clip = cliptest::makeClip(s, rate);
    clip->smoothSplices = false;
    return clip;
}

// The worst distance in cents from a reference (440 Hz unless told) of the
// pitch of 100 ms windows between the seconds a and b of channel 0
// (zero-padded Hann spectrum with a parabolic peak).
const char* const windowsScript = R"(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, int(sys.argv[2]))[:, 0].astype(np.float64)
a, b = int(float(sys.argv[3]) * 48000), int(float(sys.argv[4]) * 48000)
worst = 0.0
for s in range(a, b - 4800 + 1, 4800):
    w = x[s:s + 4800]
    n = 1 << 20
    m = np.abs(np.fft.rfft(w * np.hanning(len(w)), n))
    k = int(np.argmax(m[1:])) + 1
    l, c, r = np.log(m[k - 1:k + 2])
    f = (k + 0.5 * (l - r) / (l - 2 * c + r)) * 48000.0 / n
    worst = max(worst, abs(1200 * np.log2(f / float(sys.argv[5]))))
print(repr(worst))
)";

double worstWindowCents(const std::string& path, int channels, double from, double to, double reference = 440.0)
{
    return numpyMeasure(windowsScript, path + " " + std::to_string(channels) + " " + std::to_string(from) + " " +
                                           std::to_string(to) + " " + std::to_string(reference));
}

// The 95th percentile of the distance in cents from the track's median of
// the Hilbert frequency track of channel 0 between the seconds a and b,
// averaged over 10 ms.
const char* const hilbertScript = R"(
import sys, numpy as np
from scipy.signal import hilbert
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
a, b = int(float(sys.argv[2]) * 48000), int(float(sys.argv[3]) * 48000)
p = np.unwrap(np.angle(hilbert(x)))
f = np.diff(p) * 48000.0 / (2 * np.pi)
f = np.convolve(f, np.ones(480) / 480, mode="same")[a:b]
c = 1200 * np.log2(f / 440.0)
print(repr(float(np.percentile(np.abs(c - np.median(c)), 95))))
)";

// The same track's median distance in cents from 440 Hz.
const char* const levelScript = R"(
import sys, numpy as np
from scipy.signal import hilbert
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(np.float64)
a, b = int(float(sys.argv[2]) * 48000), int(float(sys.argv[3]) * 48000)
p = np.unwrap(np.angle(hilbert(x)))
f = np.diff(p) * 48000.0 / (2 * np.pi)
f = np.convolve(f, np.ones(480) / 480, mode="same")[a:b]
print(repr(float(abs(np.median(1200 * np.log2(f / 440.0))))))
)";
} // namespace

TEST(PitchCorrect, FactoryRowNameAndParameter)
{
    auto p = fromFactory();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getUniqueIdentifier(), processor_ids::PitchCorrectProcessor);
    EXPECT_EQ(p->getName(), "Correct Pitch");
    EXPECT_TRUE(p->hasUserInterface());
    const auto d = p->getParameterDescription(0);
    EXPECT_EQ(d.minValue, 427.0f);
    EXPECT_EQ(d.maxValue, 453.0f);
    EXPECT_EQ(p->getParameterValue(0), 440.0f);
}

// Opening the panel on a stereo clip shows only the first channel of the
// selection and replaces a curve the processor brought from saved state by
// a fresh detection; a tuning of 442 shows on the slider but not in the
// detection.
TEST(PitchCorrect, PanelDetectsTheFirstChannelOfTheSelection)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto clip = sineClip(440.0, 2, 2.0);
    auto p = fromFactory();
    auto* pitch = dynamic_cast<PitchCorrectProcessor*>(p.get());
    ASSERT_NE(pitch, nullptr);
    pitch->setCurve(std::vector<float>(800, 0.9f));
    pitch->setParameterValue(0, 442.0f);
    clip->setProcessorHostInfo(Selection::fromTimeRange(24000, 72000), p);
    pitch->setSource(clip);
    std::unique_ptr<PitchCorrectUI> panel(dynamic_cast<PitchCorrectUI*>(pitch->createUserInterface()));
    ASSERT_NE(panel, nullptr);
    const auto& excerpt = *panel->getEditor().getClip();
    EXPECT_EQ(excerpt.getAudioFormat().getNumOfChannels(), 1);
    EXPECT_EQ(excerpt.getLength(), 48000);
    const auto curve = pitch->getCurve();
    EXPECT_EQ(curve.size(), size_t((48000 + 255) / 256));
    // A steady 440 Hz gives a flat curve on the grid.
    for (size_t i = 0; i < curve.size(); ++i)
        ASSERT_NEAR(curve[i], 0.0f, 0.02f) << i;
    for (size_t i = 1; i < curve.size(); ++i)
        ASSERT_NEAR(curve[i], curve[0], 0.015f) << i;
    EXPECT_EQ(panel->getOverlay()->getStep(), 256);
    for (auto* child : panel->getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*>(child))
            EXPECT_DOUBLE_EQ(slider->getValue(), 442.0);
    EXPECT_FLOAT_EQ(panel->getEditor().getPitchDeviationVisualizer().getProperty<float>(0, 440.0f), 440.0f);
}

// The tools on a selection from sample 300 to 1000 (hop 256): each changes
// the panel's, the overlay's and the processor's curve alike.
TEST(PitchCorrect, ToolsActOnTheSelectedCurveValues)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Opened o(sineClip(440.0, 1, 1.0), Selection::fromTimeRange(0, 48000));
    const size_t count = o.pitch().getCurve().size();
    ASSERT_EQ(count, size_t((48000 + 255) / 256));
    struct Case
    {
        const char* name;
        std::vector<const char*> buttons;
        // The value expected at an index, given the value before.
        std::function<bool(size_t, float)> expect;
    };
    const Case cases[] = {
        {"clear", {"clearButton"}, [](size_t i, float v) { return std::fabs(v - ((i == 2 || i == 3) ? 0.0f : 1.0f)) < 1e-6f; }},
        {"re-detect", {"rededctButton"},
         [](size_t i, float v) { return i >= 1 && i <= 3 ? std::fabs(v - 1.0f) > 0.5f : std::fabs(v - 1.0f) < 1e-6f; }},
        {"shift up, up, down", {"shiftUpButton", "shiftUpButton", "shiftDownButton"},
         [](size_t i, float v) { return std::fabs(v - ((i == 2 || i == 3) ? 2.0f : 1.0f)) < 1e-6f; }},
        {"empty selection", {"clearButton", "shiftUpButton", "interpolateButton"},
         [](size_t, float v) { return std::fabs(v - 1.0f) < 1e-6f; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        o.draw(std::vector<float>(count, 1.0f));
        const bool empty = std::string(c.name) == "empty selection";
        o.panel->getEditor().setSelection(empty ? Selection::fromTimeRange(600, 600) : Selection::fromTimeRange(300, 1000));
        for (const char* b : c.buttons)
            o.press(b);
        const auto values = o.pitch().getCurve();
        ASSERT_EQ(values.size(), count);
        EXPECT_EQ(o.shown(), values);
        for (size_t i = 0; i < count; ++i)
            EXPECT_TRUE(c.expect(i, values[i])) << "index " << i << " value " << values[i];
    }
}

// Interpolation refills a damaged stretch of a smooth curve from around it;
// a tuning change re-expresses the whole curve, a drawn edit included.
TEST(PitchCorrect, InterpolationAndTuningChangeTheCurveAsAWhole)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Opened o(sineClip(440.0, 1, 1.0), Selection::fromTimeRange(0, 48000));
    const size_t count = o.pitch().getCurve().size();
    std::vector<float> smooth(count);
    for (size_t i = 0; i < count; ++i)
        smooth[i] = 0.5f * float(std::sin(2.0 * M_PI * double(i) / 60.0));
    auto damaged = smooth;
    for (size_t i = 40; i < 50; ++i)
        damaged[i] = 3.0f;
    o.draw(damaged);
    o.panel->getEditor().setSelection(Selection::fromTimeRange(39 * 256 + 1, 49 * 256 + 1));
    EXPECT_EQ(o.panel->selectedIndices(), std::make_pair(40, 50));
    o.press("interpolateButton");
    auto values = o.pitch().getCurve();
    // The predictor is estimated over the damaged curve too, so the refill
    // only comes near the smooth values; the damage is gone.
    for (size_t i = 0; i < count; ++i)
        EXPECT_NEAR(values[i], smooth[i], i >= 40 && i < 50 ? 0.35f : 1e-6f) << i;

    juce::Slider* tuning = nullptr;
    for (auto* child : o.panel->getChildren())
        if (child->getName() == "Tuning")
            tuning = dynamic_cast<juce::Slider*>(child);
    ASSERT_NE(tuning, nullptr);
    tuning->setValue(443.0, juce::sendNotificationSync);
    const float shift = float(12.0 * std::log2(443.0 / 440.0));
    EXPECT_NEAR(shift, 0.1176f, 1e-4f);
    const auto tuned = o.pitch().getCurve();
    for (size_t i = 0; i < count; ++i)
        EXPECT_NEAR(tuned[i], values[i] - shift, 1e-5f) << i;
    EXPECT_EQ(o.shown(), tuned);
    EXPECT_FLOAT_EQ(o.pitch().getParameterValue(0), 443.0f);
    EXPECT_FLOAT_EQ(o.panel->getEditor().getPitchDeviationVisualizer().getProperty<float>(0, 440.0f), 443.0f);
}

// The cursor follows a running preview and stays where the user put it
// while nothing runs.
TEST(PitchCorrect, CursorFollowsTheProcessingPosition)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Opened o(sineClip(440.0, 1, 2.0), Selection::fromTimeRange(24000, 72000));
    o.processor->setProcessingPosition(24000 + 4800);
    o.panel->timerCallback();
    EXPECT_EQ(o.panel->getEditor().getCursorPosition(), 4800);
    o.panel->getEditor().setCursorPosition(100, false, true);
    o.panel->timerCallback();
    EXPECT_EQ(o.panel->getEditor().getCursorPosition(), 100);
    o.processor->setPaused(true);
    o.processor->setProcessingPosition(24000 + 9600);
    o.panel->timerCallback();
    EXPECT_EQ(o.panel->getEditor().getCursorPosition(), 100);
}

// A sox-made tone 19.95 cents sharp: the user redraws the curve of a
// selection at the deviation numpy measures and saves; a processor loaded
// from those bytes, as a state file opens it, applied to the selection
// brings it to 440 Hz and leaves the rest of the clip at its pitch.
TEST(PitchCorrect, SavedCurveCorrectsASharpToneOnASelection)
{
    VELK_NEED_TOOLS("sox");
    VELK_NEED_NUMPY();
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryFolder folder;
    auto clip = soxClip(folder, "synth 3 sine 445.1", 1);
    const std::string in = saveClip(*clip, folder, "in.f32");
    const double sharp = worstWindowCents(in, 1, 0.1, 2.9);
    EXPECT_NEAR(sharp, 19.95, 0.5);
    const Selection selection = Selection::fromTimeRange(48000, 120000);
    std::vector<uint8_t> bytes;
    {
        Opened o(clip, selection);
        o.draw(std::vector<float>(o.pitch().getCurve().size(), float(sharp / 100.0)));
        bytes = stateBytes(*o.processor);
    }
    auto loaded = fromFactory();
    ASSERT_TRUE(loadBytes(*loaded, bytes));
    EXPECT_EQ(stateBytes(*loaded), bytes);
    clip->setProcessorHostInfo(selection, loaded);
    const long long before = clip->getLength();
    applyThroughClip(*clip, loaded, selection);
    const long long grown = clip->getLength() - before;
    EXPECT_NEAR(double(grown), 72000.0 * (std::exp2(sharp / 1200.0) - 1.0), 300.0);
    const std::string out = saveClip(*clip, folder, "out.f32");
    EXPECT_LE(worstWindowCents(out, 1, 1.05, 2.45), 2.0) << "worst 100 ms window in cents from 440 Hz";
    EXPECT_NEAR(worstWindowCents(out, 1, 0.1, 0.9), sharp, 0.5) << "before the selection";
}

// Steady tones off the grid, sines and a harmonic one, corrected with the
// curve the panel detects on opening, come out within 2 cents of their grid
// note in every 100 ms window (numpy's measure).
TEST(PitchCorrect, DetectedCurveBringsSteadyTonesOntoTheGrid)
{
    VELK_NEED_TOOLS("sox");
    VELK_NEED_NUMPY();
    juce::ScopedJuceInitialiser_GUI gui;
    struct Case
    {
        const char* synth;
        double note; // Hz
    };
    const Case cases[] = {
        {"synth 3 sine 440", 440.0},      {"synth 3 sine 445.1", 440.0},  {"synth 3 sine 436", 440.0},
        {"synth 3 sine 222.5", 220.0},    {"synth 3 sine 1745", 1760.0},  {"synth 3 sine 113", 110.0},
        {"synth 3 sawtooth 443 vol 0.5", 440.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.synth);
        testsupport::TemporaryFolder folder;
        auto clip = soxClip(folder, c.synth, 1);
        const Selection all = Selection::fromTimeRange(0, clip->getLength());
        Opened o(clip, all);
        applyThroughClip(*clip, o.processor, all);
        const std::string out = saveClip(*clip, folder, "out.f32");
        EXPECT_LE(worstWindowCents(out, 1, 0.2, 2.7, c.note), 2.0) << "worst 100 ms window in cents from the note";
    }
}

// A 440 Hz tone with +-40 cents of vibrato at 1.5 Hz, corrected with the
// curve the panel detects, comes out steady at 440 Hz (scipy's Hilbert
// track).
TEST(PitchCorrect, VibratoIsFlattenedToTheGrid)
{
    VELK_NEED_NUMPY();
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryFolder folder;
    const int n = 4 * int(rate);
    Signal32 tone(1, n);
    double phase = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double f = 440.0 * std::exp2(0.4 * std::sin(2.0 * M_PI * 1.5 * i / rate) / 12.0);
        tone.getWritePointer(0)[i] = 0.5f * float(std::sin(phase));
        phase += 2.0 * M_PI * f / rate;
    }
    auto clip = cliptest::makeClip(tone, rate);
    clip->smoothSplices = false;
    const std::string in = saveClip(*clip, folder, "in.f32");
    const Selection all = Selection::fromTimeRange(0, n);
    Opened o(clip, all);
    applyThroughClip(*clip, o.processor, all);
    const std::string out = saveClip(*clip, folder, "out.f32");
    const double before = numpyMeasure(hilbertScript, in + " 0.3 3.7");
    const double after = numpyMeasure(hilbertScript, out + " 0.3 3.7");
    EXPECT_GE(before, 30.0) << "the fixture's vibrato";
    EXPECT_LE(after, 6.0) << "95th percentile spread in cents after correction";
    EXPECT_LE(numpyMeasure(levelScript, out + " 0.3 3.7"), 2.0) << "median distance in cents from 440 Hz";
}
// A curve redrawn at +0.5 semitone over the middle third of a 440 Hz tone
// and 0 elsewhere: after processing that third sounds 50 cents lower (and
// lasts 2^(0.5/12) times as long), the rest stays at 440 Hz.
TEST(PitchCorrect, ARedrawnMiddleThirdIsLoweredByHalfASemitone)
{
    VELK_NEED_TOOLS("sox");
    VELK_NEED_NUMPY();
    juce::ScopedJuceInitialiser_GUI gui;
    testsupport::TemporaryFolder folder;
    auto clip = soxClip(folder, "synth 3 sine 440", 1);
    const Selection all = Selection::fromTimeRange(0, clip->getLength());
    Opened o(clip, all);
    std::vector<float> curve(o.pitch().getCurve().size(), 0.0f);
    const size_t third = curve.size() / 3;
    std::fill(curve.begin() + long(third), curve.begin() + long(2 * third), 0.5f);
    o.draw(curve);
    applyThroughClip(*clip, o.processor, all);
    const double stretch = std::exp2(0.5 / 12.0);
    EXPECT_NEAR(double(clip->getLength()), 144000.0 + 48000.0 * (stretch - 1.0), 600.0);
    const std::string out = saveClip(*clip, folder, "out.f32");
    const double lowered = 440.0 * std::exp2(-0.5 / 12.0);
    EXPECT_LE(worstWindowCents(out, 1, 0.1, 0.9), 2.0) << "first third";
    EXPECT_LE(worstWindowCents(out, 1, 1.1, 1.0 + stretch - 0.1, lowered), 2.0) << "middle third, 50 cents lower";
    EXPECT_LE(worstWindowCents(out, 1, 1.0 + stretch + 0.1, 2.0 + stretch - 0.1), 2.0) << "last third";
}
// A chain holding the effect, and an exported preset imported into a fresh
// one, keep its tuning and its curve to the byte.
TEST(PitchCorrect, ChainsAndPresetsKeepTheCurve)
{
    testsupport::TemporaryFolder folder;
    registerMoreEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    auto member = factory.createProcessor(processor_ids::PitchCorrectProcessor);
    ASSERT_NE(member, nullptr);
    auto& pitch = dynamic_cast<PitchCorrectProcessor&>(*member);
    pitch.setParameterValue(0, 443.5f);
    const std::vector<float> curve = {0.0f, 0.25f, -0.5f, 1.0f, 0.125f};
    pitch.setCurve(curve);

    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory);
    chain->addProcessor(-1, member);
    const auto bytes = stateBytes(*chain);
    auto loaded = std::make_shared<CompositeAudioProcessor>();
    loaded->setProcessorFactory(&factory);
    ASSERT_TRUE(loadBytes(*loaded, bytes));
    ASSERT_EQ(loaded->getNumOfProcessors(), 1);
    auto* again = dynamic_cast<PitchCorrectProcessor*>(loaded->getProcessor(0).get());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getCurve(), curve);
    EXPECT_FLOAT_EQ(again->getParameterValue(0), 443.5f);
    EXPECT_EQ(stateBytes(*loaded), bytes);

    const juce::File preset(folder.file("pitch.preset"));
    ASSERT_TRUE(pitch.exportToPresetFile(preset, true));
    auto fresh = factory.createProcessor(processor_ids::PitchCorrectProcessor);
    auto& imported = dynamic_cast<PitchCorrectProcessor&>(*fresh);
    imported.importFromPresetFile(preset, "pitch", false);
    EXPECT_EQ(imported.getCurve(), curve);
    EXPECT_EQ(stateBytes(imported), stateBytes(pitch));
}
// Without a source clip the panel shows an empty editor with its controls
// disabled, and leaves the processor's curve alone.
TEST(PitchCorrect, WithoutASourceTheControlsAreDisabled)
{
    juce::ScopedJuceInitialiser_GUI gui;
    auto p = fromFactory();
    auto* pitch = dynamic_cast<PitchCorrectProcessor*>(p.get());
    ASSERT_NE(pitch, nullptr);
    pitch->setCurve({0.5f, 0.5f});
    std::unique_ptr<PitchCorrectUI> panel(dynamic_cast<PitchCorrectUI*>(pitch->createUserInterface()));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getOverlay(), nullptr);
    EXPECT_EQ(panel->getEditor().getClip()->getLength(), 0);
    int buttons = 0;
    for (auto* child : panel->getChildren())
        if (auto* b = dynamic_cast<juce::Button*>(child))
        {
            ++buttons;
            EXPECT_FALSE(b->isEnabled()) << b->getName();
            static_cast<juce::Button::Listener&>(*panel).buttonClicked(b);
        }
        else if (child->getName() == "Tuning")
            EXPECT_FALSE(child->isEnabled());
    EXPECT_EQ(buttons, 8);
    panel->timerCallback();
    EXPECT_EQ(pitch->getCurve(), (std::vector<float>{0.5f, 0.5f}));
}
} // namespace velk::audio
