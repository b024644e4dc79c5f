// The neural removal processor without a window: its output against an
// independent numpy model of the mask over sox-made material, nulls judged by
// sox, block-length independence, the emphasis offsets against numpy, the
// display spectra, the silence skip, and the models folder with its one
// non-blocking warning per failed file.
#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"

#include <gtest/gtest.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <iomanip>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

using namespace velk;
using namespace velk::audio;
using removaltest::MaskModel;
using removaltest::ModelHome;

namespace
{
// The path comes from the VELK_SOURCE_DIR macro fixed at build time, so the tests find the script
// whatever directory they are started from.
const std::string script = std::string(VELK_SOURCE_DIR) + "/dsp/neural/removal/tests/support/rna_mask_model.py";
constexpr double rate = 48000.0;

// Raw files have no header, so sox must be given this description before each of them, when
// writing and when reading. The 48000 has to stay equal to rate above.
std::string rawFormat(int channels)
{
    return "-t raw -r 48000 -c " + std::to_string(channels) + " -b 32 -e floating-point";
}

// Runs the command through the system shell and collects its standard output; standard error
// arrives only if the command redirects it. The result is the raw wait status from pclose, not an
// exit code: 0 means success, while an exit code of 1 reads as 256 on Linux. Callers should
// therefore compare with 0 and nothing else.
int shell(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char buffer[4096];
    // fread gives 0 at the end of the output, which ends the loop. The pipe is drained before
    // pclose waits for the child.
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        text.append(buffer, n);
    const int status = ::pclose(pipe);
    if (output != nullptr)
        *output = text;
    return status;
}

// A missing file gives a signal of length 0 instead of an error, so callers check the length.
// Samples after the last complete frame are dropped by the integer division: 7 floats in 2
// channels make 3 frames.
Signal32 readInterleaved(const std::filesystem::path& path, int channels)
{
    std::error_code error;
    const auto bytes = std::filesystem::file_size(path, error);
    // file_size returns the largest possible integer on failure, so the error has to be looked at
    // before the size is used for an allocation.
    std::vector<float> samples(error ? 0 : size_t(bytes) / sizeof(float));
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(samples.data()), std::streamsize(samples.size() * sizeof(float)));
    const int length = int(samples.size()) / channels;
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = samples[size_t(i * channels + c)];
    return s;
}

// Sample i of channel c goes to i * channels + c, the layout readInterleaved undoes. The stream is
// a temporary, flushed and closed at the end of its statement, so sox or Python can open the file
// as soon as this returns.
void writeInterleaved(const std::filesystem::path& path, const Signal32& s)
{
    std::vector<float> v(size_t(s.getNumOfChannels()) * size_t(s.getNumOfSamples()));
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        for (int i = 0; i < s.getNumOfSamples(); ++i)
            v[size_t(i * s.getNumOfChannels() + c)] = s.getReadPointer(c)[i];
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(v.data()),
                                               std::streamsize(v.size() * sizeof(float)));
}

// Pink noise plus a 1 kHz sine, 48 kHz stereo, made by sox.
Signal32 material(const testsupport::TemporaryFolder& folder, double seconds)
{
    const auto path = folder.path() / "material.f32";
    const std::string command = "sox -n " + rawFormat(2) + " '" + path.string() + "' synth " + std::to_string(seconds)
                                + " pinknoise synth " + std::to_string(seconds) + " sine mix 1000 gain -6";
    // EXPECT and not ASSERT, because a fatal gtest assertion needs a function that returns void.
    // After a failure the caller still gets a signal, possibly empty.
    EXPECT_EQ(shell(command), 0) << command;
    return readInterleaved(path, 2);
}

// Every block through the processor, lengths taken in turn, then enough zeros
// for the latency; the output stream, aligned with the input, cut to its length.
Signal32 runThrough(BaseAudioProcessor& p, const Signal32& x, const std::vector<int>& lengths)
{
    const int channels = x.getNumOfChannels();
    const int total = x.getNumOfSamples();
    // The latency is the least that must be pushed through to get the last input samples out; the
    // 4096 on top are a margin.
    const int tail = p.getProcessingInfo().blockLatency + 4096;
    std::vector<std::vector<float>> out(static_cast<size_t>(channels));
    int at = 0;
    size_t turn = 0;
    while (at < total + tail)
    {
        // The lengths are used cyclically and the last block is shortened to fit. The list must
        // not be empty and must hold positive lengths, otherwise the position would not advance.
        const int n = std::min(lengths[turn++ % lengths.size()], total + tail - at);
        Signal32 block(channels, n, 0.0f);
        // The block that crosses the end of the input keeps its zeros from there on. With 30000
        // samples in blocks of 4096, the eighth block starts at 28672 and its samples from 1328 up
        // are silence.
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < n && at + i < total; ++i)
                block.getWritePointer(c)[i] = x.getReadPointer(c)[at + i];
        const Signal32 y = p.process(block, false);
        // A call may return a different number of samples than it was given, none included, so the
        // output is appended by its own length and not written at the input position.
        for (int c = 0; c < channels && y.getNumOfSamples() > 0; ++c)
            out[size_t(c)].insert(out[size_t(c)].end(), y.getReadPointer(c), y.getReadPointer(c) + y.getNumOfSamples());
        at += n;
    }
    // Copying starts at the first returned sample without skipping any latency: the comparisons
    // with the input rely on the processor returning no leading filler. If too little came back,
    // the end stays zero.
    Signal32 y(channels, total, 0.0f);
    for (int c = 0; c < channels; ++c)
        std::copy_n(out[size_t(c)].begin(), std::min<size_t>(out[size_t(c)].size(), size_t(total)),
                    y.getWritePointer(c));
    return y;
}

