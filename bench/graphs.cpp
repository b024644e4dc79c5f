// The graph editors on the software renderer, each beside the nearest JUCE
// equivalent in the same run: equalizer responses beside JUCE's biquad
// magnitude evaluation, curve editor repaints beside stroking and filling the
// same paths directly, the background spectrogram beside a plain pixel loop.
#include "ui/graphs/CurveEditor.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/graphs/SurroundPanComponent.h"
#include "ui/themes/DarkTheme.h"
#include "PeerReport.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{
using namespace velk;

// Times the editors by calling their update methods and painting them into images in memory,
// without a window or a message loop. Nearly all benchmarks start with juceOnce, which sets up
// JUCE and then the default theme on its first call; neither object is deleted, so both outlive
// the components that use them. Helpers build the shared test data (bands, curves, spectrogram
// frames) before the timed loop, and the JUCE counterparts use the same curves and frames. The
// table at the end pairs three editor benchmarks with their counterparts; the others run without
// one.
void juceOnce()
{
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
    [[maybe_unused]] static auto* theme = [] {
        auto* t = new DarkTheme(localization::English);
        juce::LookAndFeel::setDefaultLookAndFeel(t);
        return t;
    }();
}

// Paints the component with its children. The image is not cleared here, so a repaint lands on top
// of the one before it.
void paintInto(juce::Component& c, juce::Image& image)
{
    juce::Graphics g(image);
    c.paintEntireComponent(g, true);
}

// Eight bands of mixed types and channel modes, so that all four sums are drawn.
void addBands(EqualizerCurveEditor& eq)
{
    const int types[8] = {0, 1, 1, 2, 3, 4, 6, 7};
    const int modes[8] = {0, 1, 2, 3, 4, 0, 1, 2};
    for (int i = 0; i < 8; ++i)
    {
        EqualizerCurveEditor::BandDefinition b;
        b.type = types[i];
        // One octave apart, from 40 Hz for the first band to 5120 Hz for the eighth.
        b.frequency = 40.0f * std::pow(2.0f, float(i));
        b.gain = (i % 2 == 0 ? 4.0f : -5.0f);
        b.bandwidth = 1.0f;
        b.slope = 12.0f + 6.0f * float(i % 3);
        b.channelMode = modes[i];
        b.colour = juce::Colour::fromHSV(float(i) / 8.0f, 0.8f, 0.9f, 1.0f);
        eq.setBand(i, b);
    }
}

// The size and the bands are set once, so the loop times updateCurves alone, without painting.
void BM_EqualizerUpdateCurves(benchmark::State& state)
{
    juceOnce();
    EqualizerCurveEditor eq;
    eq.setSize(1000, 400);
    addBands(eq);
    for (auto _ : state)
        eq.updateCurves();
}
BENCHMARK(BM_EqualizerUpdateCurves)->Unit(benchmark::kMicrosecond);

// Eight peak filters at the centre frequencies of addBands, evaluated at 1,000 points, one for
// each pixel of the editor's width.
void BM_JuceBiquadMagnitudes(benchmark::State& state)
{
    const double rate = 48000.0;
    std::vector<juce::dsp::IIR::Coefficients<float>::Ptr> filters;
    for (int i = 0; i < 8; ++i)
        filters.push_back(juce::dsp::IIR::Coefficients<float>::makePeakFilter(rate, 40.0 * std::pow(2.0, i), 1.0f, 1.5f));
    std::vector<double> freqs(1000), mags(1000);
    // Logarithmic steps from 20 Hz to just under 20 kHz: point 500 lies at 632 Hz. All stay below
    // half the rate, the highest frequency JUCE accepts here.
    for (int i = 0; i < 1000; ++i)
        freqs[size_t(i)] = 20.0 * std::pow(10.0, 3.0 * i / 1000.0);
    for (auto _ : state)
        for (auto& f : filters)
        {
            // Each filter overwrites the same row; the magnitudes are not combined into a sum.
            f->getMagnitudeForFrequencyArray(freqs.data(), mags.data(), freqs.size(), rate);
            benchmark::DoNotOptimize(mags.data());
        }
}
BENCHMARK(BM_JuceBiquadMagnitudes)->Unit(benchmark::kMicrosecond);

