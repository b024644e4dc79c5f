#pragma once

// The strip with a miniature of a whole document: the editor's visible part
// as a highlighted band with two handles that move and resize it, and the
// play cursor, which a click moves. Works directly on the attached editor.

#include "multitrack/views/base/BaseEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <utility>

namespace velk
{
class OverviewScrollBar : public juce::Component, public BaseEditor::Listener
{
public:
    enum ColourIds : int
    {
        backgroundColourId = 0x2001700,
        outlineColourId = 0x2001701,
        overviewColourId = 0x2001703,
        visibleBandColourId = 0x2001704,
        cursorColourId = 0x2001705
    };

    static constexpr juce::uint32 handleColour = 0xffeeac18;

    OverviewScrollBar();
    ~OverviewScrollBar() override;

    // Follows the editor (not owned; it must outlive the attachment).
    void attachEditor(BaseEditor* newEditor);

    // x of a document position (4 for an empty document) and the position
    // under an x, limited to the document.
    int positionToX(long long position) const;
    long long xToPosition(int x) const;
    // The strips a cursor move from one position to another repaints.
    std::pair<juce::Rectangle<int>, juce::Rectangle<int>> cursorStrips(long long from, long long to) const;

    void viewChanged(BaseEditor* e) override;
    void cursorPositionChanged(BaseEditor* e) override;

    void paint(juce::Graphics& g) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    juce::MouseCursor getMouseCursor() override;

    BaseEditor* editor = nullptr;
    int dragMode = 0;
    long long pressPosition = 0;
    BaseViewRange::TimeRange viewAtPress{0, 0};
    long long lastCursorPosition = -1;

private:
    // The background with the overview drawn on it, redrawn when the editor
    // hands out another image (other pixel data), the size or a colour
    // changes; an editor that changes its overview hands out a new image.
    void updateComposedOverview(const juce::Image& overview);

    juce::Image composed;
    // Kept, so that its pixel data cannot be freed and reused by another image.
    juce::Image composedFrom;
    juce::Colour composedBackground, composedOverview;

    long long documentLength() const { return editor != nullptr ? editor->getContentLength() : 0; }
};
} // namespace velk
