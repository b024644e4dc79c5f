// Statistics of a selection against the outside meters: ffmpeg's ebur128
// filter (loudness, range, true peak), sox stats (levels, DC, RMS) and numpy
// (zero crossings, 50 ms window RMS).

#include "core/tests/support/TemporaryFolder.h"
#include "document/AudioClip.h"
#include "document/StatisticsTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

using namespace velk;
using namespace velk::cliptest;
using codectest::quoted;
using codectest::run;
using editing::StatisticsTask;

namespace
{
// Per channel: crossings, window max RMS, mean RMS, max position (centre,
// relative to the range), RMS, DC, minimum, maximum, minimum and maximum
// positions, over the interleaved floats [start, end) of the file.
const char* const numpyScript = R"(
import sys, numpy as np
path, channels, start, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
rate = float(sys.argv[5])
x = np.fromfile(path, dtype='<f4').reshape(-1, channels)[start:end].astype(np.float64)
w = int(round(rate * 0.05))
for c in range(channels):
    v = x[:, c]
    positive = np.concatenate(([True], v >= 0))
    crossings = int(np.count_nonzero(positive[1:] != positive[:-1]))
    nw = (len(v) - 1) // w
    r = np.sqrt(np.mean(v[:nw * w].reshape(nw, w) ** 2, axis=1))
    k = int(np.argmax(r))
    lo = min(0.0, v.min()); hi = max(0.0, v.max())
    print(crossings, r.max(), r.mean(), k * w + w // 2, np.sqrt(np.mean(v * v)), v.mean(), lo, hi,
          int(np.argmin(v)) if v.min() < 0 else 0, int(np.argmax(v)) if v.max() > 0 else 0)
)";

// NAN marks a value that was not found in ffmpeg's output. EXPECT_NEAR fails on it, so a failed
// run or a changed report cannot pass as agreement.
struct Measured
{
    double integrated = NAN, range = NAN, truePeakDb = NAN;
};

// Runs the meter over the whole file and picks three values out of its closing report by their
// labels. Without a report the fields stay NAN.
Measured ffmpegLoudness(const std::string& wav)
{
    const auto r = run("ffmpeg -nostats -hide_banner -i " + quoted(wav) + " -af ebur128=peak=true -f null -", true);
    Measured m;
    // The filter also logs running values under the same labels while it works, so parsing starts
    // at the last "Summary:".
    const auto summary = r.out.rfind("Summary:");
    std::istringstream lines(summary == std::string::npos ? std::string() : r.out.substr(summary));
    std::string line;
    while (std::getline(lines, line))
    {
        std::istringstream words(line);
        std::string key;
        double value;
        // Keeps lines made of one word and a number, such as "I: -23.0 LUFS". Headings fail on the
        // number, and so does "LRA low: ...", whose second word is text; that keeps it from being
        // taken for the range.
        if (!(words >> key >> value))
            continue;
        if (key == "I:")
            m.integrated = value;
        else if (key == "LRA:")
            m.range = value;
        else if (key == "Peak:")
            m.truePeakDb = value;
    }
    return m;
}

// sox stats rows by name, each channel's column (Overall left out for
// several channels).
std::map<std::string, std::vector<double>> soxStats(const std::string& wav, int channels)
{
    const auto r = run("sox " + quoted(wav) + " -n stats", true);
    std::map<std::string, std::vector<double>> rows;
    std::istringstream lines(r.out);
    std::string line;
    // Creates the rows up front, so a label missing from the output gives an empty vector, which
    // the caller's size check reports, instead of an exception from at().
    for (const char* name : { "DC offset", "Min level", "Max level", "RMS lev dB" })
        rows[name];
    while (std::getline(lines, line))
        for (auto& [name, values] : rows)
            if (line.rfind(name, 0) == 0)
            {
                // The labels contain spaces, so they are cut off by length and not by words.
                std::istringstream numbers(line.substr(std::string(name).size()));
                std::vector<double> all;
                double v;
                while (numbers >> v)
                    all.push_back(v);
                // With several channels sox puts an Overall column first: a stereo row holds three
                // numbers, 3 > 2, and the first is dropped. A mono row holds one number, which is
                // kept.
                values.assign(all.begin() + (channels > 1 && all.size() > size_t(channels) ? 1 : 0), all.end());
            }
    return rows;
}