void BM_EqualizerUpdateAndRepaint(benchmark::State& state)
{
    juceOnce();
    EqualizerCurveEditor eq;
    eq.setSize(1000, 400);
    eq.showKeyboard = true;
    // Puts the Nyquist frequency at 16 kHz; the indicator is updated after this is set.
    eq.sampleRate = 32000.0;
    addBands(eq);
    eq.updateNyquistIndicator();
    juce::Image image(juce::Image::ARGB, 1000, 400, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        eq.updateCurves();
        paintInto(eq, image);
    }
}
BENCHMARK(BM_EqualizerUpdateAndRepaint)->Unit(benchmark::kMillisecond);

// Six curves of 1,000 points (three filled) and twelve handles.
std::vector<Curve> sixCurves()
{
    std::vector<Curve> curves;
    for (int c = 0; c < 6; ++c)
    {
        Curve curve;
        // Coordinates are fractions of the plot: x reaches exactly 1 at the last point, y stays
        // within 0.2 and 0.8, and each curve is shifted by one radian against the one before.
        for (int i = 0; i < 1000; ++i)
            curve.points.add({float(i) / 999.0f, 0.5f + 0.3f * std::sin(float(i) * 0.02f + float(c))});
        curve.lineColour = juce::Colour::fromHSV(float(c) / 6.0f, 0.8f, 0.9f, 1.0f);
        // Curves 0, 2 and 4 are filled. Zero alpha marks the others as unfilled, which
        // BM_JucePathsRepaint tests for.
        curve.fillColour = c % 2 == 0 ? curve.lineColour.withAlpha(0.2f) : juce::Colours::transparentBlack;
        curves.push_back(curve);
    }
    return curves;
}

void BM_CurveEditorRepaint(benchmark::State& state)
{
    juceOnce();
    CurveEditor editor;
    editor.setSize(1000, 400);
    const auto curves = sixCurves();
    for (int c = 0; c < 6; ++c)
        editor.setCurve(c, curves[size_t(c)]);
    for (int h = 0; h < 12; ++h)
    {
        CurveEditor::Handle handle;
        // Spreads the handles from 0.04 to about 0.96, inside the plot.
        handle.x = float(h) / 12.0f + 0.04f;
        handle.y = 0.5f;
        handle.size = 12.0f;
        handle.colour = juce::Colours::orange;
        editor.handles.set(h, handle);
    }
    juce::Image image(juce::Image::ARGB, 1000, 400, true, juce::SoftwareImageType());
    for (auto _ : state)
        paintInto(editor, image);
}
BENCHMARK(BM_CurveEditorRepaint)->Unit(benchmark::kMillisecond);

