/*
 * Styles text labels and builds the small vector icons that panels put on their buttons. Each icon
 * function lays out a path in its own design box and passes it to strokeIcon, which wraps the
 * outline in a black drawable with that box as its content area. Nothing is cached or shared: each
 * icon call returns a new drawable that the caller owns.
 */
#include "effects/dynamics/PanelSupport.h"

namespace velk::audio::panelsupport
{
void setUpLabel(juce::Label& label, const juce::String& text, juce::Justification justification)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(13.0f, juce::Font::plain).withTypefaceStyle("Regular"));
    label.setJustificationType(justification);
    // Neither a single nor a double click opens an editor, so the two editor colours below matter
    // only if a caller makes the label editable later.
    label.setEditable(false, false, false);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
}

namespace
{
// The outline stroked on a design box of width x height units.
std::unique_ptr<juce::Drawable> strokeIcon(const juce::Path& outline, float thickness, float width, float height)
{
    // Buttons draw composites, recoloured from black.
    auto stroke = std::make_unique<juce::DrawablePath>();
    stroke->setPath(outline);
    // A path drawable fills with black by default, which would turn closed shapes such as the ear
    // cups and the rings into solid blobs.
    stroke->setFill(juce::Colours::transparentBlack);
    stroke->setStrokeFill(juce::Colours::black);
    // The thickness is in design units, so the line scales with the icon.
    stroke->setStrokeType(juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    auto icon = std::make_unique<juce::DrawableComposite>();
    // The composite deletes its children, so it takes over the released pointer.
    icon->addAndMakeVisible(stroke.release());
    // The content area is the whole design box rather than the outline's own bounds, so the
    // margins around the shape survive when a button scales the icon.
    icon->setContentArea({0.0f, 0.0f, width, height});
    icon->resetBoundingBoxToContentArea();
    return icon;
}
} // namespace

std::unique_ptr<juce::Drawable> headsetIcon()
{
    // A band over the head and two ear cups, 128 x 96 units.
    juce::Path p;
    p.startNewSubPath(20.0f, 70.0f);
    // The band's ends at x 20 and 108, y 70, lie inside the ear cups, which span x 12 to 32 and 96
    // to 116.
    p.cubicTo(20.0f, 10.0f, 108.0f, 10.0f, 108.0f, 70.0f);
    p.addRoundedRectangle(12.0f, 56.0f, 20.0f, 34.0f, 6.0f);
    p.addRoundedRectangle(96.0f, 56.0f, 20.0f, 34.0f, 6.0f);
    return strokeIcon(p, 8.0f, 128.0f, 96.0f);
}

std::unique_ptr<juce::Drawable> filterTypeIcon(int type)
{
    // Responses on a 48 x 24 box: y 12 is unity gain.
    juce::Path p;
    // y grows downwards, so a smaller y is a higher gain: the low shelf runs from 5 on the left to
    // 14 on the right. Values outside 0 to 6 draw the tilt.
    switch (type)
    {
    case 0: // low shelf
        p.startNewSubPath(4.0f, 5.0f);
        p.lineTo(16.0f, 5.0f);
        p.cubicTo(24.0f, 5.0f, 24.0f, 14.0f, 32.0f, 14.0f);
        p.lineTo(44.0f, 14.0f);
        break;
    case 1: // peak
        p.startNewSubPath(4.0f, 16.0f);
        p.cubicTo(18.0f, 16.0f, 20.0f, 4.0f, 24.0f, 4.0f);
        p.cubicTo(28.0f, 4.0f, 30.0f, 16.0f, 44.0f, 16.0f);
        break;
    case 2: // high shelf
        p.startNewSubPath(4.0f, 14.0f);
        p.lineTo(16.0f, 14.0f);
        p.cubicTo(24.0f, 14.0f, 24.0f, 5.0f, 32.0f, 5.0f);
        p.lineTo(44.0f, 5.0f);
        break;
    case 3: // low cut
        p.startNewSubPath(8.0f, 22.0f);
        p.cubicTo(14.0f, 8.0f, 18.0f, 8.0f, 26.0f, 8.0f);
        p.lineTo(44.0f, 8.0f);
        break;
    case 4: // notch
        p.startNewSubPath(4.0f, 6.0f);
        p.lineTo(18.0f, 6.0f);
        p.cubicTo(22.0f, 6.0f, 23.0f, 21.0f, 24.0f, 21.0f);
        p.cubicTo(25.0f, 21.0f, 26.0f, 6.0f, 30.0f, 6.0f);
        p.lineTo(44.0f, 6.0f);
        break;
    case 5: // band pass
        p.startNewSubPath(8.0f, 22.0f);
        p.cubicTo(16.0f, 6.0f, 20.0f, 6.0f, 24.0f, 6.0f);
        p.cubicTo(28.0f, 6.0f, 32.0f, 6.0f, 40.0f, 22.0f);
        break;
    case 6: // high cut
        p.startNewSubPath(4.0f, 8.0f);
        p.lineTo(22.0f, 8.0f);
        p.cubicTo(30.0f, 8.0f, 34.0f, 8.0f, 40.0f, 22.0f);
        break;
    default: // tilt
        p.startNewSubPath(4.0f, 18.0f);
        p.lineTo(44.0f, 6.0f);
        // The short bar marks the pivot: the slope from (4, 18) to (44, 6) passes through (24,
        // 12).
        p.startNewSubPath(22.0f, 12.0f);
        p.lineTo(26.0f, 12.0f);
        break;
    }
    return strokeIcon(p, 2.5f, 48.0f, 24.0f);
}

std::unique_ptr<juce::Drawable> bothChannelsIcon()
{
    juce::Path p;
    p.addEllipse(6.0f, 4.0f, 16.0f, 16.0f);
    // The rings overlap from x 16 to 22 and leave 6 units free on either side of the 38-unit box.
    p.addEllipse(16.0f, 4.0f, 16.0f, 16.0f);
    return strokeIcon(p, 2.0f, 38.0f, 24.0f);
}

std::unique_ptr<juce::Drawable> plusIcon()
{
    juce::Path p;
    p.startNewSubPath(12.0f, 4.0f);
    p.lineTo(12.0f, 20.0f);
    p.startNewSubPath(4.0f, 12.0f);
    p.lineTo(20.0f, 12.0f);
    return strokeIcon(p, 2.5f, 24.0f, 24.0f);
}

std::unique_ptr<juce::Drawable> crossIcon()
{
    juce::Path p;
    p.startNewSubPath(6.0f, 6.0f);
    p.lineTo(18.0f, 18.0f);
    p.startNewSubPath(18.0f, 6.0f);
    p.lineTo(6.0f, 18.0f);
    return strokeIcon(p, 2.5f, 24.0f, 24.0f);
}

std::unique_ptr<juce::Drawable> chevronIcon(bool pointsRight)
{
    juce::Path p;
    // The two directions mirror each other about x 12: 24 - 17 = 7 for the tip and 24 - 9 = 15 for
    // the back.
    const float tip = pointsRight ? 17.0f : 7.0f, back = pointsRight ? 9.0f : 15.0f;
    p.startNewSubPath(back, 5.0f);
    p.lineTo(tip, 12.0f);
    p.lineTo(back, 19.0f);
    return strokeIcon(p, 2.5f, 24.0f, 24.0f);
}
} // namespace velk::audio::panelsupport