// A case is described either by `synth` or by `tones`; when `tones` is not empty, `synth` is not
// used.
struct Case
{
    const char* name;
    double rate;
    int channels;
    std::string synth; // sox effects after "-n -r R -c C"
    bool loudnessRange;   // an EBU 3342 signal: the range is asserted
    double expectedRange;
    // Or 1 kHz tones of (seconds, dBFS) one after another (EBU 3341/3342).
    std::vector<std::pair<double, double>> tones = {};
};

// Calls run() directly, so the task does its work on this thread and its results can be read as
// soon as this returns. The range is [begin, end) in frames of the clip. A task that did not
// complete fails the test here but is still returned.
std::shared_ptr<StatisticsTask> measure(const std::shared_ptr<AudioClip>& clip, long long begin, long long end)
{
    auto task = std::make_shared<StatisticsTask>(clip, Selection::fromTimeRange(begin, end));
    TaskLog log;
    task->addListener(&log);
    task->run();
    EXPECT_EQ(log.events.back(), "completed");
    return task;
}

// For amplitudes, not powers: 0.5 gives about -6.02 dB, and 0 gives minus infinity.
double db(double v)
{
    return 20.0 * std::log10(v);
}
} // namespace

TEST(StatisticsTask, AgreesWithFfmpegSoxAndNumpy)
{
    VELK_NEED_TOOLS("sox", "ffmpeg");
    VELK_NEED(velk::testsupport::havePythonModules("numpy"), "numpy");
    velk::testsupport::TemporaryFolder folder("velk-statistics");
    ASSERT_TRUE(folder.valid());
    std::ofstream(folder.file("measure.py")) << numpyScript;

    // The signals only choose what is measured; the reference values come from the outside tools
    // at run time. The mix covers both rates, mono and stereo, an offset, and level steps that
    // exercise the loudness gates.
    const Case cases[] = {
        { "sine 48k stereo", 48000, 2, "synth 10 sine 1000 vol 0.5", false, 0 },
        { "sine 44.1k mono", 44100, 1, "synth 7.3 sine 997 vol 0.25", false, 0 },
        { "pink noise 44.1k stereo", 44100, 2, "synth 10 pinknoise vol 0.3", false, 0 },
        { "sine with DC 48k mono", 48000, 1, "synth 6 sine 440 vol 0.5 dcshift 0.1", false, 0 },
        { "fs/4 at 45 degrees 48k mono", 48000, 1, "synth 5 sine 12000 0 12.5 vol 0.5 fade h 0.5 5 0.5", false, 0 },
        { "3341 case 1 48k stereo", 48000, 2, "", false, 0, { { 20, -23 } } },
        { "3341 case 2 44.1k stereo", 44100, 2, "", false, 0, { { 20, -33 } } },
        { "3341 case 3 44.1k mono", 44100, 1, "", false, 0, { { 10, -36 }, { 60, -23 }, { 10, -36 } } },
        { "3341 case 4 48k stereo", 48000, 2, "", false, 0,
          { { 10, -72 }, { 10, -36 }, { 60, -23 }, { 10, -36 }, { 10, -72 } } },
        { "3341 case 5 44.1k stereo", 44100, 2, "", false, 0, { { 20, -26 }, { 20.1, -20 }, { 20, -26 } } },
        { "3342 case 1 44.1k stereo", 44100, 2, "", true, 10.0, { { 20, -20 }, { 20, -30 } } },
        { "3342 case 2 48k mono", 48000, 1, "", true, 5.0, { { 20, -20 }, { 20, -15 } } },
        { "3342 case 3 48k stereo", 48000, 2, "", true, 20.0, { { 20, -20 }, { 20, -40 } } },
        { "3342 case 4 44.1k stereo", 44100, 2, "", true, 15.0,
          { { 20, -50 }, { 20, -35 }, { 20, -20 }, { 20, -35 }, { 20, -50 } } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same two names serve each case, so every case overwrites the files of the one
        // before.
        const std::string wav = folder.file("in.wav"), raw = folder.file("in.raw");
        // -R: the same noise in every run.
        const std::string head = "sox -R -n -r " + std::to_string(int(c.rate)) + " -c " + std::to_string(c.channels) +
                                 " -b 32 -e floating-point ";
        // Each tone is written to a file of its own, and sox then joins them in order. Parts left
        // over from a case with more tones do no harm, since the join names just the files written
        // in this round.
        if (!c.tones.empty())
        {
            std::string parts;
            for (size_t i = 0; i < c.tones.size(); ++i)
            {
                const std::string part = folder.file("part" + std::to_string(i) + ".wav");
                std::ostringstream synth;
                synth << "synth " << c.tones[i].first << " sine 1000 vol " << c.tones[i].second << "dB";
                ASSERT_EQ(run(head + quoted(part) + " " + synth.str()).status, 0);
                parts += quoted(part) + " ";
            }
            ASSERT_EQ(run("sox " + parts + quoted(wav)).status, 0);
        }
        else
            ASSERT_EQ(run(head + quoted(wav) + " " + c.synth).status, 0);
        // The clip and numpy both get these raw floats, taken from the very file that ffmpeg and
        // sox measure, so the meters all see the same samples.
        ASSERT_EQ(run("sox " + quoted(wav) + " -t f32 " + quoted(raw)).status, 0);
        const std::vector<float> samples = rawFloats(raw);
        // The raw file is interleaved: frame k of channel ch sits at k * channels + ch, and the
        // number of frames is the number of floats divided by the channels.
        const int n = int(samples.size()) / c.channels;
        Signal32 signal(c.channels, n);
        for (int k = 0; k < n; ++k)
            for (int ch = 0; ch < c.channels; ++ch)
                signal.getWritePointer(ch)[k] = samples[size_t(k) * size_t(c.channels) + size_t(ch)];
        auto clip = makeClip(signal, c.rate);
        const auto task = measure(clip, 0, n);
        EXPECT_EQ(task->sampleCount, n);

        const Measured ff = ffmpegLoudness(wav);
        EXPECT_NEAR(task->integratedLoudness, ff.integrated, 0.1);
        // For signals not made for this measure a deviation in range is printed as a note and does
        // not fail the test.
        if (c.loudnessRange)
            EXPECT_NEAR(task->loudnessRange, ff.range, 0.1);
        else if (std::fabs(task->loudnessRange - ff.range) > 0.1)
            std::printf("[ NOTE     ] %s: loudness range %.2f LU, ffmpeg %.2f LU\n", c.name, task->loudnessRange,
                        ff.range);
        // ffmpeg's value is the largest magnitude over the channels, so the negative peaks are
        // negated and take part as well.
        double truePeak = 0.0;
        for (int ch = 0; ch < c.channels; ++ch)
            truePeak = std::max({ truePeak, double(task->maxTruePeak[size_t(ch)]),
                                  -double(task->minTruePeak[size_t(ch)]) });
        EXPECT_NEAR(db(truePeak), ff.truePeakDb, 0.2);

        const auto sox = soxStats(wav, c.channels);
        const auto numpy = run("/usr/bin/python3 " + quoted(folder.file("measure.py")) + " " + quoted(raw) + " " +
                               std::to_string(c.channels) + " 0 " + std::to_string(n) + " " +
                               std::to_string(c.rate));
        // The script prints one line per channel, and one stream is read across the loop. The
        // channels must therefore be visited in order, and each pass has to take all ten values.
        std::istringstream np(numpy.out);
        for (int ch = 0; ch < c.channels; ++ch)
        {
            SCOPED_TRACE("channel " + std::to_string(ch));
            const size_t i = size_t(ch);
            // Guards the indexing below when sox printed no usable row.
            ASSERT_EQ(sox.at("DC offset").size(), size_t(c.channels));
            EXPECT_NEAR(task->dcOffset[i], sox.at("DC offset")[i], 1e-4);
            // The task's extremes start from 0, so a signal that never goes below zero has a
            // minimum of 0, where sox would give its true lowest sample. Clamping sox's value
            // makes the two comparable.
            EXPECT_NEAR(task->minSamplePeak[i], std::min(0.0, sox.at("Min level")[i]), 1e-4);
            EXPECT_NEAR(task->maxSamplePeak[i], std::max(0.0, sox.at("Max level")[i]), 1e-4);
            // sox prints this level with two decimals, so the tolerance is just over one step.
            EXPECT_NEAR(db(task->globalRms[i]), sox.at("RMS lev dB")[i], 0.011);

            long long crossings, maxAt, minPos, maxPos;
            double maxRms, meanRms, rms, dc, lo, hi;
            // Asserted, because the variables have no start values and must not be compared after
            // a failed read.
            ASSERT_TRUE(np >> crossings >> maxRms >> meanRms >> maxAt >> rms >> dc >> lo >> hi >> minPos >> maxPos)
                << numpy.out;
            EXPECT_EQ(task->zeroCrossings[i], crossings);
            // Windows of 50 ms do not overlap, and (length - 1) / w of them count. Ten seconds at
            // 48 kHz are 480000 samples with w = 2400, which gives 199 windows: one that ends
            // exactly with the range is left out.
            EXPECT_NEAR(task->maxShortTermRms[i], maxRms, 1e-5);
            EXPECT_NEAR(task->averageShortTermRms[i], meanRms, 1e-5);
            // In a steady tone the windows have almost equal RMS, and rounding decides which is
            // the largest. Noise has a clear maximum, so its position can be compared. The
            // position is the window's centre: window 3 at 44.1 kHz gives 3 * 2205 + 1102 = 7717.
            if (c.synth.find("noise") != std::string::npos)
            {
                EXPECT_EQ(task->maxShortTermRmsPosition[i], maxAt);
            }
            EXPECT_EQ(task->minSamplePeakPosition[i], minPos);
            EXPECT_EQ(task->maxSamplePeakPosition[i], maxPos);
        }
        // At a quarter of the sample rate, shifted by 45 degrees, the samples fall at 0.707 of the
        // crest: about 0.354 for an amplitude of 0.5. The true peak must lie a factor of the
        // square root of 2, or 3.01 dB, above the sample peak, which a meter without oversampling
        // would miss.
        if (std::string(c.name).rfind("fs/4", 0) == 0)
        {
            EXPECT_NEAR(db(task->maxTruePeak[0]) - db(task->maxSamplePeak[0]), 3.01, 0.1);
        }
    }
}

// A range that is no multiple of the block (nor starts at 0) measures
// exactly its own samples; the padding of the last block counts nowhere.
TEST(StatisticsTask, SelectionCountsOnlyItsOwnSamples)
{
    VELK_NEED(velk::testsupport::havePythonModules("numpy"), "numpy");
    velk::testsupport::TemporaryFolder folder("velk-statistics");
    ASSERT_TRUE(folder.valid());
    std::ofstream(folder.file("measure.py")) << numpyScript;
    const double rate = 44100.0;
    const int n = 200000;
    Signal32 signal = testSignal(2, n, 7);
    writeRaw(folder.file("in.raw"), signal);
    auto clip = makeClip(signal, rate);
    // 137656 frames hold 62 whole windows of 2205 and leave 946 frames over, so the incomplete
    // last window is tested too.
    const long long begin = 12345, end = 150001;
    const auto task = measure(clip, begin, end);
    EXPECT_EQ(task->sampleCount, end - begin);
    // numpy reads the whole file but is given the same range, so both sides measure the same
    // frames.
    const auto numpy = run("/usr/bin/python3 " + quoted(folder.file("measure.py")) + " " +
                           quoted(folder.file("in.raw")) + " 2 " + std::to_string(begin) + " " +
                           std::to_string(end) + " 44100");
    std::istringstream np(numpy.out);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        long long crossings, maxAt, minPos, maxPos;
        double maxRms, meanRms, rms, dc, lo, hi;
        ASSERT_TRUE(np >> crossings >> maxRms >> meanRms >> maxAt >> rms >> dc >> lo >> hi >> minPos >> maxPos);
        EXPECT_EQ(task->zeroCrossings[ch], crossings);
        // numpy prints its doubles in full, so the tolerances can be tighter than against sox.
        EXPECT_NEAR(task->globalRms[ch], rms, 1e-6);
        EXPECT_NEAR(task->dcOffset[ch], dc, 1e-7);
        EXPECT_NEAR(task->maxShortTermRms[ch], maxRms, 1e-5);
        EXPECT_NEAR(task->averageShortTermRms[ch], meanRms, 1e-5);
        // The task counts positions from the start of the clip and the script from the start of
        // the range, hence the added begin.
        EXPECT_EQ(task->maxShortTermRmsPosition[ch], begin + maxAt);
        EXPECT_EQ(task->minSamplePeakPosition[ch], begin + minPos);
        EXPECT_EQ(task->maxSamplePeakPosition[ch], begin + maxPos);
    }
}

