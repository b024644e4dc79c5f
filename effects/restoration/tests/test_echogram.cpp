// The echo analysis effect without a window: identity, audio passed through,
// the panel's layout, and the echogram of an ffmpeg echo peaking at its lag.
#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "effects/restoration/MeasurementEchogram.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
// The sox command below repeats this rate as a literal, so both have to change together.
constexpr double rate = 48000.0;

// Reads raw 32-bit floats in the machine's own byte order, which fits ffmpeg's f32le on
// little-endian machines. A missing file gives an empty vector, and an incomplete value at the end
// is dropped.
std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v;
    for (float x; in.read(reinterpret_cast<char*>(&x), sizeof x);)
        v.push_back(x);
    return v;
}

// Sets a mono format, resets, and only then reads the latency, which it returns through the
// reference. Whole blocks alone are processed: 48000 samples make 46 blocks, and the last 896
// samples are left out.
Signal32 run(BaseAudioProcessor& p, const std::vector<float>& mono, long long& latency)
{
    EXPECT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    p.reset();
    latency = p.getProcessingInfo().outputLatency;
    std::vector<float> out;
    for (size_t at = 0; at + 1024 <= mono.size(); at += 1024)
    {
        Signal32 b(1, 1024);
        std::copy_n(mono.begin() + long(at), 1024, b.getWritePointer(0));
        const Signal32 y = p.process(b, false);
        // Collected at the length each block returns, so the result does not assume that as many
        // samples come out as went in.
        out.insert(out.end(), y.getReadPointer(0), y.getReadPointer(0) + y.getNumOfSamples());
    }
    Signal32 s(1, int(out.size()));
    std::copy(out.begin(), out.end(), s.getWritePointer(0));
    return s;
}

// The folder comes before the guard that takes its path, and is removed after the variable has
// been restored.
class Echogram : public ::testing::Test
{
protected:
    testsupport::TemporaryFolder folder {"velk-echogram"};
    testsupport::ScopedEnvironmentVariable config {"XDG_CONFIG_HOME", folder.file("config")};
};

TEST_F(Echogram, IdentityAndTheAudioPassesUnchanged)
{
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    auto created = factory.createProcessor(processor_ids::NadrelProcessor);
    ASSERT_NE(dynamic_cast<NadrelProcessor*>(created.get()), nullptr);
    EXPECT_EQ(created->getName(), "Nadrel");
    EXPECT_EQ(created->getNumOfParameters(), 0);
    const std::array<uint8_t, 16> bytes = {0x0c, 0x3d, 0x23, 0x33, 0x85, 0x0f, 0x0a, 0x49,
                                           0x90, 0xf4, 0x41, 0x90, 0x75, 0x9e, 0xb7, 0x4c};
    EXPECT_EQ(created->getUniqueIdentifier().getBytes(), bytes);

    std::mt19937 rng(3);
    std::normal_distribution<float> n(0.0f, 0.2f);
    std::vector<float> input(48000);
    for (auto& v : input)
        v = n(rng);
    long long latency = 0;
    const Signal32 out = run(*created, input, latency);
    // Makes sure that at least 1000 samples are compared; with a latency as long as the output the
    // loop below would pass without checking anything.
    ASSERT_GT(out.getNumOfSamples(), int(latency) + 1000);
    float worst = 0.0f;
    // Output sample i belongs to input sample i - latency, so the comparison starts where the
    // first input sample comes out.
    for (int i = int(latency); i < out.getNumOfSamples(); ++i)
        worst = std::max(worst, std::fabs(out.getReadPointer(0)[i] - input[size_t(i - latency)]));
    EXPECT_LT(worst, 2e-6f);
}