// Parameter values by name, applied to the processor and written for numpy.
using Settings = std::map<std::string, float>;

// The keys must match the processor's parameter names letter for letter, since applySettings looks
// them up and the same names go to the numpy script. With all three bands off, changing a band's
// other values should do nothing until its enable is set to 1.
const Settings& defaults()
{
    static const Settings d = {
        {"Sensitivity", 0.0f},          {"Maximum Attenuation", -60.0f}, {"Low Shelf Enable", 0.0f},
        {"Low Shelf Frequency", 100.0f}, {"Low Shelf Emphasis", 0.0f},   {"Low Shelf Slope", 12.0f},
        {"Peak Enable", 0.0f},          {"Peak Frequency", 500.0f},      {"Peak Emphasis", 0.0f},
        {"Peak Bandwidth", 1.0f},       {"Peak Slope", 12.0f},           {"High Shelf Enable", 0.0f},
        {"High Shelf Frequency", 8000.0f}, {"High Shelf Emphasis", 0.0f}, {"High Shelf Slope", 12.0f},
        {"Solo Noise", 0.0f}};
    return d;
}

// The changes are laid over the full set, so the result has a value for each name in defaults(). A
// key that is not in defaults() is added as a new entry which applySettings never looks up, so a
// mistyped name leaves the real parameter at its default.
Settings with(std::initializer_list<std::pair<const std::string, float>> changes)
{
    Settings s = defaults();
    for (const auto& [k, v] : changes)
        s[k] = v;
    return s;
}

// The loop goes over the processor's parameters and not over the map, so a parameter that has no
// entry in the settings fails the test by name. The ASSERT leaves only this function; the calling
// test goes on.
void applySettings(BaseAudioProcessor& p, const Settings& s)
{
    for (int i = 0; i < p.getNumOfParameters(); ++i)
    {
        const auto found = s.find(p.getParameterDescription(i).name);
        ASSERT_NE(found, s.end()) << p.getParameterDescription(i).name;
        p.setParameterValue(i, found->second, nullptr, false);
    }
}

// Writes a flat JSON object. A comma follows each setting, so extra must hold at least one further
// member to keep the text valid. Nine significant digits are enough to bring a float back
// unchanged.
std::string json(const Settings& s, const std::string& extra)
{
    std::ostringstream o;
    o << std::setprecision(9) << "{";
    for (const auto& [k, v] : s)
        o << "\"" << k << "\": " << v << ", ";
    o << extra << "}";
    return o.str();
}

// An empty vector gives "[]". The precision is nine digits as in json(), so frequencies and mask
// values reach numpy as the same floats the processor uses.
std::string list(const std::vector<float>& v)
{
    std::ostringstream o;
    o << std::setprecision(9) << "[";
    for (size_t i = 0; i < v.size(); ++i)
        o << (i ? ", " : "") << v[i];
    o << "]";
    return o.str();
}

// Gets the expected offsets from the script, which prints numbers separated by white space.
// Reading stops at the first thing that is not a number, so a failed script leads to a short
// vector, and the caller's length check catches it.
std::vector<float> numpyOffsets(const testsupport::TemporaryFolder& folder, const Settings& s,
                                const std::vector<float>& frequencies)
{
    const auto params = folder.path() / "offsets.json";
    std::ofstream(params) << json(s, "\"frequencies\": " + list(frequencies));
    std::string text;
    EXPECT_EQ(shell("/usr/bin/python3 '" + script + "' offsets '" + params.string() + "'", &text), 0);
    std::vector<float> v;
    std::istringstream in(text);
    for (double d; in >> d;)
        v.push_back(float(d));
    return v;
}

// A processor whose model comes from bytes written to a fresh models folder.
struct Loaded
{
    // Declared before the processor and so destroyed after it: the models folder exists for as
    // long as the processor does.
    ModelHome home;
    std::unique_ptr<BaseRNAProcessor> p;

    Loaded(const MaskModel& m, bool complement = false, double processingRate = rate)
    {
        // The file has to be in the folder before the processor is made, because the processor is
        // given only its name and looks it up there.
        home.install("test.rna", removaltest::maskModelBytes(m));
        p = std::make_unique<BaseRNAProcessor>("test.rna", complement);
        EXPECT_TRUE(p->setFormat(AudioFormat(m.channels, processingRate), AudioFormat(m.channels, processingRate)));
    }
};

