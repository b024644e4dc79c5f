// Repaints of the themes' controls and icon buttons on the software renderer,
// beside the same components under JUCE's LookAndFeel_V4 and a JUCE
// DrawableButton showing the same drawable, in the same run.
#include "InTurns.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/themes/DarkTheme.h"
#include "ui/themes/ModernTheme.h"
#include "ui/widgets/IconButton.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{
using namespace velk;

// JUCE is set up once and left for the process's end: torn down by a static
// destructor, it would run after the statics it needs are gone.
void juceOnce()
{
    // The static is initialised on the first call and later calls do nothing, so each benchmark
    // calls this before it makes a theme or component, whichever benchmark happens to run first.
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
}

// 20 controls in a 1,000 x 400 scene.
class ControlScene : public juce::Component
{
public:
    // The loops add 8 sliders, 6 toggle buttons, and 2 combo boxes with 2 labels; the progress bar
    // and the scroll bar bring the count to 20. The peer report's texts state this number and the
    // scene's size, so change them together.
    ControlScene()
    {
        // The parent only refers to its children, so owned keeps them alive. Moving the unique_ptr
        // into the vector leaves the component's address as it was, which is why it can be added
        // to the parent first.
        auto add = [this](std::unique_ptr<juce::Component> c, juce::Rectangle<int> r) {
            c->setBounds(r);
            addAndMakeVisible(*c);
            owned.push_back(std::move(c));
        };
        for (int i = 0; i < 4; ++i)
        {
            auto s = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            s->setRange(0, 1);
            // The linear sliders stand at 0.2, 0.4, 0.6 and 0.8, the rotary ones below at 0, 0.25,
            // 0.5 and 0.75, so the scene shows different fill lengths and angles. The range has to
            // be set first, as a value is clamped to it.
            s->setValue(0.2 * (i + 1));
            add(std::move(s), {20, 20 + 40 * i, 300, 24});
            auto r = std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
            r->setRange(0, 1);
            r->setValue(0.25 * i);
            add(std::move(r), {340 + 80 * i, 20, 64, 64});
        }
        for (int i = 0; i < 3; ++i)
        {
            auto t = std::make_unique<juce::ToggleButton>("Option " + juce::String(i));
            // Options 0 and 2 are on and 1 is off; the buttons without text take the opposite
            // states, so both kinds are drawn both ticked and unticked.
            t->setToggleState(i % 2 == 0, juce::dontSendNotification);
            add(std::move(t), {20 + 150 * i, 200, 140, 24});
            auto p = std::make_unique<juce::ToggleButton>();
            p->setToggleState(i % 2 == 1, juce::dontSendNotification);
            add(std::move(p), {480 + 40 * i, 200, 30, 24});
        }
        for (int i = 0; i < 2; ++i)
        {
            auto c = std::make_unique<juce::ComboBox>();
            c->addItem("Choice A", 1);
            c->addItem("Choice B", 2);
            // Item ids start at 1 because JUCE keeps 0 for "nothing selected"; the two boxes show
            // Choice A and Choice B.
            c->setSelectedId(1 + i, juce::dontSendNotification);
            add(std::move(c), {20 + 200 * i, 250, 180, 26});
            add(std::make_unique<juce::Label>("l", "Level " + juce::String(-12 * (i + 1)) + " dB"),
                {440 + 200 * i, 250, 180, 24});
        }
        auto bar = std::make_unique<juce::ProgressBar>(progress);
        add(std::move(bar), {20, 300, 400, 20});
        // false makes it horizontal. The thumb starts at 10 and is 30 long, so it covers 10 to 40
        // of the 0 to 100 range.
        auto scroll = std::make_unique<juce::ScrollBar>(false);
        scroll->setRangeLimits(0, 100);
        scroll->setCurrentRange(10, 30);
        add(std::move(scroll), {20, 340, 600, 20});
        // The children have fixed bounds, so nothing is laid out again here; repaint takes the
        // size of its image from this.
        setSize(1000, 400);
    }

private:
    // The progress bar keeps a reference to this value. Declared before owned, it is destroyed
    // after the bar.
    double progress = 0.4;
    std::vector<std::unique_ptr<juce::Component>> owned;
};