TEST_F(Echogram, ThePanelShowsNothingBeforeAudioAndTheEchoAtItsLag)
{
    VELK_NEED_TOOLS("ffmpeg", "sox");
    NadrelProcessor p;
    ASSERT_TRUE(p.setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    // Declared after the processor, so the panel is destroyed first.
    std::unique_ptr<juce::Component> component(p.createUserInterface());
    auto* ui = dynamic_cast<NadrelUI*>(component.get());
    ASSERT_NE(ui, nullptr);
    EXPECT_EQ(ui->getWidth(), 784);
    EXPECT_EQ(ui->getHeight(), 480);
    EXPECT_EQ(ui->getEditor().getBounds(), juce::Rectangle<int>(80, 80, 680, 280));
    EXPECT_EQ(ui->getTimeAxis().getBounds(), juce::Rectangle<int>(64, 360, 712, 48));
    ui->refreshDisplay();
    EXPECT_FALSE(ui->getEditor().getBackgroundImage().isValid());
    ASSERT_TRUE(ui->getEditor().hasCurve(0));
    for (const auto& point : ui->getEditor().getCurve(0).points)
        EXPECT_EQ(point.y, 0.0f);
    EXPECT_EQ(ui->getEditor().getCurve(0).lineColour.getARGB(), 0xFFFFFFFFu);

    const std::string dry = folder.file("dry.wav"), wet = folder.file("wet.f32");
    // Pink noise modulated at 3 Hz. -R keeps sox's random numbers repeatable and -D switches
    // dithering off, so each run analyses the same signal.
    ASSERT_EQ(std::system(("sox -D -R -n -r 48000 -c 1 -b 16 " + dry +
                           " synth 6 pinknoise synth 6 sine amod 3 0 0 0 2>/dev/null").c_str()), 0);
    // aecho takes input gain, output gain, delay in milliseconds and decay: one echo after 256 ms
    // at half strength.
    ASSERT_EQ(std::system(("ffmpeg -v error -y -i " + dry + " -af aecho=0.8:0.9:256:0.5 -f f32le " + wet).c_str()), 0);
    long long latency = 0;
    // Run for its effect on the analysis only; neither the audio nor the latency is used
    // afterwards.
    run(p, readFloats(wet), latency);
    ui->refreshDisplay();
    EXPECT_TRUE(ui->getEditor().getBackgroundImage().isValid());
    std::vector<float> values;
    {
        // The spectra belong to the processing, so they are read under its lock. The block ends
        // the lock before the panel is asked for its curve.
        const std::lock_guard<std::recursive_mutex> lock(p.getProcessingLock());
        values = NadrelUI::echoCurve(p.lagEchoSpectra, p.meanPowerSpectrum, p.getFrameLength(), p.historyLength);
    }
    ASSERT_EQ(int(values.size()), p.historyLength);
    // The panel's curve is that one, to the bit.
    const auto shown = ui->getEditor().getCurve(0).points;
    ASSERT_EQ(shown.size(), int(values.size()));
    for (int i = 0; i < shown.size(); ++i)
        ASSERT_EQ(shown[i].y, values[size_t(i)]) << "lag " << i;
    // The first lag at or after 0.1 s, so the strong similarity of the signal with itself at short
    // lags cannot win the search. With lags of about 10.67 ms this is lag 10, and 256 ms falls on
    // lag 24.
    const int from = int(std::ceil(0.1 / (p.historySeconds / p.historyLength)));
    // Counted from the beginning of the curve and not from the start of the search, so the result
    // is the lag itself.
    const auto peak = std::max_element(values.begin() + from, values.end()) - values.begin();
    EXPECT_EQ(peak, 24) << "256 ms over lags of " << p.historySeconds / p.historyLength * 1000 << " ms";
}

TEST(EchogramCurve, NormalisationAndItsFlatCase)
{
    Signal32 mean(1, 3, 1.0f);
    std::vector<Signal32> lags = {Signal32(1, 3, 2.0f), Signal32(1, 3, 0.25f), Signal32(1, 3, 0.5f)};
    // N = 4: scale 2/3; sums 6, 0.75, 1.5 -> 1, 0.5, 1 before normalising.
    const auto v = NadrelUI::echoCurve(lags, mean, 4, 3);
    ASSERT_EQ(v.size(), 3u);
    // The first lag gives 6 * 2/3 = 4 and is limited to 1. The range from 0.5 to 1 is then
    // stretched to 0 to 1, which turns the second lag's 0.5 into 0.
    EXPECT_FLOAT_EQ(v[0], 1.0f);
    EXPECT_FLOAT_EQ(v[1], 0.0f);
    EXPECT_FLOAT_EQ(v[2], 1.0f);
    // With a single lag the smallest and largest values are equal, and stretching would divide by
    // zero.
    const auto flat = NadrelUI::echoCurve({Signal32(1, 3, 2.0f)}, mean, 4, 1);
    EXPECT_FLOAT_EQ(flat[0], 1.0f) << "shown unnormalised";
    // Without a mean spectrum there is nothing to divide by; the curve still has one value per
    // requested lag, all zero.
    EXPECT_EQ(NadrelUI::echoCurve(lags, Signal32(), 4, 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));
}
} // namespace
