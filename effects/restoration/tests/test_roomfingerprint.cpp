// The room fingerprint: the per-bin LMS estimate and its post-processing
// against numpy models, the early-reflections average, the export of the
// estimate as an impulse response (judged by soxi and numpy, and loaded by the
// convolution), the refusal without the voice model, and the panel.
#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/removal/tests/support/CaughtWarnings.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/restoration/ConvolutionEffect.h"
#include "effects/restoration/RestorationEffects.h"
#include "effects/restoration/RoomFingerprint.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr double rate = 48000.0;

// The script's first argument chooses the model: "nlms" and "post" work in a folder of files,
// "spectrum" reads a wav file.
std::string script()
{
    return std::string(VELK_SOURCE_DIR) + "/effects/restoration/tests/support/room_fingerprint.py";
}

// Returns what the command prints, its last newline included, which is why the callers compare
// with "1\n". Longer lines arrive in pieces of up to 255 characters and are joined again. A pipe
// that can't be opened gives an empty string, which then fails the caller's comparison.
std::string capture(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r"))
    {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

// Raw floats without a header: the shape goes to the script in meta.txt. The temporary stream
// closes at the end of the statement, so the file is complete before the script starts.
void writeFloats(const std::string& path, const std::vector<float>& values)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(float)));
}

// Reads until a whole float can no longer be had. A missing file gives an empty vector, which the
// callers catch by comparing sizes.
std::vector<float> readFloats(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v;
    for (float x; in.read(reinterpret_cast<char*>(&x), sizeof x);)
        v.push_back(x);
    return v;
}

// Joins channel 0 of the rows in order. For getCoefficients() a row is one bin with its 256 taps,
// so tap t of bin k is at k * 256 + t; after a rotation the rows are lags and the samples bins.
std::vector<float> flatten(const std::list<Signal32>& rows)
{
    std::vector<float> v;
    for (const Signal32& r : rows)
        v.insert(v.end(), r.getReadPointer(0), r.getReadPointer(0) + r.getNumOfSamples());
    return v;
}

// Sets the estimate through the processor's own adaptation: frames whose
// input magnitude is 1 per channel below bin `upTo` and 0 above, with a
// constant direct share, drive every tap of those bins to one value.
void learnFlatEstimate(MatchProcessor& p, int upTo, float directShare, int frames)
{
    // Needs a processor prepared for two channels. With a share d, the taps of a driven bin move
    // towards a sum of (1 - d) / d: 1 for 0.5, about 2.33 for 0.3. A short run stops on the way
    // there, which is enough for tests that only need an estimate other than 0.
    const int bins = p.getFftSize() / 2 + 1;
    ComplexSignal32 input(2, bins), model(2, bins);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < bins; ++k)
        {
            // The magnitude of 0.6 + 0.8i is exactly 1, while both parts are other than 0.
            input.getWritePointer(c)[k] = k < upTo ? std::complex<float>(0.6f, 0.8f) : 0.0f;
            model.getWritePointer(c)[k] = directShare;
        }
    for (int f = 0; f < frames; ++f)
        p.processModelOutput(input, model);
}

// Gives each test its own configuration folder, model home and list of warnings. The order of the
// members matters: `config` uses `folder` in its initialiser, and `caught` refers to `warnings`
// and so has to be destroyed before it.
class RoomFingerprint : public ::testing::Test
{
protected:
    // The hook is static and the panel test's lambda refers to that test's local variables, so it
    // must not outlive the test, even one that ends early.
    void TearDown() override { ui::NativeFileChooser::showHook = nullptr; }
    void installVoiceModel()
    {
        home.install(MatchProcessor::modelFileName, removaltest::maskModelBytes(removaltest::MaskModel{}));
    }
    // The model is installed first, because setFormat() refuses every format without it. The
    // result is stereo at 48000 Hz with an estimate of zeros.
    std::unique_ptr<MatchProcessor> prepared()
    {
        installVoiceModel();
        auto p = std::make_unique<MatchProcessor>();
        EXPECT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        return p;
    }

    testsupport::TemporaryFolder folder{"velk-roomfingerprint"};
    testsupport::ScopedEnvironmentVariable config{"XDG_CONFIG_HOME", folder.file("config")};
    removaltest::ModelHome home;
    std::vector<std::string> warnings;
    removaltest::CaughtWarnings caught{warnings};
};

