// The spectrum analyser against numpy, its settings and guards, and what it
// paints.
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "meters/SpectrumAnalyzer.h"
#include "support/MeterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <complex>
#include <fstream>
#include <random>

namespace
{
using namespace velk;
using namespace velk::metertest;

// Each test gets an analyser of 400 by 200 pixels without a format. The tests call setFormat
// themselves, because block length, hop and bin count follow from the rate.
class SpectrumTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        analyzer = std::make_unique<SpectrumAnalyzer>();
        analyzer->setSize(400, 200);
    }
    ThemeScope theme;
    std::unique_ptr<SpectrumAnalyzer> analyzer;
};

// Two tones, the louder stopping half-way so the fall-off shows.
audio::Signal32 testSignal(int n)
{
    audio::Signal32 s(1, n);
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < n; ++i)
    {
        // The 1 kHz tone drops from 0.8 to 0.1 at the middle sample, while the tones at 3100 and
        // 430 Hz stay level. One signal therefore covers both bins that fall and bins that hold.
        const double t = i / 48000.0;
        s.getWritePointer(0)[i] = float((i < n / 2 ? 0.8 : 0.1) * std::sin(2 * pi * 1000 * t) +
                                        0.3 * std::sin(2 * pi * 3100 * t + 0.4) + 0.05 * std::sin(2 * pi * 430 * t));
    }
    return s;
}

TEST_F(SpectrumTest, BlockHopAndBinsFollowTheRate)
{
    // The block length doubles or halves with the rate, so a block lasts about the same time: 2048
    // samples at 48 kHz and 4096 at 96 kHz are both 42.7 ms, and 1024 at 22050 Hz is 46.4 ms.
    const std::pair<double, int> cases[] = { { 48000, 2048 }, { 44100, 2048 }, { 96000, 4096 }, { 22050, 1024 } };
    for (auto [rate, length] : cases)
    {
        analyzer->setFormat(audio::AudioFormat(1, rate));
        EXPECT_EQ(analyzer->blockLength, length) << rate;
        EXPECT_EQ(analyzer->hopLength, length / 2) << rate;
        // The block is zero-padded to four times its length, and a real transform of N points has
        // N / 2 + 1 bins: 2048 samples become 8192 points and 4097 bins.
        EXPECT_EQ(analyzer->binCount, 2 * length + 1) << rate;
    }
}

// Both sides work from the same samples: the signal goes to the analyser from memory and to the
// Python script as a raw float file. The script writes its own held spectrum, which is then
// compared bin by bin.
TEST_F(SpectrumTest, HeldSpectrumEqualsNumpyWithFallOffAndTilt)
{
    VELK_NEED(velk::testsupport::havePythonModules("numpy"), "/usr/bin/python3 with numpy");
    analyzer->setFormat(audio::AudioFormat(1, 48000));
    const auto signal = testSignal(24000);
    testsupport::TemporaryFolder folder;
    const std::string raw = (folder.path() / "x.f32").string(), out = (folder.path() / "held.f32").string();
    {
        // The inner scope closes the stream, so the samples are flushed to disk before the script
        // opens the file.
        std::ofstream f(raw, std::ios::binary);
        f.write(reinterpret_cast<const char*>(signal.getReadPointer(0)), std::streamsize(sizeof(float) * 24000));
    }
    for (float tilt : { 0.0f, 3.0f })
    {
        analyzer->settings.setProperty(SpectrumAnalyzer::spectrumTiltId, tilt, true);
        // The second pass must not start from levels held in the first, as those would fall slowly
        // and mix with the newly tilted ones.
        analyzer->reset();
        feed(*analyzer, signal, 1000);
        const std::string command = "/usr/bin/python3 '" + std::string(VELK_SOURCE_DIR) +
                                    "/meters/tests/spectrum_numpy.py' '" + raw + "' '" + out + "' 48000 2048 48 " +
                                    std::to_string(tilt) + " > /dev/null";
        // This has to stop the test: the output file of the first tilt still exists in the second
        // pass, and a failed script would leave it to be compared as if it were new.
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream f(out, std::ios::binary);
        std::vector<float> expected(4097);
        // Reading fewer bytes than asked sets the stream's fail bit, so the check below also
        // catches an output file that is too short.
        f.read(reinterpret_cast<char*>(expected.data()), std::streamsize(sizeof(float) * 4097));
        ASSERT_TRUE(f.good());
        const float* held = analyzer->heldSpectrum.getReadPointer(0);
        double worst = 0.0;
        for (int i = 0; i < 4097; ++i)
            worst = std::max(worst, std::abs(double(held[i]) - expected[size_t(i)]));
        // The limit is an absolute difference in linear amplitude, not in decibels, so bins near
        // zero are held to the same bound as the peaks.
        EXPECT_LT(worst, 1e-4) << "tilt " << tilt;
    }
}

