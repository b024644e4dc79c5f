// The analysis block loop (positions, padding, fixed counts, progress,
// cancellation, the time-frequency filter), the spectral analyses against
// numpy and scipy, and settings that would break the formulas.

#include "core/dsp/WindowFunctions.h"
#include "core/tests/support/ExternalTools.h"
#include "core/vector/VectorOps.h"
#include "core/tests/support/TemporaryFolder.h"
#include "document/AnalysisTask.h"
#include "document/AudioClip.h"
#include "document/SpectrumAnalysisTasks.h"
#include "document/WaveletAnalysisTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "document/tests/support/TaskTestSupport.h"
#include "formats/tests/CodecTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

using namespace velk;
using namespace velk::cliptest;
using codectest::quoted;
using codectest::run;
using editing::AnalysisResult;
using editing::BaseAnalysisTask;

namespace
{
// Records where each analysed block starts (the audio is a ramp: sample k
// holds k + 1, so 0 means silence) and how much of it is audio.
class RecordingAnalysis : public BaseAnalysisTask
{
public:
    // The settings are kept in the class's own members first, and beginAnalysis hands them to the
    // base once run() has started, so the constructor leaves the base's block settings alone.
    RecordingAnalysis(std::shared_ptr<AudioClip> c, const Selection& s, int block, int hop, int count, bool center)
        : BaseAnalysisTask("Recording", std::move(c), s, nullptr), b(block), h(hop), n(count), centre(center)
    {
    }
    struct Block
    {
        // With the ramp, the value tells the position: 101 means that the block starts at clip
        // sample 100. A block that starts before the clip reads 0 here.
        float first;
        // Index of the last non-zero sample plus one, not a count: zeros at the front of a block
        // don't lower it, while zeros padded at the end do.
        int nonZero;
        // The base's validLength as it stood when this block was handed over, copied because the
        // base works on with the same member.
        int valid;
    };
    std::vector<Block> blocks;
    bool ended = false;
    // The number of blocks after which the task cancels itself. The default of -1 matches no block
    // count, so such a run goes through to the end.
    int cancelAfter = -1;

protected:
    // Passes the wanted loop to the base. A count of 0 lets the hop decide how many blocks there
    // are; a count above 0 spreads that many blocks over the range, in which case the tests expect
    // the positions to follow from the count and not from the hop.
    void beginAnalysis(const audio::AudioFormat&) override
    {
        blockSize = b;
        hopSize = h;
        blockCount = n;
        centerBlocks = centre;
    }
    void analyze(const Signal32& block) override
    {
        int nonZero = 0;
        // Goes through the whole block and keeps the last hit, so a silent start followed by audio
        // still gives the end of the audio.
        for (int k = 0; k < block.getNumOfSamples(); ++k)
            nonZero = block.getReadPointer(0)[k] != 0.0f ? k + 1 : nonZero;
        blocks.push_back({ block.getReadPointer(0)[0], nonZero, validLength });
        // Checked after the block is recorded, so cancelAfter = 2 leaves exactly two blocks
        // recorded at the moment of the cancel.
        if (int(blocks.size()) == cancelAfter)
            cancel();
    }
    // Tells a finished run from a cancelled one: the cancellation test relies on this not being
    // called after cancel().
    void endAnalysis() override { ended = true; }

private:
    int b, h, n;
    bool centre;
};

// A clip whose samples tell their own position. Whole numbers up to 2^24 are exact in a float, so
// for the lengths used here (4,000 and 20,000) the tests can compare with EXPECT_EQ. A much longer
// ramp would begin to repeat values.
std::shared_ptr<AudioClip> rampClip(int length, double rate = 44100.0)
{
    Signal32 s(1, length);
    for (int k = 0; k < length; ++k)
        s.getWritePointer(0)[k] = float(k + 1);
    return makeClip(s, rate);
}

// The same sine in every channel, at phase 0 on sample 0. An amplitude of 0 gives a silent signal
// of the wanted shape, which the wavelet test uses when it only needs the kernels.
Signal32 sine(int channels, int length, double rate, double frequency, double amplitude)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            s.getWritePointer(c)[k] = float(amplitude * std::sin(2.0 * M_PI * frequency * k / rate));
    return s;
}

// Runs a task on the calling thread and returns it finished, so results can be read at once. The
// settings are pairs of property id and value; ids not named keep the defaults. The checks are
// EXPECT and not ASSERT because gtest's ASSERT macros need a function that returns void.
template <typename Task>
std::shared_ptr<Task> analyse(const std::shared_ptr<AudioClip>& clip, const Selection& selection,
                              const std::vector<std::pair<int, Variant>>& settings = {})
{
    auto task = std::make_shared<Task>("analysis", clip, selection, nullptr);
    // Before the loop, not after it: the defaults would otherwise overwrite the values the caller
    // asked for.
    task->resetSettings();
    for (const auto& [id, value] : settings)
        task->setProperty(id, value, false);
    TaskLog log;
    task->addListener(&log);
    task->run();
    EXPECT_EQ(log.events.back(), "completed");
    for (float p : log.progress)
        EXPECT_TRUE(p >= 0.0f && p <= 100.0f) << p;
    return task;
}

// Index of the largest value; among equal ones the first, as std::max_element returns it. A column
// that is level throughout therefore gives 0.
int argmax(const float* v, int n)
{
    return int(std::max_element(v, v + n) - v);
}
} // namespace

