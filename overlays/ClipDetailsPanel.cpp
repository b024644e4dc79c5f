/*
 * Shows a clip editor's selection, visible range and cursor as editable time texts and turns typed
 * texts back into positions. Data runs both ways: the editor's notifications lead to refreshes
 * that format its state into the fields, while Return, or the loss of focus after an edit, leads
 * to parsing, limiting to the content and a call on the editor. Each refresh also records the text
 * it wrote, and comparing with that record tells a user's edit from the panel's own output. After
 * an input is handled the fields are read back from the editor, so they show what it accepted.
 * With a null editor the panel stays inert.
 */
#include "overlays/ClipDetailsPanel.h"

#include "core/Localization.h"
#include "core/audio/NumberFormat.h"
#include "ui/themes/BaseTheme.h"

#include <initializer_list>
#include <sstream>

namespace velk
{
namespace details_panel
{
namespace
{
// Key of the component property that holds, on the field itself, the text last written by a
// refresh.
const juce::Identifier shownTextId("velkShownText");
}

void setShownText(juce::TextEditor& field, const juce::String& text, bool notify)
{
    // Recorded before the text is set, so a listener told by setText already finds the two equal
    // and takes the field as unedited.
    field.getProperties().set(shownTextId, text);
    field.setText(text, notify);
}

bool isEdited(juce::TextEditor& field)
{
    // This compares contents and keeps no flag: a character typed and deleted again leaves the
    // field unedited. A field that was never refreshed has no property, which reads as an empty
    // string, so it counts as unedited while it is empty.
    return field.getText() != field.getProperties()[shownTextId].toString();
}

juce::String tr(const char* text)
{
    // The translation is UTF-8, which has to be named here because the plain char constructor of
    // juce::String is meant for ASCII only.
    return juce::String::fromUTF8(localization::translate(text).c_str());
}

std::unique_ptr<juce::TextEditor> makeField(const char* name)
{
    auto field = std::make_unique<juce::TextEditor>(name);
    field->setMultiLine(false);
    field->setPasswordCharacter(0);
    return field;
}
} // namespace details_panel

using details_panel::makeField;
using details_panel::tr;

namespace
{
// A step back and a step forward, 16 x 16: a bar and a triangle.
const char* const previousIconSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
<rect x="3" y="3" width="2" height="10" fill="#000000"/><path d="M13 3 L13 13 L6 8 Z" fill="#000000"/></svg>)";
const char* const nextIconSvg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">
<path d="M3 3 L3 13 L10 8 Z" fill="#000000"/><rect x="11" y="3" width="2" height="10" fill="#000000"/></svg>)";

// Gives null when the text does not parse as XML, so a caller has to accept a missing drawable.
std::unique_ptr<juce::Drawable> icon(const char* svg)
{
    if (auto xml = juce::parseXML(juce::String(svg)))
        return juce::Drawable::createFromSVG(*xml);
    return nullptr;
}

std::unique_ptr<juce::Label> makeLabel(const char* name, const juce::String& text)
{
    auto label = std::make_unique<juce::Label>(name, text);
    label->setJustificationType(juce::Justification::centredLeft);
    return label;
}

long long clampTo(long long v, long long length)
{
    // std::clamp is undefined when its upper bound lies below the lower one; raising a negative
    // length to 0 rules that out and yields position 0.
    return std::clamp(v, 0LL, std::max(length, 0LL));
}

// An ordered range of two positions, each limited to [0, length].
types::Range<long long> orderedInside(long long a, long long b, long long length)
{
    // Limiting comes before ordering, and ends given the wrong way round are swapped, not refused.
    // With a length of 500, the pair 900 and -50 becomes 500 and 0 and is returned as 0 to 500.
    a = clampTo(a, length);
    b = clampTo(b, length);
    return {std::min(a, b), std::max(a, b)};
}

// A length placed about the centre of a range; the length is kept exactly.
void centreLength(long long& start, long long& end, long long length)
{
    // The end is derived from the new start, not from the centre, so halving an odd length loses
    // nothing: 100 to 200 with length 51 has centre 150, start 150 - 25 = 125 and end 176. The
    // result may reach outside the content; callers pass it through orderedInside.
    const long long c = (start + end) / 2;
    start = c - length / 2;
    end = start + length;
}
} // namespace

