// The equalizer and de-esser effects: their panels' timer ticks and a handle
// drag step on the software renderer at scales 1 and 2, and 10 minutes of
// 48 kHz stereo processed by the effects (in memory, blocks of 4096) beside
// ffmpeg's firequalizer and deesser filters and lv2apply of the LSP
// equalizer, which read (and lv2apply writes) a file of the same length.
#include "PeerReport.h"
#include "core/audio/AudioFormat.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerPanel.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "ui/themes/DarkTheme.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::audio;

void juceOnce()
{
    // The pointer is a function-local static, so the first call starts JUCE and later calls do
    // nothing. It is never deleted, so JUCE stays up between benchmarks until the process ends.
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
}

// Noise with a 1 kHz line, interleaved-free blocks of 4096 frames.
Signal32 material(int channels, int frames, unsigned seed)
{
    // The seed runs on from one channel to the next, so their noise differs, while the sine
    // restarts at i = 0 and is the same in both. The same seed gives the same block on every run.
    Signal32 s(channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The shift
            // keeps the upper 23 bits, 0 to 8388607; less 4194304 and divided by 4e7 that is noise
            // within about ±0.105. 0.1309 is 2π · 1000 / 48000 radians per frame, so sine and
            // noise together stay below about 0.21.
            seed = seed * 1664525u + 1013904223u;
            s.getWritePointer(c)[i] = 0.1f * std::sin(0.1309f * float(i)) + float(int(seed >> 9) - (1 << 22)) / 4e7f;
        }
    return s;
}

// Twelve bands spread over the range, alternately raised and lowered.
void twelveBands(BaseAudioProcessor& eq)
{
    // Band b runs from 40 Hz at b = 0 to about 13.7 kHz at b = 11, below half of 48 kHz. Even
    // bands get -4 and odd ones +5. The ffmpeg and LSP benchmarks below repeat these formulas, so
    // a change here must be made there too or the peers no longer do the same work.
    for (int b = 0; b < 12; ++b)
    {
        eq.setParameterValue(FirEqualizer::FilterTypeBase + b, float(FirEqualizer::Peak));
        eq.setParameterValue(FirEqualizer::FrequencyBase + b, 40.0f * std::pow(1.7f, float(b)));
        eq.setParameterValue(FirEqualizer::GainBase + b, b % 2 ? 5.0f : -4.0f);
    }
}

void paintPanel(juce::Component& panel, juce::Image& image, float scale)
{
    juce::Graphics g(image);
    // Painting stays in the component's own coordinates and the transform enlarges it, so the
    // caller must make the image the component's size times the scale; anything beyond the image
    // is clipped.
    g.addTransform(juce::AffineTransform::scale(scale));
    panel.paintEntireComponent(g, true);
}

// The equalizer panel's 10 ms tick with both analyzers delivering, and the
// repaint it causes (the curve editor's).
void equalizerTick(benchmark::State& state, float scale)
{
    // JUCE has to be running before the theme and the panel are made.
    juceOnce();
    DarkTheme theme(localization::English);
    EqualizeProcessor eq;
    eq.setParameterValue(FirEqualizer::AnalyzerMode1Index, float(FirEqualizer::InputMid));
    eq.setParameterValue(FirEqualizer::AnalyzerMode2Index, float(FirEqualizer::OutputMid));
    eq.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
    std::unique_ptr<juce::Component> component(eq.createUserInterface());
    // The reference form of the cast throws std::bad_cast if the processor hands out another kind
    // of panel, so no null check is needed.
    auto& panel = dynamic_cast<EqualizerPanel&>(*component);
    panel.setLookAndFeel(&theme);
    const Signal32 block = material(2, 4096, 3);
    // Eight blocks are 32768 frames, about 0.68 s at 48 kHz, processed before timing starts so
    // that the analyzers have audio to work on.
    for (int k = 0; k < 8; ++k)
        eq.process(block, false);
    // Made once outside the loop, so allocating and clearing it is not timed. At scale 2 it is
    // 1232 x 440, four times the pixels of scale 1.
    juce::Image image(juce::Image::ARGB, int(616 * scale), int(220 * scale), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        // No audio is processed inside the loop, so the flag is raised by hand before each poll.
        eq.analyzerUpdated = true;
        panel.pollAnalyzers();
        paintPanel(panel.getCurveEditor(), image, scale);
    }
    // The panel drops its pointer to the theme while both still exist; a JUCE component does not
    // own its look and feel.
    panel.setLookAndFeel(nullptr);
}
void BM_EqualizerPanelTick100(benchmark::State& state) { equalizerTick(state, 1.0f); }
void BM_EqualizerPanelTick200(benchmark::State& state) { equalizerTick(state, 2.0f); }
BENCHMARK(BM_EqualizerPanelTick100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqualizerPanelTick200)->Unit(benchmark::kMillisecond);