// Measures two tones with and without tilt and compares the ratios. Taking a ratio at the same bin
// cancels the window and the tone's own level, leaving only the gain of the tilt.
TEST_F(SpectrumTest, TiltRaisesAndLowersByOctaves)
{
    analyzer->setFormat(audio::AudioFormat(1, 48000));
    // The bin spacing is 48000 / 8192, about 5.86 Hz, because of the zero-padding to 8192 points.
    // The tones defined below land on bins 85 and 21.
    auto peakNear = [&](double f) {
        const int bin = int(std::lround(f * 8192 / 48000));
        return analyzer->heldSpectrum.getReadPointer(0)[bin];
    };
    // Frequencies on bins, so that the windowed peaks are equal.
    const double f500 = 85.0 * 48000 / 8192, f125 = 21.0 * 48000 / 8192;
    auto tone = [&](double f) { return sine(1, 12000, 48000, f, 0.5); };
    float flat[2] = {}, tilted[2] = {};
    // Pass 0 fills the flat readings and pass 1 the tilted ones, with index 0 for the higher tone
    // and index 1 for the lower.
    for (int pass = 0; pass < 2; ++pass)
    {
        analyzer->settings.setProperty(SpectrumAnalyzer::spectrumTiltId, pass == 0 ? 0.0f : 3.0f, true);
        feed(*analyzer, tone(f500));
        (pass == 0 ? flat : tilted)[0] = peakNear(f500);
        // Clears what the first tone left held, so that the second reading comes from its own
        // tone.
        analyzer->reset();
        analyzer->settings.setProperty(SpectrumAnalyzer::spectrumTiltId, pass == 0 ? 0.0f : 3.0f, true);
        feed(*analyzer, tone(f125));
        (pass == 0 ? flat : tilted)[1] = peakNear(f125);
    }
    // The tilt pivots at 250 Hz. The upper tone at 498.05 Hz lies 0.994 octaves above it and gains
    // 2.98 dB; the lower at 123.05 Hz lies 1.023 octaves below and loses 3.07 dB.
    EXPECT_NEAR(20 * std::log10(tilted[0] / flat[0]), 3.0 * std::log2(f500 / 250.0), 0.01);
    EXPECT_NEAR(20 * std::log10(tilted[1] / flat[1]), 3.0 * std::log2(f125 / 250.0), 0.01);
    EXPECT_NEAR(20 * std::log10(flat[0]), 20 * std::log10(0.5), 0.1) << "a sine reads its amplitude";
}