ClipDetailsPanel::ClipDetailsPanel(DetailsPanelEditor* e) : editor(e)
{
    selectionLabel = makeLabel("selectionLabel", tr("Selection:\n"));
    selectionFromEditor = makeField("selectionFromEditor");
    selectionToEditor = makeField("selectionToEditor");
    selectionLengthEditor = makeField("selectionLengthEditor");
    viewFromEditor = makeField("viewFromEditor");
    viewToEditor = makeField("viewToEditor");
    viewLengthEditor = makeField("viewLengthEditor");
    toLabel = makeLabel("toLabel", tr("To:"));
    viewLabel = makeLabel("viewLabel", tr("View:"));
    selectionLengthLabel = makeLabel("selectionLengthLabel", tr("Duration:"));
    fromLabel = makeLabel("fromLabel", tr("From:"));

    // The joined edge is the side on which a button touches its partner, so each back and forward
    // pair is drawn as one control.
    auto makeButton = [](const char* name, const char* tip, const char* svg, int joinedEdge) {
        auto b = std::make_unique<IconButton>(name, juce::String());
        b->setTooltip(tr(tip));
        b->setIcon(icon(svg));
        b->setConnectedEdges(joinedEdge);
        return b;
    };
    previousSelectionButton = makeButton("previousSelectionButton", "Revert to previous selection", previousIconSvg,
                                         juce::Button::ConnectedOnRight);
    nextSelectionButton = makeButton("nextSelectionButton", "Undo revert to previous selection", nextIconSvg,
                                     juce::Button::ConnectedOnLeft);
    previousViewButton = makeButton("previousViewButton", "Revert to previous view", previousIconSvg,
                                    juce::Button::ConnectedOnRight);
    nextViewButton =
        makeButton("nextViewButton", "Undo revert to previous view", nextIconSvg, juce::Button::ConnectedOnLeft);

    cursorLabel = makeLabel("cursorLabel", tr("Cursor position:"));
    cursorPositionEditor = makeField("cursorPositionEditor");
    // A placeholder that stays until contentChanged writes the clip's description.
    formatLabel = makeLabel("formatLabel", tr("Format not defined"));
    araClipName = makeLabel("araClipName", {});
    // A scale of 1 forbids squeezing the glyphs, so a name too long for the label is shortened
    // instead of narrowed.
    araClipName->setMinimumHorizontalScale(1.0f);

    // Adding a child passes no ownership; the unique_ptr members keep it.
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             selectionLabel.get(), selectionFromEditor.get(), selectionToEditor.get(), selectionLengthEditor.get(),
             viewFromEditor.get(), viewToEditor.get(), viewLengthEditor.get(), toLabel.get(), viewLabel.get(),
             selectionLengthLabel.get(), fromLabel.get(), previousSelectionButton.get(), nextSelectionButton.get(),
             previousViewButton.get(), nextViewButton.get(), cursorLabel.get(), cursorPositionEditor.get(),
             formatLabel.get(), araClipName.get()})
        addAndMakeVisible(c);

    for (auto* f : {selectionFromEditor.get(), selectionToEditor.get(), selectionLengthEditor.get(),
                    viewFromEditor.get(), viewToEditor.get(), viewLengthEditor.get(), cursorPositionEditor.get()})
        f->addListener(this);
    for (auto* b : {previousSelectionButton.get(), nextSelectionButton.get(), previousViewButton.get(),
                    nextViewButton.get()})
        b->addListener(this);

    applyFonts();
    // setSize calls resized at once, and that places every child without a null check, so all
    // controls must exist by now.
    setSize(608, 72);
    // A click must not leave the keyboard focus on the panel itself; mouseDown hands it to the
    // editor.
    setMouseClickGrabsKeyboardFocus(false);
    // Registration waits until the controls exist, because the notifications write straight into
    // them.
    if (editor != nullptr)
        editor->addListener(this);
    updateHistoryButtons();
    updateSelectionControls();
    updateViewControls();
}

