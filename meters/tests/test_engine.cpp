// The five meters attached to the playback side of the real engine on a JACK
// server with the dummy driver, playing files made by sox, judged by
// libebur128, ffmpeg's ebur128 filter and sox's stats; and the budget: no
// allocation in any feed, no underrun while the message thread is held.
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "engine/tests/JackTestSupport.h"
#include "meters/CorrelationMeter.h"
#include "meters/LevelMeter.h"
#include "meters/LoudnessMeter.h"
#include "meters/SpectrumAnalyzer.h"
#include "meters/TimeDisplay.h"
#include "support/MeterTestSupport.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

namespace
{
using namespace velk;
using namespace velk::jacktest;
using velk::audio::AudioIO;
using Range = velk::types::Range<int64_t>;

// Returns what the command writes to its standard output. Error output is included only when the
// command redirects it with 2>&1, as the callers here do. If no process can be started the result
// is empty.
std::string run(const std::string& command)
{
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// The interleaved float samples of a file, through sox.
std::vector<float> readRaw(const std::string& wav, const std::string& raw)
{
    std::system(("sox '" + wav + "' -e floating-point -b 32 -t raw '" + raw + "'").c_str());
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> samples;
    float v;
    // The loop ends at the first read that cannot fill a whole float, so a missing file gives an
    // empty vector.
    while (in.read(reinterpret_cast<char*>(&v), sizeof v))
        samples.push_back(v);
    return samples;
}

struct Reference
{
    // The maxima start far below any loudness, so the first reading replaces them. truePeak is a
    // linear amplitude, unlike the loudness figures, and stays 0 in what ffmpeg() returns.
    double integrated = 0, range = 0, maxMomentary = -1e9, maxShortTerm = -1e9, truePeak = 0;
};

// Feeds the library in steps of 4800 frames, a tenth of a second, and asks for the momentary and
// short-term values after each step to keep the largest. Frames after the last full step are left
// out. The integrated loudness and the range are read once at the end.
Reference libebur128(const std::vector<float>& interleaved, int channels)
{
    Reference r;
    ebur128_state* st = ebur128_init(unsigned(channels), 48000,
                                     EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_M | EBUR128_MODE_S |
                                         EBUR128_MODE_TRUE_PEAK);
    const size_t frames = interleaved.size() / size_t(channels);
    for (size_t at = 0; at + 4800 <= frames; at += 4800)
    {
        // The offset counts floats, not frames, hence the factor channels.
        ebur128_add_frames_float(st, interleaved.data() + at * size_t(channels), 4800);
        double m = 0, s = 0;
        // Silence reads as minus infinity, which is filtered out here.
        if (ebur128_loudness_momentary(st, &m) == EBUR128_SUCCESS && std::isfinite(m))
            r.maxMomentary = std::max(r.maxMomentary, m);
        // The short-term window is 3 s long, so readings count only once 144000 frames are in,
        // first at the step beginning at frame 139200.
        if (at + 4800 >= 3 * 48000 && ebur128_loudness_shortterm(st, &s) == EBUR128_SUCCESS &&
            std::isfinite(s))
            r.maxShortTerm = std::max(r.maxShortTerm, s);
    }
    ebur128_loudness_global(st, &r.integrated);
    ebur128_loudness_range(st, &r.range);
    for (int c = 0; c < channels; ++c)
    {
        double peak = 0;
        ebur128_true_peak(st, unsigned(c), &peak);
        // The loudest channel counts, as in the level meter's maximumPeak it is compared with.
        r.truePeak = std::max(r.truePeak, peak);
    }
    ebur128_destroy(&st);
    return r;
}

// ffmpeg's figures: the summary's I and LRA, the framelog's largest M and S.
Reference ffmpeg(const std::string& wav)
{
    Reference r;
    // The filter logs its per-frame figures at the verbose level and on the error output, so both
    // -v verbose and 2>&1 are needed for the text to arrive here.
    const std::string log = run("ffmpeg -nostats -hide_banner -v verbose -i '" + wav +
                                "' -af ebur128=peak=true:framelog=verbose -f null - 2>&1");
    // Matches for example "M: -20.1 S: -20.3". Frames whose values are not plain numbers, such as
    // -inf, do not match and are skipped.
    const std::regex frame(R"(M:\s*(-?[0-9.]+)\s+S:\s*(-?[0-9.]+))");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), frame); it != std::sregex_iterator(); ++it)
    {
        r.maxMomentary = std::max(r.maxMomentary, std::stod((*it)[1]));
        r.maxShortTerm = std::max(r.maxShortTerm, std::stod((*it)[2]));
    }
    std::smatch m;
    const std::string summary = log.substr(std::min(log.size(), log.rfind("Summary:")));
    if (std::regex_search(summary, m, std::regex(R"(I:\s*(-?[0-9.]+) LUFS)")))
        r.integrated = std::stod(m[1]);
    if (std::regex_search(summary, m, std::regex(R"(LRA:\s*(-?[0-9.]+) LU)")))
        r.range = std::stod(m[1]);
    return r;
}

