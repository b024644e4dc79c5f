#pragma once

// Mouse gestures delivered straight to a component, and small panels, for
// the tests of the docking workspace.

#include "GuiTestSupport.h"
#include "workspace/ComponentDock.h"
#include "workspace/base/DockableComponent.h"

#include <gtest/gtest.h>

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::docktest
{
inline juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> at, juce::Point<float> down,
                                   juce::ModifierKeys mods)
{
    const auto t = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 1.0f, 0, 0, 0, 0, &c, &c, t, down,
                            t, 1, false);
}

// Press, optional drag to `to`, release at `to`, with the given button.
inline void gesture(juce::Component& c, juce::Point<float> from, juce::Point<float> to,
                    juce::ModifierKeys::Flags button = juce::ModifierKeys::leftButtonModifier)
{
    const juce::ModifierKeys mods(button);
    c.mouseDown(mouseEvent(c, from, from, mods));
    if (to != from)
        c.mouseDrag(mouseEvent(c, to, from, mods));
    c.mouseUp(mouseEvent(c, to, from, mods));
}

inline void click(juce::Component& c, juce::Point<float> at,
                  juce::ModifierKeys::Flags button = juce::ModifierKeys::leftButtonModifier)
{
    gesture(c, at, at, button);
}

// A panel with a dock name, a title and a size.
struct Panel : DockableComponent
{
    Panel(const juce::String& name, int w = 200, int h = 150)
    {
        dockName = name;
        setName(name);
        setSize(w, h);
        setWantsKeyboardFocus(true);
    }
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colour(0xff202020)); }
};

// A root dock 1000 x 700 whose base content stands for the document tab
// pane (no dock name, no tabs beside it), on a private X server.
class RootDockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        root = std::make_unique<ComponentDock>(nullptr, nullptr, DockType::single, ResizeMode::fill);
        root->setSize(1000, 700);
        documents.allowedDockPositions.erase(DockPosition::center);
        root->setContent(&documents);
    }
    void TearDown() override
    {
        root = nullptr;
        uitest::pump(20);
    }

    Panel documents{"", 1000, 700};
    std::unique_ptr<ComponentDock> root;
};
} // namespace velk::docktest