// Edge cases of the start values, the sign bit and the true-peak tail.
TEST(StatisticsTask, StartValuesSignAndTail)
{
    const double rate = 48000.0;
    // All positive: the minimum peaks stay 0 at the selection start.
    {
        Signal32 s(1, 10000, 0.25f);
        const auto task = measure(makeClip(s, rate), 100, 9000);
        EXPECT_EQ(task->minSamplePeak[0], 0.0f);
        EXPECT_EQ(task->minSamplePeakPosition[0], 100);
        // True-peak positions count oversampled samples, four to a frame: 100 * 4 = 400.
        EXPECT_EQ(task->minTruePeakPosition[0], 400);
        EXPECT_EQ(task->zeroCrossings[0], 0);
        // 50 ms at 48 kHz are 2400 samples.
        EXPECT_EQ(task->shortTermRms.getWindowLength(), 2400);
    }
    // A first sample below zero is a crossing.
    {
        Signal32 s(1, 1000, -0.5f);
        const auto task = measure(makeClip(s, rate), 0, 1000);
        // The sign before the first sample counts as not negative, so a range that starts below
        // zero has one crossing although its samples never change sign.
        EXPECT_EQ(task->zeroCrossings[0], 1);
        EXPECT_FLOAT_EQ(task->dcOffset[0], -0.5);
    }
    // A peak in the very last samples reaches the true peak (the
    // oversampler's held-back tail is fed out), at its oversampled position.
    {
        Signal32 s(1, 70000, 0.0f);
        // The last frame but one: without the tail fed out, its oversampled values would never be
        // seen.
        s.getWritePointer(0)[69998] = 0.9f;
        const auto task = measure(makeClip(s, rate), 0, 70000);
        EXPECT_NEAR(task->maxTruePeak[0], 0.9f, 0.01f);
        // Frame 69998 becomes 279992, so the delay of the oversampler must not show in the
        // position.
        EXPECT_EQ(task->maxTruePeakPosition[0], 69998LL * 4);
        EXPECT_EQ(task->maxSamplePeakPosition[0], 69998);
    }
    // Equal extremes twice in a block and again in a later one: the first
    // place counts.
    {
        Signal32 s(1, 100000, 0.0f);
        // Peaks of 0.9 at 20000, 30000 and 90000, and of -0.7 at 25000, 35000 and 95000.
        for (const int at : {20000, 30000, 90000})
        {
            s.getWritePointer(0)[at] = 0.9f;
            s.getWritePointer(0)[at + 5000] = -0.7f;
        }
        const auto task = measure(makeClip(s, rate), 0, 100000);
        EXPECT_EQ(task->maxTruePeak[0], 0.9f);
        // A comparison that let an equal value replace the earlier one would end at 90000 * 4 =
        // 360000 instead of 80000.
        EXPECT_EQ(task->maxTruePeakPosition[0], 20000LL * 4);
        EXPECT_EQ(task->minTruePeak[0], -0.7f);
        EXPECT_EQ(task->minTruePeakPosition[0], 25000LL * 4);
    }
}