// A 1,000 x 40 header band with 11 icon buttons of 16-pixel icons.
class HeaderScene : public juce::Component
{
public:
    // The buttons stand 36 pixels apart, 32 of width and 4 of gap: the first at x = 300, the
    // eleventh at 660, ending at 692 within the 1000 pixels.
    HeaderScene()
    {
        const char* icons[] = {"Play", "Stop", "Pause", "Cog", "Trash", "ZoomIn", "ZoomOut", "Copy", "Paste", "Folder",
                               "Floppy"};
        int x = 300;
        for (const char* name : icons)
        {
            auto b = std::make_unique<IconButton>(name, juce::String());
            b->setIcon(images::create(name));
            // 32 x 28 with a margin of 6: a 16-pixel icon.
            b->setMarginProportion(6.0f / 28.0f);
            b->setBounds(x, 6, 32, 28);
            addAndMakeVisible(*b);
            buttons.push_back(std::move(b));
            x += 36;
        }
        setSize(1000, 40);
    }
    void paint(juce::Graphics& g) override
    {
        // Without a theme the band stays unpainted and only the buttons are drawn, so a run needs
        // a theme as look-and-feel for its time to include the background.
        if (auto* theme = BaseTheme::of(*this))
            theme->paintHeaderBackground(g, getWidth(), getHeight(), 280, "Reverb", "Hall", juce::Colour());
    }

private:
    std::vector<std::unique_ptr<IconButton>> buttons;
};

// Times complete paints of a component and its children into an image, with no window. The
// component must have its size already: at scale 2 the 1000 x 400 scene gives a 2000 x 800 image.
// The image is allocated and cleared once, outside the timing, and later paints go over the
// earlier ones.
void repaint(benchmark::State& state, juce::Component& component, float scale)
{
    juce::Image image(juce::Image::ARGB, int(float(component.getWidth()) * scale),
                      int(float(component.getHeight()) * scale), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        // A new Graphics for each paint starts from the identity transform. With one kept across
        // iterations, addTransform would compound the scale: 2, then 4, then 8.
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        component.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(1, 1));
    }
}

// The look-and-feel of a run: 1 the dark theme, 2 the modern theme, 0 LookAndFeel_V4.
class LookAndFeels
{
public:
    // Any value other than 1 and 2 selects LookAndFeel_V4. The reference points into this object,
    // which therefore has to outlive the components that use it.
    juce::LookAndFeel& operator[](int64_t which)
    {
        if (which == 1)
            return dark;
        if (which == 2)
            return modern;
        return v4;
    }

private:
    // All three are built whichever one a run selects; the benchmarks create this object before
    // their timing loop, so that cost stays out of the results.
    DarkTheme dark{localization::English};
    ModernTheme modern{localization::English};
    juce::LookAndFeel_V4 v4;
};

// arg 0 = the look-and-feel (above); arg 1 = scale in percent.
void BM_ControlScene(benchmark::State& state)
{
    juceOnce();
    LookAndFeels lfs;
    juce::LookAndFeel::setDefaultLookAndFeel(&lfs[state.range(0)]);
    {
        // The scene sets no look-and-feel of its own and so takes the default. The inner scope
        // destroys it before the default is reset and lfs goes away.
        ControlScene scene;
        repaint(state, scene, float(state.range(1)) / 100.0f);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
// Six runs, named like BM_ControlScene/1/100. The peer report at the end refers to these names, so
// the order of the arguments matters there.
BENCHMARK(BM_ControlScene)->ArgsProduct({{1, 2, 0}, {100, 200}})->Unit(benchmark::kMillisecond);

// The scene under the dark theme and under LookAndFeel_V4, painted in turns:
// arg 0 = scale in percent. Its ratios close the run's output. The dark theme
// is the default look-and-feel, as in the editor, so text of both scenes is
// set in its Roboto (typefaces resolve through the default one).
void BM_ControlSceneInTurns(benchmark::State& state)
{
    juceOnce();
    DarkTheme dark(localization::English);
    juce::LookAndFeel_V4 v4;
    juce::LookAndFeel::setDefaultLookAndFeel(&dark);
    ControlScene ours, peer;
    // A look-and-feel set on the scene overrides the default for its children too, as they look it
    // up through their parents. Both scenes can thus exist side by side under one default.
    ours.setLookAndFeel(&dark);
    peer.setLookAndFeel(&v4);
    const float scale = float(state.range(0)) / 100.0f;
    auto image = [&](juce::Component& c) {
        return juce::Image(juce::Image::ARGB, int(float(c.getWidth()) * scale), int(float(c.getHeight()) * scale),
                           true, juce::SoftwareImageType());
    };
    // Each scene has an image of its own, allocated before the timing, so neither paints over the
    // other's pixels.
    auto a = image(ours), b = image(peer);
    // The same steps as one iteration of repaint, but as a single call, because repaint runs the
    // whole timing loop itself and could not be alternated.
    auto paint = [scale](juce::Image& target, juce::Component& c) {
        juce::Graphics g(target);
        g.addTransform(juce::AffineTransform::scale(scale));
        c.paintEntireComponent(g, true);
        benchmark::DoNotOptimize(target.getPixelAt(1, 1));
    };
    bench::inTurns<std::micro>(state, "dark_us", "v4_us", [&] { paint(a, ours); }, [&] { paint(b, peer); });
    // Detaches the scenes and the default while both look-and-feels still exist.
    ours.setLookAndFeel(nullptr);
    peer.setLookAndFeel(nullptr);
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
BENCHMARK(BM_ControlSceneInTurns)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// One control of each kind of the scene: arg 0 = kind, arg 1 = the look-and-feel, at scale 2.
void BM_ControlKind(benchmark::State& state)
{
    juceOnce();
    LookAndFeels lfs;
    juce::LookAndFeel::setDefaultLookAndFeel(&lfs[state.range(1)]);
    {
        // Declared before the component, since the progress bar of kind 6 refers to it until it is
        // destroyed.
        double progress = 0.4;
        std::unique_ptr<juce::Component> c;
        switch (state.range(0))
        {
        // The sizes are those of the same controls in ControlScene. The sliders keep JUCE's
        // default range and value here, so they are drawn at the start of their range, unlike most
        // of those in the scene.
        case 0: c = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox); c->setSize(300, 24); break;
        case 1: c = std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox); c->setSize(64, 64); break;
        case 2: c = std::make_unique<juce::ToggleButton>("Option"); c->setSize(140, 24); break;
        case 3: c = std::make_unique<juce::ToggleButton>(); c->setSize(30, 24); break;
        // Items and selection need the concrete type, so they are set before the move into c; the
        // size is set through c, as b is empty by then. The scroll bar below does the same.
        case 4: { auto b = std::make_unique<juce::ComboBox>(); b->addItem("Choice A", 1); b->setSelectedId(1); c = std::move(b); c->setSize(180, 26); break; }
        case 5: c = std::make_unique<juce::Label>("l", "Level -12 dB"); c->setSize(180, 24); break;
        case 6: c = std::make_unique<juce::ProgressBar>(progress); c->setSize(400, 20); break;
        default: { auto b = std::make_unique<juce::ScrollBar>(false); b->setRangeLimits(0, 100); b->setCurrentRange(10, 30); c = std::move(b); c->setSize(600, 20); break; }
        }
        repaint(state, *c, 2.0f);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
BENCHMARK(BM_ControlKind)->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1, 2, 0}})->Unit(benchmark::kMicrosecond);