TEST_F(RoomFingerprint, IsMadeByIdentifierHoldsNoStateAndNeedsTheVoiceModel)
{
    // Must outlive the panel made at the end of the test, so it is declared first.
    const juce::ScopedJuceInitialiser_GUI gui;
    // The factory can make the effect only once the restoration effects are registered.
    registerRestorationEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    {
        // Without "MorrinDialogue.rna": made at once, one warning naming the
        // file, and no format accepted.
        auto p = factory.createProcessor(processor_ids::MatchProcessor);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getName(), "Room Fingerprint");
        EXPECT_FALSE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("MorrinDialogue.rna"), std::string::npos) << warnings[0];
        auto again = factory.createProcessor(processor_ids::MatchProcessor);
        // The second processor misses the same file, yet the count stays at one.
        EXPECT_EQ(warnings.size(), 1u) << "once per file";
    }
    installVoiceModel();
    // A processor made after the installation finds the model, so the earlier failure is not
    // remembered against the file.
    auto p = factory.createProcessor(processor_ids::MatchProcessor);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getUniqueIdentifier(), processor_ids::MatchProcessor);
    EXPECT_EQ(p->getNumOfParameters(), 0);
    ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    auto* match = dynamic_cast<MatchProcessor*>(p.get());
    ASSERT_NE(match, nullptr);
    EXPECT_EQ(match->getTapCount(), 256);
    // The estimate is not part of the state: learning changes no byte.
    auto stateOf = [](BaseAudioProcessor& q) {
        auto stream = std::make_shared<files::MemoryStream>();
        EXPECT_TRUE(q.saveState(stream));
        return stream->toVector();
    };
    const auto before = stateOf(*p);
    learnFlatEstimate(*match, 40, 0.5f, 60);
    // Shows that something was really learnt; otherwise the equal states on the next line would
    // prove nothing.
    EXPECT_GT(flatten(match->getCoefficients())[0], 0.0f);
    EXPECT_EQ(stateOf(*p), before);
    // Declared after `p`, so the panel is destroyed before the processor it shows.
    std::unique_ptr<juce::Component> panel(p->createUserInterface());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getWidth(), 784);
    EXPECT_EQ(panel->getHeight(), 520);
}

