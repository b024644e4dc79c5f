// The retouch tool of the clip editor from its button: a click in pink noise
// retouched from a source before it (judged with numpy), every method and
// source side against the same retouch run headless, and a magic-wand region
// around a tone: its mask against the region's cells, and the spectrum
// before and after it and far from it unchanged (numpy).

#include "support/ClipEditorTestSupport.h"
#include "document/RetouchTask.h"
#include "dsp/restoration/RetouchProcessor.h"
#include "overlays/RetouchOverlay.h"
#include "overlays/tests/support/VisualizerTestSupport.h"

#include <gtest/gtest.h>

using namespace velk;
using namespace velk::clipeditortest;
using audio::RetouchProcessor;

namespace
{
constexpr long long clickAt = 48000; // one 2 ms burst of 3 kHz at 1 s
const char* energyJudge = R"(
import sys, numpy as np
def band(path):
    x = np.fromfile(path, dtype='<f4').astype(np.float64)
    n, hop = 1024, 256
    w = np.hanning(n)
    f = np.fft.rfftfreq(n, 1.0 / 48000)
    frames = [x[s:s + n] * w for s in range(48000 - 2048, 48000 + 1024, hop)]
    spectra = np.abs(np.fft.rfft(frames, axis=1)) ** 2
    return spectra[:, (f >= 2500) & (f <= 3500)].sum()
print(10 * np.log10(band(sys.argv[1]) / band(sys.argv[2])))
)";

// Polygon clipping against a rectangle and polygon area, and the ring of a
// region written as "time frequency" lines ending with "end".
const char* regionGeometry = R"(
import sys, math, numpy as np

def clip(poly, x0, x1, y0, y1):
    # Sutherland-Hodgman against a rectangle: any polygon, convex clip window.
    def edge(pts, inside, cut):
        out = []
        for i in range(len(pts)):
            p, q = pts[i - 1], pts[i]
            if inside(q):
                if not inside(p):
                    out.append(cut(p, q))
                out.append(q)
            elif inside(p):
                out.append(cut(p, q))
        return out
    def at_x(x):
        return lambda p, q: (x, p[1] + (q[1] - p[1]) * (x - p[0]) / (q[0] - p[0]))
    def at_y(y):
        return lambda p, q: (p[0] + (q[0] - p[0]) * (y - p[1]) / (q[1] - p[1]), y)
    pts = list(poly)
    for inside, cut in ((lambda p: p[0] >= x0, at_x(x0)), (lambda p: p[0] <= x1, at_x(x1)),
                        (lambda p: p[1] >= y0, at_y(y0)), (lambda p: p[1] <= y1, at_y(y1))):
        if not pts:
            break
        pts = edge(pts, inside, cut)
    return pts

def area(pts):
    if len(pts) < 3:
        return 0.0
    a = 0.0
    for i in range(len(pts)):
        a += pts[i - 1][0] * pts[i][1] - pts[i][0] * pts[i - 1][1]
    return abs(a) / 2

def read_ring(path):
    ring, rings = [], 0
    for line in open(path):
        v = line.split()
        if v[0] == 'end':
            rings += 1
            continue
        ring.append((float(v[0]), float(v[1])))
    assert rings == 1, 'one ring expected'
    return ring[:-1] if ring[0] == ring[-1] else ring
)";

// The mask a retouch with these sizes uses, against the region's own cells:
// per frame (one hop centred on it) and bin (half a bin either side of its
// frequency) the share of the cell inside the region, on the mel axis the
// region is drawn on. A cell farther than one raster row (1/1023 of the
// axis) from the region must be 0; any other may differ from its share by
// what one raster row of the cell holds, the rows being whole. Prints the
// count of cells outside that are not 0, the largest excess over that
// allowance, and the counts of outside cells, compared cells and wholly
// inside cells.
const char* maskJudge = R"(
ring = read_ring(sys.argv[1])
hop, fft, rate = int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
mel = lambda f: 1127.0 * math.log(1.0 + max(f, 0.0) / 700.0)
poly = [(t / hop, mel(f)) for t, f in ring]
row = mel(rate / 2) / 1023.0
binHz = rate / fft
frames = np.loadtxt(sys.argv[2])
lo = min(f for _, f in ring); hi = max(f for _, f in ring)
near = list(range(max(int(lo / binHz) - 4, 0), int(hi / binHz) + 5))
outside = touched = compared = inside = 0
excess = -1.0
for r in frames:
    x, m = r[0] / hop, r[1:]
    far = np.ones(len(m), bool)
    far[near] = False
    outside += int(far.sum())
    touched += int(np.count_nonzero(m[far]))
    for j in near:
        y0, y1 = mel((j - 0.5) * binHz), mel((j + 0.5) * binHz)
        exact = area(clip(poly, x - 0.5, x + 0.5, y0, y1)) / (y1 - y0)
        if area(clip(poly, x - 0.5, x + 0.5, y0 - row, y1 + row)) == 0.0:
            outside += 1
            touched += int(m[j] != 0.0)
        else:
            compared += 1
            inside += int(exact > 0.999)
            excess = max(excess, abs(m[j] - exact) - row / (y1 - y0))
