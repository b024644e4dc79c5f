// The clip editor's paint at 1920 x 1080 once its lanes are rendered,
// beside a bare blit of the same rendered image: paint only draws the ready
// picture (plus frames, selection and cursor), it never renders.
#include "document/tests/support/ClipTestSupport.h"
#include "waveeditor/ClipEditor.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <chrono>
#include <memory>

namespace
{
using namespace velk;

struct Scene
{
    Scene()
    {
        [[maybe_unused]] static auto* gui = new juce::ScopedJuceInitialiser_GUI();
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setSize(1920, 1080);
        editor->setContent(cliptest::makeClip(cliptest::testSignal(2, 480000), 48000.0));
        editor->setViewTimeRange({0, 480000});
        editor->setSelection(Selection::fromTimeRange(100000, 200000));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (editor->getNumImagesDelivered() == 0 && std::chrono::steady_clock::now() < end)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
        target = juce::Image(juce::Image::ARGB, 1920, 1080, true, juce::SoftwareImageType());
    }
    std::unique_ptr<ClipEditor> editor;
    juce::Image target;
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_ClipEditorPaint(benchmark::State& state)
{
    auto& s = scene();
    if (!s.editor->getVisualizationImage().isValid())
    {
        state.SkipWithError("no rendered image");
        return;
    }
    for (auto _ : state)
    {
        juce::Graphics g(s.target);
        s.editor->paint(g);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ClipEditorPaint)->Unit(benchmark::kMillisecond);

// The peer: the rendered image drawn once over the same area.
void BM_BareBlit(benchmark::State& state)
{
    auto& s = scene();
    const juce::Image image = s.editor->getVisualizationImage();
    for (auto _ : state)
    {
        juce::Graphics g(s.target);
        g.setImageResamplingQuality(juce::Graphics::lowResamplingQuality);
        g.drawImageAt(image, 1, 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BareBlit)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"clip editor paint at 1920 x 1080 vs a bare blit of its image", "BM_ClipEditorPaint", "BM_BareBlit",
     "juce::Graphics::drawImageAt of the same rendered image, software renderer"},
});
} // namespace