double soxSamplePeak(const std::string& wav)
{
    const std::string stats = run("sox '" + wav + "' -n stats 2>&1");
    std::smatch m;
    // sox prints the overall peak in the first column and the channels after it, so the first
    // number is the one for the whole file.
    if (std::regex_search(stats, m, std::regex(R"(Pk lev dB\s+(-?[0-9.]+))")))
        return std::stod(m[1]);
    // A value no peak can come near, so the comparison fails when sox printed no statistics.
    return 1e9;
}

class MetersOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd", "sox", "ffmpeg");
        server = std::make_unique<JackServer>(48000, 256);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        probe = std::make_unique<Probe>(2, 48000);
        ASSERT_TRUE(probe->isOk());
        manager = jackDeviceManager();
        io = std::make_unique<AudioIO>(*manager, jackSetup());
        io->setErrorReporter([](const std::string&, const std::string&) {});
        // Set before any feed starts, so that the peaks measured below are oversampled ones.
        level.setOversamplingFactor(4);
        for (BaseAnalyzer* meter : meters())
            io->addAnalyzer(AudioIO::AudioSource::Output, meter);
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT has ended SetUp early, and io may then still be null.
        if (io != nullptr)
            for (BaseAnalyzer* meter : meters())
                io->removeAnalyzer(meter);
        // The order is the reverse of SetUp: io was built on *manager, and both it and the probe
        // are clients of the server, which therefore goes last.
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }
    std::vector<BaseAnalyzer*> meters() { return { &correlation, &level, &spectrum, &loudness, &time }; }

    std::string makeFile(const std::string& name, const std::string& effects)
    {
        const std::string wav = folder.path() / name;
        // -R makes sox repeat its random numbers, so the noise files are the same in each run.
        // Float samples avoid rounding to a coarser format.
        EXPECT_EQ(std::system(("sox -R -n -r 48000 -c 2 -b 32 -e floating-point '" + wav + "' " + effects).c_str()), 0);
        return wav;
    }
    // Plays the whole file and lets the meters drain.
    void play(const std::string& wav)
    {
        auto reader = openWav(wav);
        ASSERT_NE(reader, nullptr);
        const int64_t length = reader->getNumOfSourceSamples();
        ASSERT_TRUE(io->connectSource(reader)) << io->getLastError();
        // Connecting the source has to hand its format to the meters. A different rate would make
        // the comparison with the 48000 Hz references meaningless.
        for (BaseAnalyzer* meter : meters())
            ASSERT_EQ(meter->format.sampleRate, 48000.0);
        io->play(0, Range(0, length), false);
        // length / 48 is the playing time in milliseconds at 48 kHz, with 10 s to spare: 4 s of
        // audio may take up to 14 s.
        ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == audio::PlaybackState::Stopped; },
                            int(length / 48) + 10000));
        runFor(300);
    }

    metertest::ThemeScope theme;
    testsupport::TemporaryFolder folder;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> io;
    // The meters are declared after io and so destroyed before it, while io holds plain pointers
    // to them. TearDown has to detach them first.
    CorrelationMeter correlation;
    LevelMeter level;
    SpectrumAnalyzer spectrum;
    LoudnessMeter loudness;
    TimeDisplay time;
};

TEST_F(MetersOnJack, ASineAtMinus20ReadsMinus20)
{
    // A factor of 0.1 is 20 * log10(0.1) = -20 dB.
    const std::string wav = makeFile("sine.wav", "synth 4 sine 1000 vol 0.1");
    // An ASSERT inside play leaves only play itself; this wrapper ends the test as well.
    ASSERT_NO_FATAL_FAILURE(play(wav));
    // Each channel has a mean square of 0.005 and the two add up to 0.01, or -20 dB. The
    // weighting's gain at 1 kHz cancels the constant -0.691 of the loudness formula, so LUFS and
    // peak agree.
    EXPECT_EQ(loudness.integratedValue->getText(), "-20.0");
    EXPECT_EQ(loudness.getDecibelValueText(loudness.loudness.getMaxMomentaryLoudness()), "-20.0");
    EXPECT_NEAR(20 * std::log10(level.maximumPeak), -20.0, 0.05);
    EXPECT_GT(correlation.correlation, 0.9f) << "equal channels";
    // The file is 192000 samples long; the last stamp may lag behind its end by up to 4096.
    EXPECT_GE(time.timeStamp.load(), 4 * 48000 - 4096);
    EXPECT_EQ(io->getNumOfUnderruns(), 0);
}