print(touched, excess, outside, compared, inside)
)";

// Outside a retouched region the spectrum stays as it was, per frame of a
// 2048-point Blackman-Harris STFT in bands of 8 bins: every band of the
// frames wholly before or after its time range, and, in frames at least the
// given margin inside that range (away from the splice points), the bands
// farther than the given distances from the region's frequencies within
// that frame.
// Prints the largest band change in dB of the first group and of each
// distance, the region's band drop inside, and the number of bands compared.
const char* outsideJudge = R"(
ring = read_ring(sys.argv[1])
x0, x1 = [np.fromfile(p, dtype='<f4').astype(np.float64) for p in sys.argv[2:4]]
margin = int(sys.argv[4])
apart = [float(v) for v in sys.argv[5:]]
a = min(t for t, _ in ring); b = max(t for t, _ in ring)
n, hop, rate = 2048, 512, 48000.0
k = np.arange(n)
w = 0.35875 - 0.48829 * np.cos(2 * np.pi * k / n) + 0.14128 * np.cos(4 * np.pi * k / n) \
    - 0.01168 * np.cos(6 * np.pi * k / n)
f = np.fft.rfftfreq(n, 1.0 / rate)
bands = [np.arange(i, min(i + 8, len(f))) for i in range(1, len(f), 8)]
outside, beyond, compared, inside0, inside1 = 0.0, [0.0] * len(apart), 0, 0.0, 0.0
def change(p0, p1, g):
    return abs(10 * np.log10(p1[g].sum() / p0[g].sum()))
for s in range(0, len(x0) - n, hop):
    e = s + n
    p0 = np.abs(np.fft.rfft(x0[s:e] * w)) ** 2
    p1 = np.abs(np.fft.rfft(x1[s:e] * w)) ** 2
    if e <= a or s >= b:
        for g in bands:
            outside = max(outside, change(p0, p1, g))
            compared += 1
    elif s >= a + margin and e <= b - margin:
        part = clip(ring, s, e, 0.0, rate)
        lo, hi = min(y for _, y in part), max(y for _, y in part)
        region = (f >= lo) & (f <= hi)
        inside0 += p0[region].sum()
        inside1 += p1[region].sum()
        for g in bands:
            for i, d in enumerate(apart):
                if f[g[-1]] < lo - d or f[g[0]] > hi + d:
                    beyond[i] = max(beyond[i], change(p0, p1, g))
            compared += 1
print(outside, *beyond, 10 * np.log10(inside0 / inside1), compared)
)";