// The largest absolute difference in any channel over the samples from up to but not including to.
// Both signals need at least to samples, b needs as many channels as a, and an empty range gives
// 0.
double worstDifference(const Signal32& a, const Signal32& b, int from, int to)
{
    double worst = 0.0;
    for (int c = 0; c < a.getNumOfChannels(); ++c)
        for (int i = from; i < to; ++i)
            worst = std::max(worst, double(std::fabs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i])));
    return worst;
}
} // namespace

TEST(RnaProcessor, OutputMatchesANumpyModelOfTheMask)
{
    VELK_NEED_TOOLS("sox");
    if (!testsupport::havePythonModules("numpy"))
        GTEST_SKIP() << "numpy";
    testsupport::TemporaryFolder folder;
    const Signal32 x = material(folder, 1.0);
    ASSERT_EQ(x.getNumOfSamples(), 48000);
    writeInterleaved(folder.path() / "in.f32", x);

    struct Case
    {
        const char* what;
        Settings settings;
        bool complement;
        // Latency of the model itself, in frames, which the processor has to make up for so that
        // mask and signal still meet.
        int delayFrames;
    };
    const Case cases[] = {
        {"defaults", defaults(), false, 0},
        {"sensitivity +100 %", with({{"Sensitivity", 100.0f}}), false, 0},
        {"sensitivity -100 %", with({{"Sensitivity", -100.0f}}), false, 0},
        {"low shelf", with({{"Low Shelf Enable", 1}, {"Low Shelf Frequency", 300}, {"Low Shelf Emphasis", 80},
                            {"Low Shelf Slope", 24}, {"Sensitivity", 20}}), false, 0},
        {"peak", with({{"Peak Enable", 1}, {"Peak Frequency", 2000}, {"Peak Emphasis", -60},
                       {"Peak Bandwidth", 0.5f}, {"Peak Slope", 48}}), false, 0},
        {"high shelf", with({{"High Shelf Enable", 1}, {"High Shelf Frequency", 6000}, {"High Shelf Emphasis", 100}}),
         false, 0},
        {"all three bands", with({{"Low Shelf Enable", 1}, {"Low Shelf Emphasis", -100}, {"Peak Enable", 1},
                                  {"Peak Emphasis", 70}, {"High Shelf Enable", 1}, {"High Shelf Emphasis", 40},
                                  {"Sensitivity", -30}}), false, 0},
        {"maximum attenuation -20 dB", with({{"Maximum Attenuation", -20}, {"Sensitivity", 60}}), false, 0},
        {"complement", with({{"Sensitivity", 40}}), true, 0},
        {"solo noise", with({{"Solo Noise", 1}, {"Sensitivity", -50}}), false, 0},
        {"model latency of 3 frames", with({{"Sensitivity", 50}, {"Peak Enable", 1}, {"Peak Emphasis", 100}}), false,
         3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new model and a new processor for each case, so no history or smoothed setting carries
        // over from the case before.
        MaskModel m;
        m.delayFrames = c.delayFrames;
        Loaded loaded(m, c.complement);
        BaseRNAProcessor& p = *loaded.p;
        applySettings(p, c.settings);
        if (c.delayFrames > 0)
        {
            // Two hops belong to the processor and the rest to the model: with 3 frames of delay
            // the latency is 5 hops.
            EXPECT_EQ(p.getProcessingInfo().blockLatency, (2 + c.delayFrames) * m.hop);
        }
        const Signal32 y = runThrough(p, x, {1000});

        const auto params = folder.path() / "mask.json";
        // Python gets the same settings, sizes and complement flag as the processor, and the mask
        // as plain numbers: one value for each of the fft / 2 + 1 bins in both channels, so 129
        // bins for a 256-point transform.
        std::ofstream(params) << json(c.settings,
                                      "\"input\": \"" + (folder.path() / "in.f32").string() + "\", \"output\": \"" +
                                          (folder.path() / "ref.f32").string() + "\", \"channels\": 2, \"fft\": " +
                                          std::to_string(m.fft) + ", \"hop\": " + std::to_string(m.hop) +
                                          ", \"rate\": 48000, \"complement\": " + (c.complement ? "true" : "false") +
                                          ", \"mask\": " + list(removaltest::testMask(m.fft / 2 + 1, 2)));
        ASSERT_EQ(shell("/usr/bin/python3 '" + script + "' process '" + params.string() + "'"), 0);
        const Signal32 ref = readInterleaved(folder.path() / "ref.f32", 2);
        // The comparison below indexes both signals with the same numbers, so the lengths must
        // agree first. With a transform of 256 it leaves out 2048 samples at either end and
        // compares 2048 to 45951.
        ASSERT_EQ(ref.getNumOfSamples(), x.getNumOfSamples());
        // The model's first frames (history) and the last ones are left out.
        EXPECT_LT(worstDifference(y, ref, 8 * m.fft, x.getNumOfSamples() - 8 * m.fft), 1e-5);
    }
}

TEST(RnaProcessor, NoAttenuationAndKeptPlusRemovedNullAgainstTheInput)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder;
    const Signal32 x = material(folder, 1.0);
    writeInterleaved(folder.path() / "in.f32", x);
    // Renders with a fresh processor and stores the result as a file, as the null is measured by
    // sox and not by code of this project.
    auto render = [&](const Settings& s, const std::string& name) {
        Loaded loaded(MaskModel {});
        applySettings(*loaded.p, s);
        writeInterleaved(folder.path() / name, runThrough(*loaded.p, x, {512}));
    };
    // At 0 dB the lowest gain g is 1, so G = g + (1 - g) M is 1 for any mask value. The output
    // must equal the input however far the sensitivity is turned up.
    render(with({{"Maximum Attenuation", 0}, {"Sensitivity", 70}}), "open.f32");
    render(with({{"Sensitivity", 30}, {"Peak Enable", 1}, {"Peak Emphasis", 50}}), "kept.f32");
    // Must repeat the settings of the line above except for Solo Noise. One render has the gain G
    // and the other 1 - G, and they add up to the input only if both use the same G.
    render(with({{"Sensitivity", 30}, {"Peak Enable", 1}, {"Peak Emphasis", 50}, {"Solo Noise", 1}}), "removed.f32");

    // The peak of the difference, by sox, in dB of full scale.
    auto nullLevel = [&](const std::vector<std::string>& subtracted) {
        // The rendered files are mixed in with a volume of -1, so the mix is the input minus their
        // sum.
        std::string command = "sox -m " + rawFormat(2) + " '" + (folder.path() / "in.f32").string() + "'";
        for (const auto& name : subtracted)
            command += " -v -1 " + rawFormat(2) + " '" + (folder.path() / name).string() + "'";
        // sox prints the statistics on standard error, hence the redirection; without it there
        // would be no lines to search.
        command += " -n stat 2>&1";
        std::string text;
        EXPECT_EQ(shell(command, &text), 0) << text;
        // Start at full scale: if the expected lines are not found the level comes out as 0 dB and
        // the test fails, where a start at zero would look like a perfect null.
        double maximum = 1.0, minimum = -1.0;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
        {
            // 18 is the length of the label with its colon; stod skips the blanks that follow.
            if (line.rfind("Maximum amplitude:", 0) == 0)
                maximum = std::stod(line.substr(18));
            if (line.rfind("Minimum amplitude:", 0) == 0)
                minimum = std::stod(line.substr(18));
        }
        // The larger of the two peaks counts, whatever its sign. The floor of 1e-12 keeps the
        // logarithm finite when the difference is exactly zero and gives -240 dB then.
        return 20.0 * std::log10(std::max({std::fabs(maximum), std::fabs(minimum), 1e-12}));
    };
    EXPECT_LT(nullLevel({"open.f32"}), -100.0);
    EXPECT_LT(nullLevel({"kept.f32", "removed.f32"}), -100.0);
}