// 500 frames of random spectra and direct shares against numpy's NLMS; then
// reset and the same format again keep the estimate, pure direct sound
// changes nothing, and a new format clears it.
TEST_F(RoomFingerprint, TheAdaptationMatchesTheNumpyModel)
{
    if (!testsupport::havePythonModules("numpy"))
        GTEST_SKIP() << "numpy";
    auto p = prepared();
    const int bins = p->getFftSize() / 2 + 1, frames = 500, taps = p->getTapCount();
    ASSERT_EQ(bins, 129);
    // The seed makes each run repeat. The script reads the generated numbers from files, so both
    // sides see the same input whatever the library's distributions produce.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> spectra, masks;
    ComplexSignal32 input(2, bins), model(2, bins);
    for (int f = 0; f < frames; ++f)
    {
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < bins; ++k)
            {
                // Some silent bins and a slowly decaying level, like speech in a room.
                const float level = k % 17 == 3 ? 0.0f : 0.3f + 0.2f * std::sin(0.05f * float(f));
                const std::complex<float> x(level * normal(rng), level * normal(rng));
                input.getWritePointer(c)[k] = x;
                // The order is frame, channel, bin, then real and imaginary part: 500 * 2 * 129 *
                // 2 = 258000 floats. The script relies on this layout, so the loops can't be
                // swapped on one side alone.
                spectra.push_back(x.real());
                spectra.push_back(x.imag());
            }
        for (int k = 0; k < bins; ++k)
        {
            const float m = uniform(rng);
            masks.push_back(m);
            // The shares come from channel 0 of the model output; its phase does not count.
            model.getWritePointer(0)[k] = std::polar(m, 2.0f * float(k));
            // A constant that differs from channel 0's shares: if the adaptation read this channel
            // too, the taps would leave the numpy result.
            model.getWritePointer(1)[k] = 0.25f;
        }
        // The effect only listens: what the model gave must come back while the estimate is
        // updated.
        const ComplexSignal32 out = p->processModelOutput(input, model);
        ASSERT_EQ(out.getReadPointer(0)[5], model.getReadPointer(0)[5]) << "the model output passes unchanged";
    }
    // The counter goes up by one with each call, whatever the number of channels.
    EXPECT_EQ(p->getFrameCounter(), frames);
    const std::string dir = folder.file("nlms");
    std::filesystem::create_directories(dir);
    writeFloats(dir + "/spectra.f32", spectra);
    writeFloats(dir + "/mask.f32", masks);
    std::ofstream(dir + "/meta.txt") << "frames " << frames << "\nchannels 2\nbins " << bins << "\ntaps " << taps
                                     << "\nrate " << rate << "\n";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script() + " nlms " + dir).c_str()), 0);
    const auto expected = readFloats(dir + "/coefficients.f32");
    const auto ours = flatten(p->getCoefficients());
    // Guards the loop below, which indexes both vectors with one counter. It also catches a result
    // file that is missing or cut short.
    ASSERT_EQ(ours.size(), expected.size());
    double worst = 0.0, largest = 0.0;
    int zeros = 0;
    for (size_t i = 0; i < ours.size(); ++i)
    {
        worst = std::max(worst, double(std::fabs(ours[i] - expected[i])));
        largest = std::max(largest, double(ours[i]));
        EXPECT_GE(ours[i], 0.0f);
        zeros += ours[i] == 0.0f;
    }
    EXPECT_LT(worst, 1e-4) << "largest tap " << largest;
    // Two estimates close to 0 would agree within the tolerance as well, so the largest tap has to
    // stand clearly above it.
    EXPECT_GT(largest, 1e-3);
    EXPECT_GT(zeros, 0) << "taps a step would make negative are 0";

    const auto learnt = ours;
    p->reset();
    EXPECT_EQ(flatten(p->getCoefficients()), learnt) << "reset keeps the estimate";
    EXPECT_EQ(p->getFrameCounter(), 0);

    // A preview sets the same format again: the estimate stays, the steps start again.
    p->processModelOutput(input, model);
    const auto current = flatten(p->getCoefficients());
    ASSERT_TRUE(p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    EXPECT_EQ(flatten(p->getCoefficients()), current);
    EXPECT_EQ(p->getFrameCounter(), 0);

    // Pure direct sound (share 1): no reverberant part, and a fresh estimate stays 0.
    ASSERT_TRUE(p->setFormat(AudioFormat(1, rate), AudioFormat(1, rate)));
    for (float v : flatten(p->getCoefficients()))
        ASSERT_EQ(v, 0.0f) << "a new format clears the estimate";
    ComplexSignal32 mono(1, bins), direct(1, bins);
    for (int k = 0; k < bins; ++k)
    {
        // The input is far from silent, so taps that stay 0 are due to the share of 1, which
        // leaves 1 - 1 = 0 for the taps to predict.
        mono.getWritePointer(0)[k] = {0.5f, -0.2f};
        direct.getWritePointer(0)[k] = 1.0f;
    }
    for (int f = 0; f < 20; ++f)
        p->processModelOutput(mono, direct);
    for (float v : flatten(p->getCoefficients()))
        ASSERT_EQ(v, 0.0f);
}