TEST_F(MetersOnJack, MusicLikeNoiseAgreesWithLibebur128AndFfmpeg)
{
    VELK_NEED(testsupport::programPresent("ffmpeg"), "ffmpeg");
    // Pink noise under a slow loudness envelope, faded in and out.
    const std::string wav = makeFile("music.wav", "synth 24 pinknoise synth 24 sine amod 0.15 60 "
                                                  "gain -12 fade 1 24 2");
    const std::vector<float> samples = readRaw(wav, (folder.path() / "music.raw").string());
    // 24 s of stereo are 2304000 floats, so a failed or shortened conversion stops the test before
    // the references are computed from it.
    ASSERT_GT(samples.size(), 2u * 48000u * 20u);
    const Reference lib = libebur128(samples, 2);
    const Reference ff = ffmpeg(wav);
    ASSERT_NO_FATAL_FAILURE(play(wav));

    // A reference, so it shows the second play's figures further down, while integrated keeps the
    // first's.
    const auto& m = loudness.loudness;
    // The arguments are the two gates of the integrated loudness: -70 LUFS absolute and -10 LU
    // relative.
    const double integrated = m.getIntegratedLoudness(-70.0f, -10.0f);
    struct Check
    {
        const char* what;
        double ours, library, tool, tolerance;
    };
    const Check checks[] = {
        { "integrated", integrated, lib.integrated, ff.integrated, 0.1 },
        { "maximum momentary", m.getMaxMomentaryLoudness(), lib.maxMomentary, ff.maxMomentary, 0.1 },
        { "maximum short-term", m.getMaxShortTermLoudness(), lib.maxShortTerm, ff.maxShortTerm, 0.1 },
        { "loudness range", m.getLoudnessRange(), lib.range, ff.range, 0.1 },
    };
    for (const Check& c : checks)
    {
        EXPECT_NEAR(c.ours, c.library, c.tolerance) << c.what << " against libebur128";
        // One printed decimal can be off by 0.05, which is added to the tolerance.
        EXPECT_NEAR(c.ours, c.tool, c.tolerance + 0.05) << c.what << " against ffmpeg (one decimal)";
    }
    EXPECT_NEAR(20 * std::log10(level.maximumPeak), 20 * std::log10(lib.truePeak), 0.2) << "true peak";

    // Sample peaks against sox.
    level.settings.setProperty(LevelMeter::measurementModeId, LevelMeter::MeasurementMode::samplePeak, true);
    // The same file is played again, now measured by sample peak, and serves both checks that
    // follow.
    ASSERT_NO_FATAL_FAILURE(play(wav));
    EXPECT_NEAR(20 * std::log10(level.maximumPeak), soxSamplePeak(wav), 0.01) << "sample peak";
    // Stop, then play: a new measurement of the same file gives the same.
    EXPECT_NEAR(m.getIntegratedLoudness(-70.0f, -10.0f), integrated, 0.02);
}

// Budget ------------------------------------------------------------------------------

class DiscardingWriter : public audio::BaseAudioWriter
{
public:
    // Recording must be armed for the input side to be fed, but the recorded audio itself is not
    // needed.
    void write(const audio::Signal32&) override {}
};

// Forwards the feed and counts what it allocates.
class CountingInput : public audio::AnalyzerInput
{
public:
    explicit CountingInput(BaseAnalyzer& m) : meter(m) {}
    void setFormat(const audio::AudioFormat& f) override { meter.setFormat(f); }
    // The counter is read immediately before and after the call, so only what happens inside
    // addAudio is charged to the meter.
    void addAudio(const audio::Signal32& block, bool silent, int64_t stamp) override
    {
        const long long before = t_allocations;
        meter.addAudio(block, silent, stamp);
        allocations += t_allocations - before;
        blocks += 1;
    }
    void playbackStateChanged(audio::PlaybackState o, audio::PlaybackState n) override
    {
        meter.playbackStateChanged(o, n);
    }
    void timeStampChanged(int64_t p) override { meter.timeStampChanged(p); }
    // Only a reference: the meter has to outlive this wrapper and its registration with the
    // engine.
    BaseAnalyzer& meter;
    // Atomic because the feeding threads add to them while the test's thread reads them.
    std::atomic<long long> allocations{0}, blocks{0};
};