// One step of a band handle drag: the editor's new definition, the panel's
// writes and refresh, the band rebuild and the repaint.
void BM_EqualizerHandleDragStep(benchmark::State& state)
{
    juceOnce();
    DarkTheme theme(localization::English);
    EqualizeProcessor eq;
    twelveBands(eq);
    eq.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
    std::unique_ptr<juce::Component> component(eq.createUserInterface());
    auto& panel = dynamic_cast<EqualizerPanel&>(*component);
    panel.setLookAndFeel(&theme);
    auto& editor = panel.getCurveEditor();
    editor.setActiveBand(3);
    CurveEditor::Handle handle;
    // The start and end calls bracket the whole loop, so the benchmark times steps within one long
    // drag and not the cost of beginning or finishing it.
    panel.handleDragStarted(&editor, 3, handle);
    juce::Image image(juce::Image::ARGB, 720, 516, true, juce::SoftwareImageType());
    int step = 0;
    for (auto _ : state)
    {
        // This is a copy: frequency and type stay as twelveBands set them, and the editor sees the
        // new gain only through setBand.
        auto band = editor.getBand(3);
        // The gain climbs from -12 at step 0 to 11 at step 23, then falls back to -12 at step 24.
        // It differs from the previous pass each time, so no step sets an unchanged band.
        band.gain = float(step++ % 24) - 12.0f;
        editor.setBand(3, band);
        paintPanel(panel, image, 1.0f);
    }
    panel.handleDragEnded(&editor, 3, handle);
    panel.setLookAndFeel(nullptr);
}
BENCHMARK(BM_EqualizerHandleDragStep)->Unit(benchmark::kMillisecond);

// The de-esser panel's 20 ms tick with both spectra, and the curve editor's
// repaint it causes.
void BM_DeEsserPanelTick(benchmark::State& state)
{
    juceOnce();
    DarkTheme theme(localization::English);
    SibrelProcessor deEsser;
    deEsser.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
    std::unique_ptr<juce::Component> component(deEsser.createUserInterface());
    auto& panel = dynamic_cast<SibrelUI&>(*component);
    panel.setLookAndFeel(&theme);
    const Signal32 block = material(2, 4096, 5);
    for (int k = 0; k < 8; ++k)
        deEsser.process(block, false);
    juce::Image image(juce::Image::ARGB, 608, 232, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        panel.pollAnalyzers();
        paintPanel(panel.getCurveEditor(), image, 1.0f);
    }
    panel.setLookAndFeel(nullptr);
}
BENCHMARK(BM_DeEsserPanelTick)->Unit(benchmark::kMillisecond);

// Ten minutes of 48 kHz stereo: a float WAV for ffmpeg, and the same frames.
struct TenMinutes
{
    // Members are initialised in the order they are declared, and wav is built from folder, so
    // folder must stay first.
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "velk-bench-dynamics-effects";
    std::string wav = (folder / "ten.wav").string();
    bool made = false;
    TenMinutes()
    {
        std::filesystem::create_directories(folder);
        // The file is 600 s of stereo 32-bit float, about 230 MB. -R makes sox repeat the same
        // noise on each run. made is true only when the shell reports success, so a missing sox
        // leaves it false and the peer benchmarks skip themselves.
        made = std::system(("sox -R -n -r 48000 -c 2 -b 32 -e floating-point '" + wav +
                            "' synth 600 pinknoise vol 0.3 2>/dev/null")
                               .c_str())
               == 0;
    }
    ~TenMinutes()
    {
        std::error_code ignored;
        // The error_code form does not throw, which matters in a destructor. It also removes the
        // lsp.wav that lv2apply writes into this folder.
        std::filesystem::remove_all(folder, ignored);
    }
};
TenMinutes& tenMinutes()
{
    // Built on the first call, so sox runs only when a peer benchmark is chosen. The peers then
    // share one file, which is removed at program exit.
    static TenMinutes files;
    return files;
}

// Processes 10 minutes in blocks of 4096 frames (the apply task's loop
// without its file reading and writing).
void processTenMinutes(benchmark::State& state, BaseAudioProcessor& processor)
{
    processor.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
    const Signal32 block = material(2, 4096, 9);
    // 28,800,000 / 4096 is 7031.25, cut to 7031, so the last 1024 frames, about 0.02 s, are left
    // out.
    const int blocks = 600 * 48000 / 4096;
    for (auto _ : state)
    {
        // Each pass starts from a reset processor, and the reset is part of the measured time.
        processor.reset();
        for (int k = 0; k < blocks; ++k)
            benchmark::DoNotOptimize(processor.process(block, false).getData());
    }
}