TEST_F(RoomFingerprint, RotationAndDecayLengths)
{
    // An empty list has no first row to take a length from, so it is a case of its own.
    EXPECT_TRUE(MatchProcessor::rotate({}).empty());
    std::list<Signal32> three;
    for (int i = 0; i < 3; ++i)
    {
        Signal32 s(1, 5);
        // Each value names its place: 23 is row 2, sample 3, and has to turn up in row 3 at sample
        // 2 after the rotation.
        for (int j = 0; j < 5; ++j)
            s.getWritePointer(0)[j] = float(10 * i + j);
        three.push_back(s);
    }
    const auto rotated = MatchProcessor::rotate(three);
    ASSERT_EQ(rotated.size(), 5u);
    int j = 0;
    for (const Signal32& r : rotated)
    {
        ASSERT_EQ(r.getNumOfSamples(), 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(r.getReadPointer(0)[i], float(10 * i + j));
        ++j;
    }
    // Rotating twice gives the original rows back, the lengths included.
    EXPECT_EQ(flatten(MatchProcessor::rotate(rotated)), flatten(three));

    struct Case
    {
        const char* what;
        std::vector<float> envelope;
        int length;
    };
    std::vector<float> peakAt10(256, 0.5f);
    // The peak is at 10 and the first value under a tenth of it, 0.05, at 30, so the length is 30
    // - 10 = 20. The 0.2 before the peak must play no part.
    for (int i = 0; i < 256; ++i)
        peakAt10[size_t(i)] = i < 10 ? 0.2f : i == 10 ? 1.0f : i < 30 ? 0.5f : 0.05f;
    // The length counts from the first maximum to the first later value below a tenth of it, and
    // is 0 where there is none. In the last case the peak at 1 and the 0.05 at 4 give 3; counting
    // from the second peak would give 1.
    const std::vector<Case> cases = {
        {"peak at 10, below a tenth from 30", peakAt10, 20},
        {"all zero", std::vector<float>(256, 0.0f), 0},
        {"never falls below a tenth", std::vector<float>(256, 0.3f), 0},
        {"first of two equal peaks", {0.0f, 1.0f, 0.5f, 1.0f, 0.05f}, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchProcessor::decayLength(c.envelope.data(), int(c.envelope.size())), c.length) << c.what;
}

// The panel takes the estimate into spectra it keeps from tick to tick: the
// rotated estimate, of one value per bin for every lag, written into its own
// buffers and never into one that another holder still shares.
TEST_F(RoomFingerprint, TheKeptSpectraAreTheRotatedEstimate)
{
    auto p = prepared();
    const auto values = [](const std::vector<Signal32>& rows) {
        return flatten(std::list<Signal32>(rows.begin(), rows.end()));
    };
    // The first call finds an empty vector and has to create the 256 rows; the later calls find
    // rows of the right shape.
    std::vector<Signal32> spectra;
    p->getImpulseResponseSpectra(spectra);
    ASSERT_EQ(int(spectra.size()), MatchProcessor::tapCount);
    EXPECT_EQ(spectra.front().getNumOfSamples(), p->getFftSize() / 2 + 1);
    EXPECT_EQ(values(spectra), flatten(p->getImpulseResponseSpectra()));
    // Two stretches of input, so that the taps differ from lag to lag.
    learnFlatEstimate(*p, 40, 0.5f, 60);
    learnFlatEstimate(*p, 90, 0.3f, 7);
    // This copy shares its buffer with the row in `spectra`, and `heldValues` is a separate copy
    // of the numbers. The refill must therefore give row 3 a buffer of its own before writing.
    const Signal32 held = spectra[3];
    const std::vector<float> heldValues(held.getReadPointer(0), held.getReadPointer(0) + held.getNumOfSamples());
    p->getImpulseResponseSpectra(spectra);
    const std::vector<float> expected = flatten(p->getImpulseResponseSpectra());
    EXPECT_EQ(values(spectra), expected);
    // If all lags were equal, a refill that mixed up the rows would go unnoticed.
    EXPECT_NE(values({spectra[0]}), values({spectra[20]})) << "the lags differ";
    EXPECT_EQ(std::vector<float>(held.getReadPointer(0), held.getReadPointer(0) + held.getNumOfSamples()), heldValues)
        << "a shared buffer was written";
    // Refilled again over the same buffers.
    learnFlatEstimate(*p, 20, 0.7f, 5);
    p->getImpulseResponseSpectra(spectra);
    EXPECT_EQ(values(spectra), flatten(p->getImpulseResponseSpectra()));
}

TEST_F(RoomFingerprint, PostProcessingMatchesTheNumpyModel)
{
    if (!testsupport::havePythonModules("numpy"))
        GTEST_SKIP() << "numpy";
    auto p = prepared();
    // All zero stays all zero.
    p->zuverozIR();
    for (float v : flatten(p->getCoefficients()))
        ASSERT_EQ(v, 0.0f);

    // A learnt estimate with decays of different lengths in different bins.
    const int bins = p->getFftSize() / 2 + 1, taps = p->getTapCount();
    std::mt19937 rng(11);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    ComplexSignal32 input(2, bins), model(2, bins);
    std::vector<float> level(size_t(bins), 0.0f);
    for (int f = 0; f < 400; ++f)
    {
        for (int k = 0; k < bins; ++k)
        {
            // Bursts every 64 frames with a tail that lasts longer at low bins.
            const int since = f % 64;
            // The level returns to 1 at each burst and then shrinks by a constant factor per
            // frame: 0.95 for bin 0, about 0.70 for bin 128. The low bins therefore get the longer
            // decays.
            level[size_t(k)] = since == 0 ? 1.0f : level[size_t(k)] * (0.7f + 0.25f * float(bins - k) / float(bins));
            for (int c = 0; c < 2; ++c)
                input.getWritePointer(c)[k] = {level[size_t(k)] * (1.0f + 0.1f * normal(rng)), 0.0f};
            // The burst itself counts as mostly direct and the tail as mostly reverberant, so the
            // taps have to predict the tail from the frames before it.
            model.getWritePointer(0)[k] = since == 0 ? 0.9f : 0.1f;
        }
        p->processModelOutput(input, model);
    }
    const std::string dir = folder.file("post");
    std::filesystem::create_directories(dir);
    const auto before = flatten(p->getCoefficients());
    // The script starts from the processor's own estimate, so this test judges the post-processing
    // alone and not the adaptation before it.
    writeFloats(dir + "/coefficients.f32", before);
    std::ofstream(dir + "/meta.txt") << "bins " << bins << "\ntaps " << taps << "\nrate " << rate << "\n";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + script() + " post " + dir).c_str()), 0);
    const auto expected = readFloats(dir + "/post.f32");
    p->zuverozIR();
    const auto once = flatten(p->getCoefficients());
    ASSERT_EQ(once.size(), expected.size());
    double worst = 0.0, largest = 0.0;
    for (size_t i = 0; i < once.size(); ++i)
    {
        worst = std::max(worst, double(std::fabs(once[i] - expected[i])));
        largest = std::max(largest, double(std::fabs(expected[i])));
    }
    EXPECT_GT(largest, 1e-4);
    // The limit grows with the size of the result: for a largest value of 0.01 it is 1.1e-5.
    EXPECT_LT(worst, 1e-5 + 1e-4 * largest);
    EXPECT_NE(once, before);
    // Each application smooths again.
    p->zuverozIR();
    EXPECT_NE(flatten(p->getCoefficients()), once);
}