class ClipRetouch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        VELK_NEED(testsupport::havePythonModules("numpy"), "numpy");
        ASSERT_TRUE(folder.valid());
        const std::string noise = folder.file("noise.wav"), click = folder.file("click.wav");
        path = folder.file("mix.wav");
        const std::string f32 = " -e floating-point -b 32 ";
        ASSERT_TRUE(vistest::run("sox -D -R -n -r 48000 -c 1" + f32 + noise + " synth 2 pinknoise vol 0.1"));
        ASSERT_TRUE(vistest::run("sox -D -n -r 48000 -c 1" + f32 + click + " synth 0.002 sine 3000 pad 1 0.998"));
        ASSERT_TRUE(vistest::run("sox -D -m " + noise + " " + click + f32 + path));
        clip = vistest::openClip(path);
        ASSERT_NE(clip, nullptr);
        ASSERT_EQ(clip->getLength(), 96000);
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setContent(clip);
        editor->setBounds(0, 0, 1000, 400);
        editor->setViewMode(ClipEditor::Spectrogram);
        editor->setViewTimeRange({0, 96000});
    }
    void TearDown() override { editor.reset(); }

    // The retouch of the selection from a source, started from the button.
    void retouchFromButton(const Selection& selection, long long source, float frequency)
    {
        editor->setSelection(selection);
        editor->setRetouchToolActive(true);
        RetouchOverlay& overlay = *editor->getRetouchOverlay();
        overlay.setSourcePosition(source, frequency);
        overlay.buttonClicked(&overlay.getButton());
        pumpUntil([&] { return clip->getRunningTasks().empty(); }, 60000);
        ASSERT_TRUE(clip->getRunningTasks().empty());
    }

    // The same retouch headless, on a clip of its own.
    audio::Signal32 headless(const Selection& selection, int side, int method, long long source, float frequency)
    {
        auto other = vistest::openClip(path);
        const Selection taskSelection = selection.applyHarmonics(other->getLength());
        auto processor = std::make_shared<RetouchProcessor>();
        EXPECT_TRUE(processor->setFormat(other->getAudioFormat(), other->getAudioFormat()));
        processor->setParameterValue(RetouchProcessor::FrequencyScaleIndex,
                                     float(int(taskSelection.getFrequencyScale())), nullptr, true);
        processor->setFilterGeometry(taskSelection.getFilterShape());
        processor->setParameterValue(RetouchProcessor::DirectionIndex, side <= 1 ? 1.0f : 0.0f, nullptr, true);
        processor->setParameterValue(RetouchProcessor::StrengthIndex, 100.0f, nullptr, true);
        processor->setParameterValue(RetouchProcessor::MethodIndex, float(method), nullptr, true);
        if (side <= 1)
            processor->setReferenceSignal(audio::Signal32(), frequency);
        else
        {
            const int length = processor->getFftSize();
            const long long a = selection.timeRange.start, b = selection.timeRange.end;
            long long start = source - length / 2;
            if (!(source + length / 2 < a || source - length / 2 > b))
                start = source >= a + (b - a) / 2 ? b : a - length;
            const audio::Signal32 all = cliptest::readClip(*other);
            audio::Signal32 reference(1, length, 0.0f);
            for (long long k = std::max<long long>(start, 0); k < start + length; ++k)
                reference.getWritePointer(0)[k - start] = all.getReadPointer(0)[k];
            processor->setReferenceSignal(reference, 0.0f);
        }
        other->startTask(std::make_shared<audio::RetouchTask>(other.get(), taskSelection, processor));
        pumpUntil([&] { return other->getRunningTasks().empty(); }, 60000);
        return cliptest::readClip(*other);
    }

    void writeF32(const audio::Signal32& s, const std::string& file)
    {
        std::ofstream out(folder.file(file), std::ios::binary);
        out.write(reinterpret_cast<const char*>(s.getReadPointer(0)), std::streamsize(s.getNumOfSamples() * 4));
    }

    testsupport::TemporaryFolder folder{"velk-clipretouch"};
    std::string path;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<ClipEditor> editor;
};
} // namespace

TEST_F(ClipRetouch, AClickRetouchedFromBeforeLosesTwentyDecibelsAsOneStep)
{
    const audio::Signal32 before = cliptest::readClip(*clip);
    const Selection box = rectangle(clickAt - 1200, clickAt + 1300, 2500.0f, 3500.0f);
    editor->retouchMethod = 0;
    editor->retouchStrength = 100;
    retouchFromButton(box, clickAt - 1200, 3000.0f);
    ASSERT_EQ(editor->getRetouchOverlay()->getSide(), RetouchOverlay::Before);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Retouch"});
    const audio::Signal32 after = cliptest::readClip(*clip);
    writeF32(before, "before.f32");
    writeF32(after, "after.f32");
    const auto drop = vistest::python(folder, energyJudge, folder.file("before.f32") + " " + folder.file("after.f32"));
    ASSERT_EQ(drop.size(), 1u);
    EXPECT_GE(drop[0], 20.0);
    std::cout << "click band drop " << drop[0] << " dB" << std::endl;
    EXPECT_TRUE(cliptest::sameBits(after, headless(box, RetouchOverlay::Before, 0, clickAt - 1200, 0.0f)));
}