// The same curves stroked and filled with juce::Graphics directly, and the
// same twelve circles.
void BM_JucePathsRepaint(benchmark::State& state)
{
    juceOnce();
    const auto curves = sixCurves();
    juce::Image image(juce::Image::ARGB, 1000, 400, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.fillAll(juce::Colour(0xff232429));
        for (const auto& curve : curves)
        {
            // Built anew in every pass, so the time includes making the paths as well as drawing
            // them. The fill outline starts at the bottom left corner, follows the curve and
            // returns along the bottom edge.
            juce::Path line, fill;
            fill.startNewSubPath(0.0f, 400.0f);
            for (int i = 0; i < curve.points.size(); ++i)
            {
                // Turns fractions into pixels and flips the vertical axis, as y grows upwards in
                // the curve and downwards in the image: 0.8 becomes 80.8 and 0.2 becomes 320.2.
                const juce::Point<float> p(1.0f + curve.points[i].x * 999.0f, 1.0f + (1.0f - curve.points[i].y) * 399.0f);
                if (i == 0)
                    line.startNewSubPath(p);
                else
                    line.lineTo(p);
                fill.lineTo(p);
            }
            fill.lineTo(1000.0f, 400.0f);
            fill.closeSubPath();
            g.setColour(curve.lineColour);
            g.strokePath(line, juce::PathStrokeType(1.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
            if (curve.fillColour.getAlpha() > 0)
            {
                g.setColour(curve.fillColour);
                g.fillPath(fill);
            }
        }
        g.setColour(juce::Colours::orange);
        // fillEllipse takes the top left corner, hence the centre minus the radius of 6. The
        // positions are those of the handles in BM_CurveEditorRepaint: the first has its centre at
        // 40.96.
        for (int h = 0; h < 12; ++h)
            g.fillEllipse(1.0f + (float(h) / 12.0f + 0.04f) * 999.0f - 6.0f, 200.0f - 6.0f, 12.0f, 12.0f);
        g.setColour(juce::Colour(0xff4d4d4d));
        g.drawRect(0, 0, 1000, 400, 1);
    }
}
BENCHMARK(BM_JucePathsRepaint)->Unit(benchmark::kMillisecond);

void BM_SetMagnitudesCurve(benchmark::State& state)
{
    juceOnce();
    EqualizerCurveEditor eq;
    eq.setSize(1000, 400);
    audio::Signal32 spectrum(1, 4097);
    // Falls from 0.5 (-6 dB) in the first bin to about -78 dB in the last, so as amplitudes the
    // whole curve lies inside the -90 to 0 dB range passed below.
    for (int k = 0; k < 4097; ++k)
        spectrum.getWritePointer(0)[k] = 0.5f / float(1 + k);
    for (auto _ : state)
        eq.setMagnitudesCurve(1, spectrum, {-90.0f, 0.0f}, 48000.0, juce::Colours::white,
                              juce::Colours::transparentBlack, 1.0f);
}
BENCHMARK(BM_SetMagnitudesCurve)->Unit(benchmark::kMicrosecond);

// A ridge that climbs two bins per frame, from bin 0 to bin 1998. It is 1 at its peak and 1/(1 +
// distance) beside it, so 99 bins away it is at -40 dB. No value is zero (the smallest is 1/2049),
// which keeps the logarithm in the plain loop finite.
std::vector<audio::Signal32> spectrogramFrames()
{
    std::vector<audio::Signal32> frames;
    for (int i = 0; i < 1000; ++i)
    {
        audio::Signal32 f(1, 2049);
        for (int k = 0; k < 2049; ++k)
            f.getWritePointer(0)[k] = 1.0f / float(1 + std::abs(k - 2 * i));
        frames.push_back(f);
    }
    return frames;
}

void BM_BackgroundSpectrogram(benchmark::State& state)
{
    juceOnce();
    const auto frames = spectrogramFrames();
    CurveEditor editor;
    editor.setSize(1000, 400);
    // Made once, so that creating the mapping is not timed; the frames, too, are ready before the
    // loop.
    const auto mapping = std::make_shared<LogarithmicValueMapping>();
    for (auto _ : state)
        editor.setBackgroundSpectrogram(frames, {-100.0f, 0.0f}, mapping, {20.0f, 20000.0f}, 48000.0);
}
BENCHMARK(BM_BackgroundSpectrogram)->Unit(benchmark::kMillisecond);

// The same pixels through juce::Image::BitmapData: one row lookup per pixel
// from a precomputed row-to-bin table, a logarithm and a palette index.
void BM_PlainSpectrogramLoop(benchmark::State& state)
{
    juceOnce();
    const auto frames = spectrogramFrames();
    const int rows = 398;
    std::vector<int> binOfRow(rows);
    // Row 0 is 20 Hz and the rows rise logarithmically towards 20 kHz: row 0 reads bin 1, row 199
    // (632 Hz) bin 53, row 397 bin 1678. The limit of 2048 is the last valid bin.
    for (int j = 0; j < rows; ++j)
        binOfRow[size_t(j)] = std::min(2048, int(20.0 * std::pow(1000.0, double(j) / rows) / 24000.0 * 2049.0));
    std::vector<juce::uint32> table(1024);
    // Opaque greys, four entries to a shade: entry 512 gives 0xff808080 and entry 1023 white.
    for (int i = 0; i < 1024; ++i)
        table[size_t(i)] = 0xff000000u | juce::uint32(i / 4) * 0x010101u;
    for (auto _ : state)
    {
        // Created without clearing, which is enough because the loops below write every pixel.
        juce::Image image(juce::Image::ARGB, 1000, rows, false);
        juce::Image::BitmapData data(image, juce::Image::BitmapData::writeOnly);
        for (int i = 0; i < 1000; ++i)
        {
            const float* v = frames[size_t(i)].getReadPointer(0);
            for (int j = 0; j < rows; ++j)
            {
                const float db = 20.0f * std::log10(v[binOfRow[size_t(j)]]);
                // Maps -100 to 0 dB onto the table: -40 dB gives 613.8, so entry 613, a grey of
                // 153. The limits keep the index inside the table for levels outside that range.
                const float k = juce::jlimit(0.0f, 1023.0f, (db + 100.0f) / 100.0f * 1023.0f);
                const juce::uint32 argb = table[size_t(k)];
                // Image rows count downwards, so the lowest frequency goes to the bottom row.
                reinterpret_cast<juce::PixelARGB*>(data.getPixelPointer(i, rows - 1 - j))
                    ->setARGB(juce::uint8(argb >> 24), juce::uint8(argb >> 16), juce::uint8(argb >> 8), juce::uint8(argb));
            }
        }
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_PlainSpectrogramLoop)->Unit(benchmark::kMillisecond);

// The longest wait of a setCurve on another thread while the editor repaints
// at 60 Hz (reported as the counter max_wait_us).
void BM_SetCurveWaitWhileRepainting(benchmark::State& state)
{
    juceOnce();
    CurveEditor editor;
    editor.setSize(1000, 400);
    const auto curves = sixCurves();
    for (int c = 0; c < 6; ++c)
        editor.setCurve(c, curves[size_t(c)]);
    juce::Image image(juce::Image::ARGB, 1000, 400, true, juce::SoftwareImageType());
    std::atomic<bool> stop{false};
    std::atomic<long long> longest{0};
    // The thread holds references to the editor, the curves and both atomics, all locals of this
    // function, so it has to be joined before they go out of scope.
    std::thread writer([&] {
        while (!stop.load())
        {
            const auto t0 = std::chrono::steady_clock::now();
            editor.setCurve(2, curves[2]);
            // Measures the whole setCurve call, its own work as well as any waiting. Fractions of
            // a microsecond are cut off.
            const auto waited =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
            // A separate load and store are enough, because only this thread writes the maximum.
            if (waited > longest.load())
                longest.store(waited);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    for (auto _ : state)
    {
        paintInto(editor, image);
        // This pause is part of the iteration's wall time; the result to read is the counter. With
        // 60 iterations the writer competes with about a second of repaints.
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    stop = true;
    // The counter is read only after the join, so it includes the writer's last call.
    writer.join();
    state.counters["max_wait_us"] = double(longest.load());
}
BENCHMARK(BM_SetCurveWaitWhileRepainting)->Iterations(60)->Unit(benchmark::kMillisecond);
// 64 compact panners over a 5.1 layout, as the multitrack view's panes show
// them, repainted together.
void BM_SixtyFourCompactPanners(benchmark::State& state)
{
    juceOnce();
    juce::Component pane;
    pane.setSize(8 * 40, 8 * 40);
    std::vector<std::unique_ptr<SurroundPanComponent>> panners;
    using S = audio::SpeakerId;
    const audio::AudioFormat layout({S::L, S::R, S::C, S::LFE, S::LS, S::RS}, 48000.0);
    for (int i = 0; i < 64; ++i)
    {
        auto p = std::make_unique<SurroundPanComponent>();
        p->compact = true;
        p->showChannelStates = true;
        p->showHeader = false;
        p->showDivergence = false;
        p->margin = 6.0f;
        // Cells of 40 pixels, eight to a row, fill the 320 by 320 pane. The pan position follows
        // the cell in steps of 0.25 from -1 to 0.75, so no two panners show the same one: number 9
        // sits at (40, 40) with -0.75 on both axes.
        p->setBounds(40 * (i % 8), 40 * (i / 8), 40, 40);
        p->updateHandles();
        p->setAudioFormat(layout);
        p->setPanPosition(float(i % 8) / 4.0f - 1.0f, float(i / 8) / 4.0f - 1.0f, 0.0f, juce::dontSendNotification);
        // The pane does not own its children; the vector does. It is declared after the pane and
        // so destroyed first, and a JUCE component leaves its parent when it is destroyed.
        pane.addAndMakeVisible(*p);
        panners.push_back(std::move(p));
    }
    juce::Image image(juce::Image::ARGB, pane.getWidth(), pane.getHeight(), true, juce::SoftwareImageType());
    for (auto _ : state)
        paintInto(pane, image);
}
BENCHMARK(BM_SixtyFourCompactPanners)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
// The second and third strings repeat the names of benchmark functions above and must be changed
// along with them.
const velk::bench::PeerReport peers({
    {"equalizer curve update vs JUCE biquad magnitudes", "BM_EqualizerUpdateCurves", "BM_JuceBiquadMagnitudes",
     "juce::dsp::IIR::Coefficients::getMagnitudeForFrequencyArray of the same eight bands"},
    {"curve editor repaint vs stroking and filling the same paths", "BM_CurveEditorRepaint", "BM_JucePathsRepaint",
     "juce::Graphics strokePath and fillPath of the same paths, software renderer"},
    {"background spectrogram vs a plain pixel loop", "BM_BackgroundSpectrogram", "BM_PlainSpectrogramLoop",
     "a plain loop writing the same pixels through a colour table"},
});
} // namespace