// The scene's 64 x 64 rotary slider drawn by the look-and-feel alone (the
// modern one with its two drop shadows): arg 0 = the look-and-feel, arg 1 = scale in percent.
void BM_RotarySlider(benchmark::State& state)
{
    juceOnce();
    LookAndFeels lfs;
    auto& lf = lfs[state.range(0)];
    juce::Slider slider(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel(&lf);
    slider.setRange(0, 1);
    slider.setValue(0.5);
    slider.setSize(64, 64);
    const float scale = float(state.range(1)) / 100.0f;
    juce::Image image(juce::Image::ARGB, int(64 * scale), int(64 * scale), true, juce::SoftwareImageType());
    const auto p = slider.getRotaryParameters();
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        // Called directly, so the component's own painting is not in the time. The position is a
        // proportion of the travel passed by hand: 0.5 agrees with the value 0.5 in the range 0 to
        // 1 set above. The angles come from the slider, so both look-and-feels draw the same arc.
        lf.drawRotarySlider(g, 0, 0, 64, 64, 0.5f, p.startAngleRadians, p.endAngleRadians, slider);
        benchmark::DoNotOptimize(image.getPixelAt(1, 1));
    }
    slider.setLookAndFeel(nullptr);
}
// Runs the modern theme and LookAndFeel_V4 only; the dark theme's rotary slider is timed as kind 1
// of BM_ControlKind.
BENCHMARK(BM_RotarySlider)->ArgsProduct({{2, 0}, {100, 200}})->Unit(benchmark::kMicrosecond);

