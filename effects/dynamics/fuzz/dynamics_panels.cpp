// Outside panel settings and states for the compressor, limiter and
// multiband panels: a stored "GainRange" of any type and value, any saved
// state and any size must build, lay out, tick and paint without a crash,
// with every handle, axis and curve finite.
#include "core/files/MemoryStream.h"
#include "effects/dynamics/DynamicsUI.h"
#include "effects/dynamics/LimiterUI.h"
#include "effects/dynamics/TierloUI.h"
#include "fuzz/FuzzInput.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::audio;

void require(bool ok)
{
    if (!ok)
        std::abort();
}

template <typename Fn>
void visit(juce::Component& c, Fn&& fn)
{
    fn(c);
    for (auto* child : c.getChildren())
        visit(*child, fn);
}

void checkFinite(juce::Component& panel)
{
    visit(panel, [](juce::Component& c) {
        if (auto* editor = dynamic_cast<CurveEditor*>(&c))
        {
            for (juce::HashMap<int, CurveEditor::Handle>::Iterator i(editor->handles); i.next();)
                require(std::isfinite(i.getValue().x) && std::isfinite(i.getValue().y));
            for (int id = 0; id < 8; ++id)
                if (editor->hasCurve(id))
                    for (const auto& p : editor->getCurve(id).points)
                        require(std::isfinite(p.x) && std::isfinite(p.y));
        }
        if (auto* axis = dynamic_cast<Axis*>(&c))
            require(std::isfinite(axis->getRange().start) && std::isfinite(axis->getRange().end));
    });
}

Variant storedValue(fuzzing::Reader& in)
{
    switch (in.byte() % 6)
    {
    case 0: return in.number();
    case 1: return int32_t(in.word());
    case 2: return double(in.number()) * 1e10;
    case 3: return std::string("-30");
    case 4: return bool(in.byte() & 1);
    default: return float(int32_t(in.word() % 200) - 150);
    }
}

std::unique_ptr<BaseAudioProcessor> make(int kind)
{
    switch (kind)
    {
    case 0: return std::make_unique<DynamicsProcessor>();
    case 1: return std::make_unique<LimitProcessor>();
    default: return std::make_unique<TierloProcessor>();
    }
}

struct Environment
{
    Environment()
    {
        // No display: components only, never windows.
        ::setenv("DISPLAY", ":65535", 0);
        juce::MessageManager::getInstance();
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Environment environment;
    if (size > (1u << 16))
        return 0;
    fuzzing::Reader in{data, size};
    const int kind = in.byte() % 3;
    const Variant stored = storedValue(in);
    const int width = int(in.word() % 1400), height = int(in.word() % 1000);
    auto processor = make(kind);
    if (in.more())
        processor->loadState(std::make_shared<files::MemoryStream>(data + in.pos, int(size - in.pos)));
    const AudioFormat format(2, 48000.0);
    processor->setFormat(format, format);
    std::unique_ptr<juce::Component> panel(processor->createUserInterface());
    auto* ui = dynamic_cast<ProcessorUI*>(panel.get());
    require(ui != nullptr);
    ui->setProperty(0, stored, true);
    panel->setSize(width, height);
    Signal32 block(2, 480);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 480; ++i)
            block.getWritePointer(c)[i] = std::sin(float(i) * 0.05f * float(c + 1)) * (kind == 1 ? 4.0f : 0.8f);
    for (int k = 0; k < 3; ++k)
    {
        processor->process(block, false);
        visit(*panel, [](juce::Component& c) {
            if (auto* meter = dynamic_cast<LevelMeter*>(&c))
                meter->timerCallback();
        });
        if (auto* d = dynamic_cast<DynamicsUI*>(panel.get()))
            d->onTick();
        else if (auto* l = dynamic_cast<LimitUI*>(panel.get()))
            l->onTick();
        else if (auto* t = dynamic_cast<TierloUI*>(panel.get()))
            t->onTick();
        ui->updateParameterControls();
    }
    checkFinite(*panel);
    if (width > 0 && height > 0)
    {
        juce::Image image(juce::Image::ARGB, std::min(width, 1100), std::min(height, 800), true);
        juce::Graphics g(image);
        panel->paintEntireComponent(g, true);
    }
    panel.reset();
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto seed = [seeds](uint8_t kind, uint8_t type, float value, uint32_t w, uint32_t h) {
        std::vector<uint8_t> s = {kind, type};
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        for (const uint32_t word : {bits, w, h})
            for (int i = 0; i < 4; ++i)
                s.push_back(uint8_t(word >> (8 * i)));
        seeds->push_back(s);
    };
    const float nan = std::nanf("");
    for (uint8_t kind = 0; kind < 3; ++kind)
    {
        seed(kind, 0, -30.0f, 728, 564);
        seed(kind, 0, 0.0f, 1024, 656);
        seed(kind, 0, nan, 680, 424);
        seed(kind, 0, 25.0f, 300, 200);
        seed(kind, 1, -40.0f, 0, 0);
        seed(kind, 3, 0.0f, 1399, 999);
    }
}
