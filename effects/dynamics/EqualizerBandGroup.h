#pragma once

// The row of band tabs above an equalizer panel's band controls: one tab per
// enabled band in frequency order, each with the band's handle symbol in its
// colour, over the body in which the panel places the band controls. A click
// or a wheel step over the tabs makes a band the curve editor's active band.
// The strip holds no band data: it reads the editor and listens to it.

#include "ui/graphs/EqualizerCurveEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace velk::audio
{
class BandGroup : public juce::Component, public EqualizerCurveEditor::Listener
{
public:
    static constexpr int numTabs = 12;

    BandGroup();

    // The editor whose bands are shown; not owned.
    void setEditor(EqualizerCurveEditor* curveEditor) { editor = curveEditor; }

    // The next (forwards) or previous enabled band after the band in the
    // tabs' order, wrapping around; -1 when no band is enabled. From a band
    // not shown (-1 among them) forwards gives the leftmost enabled band and
    // backwards the rightmost.
    int findBand(int band, bool forwards) const;
    // The band in each slot, left to right: enabled bands by frequency, then
    // the disabled ones.
    std::vector<int> currentOrder() const;
    juce::Rectangle<float> getTabBounds(int slot) const { return tabBounds[size_t(slot)]; }

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    void bandDefinitionChanged(EqualizerCurveEditor*, int, EqualizerCurveEditor::BandDefinition&) override;
    void resetBand(EqualizerCurveEditor*, int) override;
    void activeBandChanged(EqualizerCurveEditor*, int) override;
    void newBandRequest(EqualizerCurveEditor*, float, float) override;
    void bandModeChanged(EqualizerCurveEditor*, bool, bool) override;

    static constexpr juce::uint32 activeTabColour = 0xFF40444D, pressedTabColour = 0xBF40444D,
                                  otherTabColour = 0x8040444D;
    const float tabHeight = 21.0f;

private:
    int slotAt(juce::Point<float> p) const;
    void select(int band);
    void repaintTabs();

    int hoveredTab = -1;
    int64_t lastWheelTime = 0;
    std::vector<juce::Rectangle<float>> tabBounds = std::vector<juce::Rectangle<float>>(numTabs);
    EqualizerCurveEditor* editor = nullptr;
};
} // namespace velk::audio