ClipDetailsPanel::~ClipDetailsPanel()
{
    // Unregistering comes first, so that no notification can reach a control that has already been
    // reset. The explicit resets below are needed for the order: members left to themselves are
    // destroyed in reverse order of declaration.
    if (editor != nullptr)
        editor->removeListener(this);
    // Children go in declaration order.
    selectionLabel.reset();
    selectionFromEditor.reset();
    selectionToEditor.reset();
    selectionLengthEditor.reset();
    viewFromEditor.reset();
    viewToEditor.reset();
    viewLengthEditor.reset();
    toLabel.reset();
    viewLabel.reset();
    selectionLengthLabel.reset();
    fromLabel.reset();
    previousSelectionButton.reset();
    nextSelectionButton.reset();
    previousViewButton.reset();
    nextViewButton.reset();
    cursorLabel.reset();
    cursorPositionEditor.reset();
    formatLabel.reset();
    araClipName.reset();
}

void ClipDetailsPanel::applyFonts()
{
    // Without a theme the default JUCE font of the same height stands in. The time fields are not
    // touched here, only the labels.
    auto font = [this](int style) {
        if (auto* theme = BaseTheme::of(*this))
            return theme->getInternationalFont(14.0f, style);
        return juce::Font(14.0f, style);
    };
    for (auto* l : {selectionLabel.get(), toLabel.get(), viewLabel.get(), selectionLengthLabel.get(), fromLabel.get(),
                    cursorLabel.get(), formatLabel.get()})
        l->setFont(font(juce::Font::plain));
    araClipName->setFont(font(juce::Font::bold));
}

void ClipDetailsPanel::lookAndFeelChanged()
{
    applyFonts();
}

double ClipDetailsPanel::getDisplaySampleRate()
{
    if (editor == nullptr)
        return 48000.0;
    const auto format = editor->getClip()->getAudioFormat();
    return format.getNumOfChannels() > 0 && format.sampleRate > 0.0 ? format.sampleRate : 48000.0;
}

// Every refresh of a field goes through here, so the text it writes counts as unedited. It
// replaces whatever the field holds, including typed text not yet applied.
void ClipDetailsPanel::setField(juce::TextEditor& field, const juce::String& text)
{
    details_panel::setShownText(field, text, true);
}

void ClipDetailsPanel::updateSelectionControls()
{
    if (editor == nullptr)
        return;
    auto& base = editor->getBaseEditor();
    const double rate = getDisplaySampleRate();
    const auto& range = base.getSelection().timeRange;
    setField(*selectionFromEditor, TimeString::format(range.start, rate, timeFormat, false));
    setField(*selectionToEditor, TimeString::format(range.end, rate, timeFormat, false));
    // The last argument is true for a duration and false for a position, matching the flag given
    // to the parser in reflectChangesFromTextEditor.
    setField(*selectionLengthEditor, TimeString::format(range.end - range.start, rate, timeFormat, true));
    setField(*cursorPositionEditor, TimeString::format(base.getCursorPosition(), rate, timeFormat, false));
    araClipName->setText(juce::String::fromUTF8(editor->getClip()->getProperty(3, "").c_str()),
                         juce::dontSendNotification);
    updateHistoryButtons();
}

void ClipDetailsPanel::updateViewControls()
{
    if (editor == nullptr)
        return;
    const double rate = getDisplaySampleRate();
    const auto& view = editor->getBaseEditor().getViewRange();
    setField(*viewFromEditor, TimeString::format(view.start, rate, timeFormat, false));
    setField(*viewToEditor, TimeString::format(view.end, rate, timeFormat, false));
    setField(*viewLengthEditor, TimeString::format(view.end - view.start, rate, timeFormat, true));
    updateHistoryButtons();
}

void ClipDetailsPanel::updateHistoryButtons()
{
    if (editor == nullptr)
        return;
    previousSelectionButton->setEnabled(editor->hasPreviousSelection());
    nextSelectionButton->setEnabled(editor->hasNextSelection());
    previousViewButton->setEnabled(editor->hasPreviousView());
    nextViewButton->setEnabled(editor->hasNextView());
}

