// The Doderedo effect: band-limited noise gains its missing top octave when
// applied from the factory through the clip's apply task (judged by numpy);
// the panel's bands clamp dragged handles to the parameters' ranges and a
// band reset restores its defaults; presets come back byte for byte.
#include "support/MoreTestSupport.h"

#include "effects/more/DoderedoProcessor.h"
#include "effects/more/MoreEffects.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <memory>

namespace velk::audio
{
namespace
{
using namespace moretest;
using H = HighFrequencySynthesis;

std::shared_ptr<BaseAudioProcessor> fromFactory()
{
    registerMoreEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    return factory.createProcessor(processor_ids::DoderedoProcessor);
}
} // namespace

// White noise at -20 dBFS low-passed at 8 kHz by sox: the defaults lift the
// 11-16 kHz band by at least 20 dB.
TEST(Doderedo, DefaultsFillTheMissingTopOctave)
{
    VELK_NEED_TOOLS("sox");
    VELK_NEED_NUMPY();
    testsupport::TemporaryFolder folder;
    auto clip = soxClip(folder, "synth 4 whitenoise vol -20dB sinc -8k", 1);
    const std::string before = saveClip(*clip, folder, "before.f32");
    auto p = fromFactory();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "Doderedo");
    applyThroughClip(*clip, p, Selection::fromTimeRange(0, clip->getLength()));
    const std::string after = saveClip(*clip, folder, "after.f32");
    const char* const script = R"(
import sys, numpy as np
from scipy.signal import welch
def band(path):
    x = np.fromfile(path, dtype=np.float32).astype(np.float64)[48000:-48000]
    f, p = welch(x, 48000.0, nperseg=4096)
    return np.sum(p[(f >= 11000) & (f <= 16000)])
print(repr(10 * np.log10(band(sys.argv[2]) / band(sys.argv[1]))))
)";
    const double lift = numpyMeasure(script, before + " " + after);
    EXPECT_GE(lift, 20.0);
}

TEST(Doderedo, PanelBandsClampToTheParametersAndReset)
{
    juce::ScopedJuceInitialiser_GUI gui;
    DoderedoProcessor p;
    ASSERT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    DoderedoUI panel(&p);
    auto& editor = panel.getCurveEditor();
    EXPECT_EQ(editor.maxFrequency, 24000.0f);
    EXPECT_EQ(editor.minFrequency, 4000.0f);

    // A shelf dragged to +30 dB below the axis stops at 24 dB and 4000 Hz;
    // its slope, in range, is taken as it is.
    auto shelf = editor.getBand(1);
    shelf.gain = 30.0f;
    shelf.frequency = 1000.0f;
    shelf.slope = 30.0f;
    panel.bandDefinitionChanged(&editor, 1, shelf);
    EXPECT_EQ(shelf.gain, 24.0f);
    EXPECT_EQ(shelf.frequency, 4000.0f);
    EXPECT_EQ(p.getParameterValue(H::LowShelfGainIndex), 24.0f);
    EXPECT_EQ(p.getParameterValue(H::LowShelfFrequencyIndex), 4000.0f);
    EXPECT_EQ(p.getParameterValue(H::LowShelfSlopeIndex), 30.0f);
    // A cut band has no gain: only frequency and slope move.
    auto cut = editor.getBand(0);
    cut.gain = 6.0f;
    cut.slope = 500.0f;
    panel.bandDefinitionChanged(&editor, 0, cut);
    EXPECT_EQ(cut.gain, 0.0f);
    EXPECT_EQ(p.getParameterValue(H::LowCutSlopeIndex), 240.0f);
    panel.updateParameterControls();
    EXPECT_EQ(editor.getBand(0).gain, 0.0f);
    EXPECT_EQ(editor.getBand(1).gain, 24.0f);

    // No spectra before any audio; after some, the input and output fills.
    panel.refreshDisplays();
    EXPECT_FALSE(editor.hasCurve(1));
    EXPECT_FALSE(editor.hasCurve(2));
    Signal32 noise(2, 16384);
    for (int i = 0; i < noise.getNumOfSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            noise.getWritePointer(c)[i] = 0.1f * float(((i * 7919 + c * 104729) % 2001) - 1000) / 1000.0f;
    for (int k = 0; k < 4; ++k)
        p.process(noise, false);
    panel.refreshDisplays();
    ASSERT_TRUE(editor.hasCurve(1));
    ASSERT_TRUE(editor.hasCurve(2));
    EXPECT_EQ(editor.getCurve(1).fillColour.getARGB(), 0x40FFAACCu);
    EXPECT_EQ(editor.getCurve(2).fillColour.getARGB(), 0x40AAFFCCu);

    panel.resetBand(&editor, 1);
    EXPECT_EQ(p.getParameterValue(H::LowShelfFrequencyIndex), 12000.0f);
    EXPECT_EQ(p.getParameterValue(H::LowShelfGainIndex), 0.0f);
    EXPECT_EQ(p.getParameterValue(H::LowShelfSlopeIndex), 12.0f);
    EXPECT_EQ(editor.getBand(1).frequency, 12000.0f);

    // A preset, an undo or a host sets a band parameter: the panel's own
    // delivery shows it.
    p.setParameterValue(H::HighShelfGainIndex, -5.0f);
    juce::MessageManager::getInstance()->runDispatchLoopUntil(150);
    EXPECT_EQ(editor.getBand(2).gain, -5.0f);

    // The scale's top follows the rate.
    const struct
    {
        double rate;
        float top;
    } rates[] = {{44100.0, 22050.0f}, {32000.0, 20000.0f}, {96000.0, 48000.0f}};
    for (const auto& r : rates)
    {
        ASSERT_TRUE(p.setFormat(AudioFormat(2, r.rate), AudioFormat(2, r.rate)));
        panel.updateParameterControls();
        EXPECT_EQ(editor.maxFrequency, r.top) << r.rate;
    }
}

TEST(Doderedo, StateComesBackByteForByte)
{
    auto p = fromFactory();
    ASSERT_NE(p, nullptr);
    p->setParameterValue(H::HighShelfGainIndex, -7.5f);
    p->setParameterValue(H::LowCutFrequencyIndex, 9000.0f);
    const auto bytes = stateBytes(*p);
    auto again = fromFactory();
    ASSERT_TRUE(loadBytes(*again, bytes));
    EXPECT_EQ(stateBytes(*again), bytes);
    EXPECT_EQ(again->getParameterValue(H::HighShelfGainIndex), -7.5f);
}
} // namespace velk::audio
