#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::uitest
{
// Collects the areas a panel and its children mark for repainting, as a
// window's peer would (the panel's own paint never uses it).
struct MarkedAreas : juce::CachedComponentImage
{
    explicit MarkedAreas(juce::Component& c) : owner(c) {}
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.add(owner.getLocalBounds());
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.add(area);
        return true;
    }
    void releaseResources() override {}
    juce::Component& owner;
    juce::RectangleList<int> areas;
};
} // namespace velk::uitest
