// The themes' image cache: controls drawn through it show the pixels of
// direct drawing (within 2 per channel) at every scale, from the first paint
// and from the cache, and a changed control never shows a stale image.
#include "support/GuiTestSupport.h"
#include "support/ThemeTestSupport.h"


#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace velk;

namespace
{
// Sliders of every linear kind and at values that put their thumbs between
// device pixels, knobs, toggles, boxes and both kinds of scroll bar.
class Controls : public juce::Component
{
public:
    // Builds the same children with the same bounds and values every time, so two instances
    // painted at one scale should look alike. The change test relies on that: it compares one
    // instance drawn directly with another drawn through the cache.
    Controls()
    {
        // The child goes to the parent by reference before the pointer moves into owned, because
        // the move leaves c null. addAndMakeVisible takes no ownership, so owned is what keeps the
        // children alive.
        auto add = [this](std::unique_ptr<juce::Component> c, juce::Rectangle<int> r) {
            c->setBounds(r);
            addAndMakeVisible(*c);
            owned.push_back(std::move(c));
        };
        const double values[] = {0.0, 0.137, 0.5, 0.861};
        for (int i = 0; i < 4; ++i)
        {
            auto s = std::make_unique<juce::Slider>(juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
            s->setRange(0, 1);
            s->setValue(values[i]);
            // The raw pointer is taken while s still holds the slider. Each value adds a
            // horizontal, a vertical and a rotary slider in that order, so index 3 * i is
            // horizontal, and sliders[4], for example, is the vertical one at 0.137.
            sliders.push_back(s.get());
            add(std::move(s), {10, 10 + 30 * i, 203, 24});
            auto v = std::make_unique<juce::Slider>(juce::Slider::LinearVertical, juce::Slider::NoTextBox);
            v->setRange(0, 1);
            v->setValue(values[i]);
            sliders.push_back(v.get());
            add(std::move(v), {230 + 30 * i, 10, 24, 131});
            auto r = std::make_unique<juce::Slider>(juce::Slider::RotaryHorizontalVerticalDrag,
                                                    juce::Slider::NoTextBox);
            r->setRange(0, 1);
            r->setValue(values[i]);
            sliders.push_back(r.get());
            add(std::move(r), {360 + 70 * i, 10, 63 + i, 63 + i});
        }
        for (int i = 0; i < 3; ++i)
        {
            auto t = std::make_unique<juce::ToggleButton>("Option " + juce::String(i));
            // Captioned toggles 0 and 2 start on. Of the three without a caption, number 1 is on
            // and number 2 is off and disabled, so both states and a disabled box are drawn.
            t->setToggleState(i % 2 == 0, juce::dontSendNotification);
            add(std::move(t), {10 + 130 * i, 150, 120, 24});
            auto p = std::make_unique<juce::ToggleButton>();
            p->setToggleState(i % 2 == 1, juce::dontSendNotification);
            p->setEnabled(i != 2);
            add(std::move(p), {400 + 40 * i, 150, 30, 24 + i});
        }
        // Buttons alone and joined on their sides, drawn at fractional
        // sizes and coloured.
        for (int i = 0; i < 3; ++i)
        {
            auto b = std::make_unique<juce::TextButton>("Button " + juce::String(i));
            const int edges[] = {0, juce::Button::ConnectedOnRight,
                                 juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnBottom};
            b->setConnectedEdges(edges[i]);
            buttons.push_back(b.get());
            add(std::move(b), {200 + 90 * i, 185, 85 + i, 26 + i});
        }
        auto c = std::make_unique<juce::ComboBox>();
        c->addItem("Choice A", 1);
        c->setSelectedId(1, juce::dontSendNotification);
        add(std::move(c), {10, 185, 180, 26});
        auto h = std::make_unique<juce::ScrollBar>(false);
        h->setRangeLimits(0, 100);
        // The arguments are start and length, so this thumb covers 13 to 40 of 0 to 100, and the
        // vertical bar below covers 40 to 70.
        h->setCurrentRange(13, 27);
        add(std::move(h), {10, 220, 500, 20});
        auto v = std::make_unique<juce::ScrollBar>(true);
        v->setRangeLimits(0, 100);
        v->setCurrentRange(40, 30);
        add(std::move(v), {600, 10, 20, 230});
        setSize(640, 250);
    }
    std::vector<juce::Slider*> sliders;
    std::vector<juce::TextButton*> buttons;

private:
    std::vector<std::unique_ptr<juce::Component>> owned;
};

// Draws the component tree into a software image at the given scale, over an opaque background so
// that antialiased edges blend with a known colour. The size is rounded up so that a fractional
// scale keeps its last partial row and column.
juce::Image paint(juce::Component& c, float scale)
{
    juce::Image image(juce::Image::ARGB, int(std::ceil(float(c.getWidth()) * scale)),
                      int(std::ceil(float(c.getHeight()) * scale)), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.fillAll(juce::Colour(0xff454954));
    g.addTransform(juce::AffineTransform::scale(scale));
    c.paintEntireComponent(g, true);
    return image;
}

// The largest difference of any channel, and where it is.
struct Difference
{
    // The position stays at -1 when the images agree. The failure messages below read it only when
    // a check has failed, and by then compare has stored a real pixel.
    int most = 0, x = -1, y = -1;
};

// Walks the area of the first image, so both must have the same size, as two paints of the same
// layout at the same scale do. Of several equally large differences, the first in row order is
// kept.
Difference compare(const juce::Image& a, const juce::Image& b)
{
    Difference d;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt(x, y), q = b.getPixelAt(x, y);
            // The channels are unsigned bytes, but the subtraction is done in int, so 10 - 250
            // gives -240 and then 240 instead of wrapping round.
            const int m = std::max({std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                                    std::abs(p.getBlue() - q.getBlue()), std::abs(p.getAlpha() - q.getAlpha())});
            if (m > d.most)
                d = {m, x, y};
        }
    return d;
}

class ThemeCache : public ::testing::Test
{
protected:
    // An empty string means that the display is up. A fatal failure in SetUp makes the test
    // framework skip the test body.
    void SetUp() override { ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server"; }
};

TEST_F(ThemeCache, CachedDrawingMatchesDirectDrawingAtEveryScale)
{
    for (const bool modern : {false, true})
    {
        const auto theme = uitest::makeTheme(modern);
        // The controls have no look-and-feel of their own and find the theme through this default.
        // The inner blocks destroy them before the default is reset at the end of the loop and the
        // theme goes away.
        juce::LookAndFeel::setDefaultLookAndFeel(theme.get());
        {
            Controls controls;
            for (const float scale : {1.0f, 2.0f, 3.0f, 1.5f})
            {
                SCOPED_TRACE(std::string(modern ? "modern" : "dark") + ", scale " + std::to_string(scale));
                // The reference is drawn with caching off. Two paints follow with it on, because
                // the first may have to draw and keep an image while the second can use the kept
                // one, and both paths have to match.
                theme->setCachingImages(false);
                const auto direct = paint(controls, scale);
                theme->setCachingImages(true);
                const auto first = paint(controls, scale);
                const auto cached = paint(controls, scale);
                for (const auto* shot : {&first, &cached})
                {
                    const auto d = compare(direct, *shot);
                    EXPECT_LE(d.most, 2) << "at device pixel " << d.x << ", " << d.y << ": direct "
                                         << uitest::describe(direct.getPixelAt(d.x, d.y)) << ", cached "
                                         << uitest::describe(shot->getPixelAt(d.x, d.y));
                }
            }
        }
        // A control that changes after its first paint never shows a kept
        // image of how it was: values, enablement and colours are in the keys.
        {
            // The reference for the changed state: this instance is changed before it is ever
            // painted, and its shots are taken with caching off.
            Controls after;
            // Values 0, 0.137 and 0.861 become 1, 0.863 and 0.139, while the sliders at 0.5 stay
            // where they are. Indexes 1 and 2 are the vertical and rotary sliders of the first
            // value, 4 and 5 those of the second, and button 1 loses the join on its right.
            auto change = [](Controls& c) {
                for (auto* slider : c.sliders)
                    slider->setValue(1.0 - slider->getValue());
                c.sliders[1]->setEnabled(false);
                c.sliders[2]->setEnabled(false);
                c.sliders[4]->setColour(juce::Slider::thumbColourId, juce::Colour(0xff336699));
                c.sliders[5]->setColour(juce::Slider::thumbColourId, juce::Colour(0xff336699));
                c.buttons[0]->setColour(juce::TextButton::buttonColourId, juce::Colour(0xff336699));
                c.buttons[1]->setConnectedEdges(0);
            };
            change(after);
            for (const float scale : {1.0f, 2.0f})
            {
                SCOPED_TRACE(std::string(modern ? "modern" : "dark") + ", changed, scale " + std::to_string(scale));
                theme->setCachingImages(false);
                const auto direct = paint(after, scale);
                theme->setCachingImages(true);
                // A new, unchanged instance for each scale. Its first paint is thrown away, since
                // it serves to put images of the old state into the cache. Without it the paint
                // after the change would meet no old image and the check would prove nothing.
                Controls shown;
                paint(shown, scale);
                change(shown);
                const auto cached = paint(shown, scale);
                const auto d = compare(direct, cached);
                EXPECT_LE(d.most, 2) << "at device pixel " << d.x << ", " << d.y << ": direct "
                                     << uitest::describe(direct.getPixelAt(d.x, d.y)) << ", cached "
                                     << uitest::describe(cached.getPixelAt(d.x, d.y));
            }
        }
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    }
}

// The panel background and the panel header, drawn at an offset within a
// larger image as a panel inside a window is.
juce::Image paintPanelBack(BaseTheme& theme, int width, int height, juce::Point<int> offset, float scale)
{
    // The image covers the offset as well as the panel: 720 x 517 at (3, 7) and scale 2 gives 1446
    // x 1048. The margin outside the panel stays transparent.
    juce::Image image(juce::Image::ARGB, int(std::ceil(float(width + offset.x) * scale)),
                      int(std::ceil(float(height + offset.y) * scale)), true, juce::SoftwareImageType());
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    // Set after the scale, so the offset is in logical units: (3, 7) at scale 2 puts the panel at
    // device pixel (6, 14).
    g.setOrigin(offset);
    theme.paintBackground(g, width, height);
    // The 40 rows of the header plus the six below it, where its shadow falls.
    g.reduceClipRegion(0, 0, width, 46);
    theme.paintHeaderBackground(g, width, 40, 180, "Title", "Subtitle", juce::Colour(0xff40d040));
    return image;
}

// The background's kept strips show the gradient's own pixels at every size,
// place and scale, and a new size, scale or panel colour never shows the
// strip of the old one.
TEST_F(ThemeCache, PanelBackgroundThroughStripsMatchesDirectDrawing)
{
    // Two themes of the same kind, differing in that plain has caching turned off. Theme lives
    // through all the cases, so what it kept for one case is still there to be confused with the
    // next.
    const auto theme = uitest::makeTheme(false), plain = uitest::makeTheme(false);
    plain->setCachingImages(false);
    struct Case
    {
        int width, height;
        juce::Point<int> offset;
        float scale;
        juce::uint32 panel;
    };
    // In this order each case meets the strips of the one before.
    const Case cases[] = {
        {720, 516, {0, 0}, 1.0f, 0xff454954},  {720, 516, {0, 0}, 2.0f, 0xff454954},
        {720, 517, {3, 7}, 2.0f, 0xff454954},  {63, 300, {11, 5}, 1.0f, 0xff454954},
        {700, 300, {11, 5}, 3.0f, 0xff454954}, {700, 300, {11, 5}, 3.0f, 0xff205080},
        {720, 516, {0, 0}, 1.5f, 0xff205080},  {720, 516, {0, 0}, 1.0f, 0xff205080},
        {720, 516, {0, 0}, 1.0f, 0x80454954},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " at " + std::to_string(c.offset.x) +
                     ", " + std::to_string(c.offset.y) + ", scale " + std::to_string(c.scale) + ", panel " +
                     juce::String::toHexString(int(c.panel)).toStdString());
        // Both themes get the colour, so caching is the one difference between the shots. Some
        // neighbouring cases change a single thing: the first two differ in scale, the fifth and
        // sixth in panel colour.
        theme->setColour(BaseTheme::panelColourId, juce::Colour(c.panel));
        plain->setColour(BaseTheme::panelColourId, juce::Colour(c.panel));
        const auto direct = paintPanelBack(*plain, c.width, c.height, c.offset, c.scale);
        const auto first = paintPanelBack(*theme, c.width, c.height, c.offset, c.scale);
        const auto cached = paintPanelBack(*theme, c.width, c.height, c.offset, c.scale);
        for (const auto* shot : {&first, &cached})
        {
            const auto d = compare(direct, *shot);
            // No tolerance here, unlike the 2 allowed for the controls: the strips have to give
            // exactly the gradient's pixels.
            EXPECT_EQ(d.most, 0) << "at device pixel " << d.x << ", " << d.y << ": direct "
                                 << uitest::describe(direct.getPixelAt(d.x, d.y)) << ", cached "
                                 << uitest::describe(shot->getPixelAt(d.x, d.y));
        }
    }
}
} // namespace