// Audio through the effect: the early reflections are averaged, the audio
// leaves as the neural base gives it, and a second pass keeps learning on.
TEST_F(RoomFingerprint, AudioThroughTheEffectBuildsBothEstimates)
{
    auto p = prepared();
    // The spectrum is empty, not a row of zeros, until audio has passed, so whoever reads it has
    // to allow for 0 samples.
    EXPECT_EQ(p->getEarlyReflectionsSpectrum().getNumOfSamples(), 0) << "no onsets before audio";
    const auto blocks = removaltest::noiseBlocks(120, 1024, 5);
    for (const Signal32& b : blocks)
        p->process(b, false);
    const Signal32 early = p->getEarlyReflectionsSpectrum();
    ASSERT_EQ(early.getNumOfChannels(), 2);
    // A transform of 8192 has 4097 bins. This spectrum is much finer than the 129 bins of the
    // estimate.
    ASSERT_EQ(early.getNumOfSamples(), 8192 / 2 + 1);
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < early.getNumOfSamples(); ++k)
        {
            // The average stays between 0.3 and 5; the 1e-5 only allows for float rounding at the
            // two limits.
            ASSERT_GE(early.getReadPointer(c)[k], 0.3f - 1e-5f);
            ASSERT_LE(early.getReadPointer(c)[k], 5.0f + 1e-5f);
        }
    const long long frames = p->getFrameCounter();
    EXPECT_GT(frames, 800);
    const auto learnt = flatten(p->getCoefficients());
    double sum = 0.0;
    for (float v : learnt)
        sum += v;
    // The sum can't hide negative taps, as the adaptation keeps them at 0 or above.
    EXPECT_GT(sum, 0.0) << "the test model keeps less than all of the sound";
    // A second preview after reset continues from the estimate.
    p->reset();
    // Compared before more audio goes in, since the next block would move the estimate on.
    EXPECT_EQ(flatten(p->getCoefficients()), learnt);
    p->process(blocks[0], false);
}

