// The volume curve effect: a drawn fade applied through the clip's apply task
// against sox's fade, the curve element's bytes (saved, loaded, refused),
// points following the processing range, block-to-block continuity, and
// edits published while another thread processes.
#include "support/MoreTestSupport.h"

#include "effects/more/MoreEffects.h"
#include "effects/more/VolumeCurveProcessor.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

namespace velk::audio
{
namespace
{
using namespace moretest;
using Point = AutomationCurve::Point;
using Range = types::Range<long long>;

std::shared_ptr<VolumeCurveProcessor> curveProcessor(int channels, Range range, std::vector<Point> points = {})
{
    auto p = std::make_shared<VolumeCurveProcessor>();
    EXPECT_TRUE(p->setFormat(AudioFormat(channels, rate), AudioFormat(channels, rate)));
    p->setProperty(VolumeCurveProcessor::processingRangeProperty, Variant(range), true);
    p->getCurve().points = std::move(points);
    p->publishCurve();
    p->reset();
    return p;
}

std::vector<uint8_t> curveElement(VolumeCurveProcessor& p)
{
    std::vector<ProcessorDataElement> elements;
    p.getCustomDataElements(elements);
    EXPECT_EQ(elements.size(), 1u);
    return elements.empty() ? std::vector<uint8_t>() : elements[0].getBytes();
}

void loadElement(VolumeCurveProcessor& p, const std::vector<uint8_t>& bytes)
{
    p.setCustomDataElements(
        {ProcessorDataElement(VolumeCurveProcessor::curveElementName, bytes.data(), int32_t(bytes.size()))});
}

Signal32 ones(int channels, int length)
{
    return Signal32(channels, length, 1.0f);
}
} // namespace

// 1.0 at 1 s and 0.0 at 3 s over the selection 1-3 s of a 5 s sine: the
// selection's gain follows sox's linear fade-out of the same range within
// 0.1 dB down to -60 dB, and nothing outside the selection changes.
TEST(VolumeCurve, DrawnFadeMatchesSoxFadeThroughTheApplyTask)
{
    VELK_NEED_TOOLS("sox");
    testsupport::TemporaryFolder folder;
    auto clip = soxClip(folder, "synth 5 sine 440", 1);
    const Signal32 before = cliptest::readClip(*clip);
    const Range range{48000, 3 * 48000};
    auto p = std::make_shared<VolumeCurveProcessor>();
    p->setAudioSource(clip);
    ASSERT_TRUE(clip->setProcessorHostInfo(Selection::fromTimeRange(range.start, range.end), p));
    p->getCurve().points = {{1.0, 1.0f, 0.0f, 0.0f}, {3.0, 0.0f, 0.0f, 0.0f}};
    p->publishCurve();
    applyThroughClip(*clip, p, Selection::fromTimeRange(range.start, range.end));
    const Signal32 after = cliptest::readClip(*clip);
    ASSERT_EQ(after.getNumOfSamples(), before.getNumOfSamples());

    const std::string piece = saveClip(*clip, folder, "piece.f32");
    writeFloats(piece, std::vector<float>(before.getReadPointer(0) + range.start, before.getReadPointer(0) + range.end));
    const std::string faded = folder.file("faded.f32");
    ASSERT_TRUE(run("sox -t f32 -r 48000 -c 1 " + piece + " -t f32 " + faded + " fade t 0 2 2"));
    const auto sox = readFloats(faded);
    ASSERT_EQ((long long)sox.size(), range.end - range.start);

    double worstDb = 0.0;
    int compared = 0;
    for (long long i = 0; i < before.getNumOfSamples(); ++i)
    {
        const float in = before.getReadPointer(0)[i], out = after.getReadPointer(0)[i];
        if (i < range.start || i >= range.end)
        {
            ASSERT_EQ(out, in) << "outside the selection at " << i;
            continue;
        }
        const float s = sox[size_t(i - range.start)];
        if (std::fabs(in) < 0.2f || std::fabs(s / in) < 1e-3f)
            continue;
        worstDb = std::max(worstDb, std::fabs(20.0 * std::log10(double(out) / double(s))));
        ++compared;
    }
    EXPECT_GT(compared, 40000);
    EXPECT_LE(worstDb, 0.1);
}

// Points with curvatures over 1-3 s of a constant: the processed selection
// equals the input times numpy's rendering of the saved element (each
// segment's shape from the out-curvature of its first point and the
// in-curvature of its last), and the rest of the clip is left alone.
TEST(VolumeCurve, ShapedSegmentsEqualNumpysRenderingOfTheSavedPoints)
{
    VELK_NEED_NUMPY();
    testsupport::TemporaryFolder folder;
    const Range range{48000, 3 * 48000};
    auto clip = cliptest::makeClip(Signal32(1, 4 * 48000, 0.5f), rate);
    clip->smoothSplices = false;
    auto p = std::make_shared<VolumeCurveProcessor>();
    p->setAudioSource(clip);
    ASSERT_TRUE(clip->setProcessorHostInfo(Selection::fromTimeRange(range.start, range.end), p));
    p->getCurve().points = {{1.2, 0.8f, 0.0f, 0.5f},
                            {1.7, 0.1f, -0.7f, 1.0f},
                            {2.25, 1.5f, 0.3f, -0.4f},
                            {2.6, 1.5f, 0.0f, 0.0f},
                            {2.9, 0.4f, 0.8f, 0.0f}};
    p->publishCurve();
    const auto element = curveElement(*p);
    ASSERT_EQ(element.size(), 4u + 20u * 5u);
    const std::string elementFile = folder.file("curve.bin");
    {
        std::ofstream out(elementFile, std::ios::binary);
        out.write(reinterpret_cast<const char*>(element.data()), std::streamsize(element.size()));
    }
    applyThroughClip(*clip, p, Selection::fromTimeRange(range.start, range.end));
    ASSERT_EQ(clip->getLength(), 4 * 48000);
    const std::string out = saveClip(*clip, folder, "out.f32");

    const char* const script = R"(
import sys, numpy as np
raw = open(sys.argv[1], "rb").read()
n = int(np.frombuffer(raw[:4], dtype="<i4")[0])
pts = [(np.frombuffer(raw[4 + 20 * k:12 + 20 * k], "<f8")[0],) + tuple(np.frombuffer(raw[12 + 20 * k:24 + 20 * k], "<f4"))
       for k in range(n)]
y = np.fromfile(sys.argv[2], dtype=np.float32).astype(np.float64)
a0, a1, rate = int(sys.argv[3]), int(sys.argv[4]), 48000.0
s0, d = a0 / rate, (a1 - a0) / rate
t = np.arange(a0, a1) / rate
times = np.array([s0 + p[0] * d for p in pts])
g = np.empty(len(t))
for i, x in enumerate(t):
    if x <= times[0]:
        g[i] = pts[0][1]; continue
    if x >= times[-1]:
        g[i] = pts[-1][1]; continue
    k = np.searchsorted(times, x, side="right") - 1
    va, vb = pts[k][1], pts[k + 1][1]
    m = min(max((x - times[k]) / (times[k + 1] - times[k]), 0.0), 1.0)
    a, b = 10.0 ** (-3.0 * pts[k][3]), 10.0 ** (-3.0 * pts[k + 1][2])
    nn = (a ** (1 - m) - a) / (1 - a) if a < 1 else m
    o = (b ** m - b) / (1 - b) if b < 1 else 1 - m
    g[i] = va + (vb - va) * ((1 - m) * nn + m * (1 - o))
inside = np.max(np.abs(y[a0:a1] - 0.5 * g))
outside = max(np.max(np.abs(y[:a0] - 0.5)), np.max(np.abs(y[a1:] - 0.5)))
print(repr(max(inside, 1e3 * outside)))
)";
    const double worst = numpyMeasure(script, elementFile + " " + out + " " + std::to_string(range.start) + " " +
                                                  std::to_string(range.end));
    EXPECT_LE(worst, 2e-6) << "largest difference from numpy's rendering";
}