TEST_F(SpectrumTest, ChannelModesAndSettingGuards)
{
    analyzer->setFormat(stereo(48000));
    // A stereo format alone does not give two plots; the channel mode decides.
    EXPECT_EQ(analyzer->displayCount, 1) << "the default sums channels";
    analyzer->settings.setProperty(SpectrumAnalyzer::channelModeId, SpectrumChannelMode::stereo, true);
    EXPECT_EQ(analyzer->displayCount, 2);
    EXPECT_EQ(analyzer->channelMap, (std::vector<int>{ 0, 1 }));
    analyzer->setFormat(audio::AudioFormat(6, 48000));
    // The mode is still stereo here, yet six channels yield a single plot, so side-by-side display
    // depends on the format as well as on the setting.
    EXPECT_EQ(analyzer->displayCount, 1);

    analyzer->setFormat(audio::AudioFormat(1, 48000));
    analyzer->settings.setProperty(SpectrumAnalyzer::minimumAmplitudeId, -20.0f, true);
    // The minimum already stands at -20, so the same maximum would leave nothing to scale over.
    // The old value of 0 remains in force.
    analyzer->settings.setProperty(SpectrumAnalyzer::maximumAmplitudeId, -20.0f, true);
    EXPECT_EQ(analyzer->minimumAmplitude, -20.0f);
    EXPECT_EQ(analyzer->maximumAmplitude, 0.0f) << "an empty range is refused";
    analyzer->settings.setProperty(SpectrumAnalyzer::dropRateId, -10.0f, true);
    EXPECT_EQ(analyzer->dropRate, 0.0f) << "a negative drop rate holds instead of growing";
    feed(*analyzer, sine(1, 9000, 48000, 1000, 1.0));
    const float peak = *std::max_element(analyzer->heldSpectrum.getReadPointer(0),
                                         analyzer->heldSpectrum.getReadPointer(0) + analyzer->binCount);
    // With a drop rate of 0 nothing may fall, so the highest bin must read the same after 20000
    // samples of silence, which span many hops of 1024.
    feed(*analyzer, audio::Signal32(1, 20000, 0.0f));
    EXPECT_FLOAT_EQ(*std::max_element(analyzer->heldSpectrum.getReadPointer(0),
                                      analyzer->heldSpectrum.getReadPointer(0) + analyzer->binCount),
                    peak);

    auto saved = analyzer->createSettingsXml("SPECTRUM-ANALYZER");
    // The defaults are read from a new analyser, since the fixture's own has had several settings
    // changed above.
    SpectrumAnalyzer fresh;
    auto defaults = fresh.createSettingsXml("SPECTRUM-ANALYZER");
    // The default maximum is a negative zero. It compares equal to 0.0f, so only the saved text
    // shows the sign, and a change to positive zero would alter the settings file.
    EXPECT_EQ(defaults->getChildByName("MAXIMUM-AMPLITUDE")->getStringAttribute("Value"), "-0.000000");
    EXPECT_EQ(defaults->getChildByName("CHANNEL-MODE")->getStringAttribute("Value"), "1");
}

// Reads the drawn image back by pixel: first the background of the panel and of the plot, then the
// highest point of the fill. The end repeats the painting in a panel with hardly any plot left.
TEST_F(SpectrumTest, PaintsTheFillToTheTopForAFullScaleSineAndSurvivesANarrowPanel)
{
    analyzer->setFormat(audio::AudioFormat(1, 48000));
    feed(*analyzer, sine(1, 24000, 48000, 1000, 1.0));
    auto image = picture(*analyzer, 400, 200);
    keepPicture(image, "spectrum-1k");
    EXPECT_GE(analyzer->frequencyAxes[0]->getMarkers().size(), 3u) << "the frequency axis is labelled";
    EXPECT_EQ(image.getPixelAt(5, 5), juce::Colour(0xff16161c));
    const auto plot = analyzer->plotAreas[0];
    // Three pixels inside the plot's top left corner there is only background, since the 1 kHz
    // peak stands far to the right.
    EXPECT_EQ(image.getPixelAt(plot.getX() + 3, plot.getY() + 3), juce::Colour(0xff212126));
    // The topmost filled row and its column.
    int reached = -1, topRow = plot.getBottom();
    // Rows are scanned from the top, and the inner break leaves only the row. The outer condition
    // then ends the search, so topRow is the highest filled row and reached its leftmost matching
    // column. The colour tolerance of 60 admits edge pixels blended with the background.
    for (int y = plot.getY(); y < plot.getBottom() && reached < 0; ++y)
        for (int x = plot.getX(); x < plot.getRight(); ++x)
            if (near(image.getPixelAt(x, y), juce::Colour(0xffffde6f), 60))
            {
                reached = x;
                topRow = y;
                break;
            }
    EXPECT_LE(topRow, plot.getY() + 3) << "within the mean over the column's bins";
    EXPECT_NEAR(reached, 230, 8) << "where 1 kHz meets the top";

    analyzer->setSize(57, 200);
    feed(*analyzer, sine(1, 6000, 48000, 1000, 1.0));
    keepPicture(picture(*analyzer, 57, 200), "spectrum-narrow");
    // A panel 57 pixels wide spends 56 on its surroundings, which leaves a plot a single pixel
    // wide. The path drawn there must still have finite bounds.
    ASSERT_EQ(analyzer->plotAreas[0].getWidth(), 1);
    ASSERT_EQ(analyzer->spectrumPaths.size(), 1u);
    const auto bounds = analyzer->spectrumPaths[0]->getBounds();
    EXPECT_TRUE(std::isfinite(bounds.getX()) && std::isfinite(bounds.getWidth()) && std::isfinite(bounds.getY()));
}
} // namespace