// The export: one channel of 256 x H samples at the processor's rate (soxi),
// the shaped noise follows the estimate (numpy), the convolution loads it,
// and an unwritable target fails with a message.
TEST_F(RoomFingerprint, TheExportIsAnImpulseResponseTheConvolutionLoads)
{
    VELK_NEED_TOOLS("soxi");
    if (!testsupport::havePythonModules("numpy, scipy"))
        GTEST_SKIP() << "numpy, scipy";
    const juce::ScopedJuceInitialiser_GUI gui;
    auto p = prepared();
    const int bins = p->getFftSize() / 2 + 1, H = p->getHopSize();
    // Only bins 0 to 63 get input. The 2000 frames are many times the 256 taps, so the estimate
    // has time to settle near its final value.
    learnFlatEstimate(*p, bins / 2, 0.5f, 2000);
    // The taps of a lower bin predict the reverberant part: they sum to
    // (1 - 0.5) / 0.5; the upper bins learn nothing.
    const auto taps = p->getCoefficients();
    double sum = 0.0;
    for (int l = 0; l < 256; ++l)
        sum += taps.front().getReadPointer(0)[l];
    EXPECT_NEAR(sum, 1.0, 0.02);
    // The last row is bin 128, which saw only silence, so its taps must still be exactly 0.
    EXPECT_EQ(taps.back().getReadPointer(0)[100], 0.0f);

    const std::string wav = folder.file("ir.wav");
    std::string message;
    ASSERT_TRUE(p->exportImpulseResponse(juce::File(wav), 1234u, message)) << message;
    EXPECT_EQ(capture("soxi -c '" + wav + "'"), "1\n");
    EXPECT_EQ(capture("soxi -r '" + wav + "'"), "48000\n");
    // One hop of samples for each of the 256 taps, so the length of the file follows the hop size.
    EXPECT_EQ(capture("soxi -s '" + wav + "'"), std::to_string(256 * H) + "\n");
    std::istringstream levels(capture("/usr/bin/python3 " + script() + " spectrum '" + wav + "' " +
                                      std::to_string(bins)));
    double low = 0.0, high = 0.0;
    // The script prints the level of the lower bins first and that of the upper bins second. If it
    // fails, nothing can be read and the test stops here.
    ASSERT_TRUE(levels >> low >> high);
    EXPECT_GT(low - high, 30.0) << "the upper half of the bins holds no estimate";

    // Seeds repeat; another seed gives other noise.
    const std::string same = folder.file("same.wav"), other = folder.file("other.wav");
    // The noise depends on the seed given by the caller, which makes the export repeatable. Whole
    // files are compared, so nothing in the header may change from one export to the next either.
    ASSERT_TRUE(p->exportImpulseResponse(juce::File(same), 1234u, message));
    ASSERT_TRUE(p->exportImpulseResponse(juce::File(other), 99u, message));
    auto bytes = [](const std::string& path) {
        juce::MemoryBlock block;
        juce::File(path).loadFileAsData(block);
        return block;
    };
    EXPECT_EQ(bytes(wav), bytes(same));
    EXPECT_NE(bytes(wav), bytes(other));

    VavivavuProcessor convolution;
    std::string error;
    EXPECT_TRUE(convolution.importFileAt(0, wav, error)) << error;

    // The folder "missing" doesn't exist and the export doesn't create it; the message has to name
    // the file for the user.
    EXPECT_FALSE(p->exportImpulseResponse(juce::File(folder.file("missing/ir.wav")), 1u, message));
    EXPECT_NE(message.find("ir.wav"), std::string::npos) << message;
    // The format is chosen by the file's extension, and one without a known format is refused.
    EXPECT_FALSE(p->exportImpulseResponse(juce::File(folder.file("ir.unknown")), 1u, message));
}