TEST(RnaProcessor, OutputDoesNotDependOnBlockLengths)
{
    // A fixed seed repeats the same signal and the same block lengths on each run, so a failure
    // can be reproduced.
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    Signal32 x(2, 30000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < x.getNumOfSamples(); ++i)
            x.getWritePointer(c)[i] = noise(rng) + 0.3f * std::sin(0.13f * float(i));
    std::uniform_int_distribution<int> length(1, 3000);
    std::vector<int> randomLengths;
    for (int i = 0; i < 200; ++i)
        randomLengths.push_back(length(rng));
    const Settings s = with({{"Sensitivity", 35}, {"Low Shelf Enable", 1}, {"Low Shelf Emphasis", 60}});
    Signal32 reference;
    // The first entry becomes the reference for the others. 1 feeds single samples, 7 and 511 keep
    // drifting against frame sizes that are powers of two, and the random list mixes blocks
    // shorter and longer than a frame.
    for (const auto& lengths : std::vector<std::vector<int>> {{4096}, {1}, {7}, {511}, randomLengths})
    {
        MaskModel m;
        // A model with latency of its own, so that the delay compensation is tested against odd
        // block lengths too.
        m.delayFrames = 2;
        Loaded loaded(m);
        applySettings(*loaded.p, s);
        const Signal32 y = runThrough(*loaded.p, x, lengths);
        // An empty reference marks the first pass, which has nothing to be compared with.
        if (reference.getNumOfSamples() == 0)
        {
            reference = y;
            continue;
        }
        SCOPED_TRACE(lengths.size() == 1 ? std::to_string(lengths[0]) : "random");
        // Compared bit by bit, without tolerance: how the stream is cut may change when frames are
        // computed, but not the arithmetic inside them.
        for (int c = 0; c < 2; ++c)
            ASSERT_EQ(0, std::memcmp(y.getReadPointer(c), reference.getReadPointer(c),
                                     sizeof(float) * size_t(x.getNumOfSamples())));
    }
}