TEST_F(ClipRetouch, EveryMethodAndSideEqualsItsHeadlessRun)
{
    struct Case
    {
        const char* name;
        int method;
        long long source;
        float frequency;
        int side;
    };
    const Case cases[] = {
        {"replace, source before", 1, clickAt - 3000, 3000.0f, RetouchOverlay::Before},
        {"attenuate, source above", 0, clickAt, 6000.0f, RetouchOverlay::Above},
        {"attenuate, source after", 0, clickAt + 5000, 3000.0f, RetouchOverlay::After},
    };
    const Selection box = rectangle(clickAt - 1200, clickAt + 1300, 2500.0f, 3500.0f);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SetUp();
        editor->retouchMethod = c.method;
        retouchFromButton(box, c.source, c.frequency);
        RetouchOverlay& overlay = *editor->getRetouchOverlay();
        ASSERT_EQ(overlay.getSide(), c.side);
        const audio::Signal32 expected =
            headless(box, c.side, c.method, overlay.getSourcePosition(), overlay.getSourceFrequency());
        EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), expected));
        EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Retouch"});
    }
}

TEST_F(ClipRetouch, AReferenceWindowReachingBeforeTheStartIsReadWithoutError)
{
    const Selection box = rectangle(2000, 6000, 2500.0f, 3500.0f);
    retouchFromButton(box, 480, 3000.0f); // 10 ms after the start
    EXPECT_EQ(editor->getRetouchOverlay()->getSourcePosition(), 480);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Retouch"});
    EXPECT_TRUE(cliptest::sameBits(cliptest::readClip(*clip), headless(box, RetouchOverlay::Before, 0, 480, 0.0f)));
}