TEST_F(RoomFingerprint, ThePanelShowsTheEstimateAndItsButtonsWork)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    auto p = prepared();
    // The panel works on the processor through a plain pointer, so `p` has to live longer.
    auto panel = std::make_unique<MatchUI>(p.get());
    struct Expected
    {
        const char* name;
        juce::Rectangle<int> bounds;
    };
    // The children are found by component name, so renaming one in the panel breaks this test even
    // if its place stays the same.
    for (const Expected& e : std::vector<Expected>{{"header", {0, 0, 784, 48}},
                                                   {"spectrogramFrequencyAxis", {16, 64, 64, 216}},
                                                   {"timeAxis", {64, 264, 712, 48}},
                                                   {"spectrogramCurveEditor", {80, 80, 680, 184}},
                                                   {"spectrogramLabel", {80, 60, 424, 16}},
                                                   {"spectrumCurveEditor", {80, 336, 544, 128}},
                                                   {"spectrumFrequencyAxis", {64, 464, 576, 48}},
                                                   {"amplitudeAxis", {16, 320, 64, 160}},
                                                   {"spectrumLabel", {80, 316, 424, 16}},
                                                   {"exportIrButton", {640, 336, 118, 24}},
                                                   {"zuverozButton", {640, 376, 118, 24}}})
    {
        juce::Component* c = nullptr;
        for (auto* child : panel->getChildren())
            if (child->getName() == e.name)
                c = child;
        ASSERT_NE(c, nullptr) << e.name;
        EXPECT_EQ(c->getBounds(), e.bounds) << e.name;
    }
    // 24000 is half the rate of 48000, the highest frequency the bins reach.
    EXPECT_DOUBLE_EQ(panel->getSpectrogramFrequencyAxis().getRange().end, 24000.0);
    EXPECT_DOUBLE_EQ(panel->getSpectrumFrequencyAxis().getRange().start, 20.0);
    EXPECT_DOUBLE_EQ(panel->getSpectrumFrequencyAxis().getRange().end, 24000.0);
    // The time axis spans all 256 taps at one hop each, in seconds.
    EXPECT_NEAR(panel->getTimeAxis().getRange().end, 256.0 * p->getHopSize() / rate, 1e-9);

    learnFlatEstimate(*p, 60, 0.5f, 300);
    // "Post process" twice smooths twice, as the processor does.
    MatchProcessor twin;
    // The twin goes through the same calls with the same input and ends with the same bits, which
    // is why the estimates are compared exactly. It finds the model that prepared() installed.
    ASSERT_TRUE(twin.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    learnFlatEstimate(twin, 60, 0.5f, 300);
    twin.zuverozIR();
    twin.zuverozIR();
    juce::Button* post = nullptr;
    for (auto* child : panel->getChildren())
        if (child->getName() == "zuverozButton")
            post = dynamic_cast<juce::Button*>(child);
    ASSERT_NE(post, nullptr);
    // triggerClick() only posts a message, so the dispatch loop has to run before the click takes
    // effect, and once for each click.
    post->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    post->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(flatten(p->getCoefficients()), flatten(twin.getCoefficients()));

    // Export: the save panel's title and filters; cancelling writes nothing.
    juce::Button* exportButton = nullptr;
    for (auto* child : panel->getChildren())
        if (child->getName() == "exportIrButton")
            exportButton = dynamic_cast<juce::Button*>(child);
    ASSERT_NE(exportButton, nullptr);
    const std::string target = folder.file("panel-ir.wav");
    bool answer = false;
    int shown = 0;
    // Stands in for the native dialogue, which would block the test. It returns false for a
    // cancelled choice; otherwise it puts the path into `results` and returns true. The variables
    // are captured by reference, so changing `answer` below changes the next reply.
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode) {
        ++shown;
        EXPECT_EQ(chooser.title, "Export Audio File with Impulse Response");
        EXPECT_GE(chooser.filters.size(), 5u);
        if (answer)
            chooser.results.push_back(target);
        return answer;
    };
    exportButton->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_EQ(shown, 1);
    // The dialogue was shown but cancelled, so no file may appear, not even an empty one.
    EXPECT_FALSE(juce::File(target).exists());
    answer = true;
    exportButton->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    EXPECT_EQ(shown, 2);
    EXPECT_TRUE(juce::File(target).existsAsFile());

    // The timer's tick hands the estimate to the spectrogram.
    panel->refreshDisplay();
    // The panel goes first, while the processor it points to and the JUCE set-up are still alive.
    panel.reset();
}
} // namespace
