#pragma once

// The horizontal time scale above an editor: ticks and labels in the current
// time format, the play cursor as a red pointer at the bottom edge that
// scrubs the audio when dragged, and optionally the editor's time selection
// in a band along the top. Without an editor it only draws ticks and labels
// for the view range its owner sets.

#include "multitrack/views/base/BaseEditor.h"
#include "ui/widgets/TimeString.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace velk
{
class TimeRuler : public juce::Component, public BaseEditor::Listener
{
public:
    enum ColourIds : int
    {
        textColourId = 0x2001600
    };

    // One labelled tick as painted: its sample position and x (which may lie
    // left of the ruler, where only the label shows), the label, the width
    // of the label's box, and the minor ticks after it.
    struct Tick
    {
        double position = 0.0;
        float x = 0.0f;
        juce::String label;
        int labelWidth = 0;
        int subdivisions = 0;
        float minorSpacing = 0.0f;
    };

    TimeRuler();
    ~TimeRuler() override;

    // Follows the editor (not owned; it must outlive the attachment).
    void attachEditor(BaseEditor* newEditor);

    void viewChanged(BaseEditor* e) override;
    void selectionChanged(BaseEditor* e) override;
    void cursorPositionChanged(BaseEditor* e) override;

    // 0 outside the top band (or without selection editing or an editor), 2
    // near the selection start, 3 near its end, 1 elsewhere in the band.
    int selectionHitTest(juce::Point<int> point) const;
    bool isOnCursorHandle(juce::Point<int> point) const;

    // The ticks for the ruler's width and view range, in drawing order; none
    // for an empty view, a view ending before sample 1, or a time unit that
    // is not a finite positive number of samples (a tempo or a rate of 0).
    std::vector<Tick> layoutTicks() const;
    // The step in samples between labelled ticks and the minor ticks per
    // step for a view of that many samples over that many pixels; false when
    // no ticks are drawn.
    bool chooseStep(double viewLength, int width, double& step, int& subdivisions) const;

    void paint(juce::Graphics& g) override;
    void resized() override {}
    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    juce::MouseCursor getMouseCursor() override;

    std::function<void(long long)> onPositionClicked;
    bool allowSelection = false;
    bool cursorHandleHovered = false;
    int dragMode = 0;
    bool scrubbing = false;
    BaseEditor* editor = nullptr;
    types::Range<long long> viewRange{0, 480000};
    double sampleRate = 48000.0;
    TimeFormatSettings timeFormat;

private:
    void startScrub();
    void endScrub();
    void limitPlaybackToContent();
};
} // namespace velk