TEST_F(ClipRetouch, AMagicWandRegionAroundAToneIsRetouchedInItsOwnCellsOnly)
{
    // 2 s of pink noise with a 1 kHz tone from 0.8 s to 1.2 s.
    const std::string f32 = " -e floating-point -b 32 ";
    const std::string noise = folder.file("quiet.wav"), tone = folder.file("tone.wav"), mix = folder.file("tonemix.wav");
    ASSERT_TRUE(vistest::run("sox -D -R -n -r 48000 -c 1" + f32 + noise + " synth 2 pinknoise vol 0.05"));
    ASSERT_TRUE(vistest::run("sox -D -n -r 48000 -c 1" + f32 + tone + " synth 0.4 sine 1000 vol 0.5 pad 0.8 0.8"));
    ASSERT_TRUE(vistest::run("sox -D -m " + noise + " " + tone + f32 + mix));
    clip = vistest::openClip(mix);
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->getLength(), 96000);
    editor->setContent(clip);
    pump(50);
    auto& spectrogram = editor->getSpectrogramVisualizer();
    spectrogram.setVerticalRange(spectrogram.getVerticalViewDefaultRange());
    const audio::Signal32 before = cliptest::readClip(*clip);

    // The wand on the tone's middle, 30 dB wide.
    editor->magicWandTolerance = 30.0f;
    editor->startMagicWandSelection(0, 48000, 1000.0f, audio::TimeFrequencyGeometry(), false);
    pumpUntil([&] { return editor->getSelection().hasFilterShape(); }, 60000);
    const Selection region = editor->getSelection();
    ASSERT_TRUE(region.hasFilterShape());
    ASSERT_EQ(region.getFrequencyScale(), FrequencyScale::Mel); // the judges work on the mel axis
    std::cout << "region " << region.timeRange.start << " .. " << region.timeRange.end << ", "
              << region.frequencyRange.start << " .. " << region.frequencyRange.end << " Hz" << std::endl;
    // Around the tone: its time and a narrow band about 1 kHz.
    EXPECT_LT(region.timeRange.start, 38400);
    EXPECT_GT(region.timeRange.start, 38400 - 4096);
    EXPECT_GT(region.timeRange.end, 57600);
    EXPECT_LT(region.timeRange.end, 57600 + 4096);
    EXPECT_LT(region.frequencyRange.start, 1000.0f);
    EXPECT_GT(region.frequencyRange.start, 600.0f);
    EXPECT_GT(region.frequencyRange.end, 1000.0f);
    EXPECT_LT(region.frequencyRange.end, 1400.0f);

    {
        std::ofstream ring(folder.file("region.txt"));
        for (const auto& c : region.getFilterShape().getCommandList())
        {
            if (c.type == audio::TimeFrequencyGeometry::Command::EndPath)
                ring << "end\n";
            else
                ring << c.sampleTime << " " << c.frequency << "\n";
        }
    }

    // The mask of a retouch of this clip, frame by frame from three hops
    // before the region to three after it.
    RetouchProcessor sizes;
    ASSERT_TRUE(sizes.setFormat(clip->getAudioFormat(), clip->getAudioFormat()));
    const int hop = sizes.getHopSize(), fft = sizes.getFftSize();
    {
        audio::TimeFrequencyMask mask(region.getFilterShape(), clip->getAudioFormat(), region.getFrequencyScale(),
                                      fft / 2 + 1, hop);
        {
            std::ofstream out(folder.file("mask.txt"));
            for (long long p = region.timeRange.start - 3 * hop; p <= region.timeRange.end + 3 * hop; p += hop)
            {
                const audio::Signal32 k = mask.getBinMask(p);
                out << p;
                for (int i = 0; i < k.getNumOfSamples(); ++i)
                    out << " " << k.getReadPointer(0)[i];
                out << "\n";
            }
        }
        const auto cells = vistest::python(folder, std::string(regionGeometry) + maskJudge,
                                           folder.file("region.txt") + " " + folder.file("mask.txt") + " " +
                                               std::to_string(hop) + " " + std::to_string(fft) + " 48000");
        ASSERT_EQ(cells.size(), 5u);
        std::cout << "mask: " << cells[0] << " of " << cells[2] << " cells outside the region touched; "
                  << cells[3] << " cells compared (" << cells[4] << " wholly inside), largest excess "
                  << cells[1] << std::endl;
        EXPECT_GE(cells[3], 100.0);
        EXPECT_GE(cells[4], 50.0);
        EXPECT_EQ(cells[0], 0.0) << "the mask reaches cells outside the region";
        EXPECT_LE(cells[1], 0.02) << "the mask differs from the region's share of a cell";
    }

    // Attenuated at full strength from noise before it.
    editor->retouchMethod = 0;
    editor->retouchStrength = 100;
    retouchFromButton(region, 24000, 1000.0f);
    ASSERT_EQ(editor->getRetouchOverlay()->getSide(), RetouchOverlay::Before);
    EXPECT_EQ(clip->getUndoNames(), std::list<std::string>{"Retouch"});
    writeF32(before, "before.f32");
    writeF32(cliptest::readClip(*clip), "after.f32");
    const auto judged = vistest::python(folder, std::string(regionGeometry) + outsideJudge,
                                        folder.file("region.txt") + " " + folder.file("before.f32") + " " +
                                            folder.file("after.f32") + " " + std::to_string(fft) +
                                            " 300 600 1200 2400");
    ASSERT_EQ(judged.size(), 7u);
    std::cout << "before and after the region: largest band change " << judged[0] << " dB; inside its time range, "
              << "farther than 300, 600, 1200, 2400 Hz from it: " << judged[1] << ", " << judged[2] << ", "
              << judged[3] << ", " << judged[4] << " dB; the region's band drops " << judged[5] << " dB; "
              << judged[6] << " bands" << std::endl;
    EXPECT_GE(judged[6], 10000.0);
    EXPECT_LE(judged[0], 0.1) << "audio before or after the region changed";
    // The splice points reach one retouch window into the range: the frames
    // there read the zeros before and after it. Nearer in frequency than the
    // last distance the change is the comb of the retouch's own frames: each
    // takes away the part of the tone inside the region (whose 30 dB width
    // in the wand's 4096-point view is narrower than the tone in the
    // retouch's 2048-point one), and the low-latency synthesis window's
    // sidelobes put that at multiples of the hop rate (93.75 Hz) from the
    // tone, about 12 dB lower per octave of distance: -46, -58, -66, -71 dB
    // of the tone at 1 to 4 hop rates here, where the same frames over a
    // steady tone with fixed gains give -44, -56, -63, -68 dB. With the tone
    // some 50 dB above the noise of a bin this measures 0.77, 0.32, 0.14
    // and 0.05 dB farther than 300, 600, 1200 and 2400 Hz.
    EXPECT_LE(judged[4], 0.1) << "bands far from the region changed";
    EXPECT_GE(judged[5], 10.0) << "the tone inside the region is retouched";
}