TEST(RnaProcessor, EmphasisOffsetsMatchNumpyAndFollowTheProcessingRate)
{
    if (!testsupport::havePythonModules("numpy"))
        GTEST_SKIP() << "numpy";
    testsupport::TemporaryFolder folder;
    // This and the next two sets hold only the values of their own band; merged() fills in the
    // rest from the defaults.
    const Settings low = {{"Low Shelf Enable", 1}, {"Low Shelf Frequency", 250}, {"Low Shelf Emphasis", 90},
                          {"Low Shelf Slope", 30}};
    const Settings peak = {{"Peak Enable", 1}, {"Peak Frequency", 1500}, {"Peak Emphasis", -70},
                           {"Peak Bandwidth", 0.7f}, {"Peak Slope", 60}};
    const Settings high = {{"High Shelf Enable", 1}, {"High Shelf Frequency", 5000}, {"High Shelf Emphasis", 55},
                           {"High Shelf Slope", 6}};
    // Lays the parts over the defaults in the order given. The three bands share no names, so here
    // the order makes no difference.
    auto merged = [](std::initializer_list<const Settings*> parts) {
        Settings s = defaults();
        for (const Settings* part : parts)
            for (const auto& [k, v] : *part)
                s[k] = v;
        return s;
    };
    struct Case
    {
        const char* what;
        Settings settings;
        double processingRate;
    };
    const Case cases[] = {
        {"all off", defaults(), 48000.0},
        {"low shelf", merged({&low}), 48000.0},
        {"peak (exponent 2 whatever its slope)", merged({&peak}), 48000.0},
        {"high shelf", merged({&high}), 48000.0},
        {"all three", merged({&low, &peak, &high}), 48000.0},
        {"all three at 96 kHz, model at 48 kHz", merged({&low, &peak, &high}), 96000.0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Loaded loaded(MaskModel {}, false, c.processingRate);
        BaseRNAProcessor& p = *loaded.p;
        applySettings(p, c.settings);
        p.process(Signal32(2, 64, 0.0f), false); // consumes the band changes
        const auto& freqs = p.getBinFrequencies();
        const int n = p.getFftSize();
        // The transform grows with the processing rate so that the bins keep their spacing: 48000
        // / 256 and 96000 / 512 are both 187.5 Hz. The model thus sees the same frequencies at
        // either rate.
        ASSERT_EQ(n, c.processingRate > 48000.0 ? 512 : 256);
        ASSERT_EQ(int(freqs.size()), n / 2 + 1);
        // Bin k lies at k * rate / n, so bin 8 is at 1500 Hz, the centre of the peak used here.
        // These frequencies are handed to numpy next, so they are verified first; a difference
        // found after that lies in the curves.
        for (size_t k = 0; k < freqs.size(); ++k)
            ASSERT_FLOAT_EQ(freqs[k], float(double(k) * c.processingRate / n));
        const std::vector<float> ref = numpyOffsets(folder, c.settings, freqs);
        const Signal32 row = p.getEmphasisOffsetsRow();
        ASSERT_EQ(row.getNumOfSamples(), int(ref.size()));
        double worst = 0.0;
        for (size_t k = 0; k < ref.size(); ++k)
            worst = std::max(worst, double(std::fabs(row.getReadPointer(0)[k] - ref[k])));
        EXPECT_LT(worst, 1e-5);
        // With all bands off the offsets must be exactly zero. The tolerance above would also
        // accept a small remainder that shifts the mask.
        if (std::string(c.what) == "all off")
        {
            for (size_t k = 0; k < ref.size(); ++k)
                EXPECT_EQ(row.getReadPointer(0)[k], 0.0f);
        }
    }
}

namespace
{
// Records what the processor hands to the mask shaping.
class Recording : public BaseRNAProcessor
{
public:
    using BaseRNAProcessor::BaseRNAProcessor;
    // Called once per frame. The base class runs first, so the smoothed spectrum recorded
    // afterwards already includes this frame and has the same index as its input.
    ComplexSignal32 processModelOutput(const ComplexSignal32& input, const ComplexSignal32& modelOutput) override
    {
        const ComplexSignal32 result = BaseRNAProcessor::processModelOutput(input, modelOutput);
        // Both flags start true and are cleared by the first bin that differs, so they hold only
        // if the whole frame agrees in all channels.
        bool zero = true, ones = true;
        for (int c = 0; c < input.getNumOfChannels(); ++c)
            for (int k = 0; k < input.getNumOfSamples(); ++k)
            {
                zero = zero && input.getReadPointer(c)[k] == std::complex<float>(0.0f, 0.0f);
                ones = ones && modelOutput.getReadPointer(c)[k] == std::complex<float>(1.0f, 0.0f);
            }
        calls.push_back({zero, ones});
        inputs.push_back(input);
        // The stored copy gets its own memory, so that later frames cannot change what was
        // recorded if the buffer is reused.
        inputs.back().ensureUnique();
        smoothed.push_back(getSmoothedInputSpectrum());
        smoothed.back().ensureUnique();
        return result;
    }
    struct Call
    {
        // silentInput: all input bins were exactly zero. allOnes: the mask was exactly 1
        // throughout, which is how a skipped model shows from here.
        bool silentInput, allOnes;
    };
    // These three lists grow together, one entry per frame, and must be cleared together to stay
    // in step.
    std::vector<Call> calls;
    std::vector<ComplexSignal32> inputs;
    std::vector<Signal32> smoothed;
};
} // namespace

TEST(RnaProcessor, DisplaySpectraStartAtTheFirstFrameAndFallBy96DecibelsPerSecond)
{
    ModelHome home;
    home.install("test.rna", removaltest::maskModelBytes(MaskModel {}));
    Recording p("test.rna", false);
    ASSERT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    const int n = p.getFftSize(), hop = p.getHopSize();
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    Signal32 loud(2, 20 * hop);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < loud.getNumOfSamples(); ++i)
            loud.getWritePointer(c)[i] = noise(rng);
    // This first pass fills the smoothing with loud history. Without it the checks after the reset
    // could not tell a cleared state from one that was never used.
    p.process(loud, false);
    p.reset();
    EXPECT_EQ(p.getSmoothedInputSpectrum().getNumOfSamples(), 0);
    // Drops the frames from before the reset, so that index 0 below is the first frame after it.
    p.calls.clear();
    p.inputs.clear();
    p.smoothed.clear();
    p.process(loud, false);
    // The removed spectrum is the smoothed one times |R| = |1 - G|, G = g + (1 - g) M.
    const Signal32 removed = p.getRemovedSpectrum();
    const Signal32 smoothedNow = p.getSmoothedInputSpectrum();
    for (int k : {1, 3, 5, 7, 20})
    {
        // g is the default maximum attenuation of -60 dB as a factor, 10^(-60 / 20). For a mask
        // value of 0.25, G is 0.001 + 0.999 * 0.25 = 0.25075 and the removed part 0.74925 of the
        // smoothed level.
        const float g = 0.001f, mask = removaltest::testMaskValue(k, 0);
        const float expected = smoothedNow.getReadPointer(0)[k] * std::fabs(1.0f - (g + (1.0f - g) * mask));
        // The tolerance is absolute up to an expected value of 1 and relative above it, since a
        // float's error grows with its size.
        EXPECT_NEAR(removed.getReadPointer(0)[k], expected, 1e-6f * std::max(1.0f, expected)) << k;
    }
    p.process(Signal32(2, 60 * hop, 0.0f), false);
    ASSERT_GT(p.smoothed.size(), 60u);

    // The first frame after the reset: |X| 4 / N exactly.
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k <= n / 2; ++k)
            ASSERT_FLOAT_EQ(p.smoothed[0].getReadPointer(c)[k], std::abs(p.inputs[0].getReadPointer(c)[k]) * 4.0f / n);
    // Digital silence: each frame keeps the factor d of the one before.
    const double d = std::pow(10.0, (-double(hop) * 96.0 / rate) / 20.0);
    // Frames that still overlap the end of the noise are not silent, so the search goes to the
    // first one whose bins are all zero. From there on nothing but the fall is left. A hop of 64
    // samples, for instance, would give 0.128 dB per frame and d of about 0.98537.
    size_t first = 0;
    while (first < p.calls.size() && !p.calls[first].silentInput)
        ++first;
    ASSERT_LT(first + 10, p.calls.size());
    for (size_t f = first + 1; f < first + 10; ++f)
        for (int k : {1, 20, 100})
        {
            const float before = p.smoothed[f - 1].getReadPointer(0)[k];
            // Protects the division, and also shows that the display falls gradually instead of
            // dropping to zero at the first silent frame.
            ASSERT_GT(before, 0.0f);
            EXPECT_NEAR(p.smoothed[f].getReadPointer(0)[k] / before, d, 1e-6) << f << " " << k;
        }
}