TEST(AnalysisTask, BlockLoopPositionsAndPadding)
{
    struct Case
    {
        const char* name;
        long long begin, end;
        int block, hop, count;
        bool centre;
        std::vector<float> firsts; // first sample of each analysed block (position + 1)
        std::vector<int> valid;    // audio samples inside the range
    };
    // Hop-driven, first case: starts 100, 356, 612 and 868, and 1100 - 868 leaves 232 valid
    // samples. Widened: the range becomes 1000 - 128 to 1100 + 128 + 1, so the second block starts
    // at 1128 and holds 1229 - 1128 = 101. Fixed count of 5: centres at 1000 + k * 1000 / 4, less
    // half a block of 32, so 968, 1218 and so on, plus 1 for the ramp.
    const Case cases[] = {
        { "back to back, last padded", 100, 1100, 256, 256, 0, false, { 101, 357, 613, 869 }, { 256, 256, 256, 232 } },
        { "shorter than one block", 100, 150, 256, 256, 0, false, { 101 }, { 50 } },
        { "hop a quarter", 0, 512, 256, 64, 0, false, { 1, 65, 129, 193, 257, 321, 385, 449 },
          { 256, 256, 256, 256, 256, 192, 128, 64 } },
        { "widened by half a block", 1000, 1100, 256, 256, 0, true, { 873, 1129 }, { 256, 101 } },
        { "fixed count of 5", 1000, 2000, 64, 64, 5, false, { 969, 1219, 1469, 1719, 1969 }, { 64, 64, 64, 64, 64 } },
        { "a count of 1 is raised to 2", 1000, 2000, 64, 64, 1, false, { 969, 1969 }, { 64, 64 } },
        { "fixed count before the clip start", 0, 100, 64, 64, 2, false, { 0, 69 }, { 64, 64 } },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RecordingAnalysis task(rampClip(4000), Selection::fromTimeRange(c.begin, c.end), c.block, c.hop, c.count,
                               c.centre);
        TaskLog log;
        task.addListener(&log);
        task.run();
        ASSERT_EQ(log.events.back(), "completed");
        EXPECT_TRUE(task.ended);
        ASSERT_EQ(task.blocks.size(), c.firsts.size());
        for (size_t i = 0; i < c.firsts.size(); ++i)
        {
            // The exact comparison is meant: one sample of shift in the block position changes the
            // value by 1.
            EXPECT_EQ(task.blocks[i].first, c.firsts[i]) << i;
            EXPECT_EQ(task.blocks[i].valid, c.valid[i]) << i;
            if (c.count == 0)
            {
                // The ramp goes on beyond the end of the range (sample 1100 holds 1101), so zeros
                // after the valid part show that the loop cut the block at the range and didn't
                // just read on in the clip.
                EXPECT_EQ(task.blocks[i].nonZero, c.valid[i]) << "padding zeroed, block " << i;
            }
        }
        // Has to be an ASSERT, since back() on an empty vector is undefined.
        ASSERT_FALSE(log.progress.empty());
        EXPECT_FLOAT_EQ(log.progress.back(), 100.0f);
        for (float p : log.progress)
            EXPECT_LE(p, 100.0f);
    }
}

TEST(AnalysisTask, SpectrogramColumnsSpreadEvenly)
{
    // Column k of 1024 is centred on start + k (end - start) / 1023.
    const long long begin = 500, end = 500 + 1023 * 7 + 3;
    // The span is 7,164 samples, 3 more than 1023 steps of 7. A loop that added a rounded hop of 7
    // would drift and end 3 samples short, so the positions have to be worked out from the column
    // number.
    RecordingAnalysis task(rampClip(20000), Selection::fromTimeRange(begin, end), 64, 64, 1024, false);
    task.run();
    ASSERT_EQ(task.blocks.size(), 1024u);
    // Column 970, the last one looked at: 970 * 7164 / 1023 = 6792 in whole numbers, where steps
    // of 7 would give 6790. Less the half block of 32 and plus 1 for the ramp, the expected value
    // is 500 + 6792 - 32 + 1 = 7261.
    for (int k = 0; k < 1024; k += 97)
        EXPECT_EQ(task.blocks[size_t(k)].first, float(begin + k * (end - begin) / 1023 - 32 + 1)) << k;
}

TEST(AnalysisTask, CancellationAndFilter)
{
    RecordingAnalysis task(rampClip(4000), Selection::fromTimeRange(0, 4000), 256, 256, 0, false);
    task.cancelAfter = 2;
    TaskLog log;
    task.addListener(&log);
    task.run();
    // The whole list is compared: a cancelled run reports a failure with an empty message, and no
    // "completed" may follow or come before it.
    EXPECT_EQ(log.events, (std::vector<std::string> { "started:Recording", "failed:" }));
    EXPECT_FALSE(task.ended);

    // A time-frequency area filters the continuous mode only.
    auto clip = makeClip(sine(1, 44100, 44100.0, 5000.0, 0.5), 44100.0);
    Selection area = Selection::fromTimeRange(0, 44100);
    // The shape covers the full length in time and 100 to 1,000 Hz in frequency, so the 5 kHz tone
    // is outside it for the whole clip and whatever remains of it is the filter's leakage.
    area.setFilterShape(rectangle(0, 44100, 100.0f, 1000.0f));
    Selection plain = Selection::fromTimeRange(0, 44100);
    EXPECT_FALSE(RecordingAnalysis(clip, plain, 2048, 2048, 0, false).hasFilter());
    // The highest level of the averaged spectrum in dB, on channel 0. The selection is what makes
    // the difference between two calls.
    auto level = [&](const Selection& s, int count) {
        auto t = editing::SpectrumAnalysisTask("s", clip, s, nullptr);
        t.resetSettings();
        (void) count;
        t.run();
        const Signal32 l = t.getLevels();
        return *std::max_element(l.getReadPointer(0), l.getReadPointer(0) + l.getNumOfSamples());
    };
    // The tone of amplitude 0.5 is at -6.02 dB. The limit of -9 dB leaves room for a peak that
    // falls between two bins and reads lower.
    EXPECT_GT(level(plain, 0), -9.0f);
    EXPECT_LT(level(area, 0), -40.0f) << "a 5 kHz tone outside a 100 Hz - 1 kHz area";
    // The same filtered selection as before, now through the spectrogram, which works with a fixed
    // number of columns.
    auto gram = analyse<editing::SpectrogramAnalysisTask>(clip, area);
    EXPECT_TRUE(gram->hasFilter());
    const auto grid = gram->getResult();
    // Starts below any value a cell of the grid can hold here, so the first cell replaces it.
    float top = -1e9f;
    for (float v : grid->values)
        top = std::max(top, v);
    // On a scale of -96 to 0 dB, 0.85 stands for -14.4 dB. A tone pushed below -40 dB by the
    // filter would stay under 0.59, so the limit separates the two cases clearly.
    EXPECT_GT(top, 0.85f) << "the fixed-count mode reads unfiltered audio";
}