namespace
{
// Hops of tones in noise, loud for the first half, for `channels` channels.
audio::Signal32 hopMaterial(int channels, int n, double rate)
{
    audio::Signal32 s(channels, n);
    // The fixed seed gives the same noise on each call within a build, so a failure can be
    // repeated.
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            // Each channel has its own tone, 700, 1000 and 1300 Hz for the first three, so a
            // swapped or dropped channel changes the spectrum. The drop from 0.7 to 0.05 half-way
            // makes the held levels fall.
            s.getWritePointer(c)[i] = float((i < n / 2 ? 0.7 : 0.05) * std::sin(2 * 3.14159265358979 * (700 + 300 * c) * t)) +
                                      noise(random);
        }
    return s;
}
} // namespace

TEST(SpectrumHops, HeldSpectrumFollowsThePlainComputationOfEachHop)
{
    // Every hop against a plain computation: the windowed channel sum (or
    // channel) zero-padded 4 times, an estimated transform, magnitudes times
    // the tilt, rising at once and falling by the drop rate per hop. The
    // meter's own transform is planned by measurement, so the two agree to
    // float rounding (1e-5 of the highest bin), not to the bit.
    ThemeScope theme;
    // The kernel switch is static and would carry over into later tests. The destructor puts it
    // back even when an ASSERT returns early.
    struct Reset
    {
        ~Reset() { SpectrumAnalyzer::baselineKernels = false; }
    } reset;
    struct Case
    {
        int channels;
        bool stereo;
        double rate;
        float tilt;
    };
    // The cases cover one, two and three channels summed and two side by side, at a high and a low
    // rate, with and without tilt. Side by side is used only with two channels, where two plots
    // are expected.
    const Case cases[] = { { 1, false, 48000, 0.0f }, { 2, false, 48000, 3.0f }, { 3, false, 8000, 1.5f },
                           { 2, true, 48000, 4.5f },  { 2, true, 8000, 0.0f } };
    for (const bool baseline : { false, true })
    for (const auto& k : cases)
    {
        // The switch is set before the meter is constructed, so the whole life of the meter runs
        // with the chosen kernels.
        SpectrumAnalyzer::baselineKernels = baseline;
        SCOPED_TRACE(std::to_string(k.channels) + " channels" + (k.stereo ? " side by side" : "") + " at " +
                     std::to_string(int(k.rate)) + " Hz, tilt " + std::to_string(k.tilt) +
                     (baseline ? ", baseline kernels" : ""));
        SpectrumAnalyzer meter;
        meter.setSize(400, 200);
        meter.settings.setProperty(SpectrumAnalyzer::channelModeId,
                                   k.stereo ? SpectrumChannelMode::stereo : SpectrumChannelMode::sumChannels, false);
        meter.settings.setProperty(SpectrumAnalyzer::spectrumTiltId, k.tilt, false);
        meter.setFormat(k.channels == 2 ? stereo(k.rate) : audio::AudioFormat(k.channels, k.rate));
        const int length = meter.blockLength, n = 4 * length, bins = n / 2 + 1;
        ASSERT_EQ(meter.displayCount, k.stereo ? 2 : 1);
        // The share of the gap that closes per hop at 48 dB per second. At 48 kHz a hop of 1024
        // samples lasts 21.3 ms, which is 1.024 dB or a factor of 0.889, so fall is about 0.111.
        const double fall = 1.0 - std::pow(10.0, -48.0 * (length / 2) / k.rate / 20.0);
        const int hops = 12;
        // There are 12 whole blocks, so the level changes exactly between the sixth and the
        // seventh.
        const auto signal = hopMaterial(k.channels, length * hops, k.rate);

        audio::FourierTransform plain;
        std::vector<std::vector<double>> held(size_t(meter.displayCount), std::vector<double>(size_t(bins), 0.0));
        double worst = 0.0, peak = 0.0;
        for (int h = 0; h < hops; ++h)
        {
            audio::Signal32 block(k.channels, length);
            for (int c = 0; c < k.channels; ++c)
                std::copy_n(signal.getReadPointer(c) + h * length, length, block.getWritePointer(c));
            // analyze is called directly with a full block, bypassing the buffering of incoming
            // audio. The blocks here follow one another without overlap, yet each call counts as
            // one hop for the fall-off.
            meter.analyze(block, 0);

            // The signal starts as zeros and only its first quarter is written below, which makes
            // the padding to four times the block length.
            audio::Signal32 in(meter.displayCount, n, 0.0f);
            for (int c = 0; c < meter.displayCount; ++c)
                for (int i = 0; i < length; ++i)
                {
                    float x = 0.0f;
                    // In sum mode all channels are added without dividing by their number; side by
                    // side, only the plot's own channel passes the test.
                    for (int j = 0; j < k.channels; ++j)
                        if (!k.stereo || j == c)
                            x += block.getReadPointer(j)[i];
                    // The window comes from the meter itself, so this comparison takes its shape
                    // and scale as given and checks the steps around it.
                    in.getWritePointer(c)[i] = x * meter.window.getReadPointer(c)[i];
                }
            audio::ComplexSignal32 spectrum;
            plain.forwardReal(in, spectrum);
            for (int c = 0; c < meter.displayCount; ++c)
                for (int i = 0; i < bins; ++i)
                {
                    // Bin i lies at i * rate / (4 * length), so the base of the power is that
                    // frequency over 250 Hz. Doubling an amplitude is 6.0206 dB, so with a tilt of
                    // 3 the exponent is 0.498 and each octave multiplies by 1.41. Bin 0 becomes
                    // zero whenever there is a tilt.
                    const double tilt = k.tilt > 0.0f ? std::pow(i * k.rate / (length * 1000.0), k.tilt / 6.0206003) : 1.0;
                    const double m = std::abs(std::complex<double>(spectrum.getReadPointer(c)[i])) * tilt;
                    double& v = held[size_t(c)][size_t(i)];
                    // A higher magnitude replaces the held value at once. A lower one closes only
                    // part of the gap: with fall at 0.111, a held 1.0 over a new 0.5 becomes
                    // 0.944, so the value approaches the new level without passing below it.
                    v = m > v ? m : v - fall * (v - m);
                    peak = std::max(peak, v);
                    worst = std::max(worst, std::abs(v - double(meter.heldSpectrum.getReadPointer(c)[i])));
                }
        }
        // Rules out a silent run, where the relative limit below would be zero and the comparison
        // would say nothing.
        EXPECT_GT(peak, 0.1);
        EXPECT_LT(worst, 1e-5 * peak);

        // A non-number in the first channel leaves the plot it feeds as it
        // was; any other plot takes its own channel's block.
        const audio::Signal32 before = meter.heldSpectrum;
        audio::Signal32 bad(k.channels, length, 0.25f);
        // One bad sample inside the block is enough to spread to every bin of a transform. In sum
        // mode it reaches the only plot; side by side it must stay out of the second.
        bad.getWritePointer(0)[length / 3] = std::nanf("");
        meter.analyze(bad, 0);
        int changed = 0, notNumbers = 0;
        for (int c = 0; c < meter.displayCount; ++c)
            for (int i = 0; i < bins; ++i)
            {
                const float v = meter.heldSpectrum.getReadPointer(c)[i];
                // Written as a negated equality so that a NaN, which equals nothing, also counts
                // as a change. Only plot 0 is counted, as the second may rightly move with its own
                // block.
                changed += c == 0 && !(v == before.getReadPointer(c)[i]);
                notNumbers += std::isnan(v);
            }
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(notNumbers, 0) << "a non-number reached the held spectrum";
    }
}