TEST(RnaProcessor, AfterThirtySixSilentFramesTheModelIsSkippedAndTheInputPasses)
{
    ModelHome home;
    home.install("test.rna", removaltest::maskModelBytes(MaskModel {}));
    Recording p("test.rna", false);
    ASSERT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    const int hop = p.getHopSize();
    Signal32 tone(2, 30 * hop);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < tone.getNumOfSamples(); ++i)
            tone.getWritePointer(c)[i] = 0.5f * std::sin(0.05f * float(i));
    // Starts from a running state with sound in it, so the count of silent frames has to begin
    // within the next call. The records of the tone are then dropped.
    p.process(tone, false);
    p.calls.clear();
    // 80 hops leave room for the frames that still contain the tone, the 36 silent ones, and a
    // good number of skipped ones after them.
    const Signal32 silentOut = p.process(Signal32(2, 80 * hop, 0.0f), false);
    size_t firstSilent = 0, firstSkipped = 0;
    while (firstSilent < p.calls.size() && !p.calls[firstSilent].silentInput)
        ++firstSilent;
    while (firstSkipped < p.calls.size() && !p.calls[firstSkipped].allOnes)
        ++firstSkipped;
    ASSERT_LT(firstSkipped, p.calls.size());
    // The silent frame that completes the count is itself skipped, hence the minus one. If the
    // first silent frame has index 4, the 36th has index 39, which is 35 further on.
    EXPECT_EQ(firstSkipped - firstSilent, size_t(BaseRNAProcessor::silentFramesBeforeSkipping - 1));
    // Once skipping has begun it must last as long as the silence does; a model run in between
    // would show as a mask that is not all ones.
    for (size_t i = firstSkipped; i < p.calls.size(); ++i)
        EXPECT_TRUE(p.calls[i].allOnes) << i;

    // The input passes: digital silence stays exactly silent.
    for (int c = 0; c < 2; ++c)
        for (int i = silentOut.getNumOfSamples() / 2; i < silentOut.getNumOfSamples(); ++i)
            ASSERT_EQ(silentOut.getReadPointer(c)[i], 0.0f);
}