TEST(SpectrumAnalysis, SinePeakAndWhiteNoiseFlatness)
{
    // A -6 dBFS tone on bin 93 of the 4096-point transform (1001.3 Hz).
    const double rate = 44100.0, tone = 93.0 * rate / 4096.0;
    const int length = 10 * 44100;
    auto clip = makeClip(sine(1, length, rate, tone, 0.5), rate);
    // Inside the clip, so the widened range reads the tone too.
    const Selection all = Selection::fromTimeRange(8192, length - 8192);
    // Default logarithmic axis: the peak lies at the point nearest the tone
    // (or its neighbour: points fall between bins, whose magnitudes are
    // interpolated linearly).
    auto task = analyse<editing::SpectrumAnalysisTask>(clip, all);
    const Signal32 level = task->getLevels();
    ASSERT_EQ(level.getNumOfSamples(), 1600);
    const int peak = argmax(level.getReadPointer(0), 1600);
    // Looks for the point by asking the axis for the frequency of each one, so the expected place
    // doesn't depend on how the axis is mapped. frequencyAt takes a position from 0 to 1, hence i
    // / 1600.
    int nearest = 0;
    for (int i = 0; i < 1600; ++i)
        if (std::fabs(task->getAxis().frequencyAt(i / 1600.0) - tone) <
            std::fabs(task->getAxis().frequencyAt(nearest / 1600.0) - tone))
            nearest = i;
    EXPECT_LE(std::abs(peak - nearest), 1);
    EXPECT_NEAR(level.getReadPointer(0)[peak], -6.02, 0.5);
    const auto result = task->getResult();
    EXPECT_EQ(result->kind, 0);
    // getLevels gives dB while the result's curve is scaled to the amplitude range of -96 to 0:
    // -6.02 dB becomes 89.98 / 96 = 0.937.
    EXPECT_NEAR(result->curve.getReadPointer(0)[peak], (level.getReadPointer(0)[peak] + 96.0) / 96.0, 1e-6);
    // Only the first three characters are compared: the nearest point is close to 1001.3 Hz but
    // not on it, so the later digits depend on the spacing of the points.
    EXPECT_EQ(result->valueText(0, float(nearest) / 1600.0f, 0.0f).substr(0, 3), "100");
    // A linear axis with a point on every bin reads the tone's level.
    auto linear = analyse<editing::SpectrumAnalysisTask>(
        clip, all, { { 1, Variant(2048) }, { 3, Variant(FrequencyScale::Linear) }, { 4, Variant(0.0f) } });
    // 2,048 points from 0 Hz to half the rate are 10.77 Hz apart, which is also the bin width of a
    // 4,096-point transform (44100 / 4096). Point 93 is then bin 93 with nothing interpolated, and
    // the tolerance can drop from 0.5 to 0.1 dB.
    const Signal32 onBins = linear->getLevels();
    EXPECT_EQ(argmax(onBins.getReadPointer(0), 2048), 93);
    EXPECT_NEAR(onBins.getReadPointer(0)[93], -6.02, 0.1);

    // Placed after the sine checks, which need no outside tool.
    VELK_NEED_TOOLS("sox");
    velk::testsupport::TemporaryFolder folder("velk-spectrum");
    ASSERT_TRUE(folder.valid());
    // White noise is flat only on average. Twenty seconds give 882,000 samples, enough blocks for
    // the averaged curve to settle within 1 dB of its mean.
    ASSERT_EQ(run("sox -n -r 44100 -c 1 -t f32 " + quoted(folder.file("n.raw")) + " synth 20 whitenoise vol 0.5").status,
              0);
    const std::vector<float> noise = rawFloats(folder.file("n.raw"));
    Signal32 s(1, int(noise.size()));
    std::copy(noise.begin(), noise.end(), s.getWritePointer(0));
    auto flat = analyse<editing::SpectrumAnalysisTask>(makeClip(s, rate), Selection::fromTimeRange(0, s.getNumOfSamples()),
                                                       { { 3, Variant(FrequencyScale::Linear) } });
    const Signal32 l = flat->getLevels();
    // Two passes, as the mean has to be complete before a point can be compared with it. Both use
    // the same band of 100 Hz to 20 kHz, which leaves out the ends of the spectrum; the mean is
    // taken over the dB values, like the comparison.
    double mean = 0.0;
    int count = 0;
    for (int i = 0; i < 1600; ++i)
    {
        const double f = flat->getAxis().frequencyAt(i / 1600.0);
        if (f >= 100.0 && f <= 20000.0)
            mean += l.getReadPointer(0)[i], ++count;
    }
    mean /= count;
    for (int i = 0; i < 1600; ++i)
    {
        const double f = flat->getAxis().frequencyAt(i / 1600.0);
        if (f >= 100.0 && f <= 20000.0)
        {
            EXPECT_NEAR(l.getReadPointer(0)[i], mean, 1.0) << f << " Hz";
        }
    }
}