// Gains of a block: no point is unity, one point a constant, and the curve
// continues from block to block as one long block does; reset goes back to
// the range start and bypass leaves the position alone.
TEST(VolumeCurve, ProcessingContinuesTheCurveFromBlockToBlock)
{
    {
        auto p = curveProcessor(2, {0, 48000});
        const Signal32 out = p->process(ones(2, 256), false);
        EXPECT_EQ(out.getReadPointer(1)[255], 1.0f) << "no point";
        p->getCurve().points = {{0.3, 0.25f, 0.0f, 0.0f}};
        p->publishCurve();
        EXPECT_EQ(p->process(ones(2, 256), false).getReadPointer(0)[17], 0.25f) << "one point";
    }
    const std::vector<Point> points = {{0.0, 0.0f, 0.0f, 0.0f}, {0.5, 2.0f, 0.3f, 0.7f}, {1.0, 0.5f, 0.0f, 0.0f}};
    auto whole = curveProcessor(1, {0, 48000}, points);
    const Signal32 reference = whole->process(ones(1, 48000), false);
    auto blocks = curveProcessor(1, {0, 48000}, points);
    float worst = 0.0f;
    long long at = 0;
    for (int length : {1, 511, 4096, 3, 20000, 10000, 13389})
    {
        // A bypassed block in between does not move the curve on.
        blocks->process(ones(1, 64), true);
        const Signal32 out = blocks->process(ones(1, length), false);
        for (int i = 0; i < length; ++i)
            worst = std::max(worst, std::fabs(out.getReadPointer(0)[i] - reference.getReadPointer(0)[at + i]));
        at += length;
    }
    ASSERT_EQ(at, 48000);
    EXPECT_LE(worst, 1e-5f);
    blocks->reset();
    EXPECT_FLOAT_EQ(blocks->process(ones(1, 8), false).getReadPointer(0)[0], reference.getReadPointer(0)[0]);
    blocks->setProcessingPosition(24000);
    EXPECT_NEAR(blocks->process(ones(1, 8), false).getReadPointer(0)[0], 2.0f, 1e-5f);
    EXPECT_FALSE(blocks->setFormat(AudioFormat(2, rate), AudioFormat(1, rate))) << "output differs from input";
    EXPECT_FALSE(blocks->setFormat(AudioFormat(1, rate), AudioFormat(1, 44100.0)));
}

