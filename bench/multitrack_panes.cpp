// The session's column of track panes with 100 tracks: rebuilding all panes
// (each with its knobs, buttons, meter and panner) and re-targeting them at
// the same tracks, beside building 100 plain JUCE rows of the same controls
// (three rotary sliders with value boxes, four buttons and a label).
#include <benchmark/benchmark.h>

#include "PeerReport.h"

#include "multitrack/views/SessionPanes.h"

#include <array>
#include <memory>
#include <vector>

using namespace velk;
using namespace velk::editing;

namespace
{
// Times a session's pane column against hand-made JUCE rows. Two of the benchmarks update one
// shared column, which is built on first use and keeps its state from one benchmark to the next.
// The third creates its own rows but still asks for that column first, because building it is what
// starts JUCE.
constexpr int tracks = 100;

struct Column
{
    Column()
    {
        // Never deleted, so JUCE is still up when the static Column is destroyed at exit.
        [[maybe_unused]] static auto* gui = new juce::ScopedJuceInitialiser_GUI();
        session = std::make_shared<Timeline>();
        session->setRecoveryWriter([](Timeline&, const files::File&) {});
        session->setAudioRenderFormat(audio::AudioFormat(2, 48000.0));
        for (int t = 0; t < tracks; ++t)
            session->addTrack();
        column = std::make_unique<TrackPaneContainer>(session);
        column->setSize(278, tracks * 72);
        column->update(true);
    }
    std::shared_ptr<Timeline> session;
    // Declared after session, so it is destroyed first.
    std::unique_ptr<TrackPaneContainer> column;
};

Column& column()
{
    // Built on the first call, which each benchmark makes before its loop, so the setup is not
    // timed.
    static Column c;
    return c;
}

void BM_RebuildPanes(benchmark::State& state)
{
    auto& c = column();
    for (auto _ : state)
    {
        c.column->update(true);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RebuildPanes)->Unit(benchmark::kMillisecond);

void BM_RetargetPanes(benchmark::State& state)
{
    auto& c = column();
    for (auto _ : state)
    {
        // Relies on the constructor's update(true) having already built the panes.
        c.column->update(false);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RetargetPanes)->Unit(benchmark::kMillisecond);

// The peer: the same controls as plain JUCE components in 100 rows.
struct PlainRow : juce::Component
{
    PlainRow()
    {
        for (auto& s : sliders)
        {
            s.setSliderStyle(juce::Slider::RotaryVerticalDrag);
            s.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 40, 15);
            s.setRange(-60.0, 12.0, 0.1);
            addAndMakeVisible(s);
        }
        for (auto& b : buttons)
            addAndMakeVisible(b);
        addAndMakeVisible(label);
        // Comes last because the size change calls resized(), which lays out the children added
        // above.
        setSize(278, 72);
    }
    void resized() override
    {
        // The third slider spans x 218 to 262 of the 278 width; the buttons below end at 104, left
        // of the first slider at 130.
        for (int i = 0; i < 3; ++i)
            sliders[size_t(i)].setBounds(130 + 44 * i, 8, 44, 56);
        for (int i = 0; i < 4; ++i)
            buttons[size_t(i)].setBounds(8 + 24 * i, 32, 24, 24);
        label.setBounds(24, 8, 100, 16);
    }
    std::array<juce::Slider, 3> sliders;
    std::array<juce::TextButton, 4> buttons;
    juce::Label label;
};

void BM_BuildPlainRows(benchmark::State& state)
{
    column();
    juce::Component parent;
    parent.setSize(278, tracks * 72);
    // Declared after parent, so the rows go before the component that holds them.
    std::vector<std::unique_ptr<PlainRow>> rows;
    for (auto _ : state)
    {
        // Frees the previous pass's rows inside the timing, so every pass but the first also pays
        // for destroying 100 rows.
        rows.clear();
        for (int t = 0; t < tracks; ++t)
        {
            rows.push_back(std::make_unique<PlainRow>());
            parent.addAndMakeVisible(*rows.back());
            rows.back()->setBounds(0, t * 72, 278, 72);
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildPlainRows)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
// The second and third strings repeat benchmark function names, so renaming a function means
// changing them here too.
const velk::bench::PeerReport peers({
    {"rebuilding 100 track panes vs 100 plain JUCE rows", "BM_RebuildPanes", "BM_BuildPlainRows",
     "3 rotary juce::Sliders with value boxes, 4 TextButtons and a Label per row"},
    {"re-targeting 100 track panes vs rebuilding them", "BM_RetargetPanes", "BM_RebuildPanes",
     "the same column rebuilt"},
});
} // namespace