// Parses the field's text and replaces just the one value it stands for, taking the others from
// the editor's current state. True means the value was handed to the editor, possibly after
// limiting; the callers refresh the fields themselves.
bool ClipDetailsPanel::reflectChangesFromTextEditor(juce::TextEditor& field)
{
    if (editor == nullptr)
        return false;
    const bool isLength = &field == selectionLengthEditor.get() || &field == viewLengthEditor.get();
    // Spaces are dropped so that grouped digits still read as one number: "1 000" is parsed as
    // "1000".
    const juce::String text = field.getText().removeCharacters(" ");
    // A text without a digit is no time, whatever the format would make of it.
    if (!text.containsAnyOf("0123456789"))
        return false;
    const double rate = editor->getBaseEditor().getAudioFormat().sampleRate;
    int64_t value = 0;
    if (!TimeString::parse(text, rate, timeFormat, value, isLength))
        return false;

    auto& base = editor->getBaseEditor();
    const long long length = base.getContentLength();
    // Both ends are loaded first, so the one that was not typed keeps its place. With a selection
    // of 100 to 200, typing a start that parses to 300 gives 300 and 200, which orderedInside
    // turns into 200 to 300.
    long long s = base.getSelection().timeRange.start, e = base.getSelection().timeRange.end;
    long long vs = base.getViewRange().start, ve = base.getViewRange().end;

    if (&field == selectionFromEditor.get() || &field == selectionToEditor.get()
        || &field == selectionLengthEditor.get())
    {
        if (&field == selectionFromEditor.get())
            s = value;
        else if (&field == selectionToEditor.get())
            e = value;
        else
            centreLength(s, e, value);
        // The frequency flag is false, so the selection keeps its frequency range and the zero
        // pair is only a filler.
        editor->rescaleSelection(true, orderedInside(s, e, length), false, {0.0f, 0.0f});
        return true;
    }
    if (&field == viewFromEditor.get() || &field == viewToEditor.get() || &field == viewLengthEditor.get())
    {
        if (&field == viewFromEditor.get())
            vs = value;
        else if (&field == viewToEditor.get())
            ve = value;
        else
            centreLength(vs, ve, value);
        base.setViewTimeRange(orderedInside(vs, ve, length));
        return true;
    }
    if (&field == cursorPositionEditor.get())
    {
        // The upper limit is inclusive: the cursor may stand at the content length itself, just
        // behind the last sample.
        base.setCursorPosition(clampTo(value, length), true, true);
        return true;
    }
    return false;
}

void ClipDetailsPanel::focusEditor()
{
    if (editor != nullptr)
        editor->getBaseEditor().grabKeyboardFocus();
}

// The result of the parse is not needed: the refresh shows the limited value after a success and
// brings back the old one after a failure. It also marks the fields as unedited, so the loss of
// focus that arrives later does not apply the same text twice.
void ClipDetailsPanel::textEditorReturnKeyPressed(juce::TextEditor& field)
{
    reflectChangesFromTextEditor(field);
    focusEditor();
    updateViewControls();
    updateSelectionControls();
}

// Escape discards the typed text in all fields, not just the one that had the focus, since both
// groups are refreshed.
void ClipDetailsPanel::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    // The refresh comes first: the loss of focus that follows finds the field
    // unedited and applies nothing.
    updateViewControls();
    updateSelectionControls();
    focusEditor();
}

void ClipDetailsPanel::textEditorFocusLost(juce::TextEditor& field)
{
    // The loss of focus arrives after the key that caused it was handled;
    // only text the user changed since the last refresh is applied.
    if (details_panel::isEdited(field))
        reflectChangesFromTextEditor(field);
    // The refresh runs whether or not anything was applied, so a text that could not be parsed
    // does not stay on display.
    updateViewControls();
    updateSelectionControls();
}

// Moving the focus to the editor takes it from a field being edited, which in turn applies its
// text through textEditorFocusLost.
void ClipDetailsPanel::mouseDown(const juce::MouseEvent& e)
{
    if (e.mods.isLeftButtonDown())
        focusEditor();
}

void ClipDetailsPanel::buttonClicked(juce::Button* button)
{
    if (editor == nullptr)
        return;
    if (button == previousSelectionButton.get())
        editor->retrievePreviousSelection();
    else if (button == nextSelectionButton.get())
        editor->retrieveNextSelection();
    else if (button == previousViewButton.get())
        editor->retrievePreviousView();
    else if (button == nextViewButton.get())
        editor->retrieveNextView();
    // Only the enabled states are read again here, since a step changes what lies before and after
    // it; the fields follow through the editor's notifications.
    updateHistoryButtons();
}