// The element is 4 + 20 N bytes of times relative to the range; loading it
// back gives the same bytes; a new range moves the points with it; an empty
// range keeps times in seconds.
TEST(VolumeCurve, CurveElementFollowsTheProcessingRange)
{
    auto p = curveProcessor(2, {0, 10 * 48000}, {{5.0, 0.5f, 0.1f, 0.2f}, {7.5, 1.5f, 0.3f, 0.4f}});
    const auto bytes = curveElement(*p);
    ASSERT_EQ(bytes.size(), 4u + 20u * 2u);
    int32_t count = 0;
    double relative = 0.0;
    std::memcpy(&count, bytes.data(), 4);
    std::memcpy(&relative, bytes.data() + 4, 8);
    EXPECT_EQ(count, 2);
    EXPECT_DOUBLE_EQ(relative, 0.5);

    p->setProperty(VolumeCurveProcessor::processingRangeProperty, Variant(Range{20 * 48000, 25 * 48000}), true);
    ASSERT_EQ(p->getCurve().points.size(), 2u);
    EXPECT_DOUBLE_EQ(p->getCurve().points[0].position, 22.5);
    EXPECT_DOUBLE_EQ(p->getCurve().points[1].position, 23.75);
    EXPECT_EQ(p->getCurve().points[1].inBend, 0.3f);
    EXPECT_EQ(curveElement(*p), bytes) << "relative times stay";
    // An empty range is ignored.
    p->setProperty(VolumeCurveProcessor::processingRangeProperty, Variant(Range{100, 100}), true);
    EXPECT_DOUBLE_EQ(p->getCurve().points[0].position, 22.5);

    // The whole state through a fresh instance of the factory.
    registerMoreEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    auto copy = factory.createProcessor(processor_ids::VolumeCurveProcessor);
    ASSERT_NE(copy, nullptr);
    auto& loaded = dynamic_cast<VolumeCurveProcessor&>(*copy);
    ASSERT_TRUE(loaded.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)));
    loaded.setProperty(VolumeCurveProcessor::processingRangeProperty, Variant(Range{20 * 48000, 25 * 48000}), true);
    const auto state = stateBytes(*p);
    ASSERT_TRUE(loadBytes(loaded, state));
    EXPECT_EQ(stateBytes(loaded), state);
    EXPECT_DOUBLE_EQ(loaded.getCurve().points[0].position, 22.5);

    // Without a range the times are seconds, both ways.
    VolumeCurveProcessor bare;
    bare.getCurve().points = {{3.25, 1.0f, 0.0f, 0.0f}};
    const auto plain = curveElement(bare);
    std::memcpy(&relative, plain.data() + 4, 8);
    EXPECT_DOUBLE_EQ(relative, 3.25);
    loadElement(bare, plain);
    EXPECT_DOUBLE_EQ(bare.getCurve().points.at(0).position, 3.25);
}

