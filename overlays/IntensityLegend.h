#pragma once

// The spectrogram's colour palette as a bar over the level range it spans,
// with a decibel scale under it. Dragging near an end of the bar moves that
// end (keeping a minimum span), dragging elsewhere on it shifts the whole
// range, a double click restores -90 ... 0 dB; every change is told to the
// listeners. The scale's range is the legend's only copy of the levels.
//
// Message thread only.

#include "core/Range.h"
#include "core/graphics/Palettes.h"
#include "ui/graphs/Axis.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace velk
{
class IntensityLegendComponent : public juce::Component
{
public:
    enum DragMode : int
    {
        NoDrag = 0,
        LowerEnd = 1,
        UpperEnd = 2,
        WholeRange = 3
    };

    // Presses this close to the bar (pixels, every side) grip it, and this
    // close to an end grip that end.
    static constexpr int gripDistance = 8;

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void legendRangeChanged(types::Range<double> range) = 0;
    };

    IntensityLegendComponent();
    ~IntensityLegendComponent() override;

    // Listeners are told in the order they were added; one is added once.
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void setMinimumSpan(double decibels) { minimumSpan = decibels; }
    double getMinimumSpan() const noexcept { return minimumSpan; }

    // The level range in dB (the scale's range); set without telling the
    // listeners.
    types::Range<double> getRange() const { return scale->getRange(); }
    void setRange(types::Range<double> range);
    // The palette's stops as a 512 x 1 image on the bar, stretched to fit.
    void setPalette(graphics::StockPalette palette);
    static juce::Image createGradientImage(graphics::StockPalette palette);

    int getDragMode() const noexcept { return dragMode; }
    // The drag mode a press at the point starts.
    int dragModeAt(juce::Point<int> position) const;

    juce::ImageComponent& getGradientDisplay() noexcept { return *gradientDisplay; }
    Axis& getScale() noexcept { return *scale; }

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;
    void resized() override;

private:
    // Shows the range and tells every listener.
    void changeRange(types::Range<double> range);

    std::vector<Listener*> listeners;
    double minimumSpan = 1.0;
    int dragMode = NoDrag;
    types::Range<double> rangeAtPress{0.0, 0.0};
    std::unique_ptr<juce::ImageComponent> gradientDisplay;
    std::unique_ptr<Axis> scale;
};
} // namespace velk