TEST(RnaProcessorModels, TheUsersFolderComesFirstAndTheFirstFolderHoldingTheFileWins)
{
    testsupport::TemporaryFolder root;
    {
        // The variable is changed only inside these braces, so the checks further down do not run
        // with the altered data folder.
        testsupport::ScopedEnvironmentVariable data("XDG_DATA_HOME", (root.path() / "data").string());
        const auto folders = BaseRNAProcessor::modelFolders();
        ASSERT_EQ(folders.size(), 3u);
        EXPECT_EQ(folders[0], root.path() / "data" / "Velk Digital" / "AIModels");
        EXPECT_EQ(folders[1], std::filesystem::path("/usr/local/share/Velk Digital/AIModels"));
        EXPECT_EQ(folders[2], std::filesystem::path("/usr/share/Velk Digital/AIModels"));
    }
    const std::vector<std::filesystem::path> folders = {root.path() / "user", root.path() / "local",
                                                        root.path() / "system"};
    for (const auto& f : folders)
        std::filesystem::create_directories(f);
    // The file is first put into the second and third folders only, so that the second has to win.
    // Adding it to the first must then change the answer.
    std::ofstream(folders[1] / "a.rna") << "x";
    std::ofstream(folders[2] / "a.rna") << "x";
    EXPECT_EQ(BaseRNAProcessor::resolveModelFile("a.rna", folders), folders[1] / "a.rna");
    std::ofstream(folders[0] / "a.rna") << "x";
    EXPECT_EQ(BaseRNAProcessor::resolveModelFile("a.rna", folders), folders[0] / "a.rna");
    // A file found nowhere resolves to its place in the user's folder and not to an empty path, so
    // there is still a full path to store.
    EXPECT_EQ(BaseRNAProcessor::resolveModelFile("none.rna", folders), folders[0] / "none.rna");

    // A model in the user's folder loads and is the stored path.
    ModelHome home;
    const auto path = home.install("found.rna", removaltest::maskModelBytes(MaskModel {}));
    BaseRNAProcessor p("found.rna", true);
    EXPECT_EQ(p.getModelPath(), path.string());
    EXPECT_TRUE(p.getMaskComplement());
    EXPECT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
}