class StallingLevelMeter : public LevelMeter
{
public:
    bool analyze(const audio::Signal32& block, long long t) override
    {
        // exchange reads and clears the flag in one step, so each setting of it stalls a single
        // analyze call for 2 s and later blocks pass at once.
        if (stall.exchange(false))
            std::this_thread::sleep_for(std::chrono::seconds(2));
        return LevelMeter::analyze(block, t);
    }
    std::atomic<bool> stall{false};
};

TEST_F(MetersOnJack, FeedsNeverAllocateAndAHeldMessageThreadCostsNoUnderrun)
{
    // The fixture's meters are attached directly; they are detached here so that each is fed only
    // through its counting wrapper.
    for (BaseAnalyzer* meter : meters())
        io->removeAnalyzer(meter);
    StallingLevelMeter stalling;
    LevelMeter recordingSide;
    std::vector<std::unique_ptr<CountingInput>> inputs;
    for (BaseAnalyzer* meter : { static_cast<BaseAnalyzer*>(&stalling), static_cast<BaseAnalyzer*>(&correlation),
                                 static_cast<BaseAnalyzer*>(&spectrum), static_cast<BaseAnalyzer*>(&loudness),
                                 static_cast<BaseAnalyzer*>(&time) })
    {
        inputs.push_back(std::make_unique<CountingInput>(*meter));
        io->addAnalyzer(AudioIO::AudioSource::Output, inputs.back().get());
    }
    // The recording side goes in last, as index 5, and is the only one attached to the input.
    inputs.push_back(std::make_unique<CountingInput>(recordingSide));
    io->addAnalyzer(AudioIO::AudioSource::Input, inputs.back().get());

    const std::string wav = makeFile("long.wav", "synth 10 pinknoise gain -10");
    auto reader = openWav(wav);
    ASSERT_TRUE(io->connectSource(reader)) << io->getLastError();
    // Armed for recording, so the device callback feeds the recording side.
    const int client = 0;
    ASSERT_TRUE(io->arm(metertest::stereo(48000), std::make_shared<DiscardingWriter>(), metertest::stereo(48000),
                        &client))
        << io->getLastError();
    ASSERT_TRUE(probe->connectEngine(true, true));
    // The phase comes from the running frame number, so the tone continues without a jump between
    // calls.
    probe->setGenerator([](int64_t frame, float* l, float* r, int n) {
        for (int i = 0; i < n; ++i)
            l[i] = r[i] = 0.25f * float(std::sin(0.05 * double(frame + i)));
    });
    probe->setFeeding(true);
    // The 10 s file outlasts the phases below: 2 s, 0.2 s, the stall of about 2 s and 1.5 s. The
    // stalled meter is therefore fed throughout.
    io->play(0, Range(0, reader->getNumOfSourceSamples()), false);
    runFor(2000);

    // Then only the stalling meter, with the message thread held in its drain.
    for (size_t i = 1; i < inputs.size(); ++i)
        io->removeAnalyzer(inputs[i].get());
    runFor(200);
    testing::internal::CaptureStderr();
    // Only underruns after this point are judged, so those of starting and arming do not count.
    const int64_t underrunsBefore = io->getNumOfUnderruns();
    stalling.stall = true;
    runFor(500); // the drain stalls for 2 s in here
    const float peakAfterStall = stalling.maximumPeak;
    // Cleared so that the later check proves new measurements and not a peak left from before the
    // stall.
    stalling.maximumPeak = 0.0f;
    runFor(1500);
    const std::string printed = testing::internal::GetCapturedStderr();
    io->removeAnalyzer(inputs[0].get());
    io->stopPlayback();
    io->disarm(&client);

    for (size_t i = 0; i < inputs.size(); ++i)
    {
        EXPECT_GT(inputs[i]->blocks.load(), 10) << "feed " << i;
        EXPECT_EQ(inputs[i]->allocations.load(), 0) << "feed " << i;
    }
    // The device side must never wait for the held message thread; blocks that find the queue full
    // are given up instead.
    EXPECT_EQ(io->getNumOfUnderruns(), underrunsBefore);
    size_t lines = 0;
    // Counts the occurrences, searching on from one character past each find.
    for (size_t at = printed.find("Analyzer queue overflow occurred"); at != std::string::npos;
         at = printed.find("Analyzer queue overflow occurred", at + 1))
        ++lines;
    // The 2 s stall exceeds the second or so that the queue holds, so an overflow is certain, and
    // it is reported once and not for each lost block.
    EXPECT_EQ(lines, 1u) << printed;
    EXPECT_GT(peakAfterStall, 0.0f);
    EXPECT_GT(stalling.maximumPeak, 0.1f) << "the stalled meter measures again";
    // 4800 samples are five blocks of 960, a tenth of a second of backlog.
    EXPECT_LT(stalling.getNumOfQueuedSamples(), 4800) << "and keeps up";
}
} // namespace