// Elements that do not hold what their count says, or hold numbers that are
// not finite, leave an empty curve (unity gain); so does N = 0. Elements of
// other names are ignored.
TEST(VolumeCurve, DamagedCurveElementsLeaveUnityGain)
{
    auto good = curveProcessor(1, {0, 48000}, {{0.5, 0.25f, 0.0f, 0.0f}});
    const auto bytes = curveElement(*good);
    auto withCount = [&](int32_t n) {
        auto b = bytes;
        std::memcpy(b.data(), &n, 4);
        return b;
    };
    auto withFloatAt = [&](size_t offset, float v) {
        auto b = bytes;
        std::memcpy(b.data() + offset, &v, 4);
        return b;
    };
    auto nanTime = bytes;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::memcpy(nanTime.data() + 4, &nan, 8);
    auto longer = bytes;
    longer.push_back(0);
    const struct
    {
        const char* name;
        std::vector<uint8_t> element;
    } cases[] = {
        {"empty", {}},
        {"count only of 1", std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4)},
        {"one byte short", std::vector<uint8_t>(bytes.begin(), bytes.end() - 1)},
        {"one byte long", longer},
        {"count of 2", withCount(2)},
        {"negative count", withCount(-1)},
        {"huge count", withCount(0x7fffffff)},
        {"zero count with a record", withCount(0)},
        {"time not a number", nanTime},
        {"infinite value", withFloatAt(12, std::numeric_limits<float>::infinity())},
        {"bend not a number", withFloatAt(20, std::numeric_limits<float>::quiet_NaN())},
        {"no points", std::vector<uint8_t>(4, 0)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto p = curveProcessor(1, {0, 48000}, {{0.1, 0.5f, 0.0f, 0.0f}});
        loadElement(*p, c.element);
        EXPECT_TRUE(p->getCurve().points.empty());
        EXPECT_EQ(p->process(ones(1, 64), false).getReadPointer(0)[10], 1.0f);
    }
    auto p = curveProcessor(1, {0, 48000});
    p->setCustomDataElements({ProcessorDataElement("Other", bytes.data(), int32_t(bytes.size())),
                              ProcessorDataElement(VolumeCurveProcessor::curveElementName, bytes.data(),
                                                   int32_t(bytes.size()))});
    ASSERT_EQ(p->getCurve().points.size(), 1u);
    EXPECT_EQ(p->process(ones(1, 64), false).getReadPointer(0)[10], 0.25f);
    p->setCustomDataElements({ProcessorDataElement("Other", bytes.data(), int32_t(bytes.size()))});
    EXPECT_TRUE(p->getCurve().points.empty()) << "no curve element";
}

// The message thread keeps editing and publishing while another thread
// processes: every block is rendered from one whole published curve (a
// constant gain from one edit, never a mixture), and the newest edit
// reaches the processing.
TEST(VolumeCurve, EditsArePublishedToARunningPreview)
{
    auto p = curveProcessor(2, {0, 48000 * 600}, {{0.0, 1.0f, 0.0f, 0.0f}});
    std::atomic<bool> stop{false};
    std::atomic<int> mixed{0}, blocks{0};
    std::thread preview([&] {
        const Signal32 in = ones(2, 512);
        while (!stop.load())
        {
            const Signal32 out = p->process(in, false);
            const float first = out.getReadPointer(0)[0];
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 512; ++i)
                    if (out.getReadPointer(c)[i] != first)
                        mixed.fetch_add(1);
            blocks.fetch_add(1);
            if (blocks.load() % 1000 == 0)
                p->reset();
        }
    });
    for (int edit = 1; edit <= 2000; ++edit)
    {
        // Several points of the same value, rebuilt each time.
        const float v = float(edit % 7) * 0.25f;
        auto& points = p->getCurve().points;
        points.clear();
        for (int k = 0; k < 1 + edit % 5; ++k)
            points.push_back({double(k) * 3.0, v, 0.0f, 0.0f});
        p->publishCurve();
    }
    const float last = float(2000 % 7) * 0.25f;
    const int seen = blocks.load();
    while (blocks.load() < seen + 2)
        std::this_thread::yield();
    stop = true;
    preview.join();
    EXPECT_EQ(mixed.load(), 0);
    EXPECT_GT(blocks.load(), 0);
    EXPECT_EQ(p->process(ones(2, 16), false).getReadPointer(1)[3], last);
}
} // namespace velk::audio

namespace velk::audio
{
// The last of two quick edits, published while the preview runs, is what
// the preview plays a few blocks later: it is never left waiting behind a
// copy that the message thread has not freed yet.
TEST(VolumeCurve, EveryPublishedEditReachesTheRunningPreview)
{
    auto p = curveProcessor(2, {0, 48000 * 600}, {{0.0, 1.0f, 0.0f, 0.0f}});
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::atomic<float> played{1.0f};
    std::thread preview([&] {
        const Signal32 in = ones(2, 256);
        while (!stop.load())
        {
            played.store(p->process(in, false).getReadPointer(0)[0]);
            blocks.fetch_add(1);
        }
    });
    int late = 0;
    for (int edit = 1; edit <= 2000; ++edit)
    {
        const float v = float(edit % 7 + 1) * 0.125f;
        auto& points = p->getCurve().points;
        for (const float value : {2.0f, v})
        {
            points.clear();
            points.push_back({0.0, value, 0.0f, 0.0f});
            p->publishCurve();
        }
        const int seen = blocks.load();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (blocks.load() < seen + 3 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        if (played.load() != v)
            ++late;
    }
    stop = true;
    preview.join();
    EXPECT_EQ(late, 0) << "edits the preview never played";
}
} // namespace velk::audio