TEST(RnaProcessorModels, AMissingModelNeverBlocksAndWarnsOncePerFile)
{
    ModelHome home;
    struct Case
    {
        const char* what;
        bool display;
    };
    for (const Case& c : {Case {"without a display", false}, Case {"with a display and a message thread", true}})
    {
        SCOPED_TRACE(c.what);
        // The memory of files already reported outlives a processor. Without clearing it the
        // second case, which uses the same file name, would get no warning.
        BaseRNAProcessor::forgetWarningsForTesting();
        // Optional because the value depends on the case; its destructor puts the variable back at
        // the end of each pass.
        std::optional<testsupport::ScopedEnvironmentVariable> display;
        // The test main runs a message manager on this thread.
        ASSERT_NE(juce::MessageManager::getInstanceWithoutCreating(), nullptr);
        if (c.display)
            display.emplace("DISPLAY", ":1999");
        else
        {
            // The guard is made first so that the old value is saved, and then the variable is
            // removed altogether: an empty DISPLAY is not the same as none.
            display.emplace("DISPLAY", "");
            ::unsetenv("DISPLAY");
        }
        // The count is shared by all processors and keeps running, so the test looks at the
        // increase and not at the number itself.
        const long long before = BaseRNAProcessor::getWarningCount();
        // Made on a worker thread, as the processor factory does.
        auto made = std::async(std::launch::async, [] {
            auto p = std::make_unique<BaseRNAProcessor>("missing.rna", false);
            const bool accepted = p->setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
            return std::make_pair(std::move(p), accepted);
        });
        // This thread is the message thread and does nothing but wait here. A warning that waited
        // for it to be answered or shown would hold up the worker, and the time limit turns that
        // into a failure.
        ASSERT_EQ(made.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto [p, accepted] = made.get();
        EXPECT_FALSE(accepted);
        // The path is stored even though loading failed, and points into the user's folder, as the
        // lookup does for a file found nowhere.
        EXPECT_EQ(p->getModelPath(), (home.models() / "missing.rna").string());
        EXPECT_EQ(BaseRNAProcessor::getWarningCount(), before + 1);
        // A copy of the effect: no second warning.
        auto copy = std::async(std::launch::async, [] { return std::make_unique<BaseRNAProcessor>("missing.rna"); });
        ASSERT_EQ(copy.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(BaseRNAProcessor::getWarningCount(), before + 1);
        // An empty name loads nothing and says nothing.
        BaseRNAProcessor quiet;
        EXPECT_EQ(BaseRNAProcessor::getWarningCount(), before + 1);
        EXPECT_FALSE(quiet.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    }
}

TEST(RnaProcessorModels, WrongIdentifiersAndFailedReloadsRefuseFormats)
{
    ModelHome home;
    MaskModel seven;
    // The file itself is valid; only its identifier differs from the 1 expected below, so nothing
    // but the identifier check can refuse it.
    seven.modelId = 7;
    home.install("seven.rna", removaltest::maskModelBytes(seven));
    home.install("good.rna", removaltest::maskModelBytes(MaskModel {}));
    std::vector<std::string> shown;
    // The sink collects the warnings as text. It holds a reference to the local list, so it has to
    // be taken out again before the test returns.
    BaseRNAProcessor::setWarningSinkForTesting(
        [&](const std::string& title, const std::string& text) { shown.push_back(title + "|" + text); });
    BaseRNAProcessor::forgetWarningsForTesting();

    class ExpectsOne : public BaseRNAProcessor
    {
    public:
        ExpectsOne()
        {
            // The expected identifier is set before loading, so that it is known when the file's
            // own identifier can be compared with it.
            setExpectedModelId(1);
            loadModel("seven.rna", false);
        }
    };
    ExpectsOne one;
    EXPECT_FALSE(one.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    // Fatal, because the next line reads the first entry. That text names the file without its
    // folder.
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], "Error|Unable to load the model from the file seven.rna.");

    // A good load, then a failed reload: formats are refused again.
    BaseRNAProcessor p("good.rna");
    ASSERT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    p.loadModel("absent.rna", true);
    // Tries a new format and then the one accepted before the reload: neither may be answered from
    // what the earlier model had allowed.
    EXPECT_FALSE(p.setFormat(AudioFormat(2, 44100.0), AudioFormat(2, 44100.0)));
    EXPECT_FALSE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    // The complement flag passed with the failed load is kept all the same.
    EXPECT_TRUE(p.getMaskComplement());
    // One warning for seven.rna and one for absent.rna; the refused formats add none.
    EXPECT_EQ(shown.size(), 2u);
    // Once the file loads, a later failure of it is reported again.
    home.install("absent.rna", removaltest::maskModelBytes(MaskModel {}));
    // The successful load makes the processor forget that absent.rna was reported. That is why the
    // failure after the file's removal is the third warning and is not swallowed as a repeat.
    p.loadModel("absent.rna", false);
    EXPECT_TRUE(p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    std::filesystem::remove(home.models() / "absent.rna");
    p.loadModel("absent.rna", false);
    EXPECT_EQ(shown.size(), 3u);
    BaseRNAProcessor::setWarningSinkForTesting(nullptr);
}

TEST(RnaProcessor, TheSavedStateIsTheSixteenValuesInIndexOrder)
{
    ModelHome home;
    home.install("state.rna", removaltest::maskModelBytes(MaskModel {}));
    BaseRNAProcessor a("state.rna");
    ASSERT_EQ(a.getNumOfParameters(), 16);
    // Hosts normalise exactly the three frequencies on a log10 scale.
    for (int i = 0; i < 16; ++i)
    {
        // The scale is 1 for a logarithmic parameter and 0 for the others. The bandwidth and the
        // slopes belong to the others.
        const bool frequency = i == BaseRNAProcessor::LowShelfFrequencyIndex || i == BaseRNAProcessor::PeakFrequencyIndex
                               || i == BaseRNAProcessor::HighShelfFrequencyIndex;
        EXPECT_EQ(a.getParameterDescription(i).scale, frequency ? 1 : 0) << i;
    }
    for (int i = 0; i < 16; ++i)
    {
        float lo = 0.0f, hi = 0.0f;
        a.getParameterRange(i, lo, hi);
        // Sets a different fraction of the range for each index, from 1/17 to 16/17 and so never
        // an end of it. Two values swapped in the state would show up wherever their ranges or
        // fractions differ.
        a.setParameterValue(i, lo + (hi - lo) * float(i + 1) / 17.0f);
    }
    auto stream = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(a.saveState(stream));
    const auto bytes = stream->toVector();
    BaseRNAProcessor b("state.rna");
    // Loads from a new stream made from the bytes, so that reading begins at the start and not
    // where the writing ended. The values are then compared with what the first processor reports
    // and not with the numbers passed in, which a setter may adjust.
    ASSERT_TRUE(b.loadState(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()))));
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(b.getParameterValue(i), a.getParameterValue(i)) << i;
    // No custom data: the state of a processor with default values has the same length.
    auto plain = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(BaseRNAProcessor("state.rna").saveState(plain));
    EXPECT_EQ(plain->toVector().size(), bytes.size());
}