TEST(SpectrumAnalysis, AverageAgreesWithNumpy)
{
    VELK_NEED(velk::testsupport::havePythonModules("numpy, scipy"), "numpy and scipy");
    velk::testsupport::TemporaryFolder folder("velk-spectrum");
    ASSERT_TRUE(folder.valid());
    const double rate = 48000.0;
    const int length = 30000;
    // Chosen so that the last block is only partly filled. Widened, the range is 1976 to 28026, or
    // 26,050 samples; with a hop of 1,024 the 26th block starts at 27576 and has 450 samples left.
    // The widened range stays within the 30,000 samples of the clip.
    const long long begin = 3000, end = 27001;
    const int block = 2048, points = 1600;
    const Signal32 signal = testSignal(2, length, 11);
    // The samples go out interleaved by channel, which is why the script reshapes to rows of 2 and
    // transposes.
    writeRaw(folder.file("x.raw"), signal);
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before Python opens it. The script averages the magnitudes of the blocks first,
    // then interpolates between bins and takes the logarithm last; averaging dB values would give
    // other numbers. Its window sums to 2, so a sine reads as its own amplitude.
    std::ofstream(folder.file("spectrum.py")) << R"(
import sys, numpy as np
from scipy.signal.windows import chebwin
path, begin, end, N, M, rate = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
x = np.fromfile(path, dtype='<f4').reshape(-1, 2).T.astype(np.float64)
w = chebwin(N, at=120); w *= 2.0 / w.sum()
s, e = begin - N // 2, end + N // 2 + 1
acc = np.zeros((2, N // 2 + 1)); blocks = 0; c = s
while e - c > 0:
    frame = np.zeros((2, N))
    for k in range(N):
        p = c + k
        if 0 <= p < x.shape[1] and k < e - c:
            frame[:, k] = x[:, p]
    acc += np.abs(np.fft.rfft(frame * w, axis=1)); blocks += 1; c += N // 2
avg = acc / blocks
f = (np.arange(M) / M) * (rate / 2)
pos = f / (rate / 2) * (N // 2)
for ch in range(2):
    print(' '.join('%.6f' % (20 * np.log10(v)) for v in np.interp(pos, np.arange(N // 2 + 1), avg[ch])))
)";
    // Linear from 0 Hz, to match the script's frequencies of i / points times half the rate. Point
    // 100 then lies at bin position 100 / 1600 * 1024 = 64; point 101 at 64.64, between two bins.
    auto task = analyse<editing::SpectrumAnalysisTask>(
        makeClip(signal, rate), Selection::fromTimeRange(begin, end),
        { { 0, Variant(block) }, { 1, Variant(points) }, { 3, Variant(FrequencyScale::Linear) },
          { 4, Variant(0.0f) } });
    // The order of the arguments is the order in which the script unpacks sys.argv: path, begin,
    // end, block size, points, rate.
    const auto r = run("/usr/bin/python3 " + quoted(folder.file("spectrum.py")) + " " + quoted(folder.file("x.raw")) +
                       " " + std::to_string(begin) + " " + std::to_string(end) + " " + std::to_string(block) + " " +
                       std::to_string(points) + " 48000");
    std::istringstream in(r.out);
    const Signal32 level = task->getLevels();
    // The end points take the end bins whole (the map's rule at the edges).
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < points; ++i)
        {
            // Read for each point, also for those that are not compared below. The script prints
            // one channel after the other, and skipping a number would shift the ones that follow.
            double expected;
            ASSERT_TRUE(in >> expected) << r.out.substr(0, 200);
            if (expected > -90.0 && i > 0 && i + 1 < points)
            {
                EXPECT_NEAR(level.getReadPointer(c)[i], expected, 0.1) << "channel " << c << " point " << i;
            }
        }
}

TEST(SpectrogramAnalysis, TwoTonesSwitchingAtTwoSeconds)
{
    const double rate = 44100.0;
    const int length = 4 * 44100, sw = 2 * 44100;
    Signal32 s(1, length);
    // Both tones have completed whole cycles at 2 s (1,000 and 8,000), so the wave passes from one
    // to the other without a jump that would add a click to the columns around it.
    for (int k = 0; k < length; ++k)
        s.getWritePointer(0)[k] = float(0.5 * std::sin(2.0 * M_PI * (k < sw ? 500.0 : 4000.0) * k / rate));
    auto task = analyse<editing::SpectrogramAnalysisTask>(makeClip(s, rate), Selection::fromTimeRange(0, length));
    const auto grid = task->getResult();
    ASSERT_EQ(grid->columns, 1024);
    ASSERT_EQ(grid->rows, 600);
    const editing::SpectralAxis& axis = task->getAxis();
    // The axis mapping run forwards: a frequency to its fractional row among 600. On a logarithmic
    // axis from 20 to 22,050 Hz, 500 Hz falls at row 275.7 and 4 kHz at 453.8, far enough apart
    // for a tolerance of one row.
    auto rowOf = [&](double f) {
        return (axis.mapping->forward(f) - axis.mappedMin) / (axis.mappedMax - axis.mappedMin) * 600.0;
    };
    // 88200 * 1023 / 176400 = 511.5, halfway between two columns. The block of a column near the
    // switch can hold both tones, so columns 511 and 512 are left out of the row check below.
    const double switchColumn = double(sw) * 1023.0 / double(length);
    // Stays at -1 if no column reaches the high tone, and the check after the loop then fails.
    int firstHigh = -1;
    for (int k = 0; k < 1024; ++k)
    {
        // indexOf gives the start of the column, and its 600 rows lie one after the other from
        // there, so argmax can run over them directly.
        const int row = argmax(grid->values.data() + grid->indexOf(0, k, 0), 600);
        if (std::fabs(k - switchColumn) > 1.0)
        {
            EXPECT_NEAR(row, rowOf(k < switchColumn ? 500.0 : 4000.0), 1.0) << "column " << k;
        }
        if (firstHigh < 0 && std::fabs(row - rowOf(4000.0)) <= 1.0)
            firstHigh = k;
    }
    EXPECT_NEAR(firstHigh, switchColumn, 1.0);
    EXPECT_EQ(grid->getProperty<bool>(AnalysisResult::HorizontalIsTime, false), true);
    // Halfway through 176,400 samples is sample 88,200. The text carries the position as a sample
    // number between # marks.
    EXPECT_EQ(grid->valueText(0, 0.5f, 0.0f).substr(0, 9), "#88200#, ");
}

TEST(SpectralHistogram, SteadySineFillsOneClass)
{
    const double rate = 44100.0;
    auto task = analyse<editing::SpectralHistogramAnalysisTask>(
        makeClip(sine(1, 3 * 44100, rate, 1000.0, 0.1), rate), Selection::fromTimeRange(0, 3 * 44100));
    const auto grid = task->getResult();
    ASSERT_EQ(grid->columns, 1200);
    // The point of the frequency axis nearest 1 kHz. In this grid the columns are frequency points
    // and the rows are classes of level.
    int point = 0;
    for (int i = 0; i < 1200; ++i)
        if (std::fabs(task->getAxis().frequencyAt(i / 1200.0) - 1000.0) <
            std::fabs(task->getAxis().frequencyAt(point / 1200.0) - 1000.0))
            point = i;
    const float* classes = grid->values.data() + grid->indexOf(0, point, 0);
    const int top = argmax(classes, grid->rows);
    // The classes hold percentages of the analysed blocks. A steady tone has the same level in
    // each of them, so one class takes 100 and the loop below expects exactly 0 in the others.
    EXPECT_FLOAT_EQ(classes[top], 100.0f);
    for (int j = 0; j < grid->rows; ++j)
        if (j != top)
        {
            EXPECT_EQ(classes[j], 0.0f);
        }
    // Asking for the result a second time has to return the same object. Turning counts into
    // percentages again would change the values, which is why the class is read once more
    // afterwards.
    EXPECT_EQ(task->getResult().get(), grid.get()) << "the same result, scaled once";
    EXPECT_FLOAT_EQ(classes[top], 100.0f);
    EXPECT_EQ(task->createColorTable().size(), 1024u);
}

// A result's read-out belongs to the result: running its task again with
// another axis, or dropping the task, changes nothing it says.
TEST(AnalysisResults, ValueTextOutlivesTheTasksNextRun)
{
    const double rate = 44100.0;
    auto clip = makeClip(sine(2, 44100, rate, 1000.0, 0.5), rate);
    const Selection all = Selection::fromTimeRange(0, 44100);
    struct Kind
    {
        const char* name;
        int scaleId; // followed by the minimum and maximum frequency and amplitude
        // Builds the task anew for each kind and hands it back as the base class, so that the loop
        // can treat the three alike.
        std::function<std::shared_ptr<BaseAnalysisTask>()> make;
    };
    const Kind kinds[] = {
        { "spectrum", 3, [&] { return std::make_shared<editing::SpectrumAnalysisTask>("s", clip, all, nullptr); } },
        { "spectrogram", 4,
          [&] { return std::make_shared<editing::SpectrogramAnalysisTask>("s", clip, all, nullptr); } },
        { "histogram", 5,
          [&] { return std::make_shared<editing::SpectralHistogramAnalysisTask>("s", clip, all, nullptr); } },
    };
    for (const auto& [name, scaleId, make] : kinds)
    {
        SCOPED_TRACE(name);
        std::shared_ptr<BaseAnalysisTask> task = make();
        task->resetSettings();
        task->run();
        // Keeps the first result alive on its own while the task goes on to its second run.
        const auto result = task->getResult();
        const std::string before = result->valueText(1, 0.3f, 0.6f);
        // Linear from 5 kHz, -40 .. -10 dB: every number of the text would move.
        task->setProperty(scaleId, Variant(FrequencyScale::Linear), false);
        // Offsets from the scale's id: +1 is the minimum frequency, +3 and +4 are the minimum and
        // maximum amplitude. The maximum frequency at +2 keeps its default.
        task->setProperty(scaleId + 1, Variant(5000.0f), false);
        task->setProperty(scaleId + 3, Variant(-40.0f), false);
        task->setProperty(scaleId + 4, Variant(-10.0f), false);
        task->run();
        // Guards the check that follows: if the new settings left the text as it was, an old
        // result that wrongly followed the task would go unnoticed.
        ASSERT_NE(task->getResult()->valueText(1, 0.3f, 0.6f), before) << "the settings change the text";
        EXPECT_EQ(result->valueText(1, 0.3f, 0.6f), before);
        // Gives up the reference held here, so the next read-out has to manage with what the
        // result itself holds.
        task.reset();
        EXPECT_EQ(result->valueText(1, 0.3f, 0.6f), before);
    }
}

// Settings from the user's file that would divide by zero, take the
// logarithm of 0 or allocate without bound: every analysis corrects them,
// in both block modes, with and without the time-frequency filter.
TEST(AnalysisSettings, BrokenValuesAreBroughtIntoRange)
{
    struct Case
    {
        const char* name;
        int blockSize;
        int resolution;
        float minFrequency, maxFrequency;
        float minAmplitude, maxAmplitude;
        // A plain int so that a value outside the known scales, 9 in one case, can be cast to
        // FrequencyScale and passed in as a settings file might supply it.
        int scale;
        float attenuation;
    };
    // Apart from the defaults, each row breaks one setting, or one pair of bounds, and keeps the
    // rest usable, so a failure points to the correction concerned. Two rows also use another
    // scale.
    const Case cases[] = {
        { "defaults", 2048, 600, 20, 22050, -96, 0, 1, 120 },
        { "block size 0", 0, 600, 20, 22050, -96, 0, 1, 120 },
        { "block size not a power of two", 1000, 600, 20, 22050, -96, 0, 0, 120 },
        { "huge block size", 1 << 30, 600, 20, 22050, -96, 0, 2, 120 },
        { "0 Hz on a logarithmic axis", 2048, 600, 0, 22050, -96, 0, 1, 120 },
        { "maximum below minimum", 2048, 600, 5000, 100, -96, 0, 3, 120 },
        { "maximum above half the rate", 2048, 600, 20, 96000, -96, 0, 1, 120 },
        { "equal amplitude bounds", 2048, 600, 20, 22050, -40, -40, 1, 120 },
        { "unknown scale", 2048, 600, 20, 22050, -96, 0, 9, 120 },
        { "millions of points", 2048, 10000000, 20, 22050, -96, 0, 1, 120 },
        { "negative resolution", 2048, -5, 20, 22050, -96, 0, 1, 120 },
        { "absurd attenuation", 2048, 600, 20, 22050, -96, 0, 1, 1e9f },
    };
    const double rate = 44100.0;
    auto clip = makeClip(testSignal(2, 20000, 5), rate);
    Selection plain = Selection::fromTimeRange(1000, 15000);
    Selection area = plain;
    area.setFilterShape(rectangle(1000, 15000, 200.0f, 5000.0f));
    // A cell of a grid may be -infinity, the logarithm of a magnitude of 0, but not NaN or
    // +infinity. The points of a curve have to be finite without exception.
    auto finite = [](const std::shared_ptr<AnalysisResult>& r) {
        for (float v : r->values)
            if (!std::isfinite(v) && v != -INFINITY)
                return false;
        for (int c = 0; c < r->curve.getNumOfChannels(); ++c)
            for (int i = 0; i < r->curve.getNumOfSamples(); ++i)
                if (!std::isfinite(r->curve.getReadPointer(c)[i]))
                    return false;
        return true;
    };
    for (const Case& c : cases)
        for (const Selection* selection : { &plain, &area })
        {
            SCOPED_TRACE(std::string(c.name) + (selection == &area ? ", filtered" : ""));
            // The ids differ from task to task: the scale is 3 here, 4 in the spectrogram and 5 in
            // the histogram, with the frequency and amplitude bounds in the four ids after it.
            auto spectrum = analyse<editing::SpectrumAnalysisTask>(
                clip, *selection,
                { { 0, Variant(c.blockSize) }, { 1, Variant(c.resolution) }, { 2, Variant(c.attenuation) },
                  { 3, Variant(FrequencyScale(c.scale)) }, { 4, Variant(c.minFrequency) },
                  { 5, Variant(c.maxFrequency) }, { 6, Variant(c.minAmplitude) }, { 7, Variant(c.maxAmplitude) } });
            const auto curve = spectrum->getResult();
            EXPECT_TRUE(finite(curve));
            EXPECT_LE(curve->curve.getNumOfSamples(), BaseAnalysisTask::maximumPoints);
            // The curve is an average over the blocks, so with none analysed it would be a
            // division by zero.
            EXPECT_GT(spectrum->getAnalysedBlocks(), 0);
            const editing::SpectralAxis& axis = spectrum->getAxis();
            // Strictly less, since positions on the axis are found by dividing by the distance
            // between its bounds; equal bounds would give a division by zero.
            EXPECT_LT(axis.minFrequency, axis.maxFrequency);
            EXPECT_LE(axis.maxFrequency, rate / 2);
            EXPECT_LT(axis.minAmplitude, axis.maxAmplitude);
            EXPECT_TRUE(std::isfinite(axis.mappedMin) && std::isfinite(axis.mappedMax));
            EXPECT_FALSE(curve->valueText(0, 0.5f, 0.5f).empty());

            // The resolution is passed for ids 1 and 2 alike, so the case with 10,000,000 asks for
            // far more cells than could be allocated.
            auto gram = analyse<editing::SpectrogramAnalysisTask>(
                clip, *selection,
                { { 0, Variant(c.blockSize) }, { 1, Variant(c.resolution) }, { 2, Variant(c.resolution) },
                  { 3, Variant(c.attenuation) }, { 4, Variant(FrequencyScale(c.scale)) },
                  { 5, Variant(c.minFrequency) }, { 6, Variant(c.maxFrequency) }, { 7, Variant(c.minAmplitude) },
                  { 8, Variant(c.maxAmplitude) } });
            const auto g = gram->getResult();
            EXPECT_TRUE(finite(g));
            // Columns are spread by dividing by their number less one, so a single column has no
            // valid spacing.
            EXPECT_GE(g->columns, 2);
            // Both sides are multiplied as size_t, because the product of two large ints could
            // overflow.
            EXPECT_LE(size_t(g->columns) * size_t(g->rows), size_t(BaseAnalysisTask::maximumPoints) * 2048);
            EXPECT_FALSE(g->valueText(1, 1.0f, 1.0f).empty());

            // Here the two resolutions come first and the block size is id 2. Id 4 is not set and
            // keeps its default.
            auto histogram = analyse<editing::SpectralHistogramAnalysisTask>(
                clip, *selection,
                { { 0, Variant(c.resolution) }, { 1, Variant(c.resolution) }, { 2, Variant(c.blockSize) },
                  { 3, Variant(c.attenuation) }, { 5, Variant(FrequencyScale(c.scale)) },
                  { 6, Variant(c.minFrequency) }, { 7, Variant(c.maxFrequency) }, { 8, Variant(c.minAmplitude) },
                  { 9, Variant(c.maxAmplitude) } });
            const auto h = histogram->getResult();
            EXPECT_TRUE(finite(h));
            EXPECT_GT(histogram->getAnalysedBlocks(), 0);
        }
}

TEST(WaveletAnalysis, SineAtARowPeaksThereInEveryColumn)
{
    const double rate = 44100.0;
    auto clip = makeClip(sine(1, 4 * 44100, rate, 1.0, 0.0), rate);
    // Only the kernels are wanted here: two columns of an empty clip.
    auto probe = analyse<editing::WaveletAnalysisTask>(clip, Selection::fromTimeRange(44100, 88200),
                                                       { { 0, Variant(2) } });
    // The block is as long as the longest kernel, that of the lowest frequency. One period of 20
    // Hz is 2,205 samples, so 44,100 samples hold 20 cycles.
    EXPECT_EQ(probe->getBlockSize(), 44100);
    EXPECT_EQ(probe->getNumOfKernels(), 400);
    EXPECT_NEAR(probe->getRowFrequency(0), 20.0, 1e-9);
    // Row 400 is one past the last row, 399; its frequency is the upper end of the axis, half the
    // rate.
    EXPECT_NEAR(probe->getRowFrequency(400), 22050.0, 1e-6);

    const int row = 200;
    const double f = probe->getRowFrequency(row);
    auto tone = makeClip(sine(1, 4 * 44100, rate, f, 0.5), rate);
    // The range starts and ends a second inside the clip. The block around a column reaches 22,050
    // samples to either side, so even the first and the last column read only the tone.
    auto task = analyse<editing::WaveletAnalysisTask>(tone, Selection::fromTimeRange(44100, 3 * 44100),
                                                      { { 0, Variant(24) } });
    const auto grid = task->getResult();
    ASSERT_EQ(grid->columns, 24);
    ASSERT_EQ(grid->rows, 400);
    for (int k = 0; k < grid->columns; ++k)
        EXPECT_NEAR(argmax(grid->values.data() + grid->indexOf(0, k, 0), 400), row, 1) << "column " << k;
    EXPECT_EQ(grid->valueText(0, 0.0f, 0.0f).substr(0, 15), "#44100#, 20.0 H");
}

// Every cell is the level of its row's complex Morlet kernel (a Gaussian of
// six deviations over the kernel, cycles at the row's frequency, the envelope
// summing to 0.5) dotted with the block around its column, here in double
// straight from the formula. Blocks and kernels of odd and even lengths.
TEST(WaveletAnalysis, CellsAreTheKernelsDotProducts)
{
    const double rate = 8000.0;
    const int length = 40000;
    const Signal32 signal = testSignal(2, length, 6);
    auto clip = makeClip(signal, rate);
    const long long begin = 15000, end = 25000;
    // The block holds this many cycles of the lowest frequency: 3 * 8000 / 100 = 240 samples, and
    // 3.0125 * 80 = 241. That gives one even and one odd block length.
    for (const float coherence : { 3.0f, 3.0125f })
    {
        SCOPED_TRACE(coherence);
        auto task = analyse<editing::WaveletAnalysisTask>(
            clip, Selection::fromTimeRange(begin, end),
            { { 0, Variant(3) }, { 1, Variant(37) }, { 2, Variant(coherence) }, { 3, Variant(100.0f) },
              { 4, Variant(3900.0f) } });
        const int block = task->getBlockSize();
        EXPECT_EQ(block, coherence == 3.0f ? 240 : 241);
        const auto grid = task->getResult();
        ASSERT_EQ(grid->columns, 3);
        ASSERT_EQ(grid->rows, 37);
        bool odd = false, even = false;
        for (int row = 0; row < 37; ++row)
        {
            // Higher rows have shorter kernels, as a cycle takes fewer samples. The line after it
            // notes which parities came up, for the check at the end.
            const int n = task->getKernelLength(row);
            (n % 2 != 0 ? odd : even) = true;
            const double omega = 2.0 * M_PI * task->getRowFrequency(row) / rate;
            std::vector<double> re(static_cast<size_t>(n)), im(static_cast<size_t>(n));
            double envelope = 0.0;
            for (int k = 0; k < n; ++k)
            {
                // The offset is counted from n / 2 in whole numbers: -120 to 119 for 240 samples,
                // -120 to 120 for 241. With t running from about -3 to 3, the Gaussian falls to
                // about exp(-9) at the ends. Another choice of centre would shift the phase and
                // fail the comparison.
                const double o = k - n / 2, t = 6.0 * o / n, g = std::exp(-t * t);
                re[size_t(k)] = std::cos(o * omega) * g;
                im[size_t(k)] = std::sin(o * omega) * g;
                envelope += g;
            }
            // Channel 0 holds the real part and channel 1 the imaginary part. Comparing the kernel
            // first tells a wrong kernel from a wrong position in the dot products below.
            const Signal32 kernel = task->makeKernel(row);
            for (int k = 0; k < n; ++k)
            {
                ASSERT_NEAR(kernel.getReadPointer(0)[k], 0.5 * re[size_t(k)] / envelope, 1e-6) << row << ", " << k;
                ASSERT_NEAR(kernel.getReadPointer(1)[k], 0.5 * im[size_t(k)] / envelope, 1e-6) << row << ", " << k;
            }
            for (int column = 0; column < 3; ++column)
                for (int c = 0; c < 2; ++c)
                {
                    // The column's centre, less half the block, plus the offset that centres the
                    // kernel in the block. For column 1, a block of 240 and a kernel of 101
                    // samples: 20000 - 120 + 69 = 19949. The two halves are rounded down
                    // separately; joining them into one division could move the start by a sample.
                    const long long from = begin + column * (end - begin) / 2 - block / 2 + (block - n) / 2;
                    double r = 0.0, i = 0.0;
                    for (int k = 0; k < n; ++k)
                    {
                        const double x = signal.getReadPointer(c)[from + k];
                        r += x * re[size_t(k)];
                        i += x * im[size_t(k)];
                    }
                    // The sums above use the kernel without its scaling, so the factor 0.5 /
                    // envelope is applied here, squared because this is a power: 0.25 / envelope².
                    // For the same reason the logarithm is multiplied by 10 and not 20.
                    const double level = 10.0 * std::log10((r * r + i * i) * 0.25 / (envelope * envelope));
                    // The grid holds -96 to 0 dB as 0 to 1, so the tolerance of 2e-6 is about
                    // 0.0002 dB.
                    EXPECT_NEAR(grid->values[grid->indexOf(c, column, row)], (level + 96.0) / 96.0, 2e-6)
                        << "row " << row << " column " << column << " channel " << c;
                }
        }
        // Makes sure that the settings still give odd and even kernel lengths; without both, one
        // of the two ways of centring would go untested.
        EXPECT_TRUE(odd && even) << "kernels of both parities";
    }
}

TEST(WaveletAnalysis, BrokenSettingsAreBroughtIntoRange)
{
    struct Case
    {
        const char* name;
        int columns, rows;
        float coherence, minFrequency, maxFrequency, minAmplitude, maxAmplitude;
    };
    // A coherence of 0 or less would give kernels without length, and so would a frequency of 0 Hz
    // one without end, as the length is the coherence times the rate over the frequency. A single
    // column has no spacing.
    const Case cases[] = {
        { "coherence 0", 3, 50, 0.0f, 100, 8000, -96, 0 },
        { "negative coherence", 3, 50, -4.0f, 100, 8000, -96, 0 },
        { "one column", 1, 50, 5.0f, 100, 8000, -96, 0 },
        { "millions of rows", 2, 10000000, 2.0f, 1000, 8000, -96, 0 },
        { "0 Hz", 2, 20, 1.0f, 0, 8000, -96, 0 },
        { "maximum below minimum", 2, 20, 2.0f, 8000, 100, -96, 0 },
        { "equal amplitude bounds", 2, 20, 2.0f, 100, 8000, -3, -3 },
    };
    auto clip = makeClip(testSignal(2, 30000, 3), 44100.0);
    for (const Case& c : cases)
        for (bool filtered : { false, true })
        {
            SCOPED_TRACE(std::string(c.name) + (filtered ? ", filtered" : ""));
            Selection s = Selection::fromTimeRange(5000, 25000);
            if (filtered)
                s.setFilterShape(rectangle(5000, 25000, 100.0f, 4000.0f));
            auto task = analyse<editing::WaveletAnalysisTask>(
                clip, s,
                { { 0, Variant(c.columns) }, { 1, Variant(c.rows) }, { 2, Variant(c.coherence) },
                  { 3, Variant(c.minFrequency) }, { 4, Variant(c.maxFrequency) }, { 5, Variant(c.minAmplitude) },
                  { 6, Variant(c.maxAmplitude) } });
            const auto grid = task->getResult();
            EXPECT_GE(grid->columns, 2);
            EXPECT_LE(grid->rows, 2048);
            // Stricter than the check of the spectral analyses above: -infinity is not accepted
            // here either.
            for (float v : grid->values)
                ASSERT_TRUE(std::isfinite(v));
            EXPECT_LT(task->getAxis().minFrequency, task->getAxis().maxFrequency);
        }
}

// The spectral frames' levels (the logarithm and the map done in their own
// loops) equal the plain way of getting them: the library's decibels of the
// magnitudes, mapped by MapScale, also when written scaled into a grid's
// rows. Silence and subnormal levels too.
TEST(SpectralFrames, LevelsEqualTheLibrarysDecibelsMapped)
{
    const double rate = 48000.0;
    const int size = 2048;
    struct Case
    {
        int scale, points;
        float amplitude;
        // Two channels unless a row says otherwise; the rows with 1 and 3 channels are there for
        // the odd one.
        int channels = 2;
    };
    // Channels go two at a time, an odd one on its own.
    const Case cases[] = {{0, 600, 0.5f},      {1, 1600, 0.5f},    {2, 300, 1e-3f},   {3, 100, 0.0f},
                          {0, 600, 1e-38f},    {0, 600, 0.5f, 1},  {3, 100, 0.5f, 3}, {1, 1600, 0.25f, 3},
                          {2, 300, 1e-3f, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << " points " << c.points << " amplitude " << c.amplitude
                                   << " channels " << c.channels);
        editing::SpectralAxis axis;
        // The amplitude range has no part in the values compared here; scale, frequency range and
        // rate decide where the points fall among the bins.
        axis.configure(c.scale, 0, 20.0, rate / 2.0, rate, -96.0, 0.0, -96.0, 0.0);
        editing::SpectralFrames frames;
        frames.prepare(c.channels, size, 120.0, axis, c.points);
        Signal32 block(c.channels, size);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int k = 0; k < size; ++k)
                block.getWritePointer(ch)[k] =
                    c.amplitude * float(std::sin(0.05 * k * (ch + 1)) + 0.3 * std::sin(1.7 * k) + 0.01 * std::cos(2.9 * k));

        // The reference applies the window by hand, using the frames' own one, so a difference
        // found below comes from the levels and not from the window.
        Signal32 windowed(c.channels, size);
        for (int ch = 0; ch < c.channels; ++ch)
            for (int k = 0; k < size; ++k)
                windowed.getWritePointer(ch)[k] = block.getReadPointer(ch)[k] * frames.getWindow().getReadPointer(ch)[k];
        audio::FourierTransform fft;
        audio::ComplexSignal32 spectrum;
        fft.forwardReal(windowed, spectrum);
        // A real transform of 2,048 samples has 1,025 bins, from 0 Hz up to and including half the
        // rate.
        Signal32 magnitudes(c.channels, size / 2 + 1);
        editing::computeMagnitudes(spectrum, magnitudes, c.channels);
        MapScale map;
        map.createInterpolationMap(size / 2 + 1, c.points, axis.binPosition(size / 2 + 1));
        // Both kinds of output are checked against the same magnitudes, since the frames can
        // return either.
        for (bool decibels : {true, false})
        {
            // The decibels are taken before the map, so the map works on dB values. Mapping the
            // magnitudes first and taking the logarithm afterwards gives other levels between two
            // bins.
            const Signal32 expected = map.apply(decibels ? Signal32::toDecibel(magnitudes) : magnitudes);
            const Signal32 got = frames.mappedMagnitudes(block, decibels);
            ASSERT_EQ(got.getNumOfSamples(), c.points);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int j = 0; j < c.points; ++j)
                {
                    const float e = expected.getReadPointer(ch)[j], g = got.getReadPointer(ch)[j];
                    // Silence gives -infinity, and arithmetic between two such bins can give NaN.
                    // ASSERT_NEAR fails on both even when the two sides agree, so they are
                    // compared by kind.
                    if (std::isnan(e) || std::isinf(e))
                        ASSERT_TRUE(std::isnan(e) ? std::isnan(g) : g == e) << j << ": " << g << " for " << e;
                    else
                        ASSERT_NEAR(g, e, decibels ? 1e-4 : 1e-6 * std::max(1.0f, std::fabs(e))) << ch << ", " << j;
                }
            if (!decibels)
                continue;
            // The same levels written scaled straight into rows of a grid
            // (one row apart from the next by a gap that stays untouched).
            const float floor = -96.0f, scale = 1.0f / 90.0f;
            // Rows lie c.points + 7 floats apart: with 600 points, the second channel starts at
            // index 607 and 600 to 606 are the gap.
            const int stride = c.points + 7;
            // Filled with 5.0 so that a write into the gap shows up afterwards.
            std::vector<float> grid(size_t(stride) * size_t(c.channels), 5.0f);
            ASSERT_TRUE(frames.mapLevelsInto(block, grid.data(), stride, floor, scale));
            for (int ch = 0; ch < c.channels; ++ch)
            {
                for (int j = 0; j < c.points; ++j)
                {
                    const float e = (expected.getReadPointer(ch)[j] - floor) * scale;
                    const float g = grid[size_t(ch * stride + j)];
                    // Scaling by a finite factor keeps -infinity and NaN as they are, so the same
                    // distinction is needed as for the unscaled levels.
                    if (std::isnan(e) || std::isinf(e))
                        ASSERT_TRUE(std::isnan(e) ? std::isnan(g) : g == e) << j << ": " << g << " for " << e;
                    else
                        ASSERT_NEAR(g, e, 1e-4 * scale) << ch << ", " << j;
                }
                for (int j = c.points; j < stride; ++j)
                    ASSERT_EQ(grid[size_t(ch * stride + j)], 5.0f) << "gap " << ch << ", " << j;
            }
            // One sample less than the size given to prepare: such a block has to be refused with
            // false.
            Signal32 shorter(c.channels, size - 1, 0.0f);
            EXPECT_FALSE(frames.mapLevelsInto(shorter, grid.data(), stride, floor, scale));
        }
    }
}

// The frames reuse the last window made for the same length and attenuation:
// whatever came before, every window is the one asked for, also when
// analyses on several threads prepare theirs at once.
TEST(SpectralFrames, WindowsFollowTheirSettings)
{
    editing::SpectralAxis axis;
    axis.configure(1, 1, 20.0, 24000.0, 48000.0, -96.0, 0.0, -96.0, 0.0);
    struct Case
    {
        int size;
        double attenuation;
    };
    // The order matters. It changes only the length, then length and attenuation, and comes back
    // to 2,048 samples at 120 dB twice, after a different window each time. A reuse that compared
    // only one of the two settings could hand out the wrong window.
    const Case cases[] = {{2048, 120.0}, {1024, 120.0}, {2048, 80.0}, {2048, 120.0}, {4096, 60.0}, {2048, 120.0}};
    // Makes the window directly from the library: 120 dB becomes a ratio of 10^(120 / 20) =
    // 1,000,000, and the result is scaled to a sum of 2.
    const auto expected = [](const Case& c) {
        Signal32 w = audio::WindowFunctions::generateDolphChebyshevWindow(
            1, c.size, float(std::pow(10.0, c.attenuation / 20.0)));
        const float sum = vec::sum(w.getReadPointer(0), c.size);
        vec::mulC(w.getReadPointer(0), 2.0f / sum, w.getWritePointer(0), c.size);
        return w;
    };
    // Returns a bool in place of using gtest macros, so the threads below can just count failures.
    // The comparison is exact, and both channels are held against the same single-channel window.
    const auto check = [&](const Case& c) {
        editing::SpectralFrames frames;
        frames.prepare(2, c.size, c.attenuation, axis, 100);
        const Signal32 want = expected(c);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < c.size; ++k)
                if (frames.getWindow().getReadPointer(ch)[k] != want.getReadPointer(0)[k])
                    return false;
        return true;
    };
    for (const Case& c : cases)
        EXPECT_TRUE(check(c)) << c.size << " samples, " << c.attenuation << " dB";

    // Atomic because the four threads may add to it at the same time.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Thread t starts at case t, so the threads tend to ask for different settings at the
            // same moment, and each still goes through the six cases once.
            for (int i = 0; i < 6; ++i)
                if (!check(cases[size_t((t + i) % 6)]))
                    ++wrong;
        });
    // Joined before the count is read, and before the locals the threads use by reference go out
    // of scope.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
}