void BM_HeaderBand(benchmark::State& state)
{
    juceOnce();
    DarkTheme dark(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&dark);
    {
        // Neither the scene nor its buttons set a look-and-feel, so they use the dark theme made
        // the default above.
        HeaderScene scene;
        repaint(state, scene, float(state.range(0)) / 100.0f);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
BENCHMARK(BM_HeaderBand)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// One 32 x 28 button with a 16-pixel icon: arg 1 = IconButton, 0 = DrawableButton.
void BM_OneIconButton(benchmark::State& state)
{
    juceOnce();
    DarkTheme dark(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&dark);
    {
        std::unique_ptr<juce::Button> button;
        if (state.range(0) == 1)
        {
            auto b = std::make_unique<IconButton>("cog", juce::String());
            b->setIcon(images::create("Cog"));
            b->setMarginProportion(6.0f / 28.0f);
            button = std::move(b);
        }
        else
        {
            auto b = std::make_unique<juce::DrawableButton>("cog", juce::DrawableButton::ImageOnButtonBackground);
            auto icon = images::create("Cog");
            // DrawableButton copies the drawable, so icon may be destroyed at the end of this
            // block.
            b->setImages(icon.get());
            // An indent of 6 on each side leaves 28 - 12 = 16 pixels of height, the same icon size
            // as the margin of 6 / 28 gives the IconButton.
            b->setEdgeIndent(6);
            button = std::move(b);
        }
        button->setBounds(0, 0, 32, 28);
        repaint(state, *button, float(state.range(1)) / 100.0f);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
BENCHMARK(BM_OneIconButton)->ArgsProduct({{1, 0}, {100, 200}})->Unit(benchmark::kMicrosecond);

// Building a theme (a Chinese or Japanese one reads the CJK collections) and
// the first paint of a menu item after it, per language.
void BM_ThemeBuild(benchmark::State& state)
{
    juceOnce();
    const auto language = static_cast<localization::Language>(state.range(0));
    for (auto _ : state)
    {
        // The theme is made and destroyed within each iteration, so the time includes its
        // destruction.
        DarkTheme theme(language);
        benchmark::DoNotOptimize(&theme);
    }
}
BENCHMARK(BM_ThemeBuild)->Arg(localization::English)->Arg(localization::Japanese)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstMenuPaint(benchmark::State& state)
{
    juceOnce();
    const auto language = static_cast<localization::Language>(state.range(0));
    juce::Image image(juce::Image::ARGB, 300, 24, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        // A new theme per iteration makes each paint the first one of its theme. Its construction
        // stays out of the time, being what BM_ThemeBuild measures.
        state.PauseTiming();
        auto theme = std::make_unique<DarkTheme>(language);
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        state.ResumeTiming();
        {
            // The inner scope ends the Graphics before the timer is paused, so its destruction
            // still counts as part of the paint.
            juce::Graphics g(image);
            // An active, plain item: no separator, highlight, tick or submenu, and no icon or text
            // colour. The text holds non-ASCII characters as UTF-8 bytes, hence fromUTF8, and is
            // the same for both languages, so the English theme has to draw them too.
            theme->drawPopupMenuItem(g, {0, 0, 300, 24}, false, true, false, false, false,
                                     juce::String::fromUTF8("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e Open"), "ctrl + O",
                                     nullptr, nullptr);
        }
        state.PauseTiming();
        // The default is reset before the theme it points to is destroyed.
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        theme = nullptr;
        // The timer has to run again before the iteration ends, as the benchmark library pauses it
        // itself after the last one.
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstMenuPaint)->Arg(localization::English)->Arg(localization::Japanese)->Unit(benchmark::kMillisecond)->Iterations(5);
} // namespace

namespace
{
// The names must follow the benchmarks' names and argument order. A pattern may match up to a
// slash, so BM_ControlSceneInTurns/100 still fits when the library appends the minimum time. The
// entries in turns name no peer, as their one run carries the ratio. In the others the arguments
// of the two sides differ (1/100 against 0/100), so they are paired by these names alone.
const velk::bench::PeerReport peers({
    {"dark theme's control scene at 100 % vs LookAndFeel_V4, in turns", "BM_ControlSceneInTurns/100", "",
     "juce::LookAndFeel_V4, default colour scheme, text in the dark theme's Roboto, software renderer, "
     "the same 20 controls in 1000 x 400, painted in turns",
     velk::bench::Measure::ratioCounter("ratio")},
    {"dark theme's control scene at 200 % vs LookAndFeel_V4, in turns", "BM_ControlSceneInTurns/200", "",
     "the same at scale 2", velk::bench::Measure::ratioCounter("ratio")},
    {"dark theme's control scene at 100 % vs LookAndFeel_V4", "BM_ControlScene/1/100", "BM_ControlScene/0/100",
     "juce::LookAndFeel_V4 drawing the same 20 controls, software renderer"},
    {"dark theme's control scene at 200 % vs LookAndFeel_V4", "BM_ControlScene/1/200", "BM_ControlScene/0/200",
     "the same at scale 2"},
    {"modern theme's control scene at 100 % vs LookAndFeel_V4", "BM_ControlScene/2/100", "BM_ControlScene/0/100",
     "as above"},
    {"modern theme's control scene at 200 % vs LookAndFeel_V4", "BM_ControlScene/2/200", "BM_ControlScene/0/200",
     "as above, scale 2"},
    {"icon button vs a JUCE DrawableButton at 100 %", "BM_OneIconButton/1/100", "BM_OneIconButton/0/100",
     "juce::DrawableButton showing the same drawable"},
    {"icon button vs a JUCE DrawableButton at 200 %", "BM_OneIconButton/1/200", "BM_OneIconButton/0/200",
     "the same at scale 2"},
});
} // namespace