void ClipDetailsPanel::viewChanged()
{
    updateViewControls();
}

// Both arguments go unused because the refresh reads the current selection from the editor.
void ClipDetailsPanel::selectionChanged(const Selection&, const Selection&)
{
    updateSelectionControls();
}

void ClipDetailsPanel::cursorPositionChanged()
{
    if (editor == nullptr)
        return;
    const double rate = editor->getClip()->getAudioFormat().sampleRate;
    // Only the cursor field is rewritten, so a moving cursor does not disturb text being typed
    // into the others.
    setField(*cursorPositionEditor,
             TimeString::format(editor->getBaseEditor().getCursorPosition(), rate, timeFormat, false));
}

void ClipDetailsPanel::contentChanged()
{
    if (editor != nullptr)
        formatLabel->setText(describeFormat(*editor->getClip()), juce::dontSendNotification);
}

juce::String ClipDetailsPanel::describeFormat(const audio::AudioClip& clip)
{
    const auto format = clip.getAudioFormat();
    std::ostringstream rate;
    // The classic locale keeps digit grouping out of the number; under another global locale 44100
    // could come out as "44,100".
    rate.imbue(std::locale::classic());
    rate << format.sampleRate;
    juce::String text = juce::String(rate.str()) + " Hz, " + juce::String(format.getNumOfChannels()) + " channels";

    // -1 stands for an unknown depth. The property may hold either the enumeration or a plain
    // 32-bit integer; with any other type the number stays -1 and the summary ends after the
    // channel count.
    int number = -1;
    const Variant v = clip.getVariant(audio::AudioClip::NumberFormatProperty);
    if (v.isType<audio::NumberFormat>())
        number = static_cast<int>(v.get<audio::NumberFormat>());
    else if (v.isType<int32_t>())
        number = v.get<int32_t>();
    // The table is indexed by the number format's value, so its order must follow the enumeration:
    // 2 gives ", 16 bit PCM". The bound of 7 in the check below is its size, and the two have to
    // change together.
    static const char* const depths[] = {", 8 bit PCM",  ", 8 bit PCM",    ", 16 bit PCM",  ", 24 bit PCM",
                                         ", 32 bit PCM", ", 32 bit float", ", 64 bit float"};
    if (number >= 0 && number < 7)
        text << depths[number];
    return text;
}

// The layout is fixed for the 608 x 72 size set in the constructor and does not follow other
// sizes. Its rows start at 0, 22 and 44, and the right column ends at 408 + 200 = 608.
void ClipDetailsPanel::resized()
{
    fromLabel->setBounds(76, 0, 88, 22);
    toLabel->setBounds(168, 0, 88, 22);
    selectionLengthLabel->setBounds(260, 0, 88, 22);
    araClipName->setBounds(408, 0, 200, 22);
    selectionLabel->setBounds(0, 22, 80, 20);
    selectionFromEditor->setBounds(80, 22, 80, 18);
    selectionToEditor->setBounds(172, 22, 80, 18);
    selectionLengthEditor->setBounds(264, 22, 80, 18);
    // The buttons are 20 high against 18 for the fields and start one pixel higher, which centres
    // them on the row. The second begins at 352 + 24 = 376, so the joined edges meet without a
    // gap.
    previousSelectionButton->setBounds(352, 21, 24, 20);
    nextSelectionButton->setBounds(376, 21, 24, 20);
    cursorLabel->setBounds(408, 22, 112, 20);
    cursorPositionEditor->setBounds(520, 22, 80, 18);
    viewLabel->setBounds(0, 44, 80, 20);
    viewFromEditor->setBounds(80, 44, 80, 18);
    viewToEditor->setBounds(172, 44, 80, 18);
    viewLengthEditor->setBounds(264, 44, 80, 18);
    previousViewButton->setBounds(352, 43, 24, 20);
    nextViewButton->setBounds(376, 43, 24, 20);
    formatLabel->setBounds(408, 44, 192, 20);
}
} // namespace velk