void BM_EqualizeTenMinutes(benchmark::State& state)
{
    EqualizeProcessor eq;
    twelveBands(eq);
    eq.setParameterValue(FirEqualizer::PhaseModeIndex, float(state.range(0)));
    processTenMinutes(state, eq);
}
// Phase 0 and 2 are what the report below calls minimum and linear phase.
BENCHMARK(BM_EqualizeTenMinutes)->Arg(0)->Arg(2)->ArgName("phase")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SibrelTenMinutes(benchmark::State& state)
{
    SibrelProcessor deEsser;
    deEsser.setParameterValue(DeEsser::ThresholdIndex, -40.0f);
    processTenMinutes(state, deEsser);
}
BENCHMARK(BM_SibrelTenMinutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void runFfmpeg(benchmark::State& state, const std::string& filter)
{
    // Fetched before the loop, so making the file is never timed.
    auto& files = tenMinutes();
    if (!files.made)
    {
        state.SkipWithError("sox could not make the file");
        return;
    }
    // The filter goes in double quotes so that single quotes inside it reach ffmpeg unchanged.
    const std::string line = "ffmpeg -v error -y -i '" + files.wav + "' -af \"" + filter + "\" -f null - 2>/dev/null";
    // The time covers starting the process and reading and decoding the WAV, besides the filter
    // itself.
    for (auto _ : state)
        if (std::system(line.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
}

// The same twelve gains at the band centres.
void BM_FfmpegFirequalizerTenMinutes(benchmark::State& state)
{
    std::string entries;
    for (int b = 0; b < 12; ++b)
    {
        const double f = 40.0 * std::pow(1.7, b);
        if (b > 0)
            entries += ";";
        entries += "entry(" + std::to_string(f) + "," + (b % 2 ? "5" : "-4") + ")";
    }
    // The single quotes keep ffmpeg from taking the semicolons between entries as separators of
    // filter chains.
    runFfmpeg(state, "firequalizer=gain_entry='" + entries + "'");
}
// The work happens in a child process, whose CPU time is not counted as this one's, so wall-clock
// time is needed here and on our side of each pair.
BENCHMARK(BM_FfmpegFirequalizerTenMinutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The LSP parametric equalizer in FIR mode with twelve bells at the same
// frequencies and gains, applied to the file by lv2apply (which writes it).
void BM_LspEqualizerFirTenMinutes(benchmark::State& state)
{
    auto& files = tenMinutes();
    if (!files.made)
    {
        state.SkipWithError("sox could not make the file");
        return;
    }
    std::string line = "lv2apply -i '" + files.wav + "' -o '" + (files.folder / "lsp.wav").string() +
                       "' -c mode 1";
    for (int b = 0; b < 12; ++b)
    {
        const std::string n = std::to_string(b);
        // The g_ controls take a linear factor and not decibels: +5 dB becomes about 1.778 and -4
        // dB about 0.631.
        line += " -c ft_" + n + " 1 -c f_" + n + " " + std::to_string(40.0 * std::pow(1.7, b)) + " -c g_" + n + " " +
                std::to_string(std::pow(10.0, (b % 2 ? 5.0 : -4.0) / 20.0));
    }
    line += " http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(line.c_str()) != 0)
            state.SkipWithError("lv2apply with the LSP equalizer failed");
}
BENCHMARK(BM_LspEqualizerFirTenMinutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FfmpegDeesserTenMinutes(benchmark::State& state)
{
    runFfmpeg(state, "deesser");
}
BENCHMARK(BM_FfmpegDeesserTenMinutes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
} // namespace

namespace
{
// The BM_ strings must equal the names the registrations generate: phase:0 comes from ArgName and
// Arg, iterations:1 from Iterations(1) and real_time from UseRealTime. Changing a function name or
// one of those calls means changing it here too.
const velk::bench::PeerReport peers({
    {"equalizer, minimum phase, 10 min 48 kHz stereo vs ffmpeg firequalizer", "BM_EqualizeTenMinutes/phase:0/iterations:1/real_time",
     "BM_FfmpegFirequalizerTenMinutes/iterations:1/real_time",
     "ffmpeg -af firequalizer with the twelve band gains as gain_entry points, decoding the float WAV, output discarded",
     velk::bench::Measure::realTime()},
    {"equalizer, linear phase, 10 min 48 kHz stereo vs ffmpeg firequalizer", "BM_EqualizeTenMinutes/phase:2/iterations:1/real_time",
     "BM_FfmpegFirequalizerTenMinutes/iterations:1/real_time",
     "ffmpeg -af firequalizer with the twelve band gains as gain_entry points", velk::bench::Measure::realTime()},
    {"equalizer, minimum phase, 10 min 48 kHz stereo vs lv2apply of the LSP equalizer in FIR mode",
     "BM_EqualizeTenMinutes/phase:0/iterations:1/real_time", "BM_LspEqualizerFirTenMinutes/iterations:1/real_time",
     "lv2apply of LSP para_equalizer_x16_stereo, mode FIR, twelve bells at the same frequencies and gains, reading "
     "and writing the float WAV",
     velk::bench::Measure::realTime()},
    {"de-esser, 10 min 48 kHz stereo vs ffmpeg deesser", "BM_SibrelTenMinutes/iterations:1/real_time",
     "BM_FfmpegDeesserTenMinutes/iterations:1/real_time", "ffmpeg -af deesser with its defaults",
     velk::bench::Measure::realTime()},
});
} // namespace
