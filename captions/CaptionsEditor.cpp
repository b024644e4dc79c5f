/*
 * Shows the captions of the attached editor as a sortable table with fields for text, actor and
 * colour, and turns edits of them into named changes through the editor's change manager. attach()
 * sets the editor, its change manager and the time format; refresh() then rebuilds the sorted rows
 * and the actor map, which the cells, the actor menu and the digit keys read. Rows and the
 * editor's time selection follow each other: a click selects the caption's range, and a selection
 * equal to a caption's range selects its row. Row numbers hold only for the list of the last
 * refresh().
 */
#include "captions/CaptionsEditor.h"

#include "captions/AnchorExchange.h"
#include "captions/CaptionFiles.h"
#include "captions/ExchangeIo.h"
#include "captions/PanelSupport.h"
#include "Applications/Tessiva/BaseApplication.h"
#include "captions/speech/TranscribeTask.h"
#include "core/ChangeManager.h"
#include "core/PropertyRepresentations.h"
#include "document/AudioClip.h"
#include "formats/Metadata.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/WidgetSupport.h"
#include "waveeditor/ClipEditor.h"
#include "workspace/NativeFileChooser.h"

#include <algorithm>
#include <cmath>

namespace velk
{
using widgets::tr;
namespace md = files::metadata;

namespace
{
constexpr int selectedRowColourId = 0x2001002;
const char* const panelTitle = "Caption Editor";

// Icons drawn in black where a colour goes.
const char* const lockedSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' d='M6 10V7a6 6 0 0 1 12 0v3h1"
    "v12H5V10zm3 0h6V7a3 3 0 0 0-6 0z'/></svg>";
const char* const unlockedSvg =
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' d='M9 10h10v12H5V10h1V7a6 6 0 "
    "0 1 11.5-2.3l-2.8 1.2A3 3 0 0 0 9 7z'/></svg>";
const char* const swatchSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 100'><rect x='4' y='4' "
                              "width='92' height='92' rx='14' fill='#000000'/></svg>";
const char* const plusSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' "
                            "d='M10 3h4v7h7v4h-7v7h-4v-7H3v-4h7z'/></svg>";
const char* const tickSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' "
                            "d='M9 16.2 4.8 12l-1.4 1.4L9 19 21 7l-1.4-1.4z'/></svg>";
const char* const newSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' "
                           "d='M5 2h9l5 5v15H5zm8 1.5V8h4.5z'/></svg>";
const char* const openSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' "
                            "d='M2 5h7l2 2h9v13H2z'/></svg>";
const char* const saveSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' "
                            "d='M4 3h13l4 4v14H4zm3 2v5h9V5zm5 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6z'/></svg>";
const char* const playSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' "
                            "d='M6 4l14 8-14 8z'/></svg>";
const char* const stopSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><rect x='5' y='5' "
                            "width='14' height='14' fill='#000000'/></svg>";
const char* const infoSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' "
                            "d='M11 10h2v8h-2zm0-4h2v2h-2zM12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm0 2a8 8 0 1 1 "
                            "0 16 8 8 0 0 1 0-16z'/></svg>";
const char* const micSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' "
                           "d='M9 3a3 3 0 0 1 6 0v8a3 3 0 0 1-6 0zM5 10h2a5 5 0 0 0 10 0h2a7 7 0 0 1-6 6.9V21h-2v-"
                           "4.1A7 7 0 0 1 5 10z'/></svg>";
const char* const deleteSvg = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><path fill='#000000' "
                              "d='M6 7h12l-1 14H7zM9 3h6l1 2h4v2H4V5h4z'/></svg>";

// Perceived brightness from 0 to 1, a weighted root mean square whose weights add up to 1. Pure
// green gives sqrt(0.691), about 0.83, and so takes black digits; pure red gives about 0.49 and
// pure blue about 0.26, and both take white ones. The alpha byte is ignored.
float brightness(uint32_t argb)
{
    const float r = float((argb >> 16) & 0xFF) / 255.0f, g = float((argb >> 8) & 0xFF) / 255.0f,
                b = float(argb & 0xFF) / 255.0f;
    return std::sqrt(0.241f * r * r + 0.691f * g * g + 0.068f * b * b);
}

// Translates text and tooltip itself, so callers pass the English literals. A null tooltip gives
// an empty one, as for the play button, whose tooltip is set afterwards.
std::unique_ptr<IconButton> makeButton(const char* text, const char* tooltip, const char* svg, int edges,
                                       bool showText)
{
    auto button = std::make_unique<IconButton>(tr(text), tooltip != nullptr ? tr(tooltip) : juce::String());
    button->setButtonText(tr(text));
    button->setIcon(widgets::drawableFromSvg(svg));
    button->setConnectedEdges(edges);
    button->setStyleFlags(showText ? IconButton::iconStyle | IconButton::textStyle : IconButton::iconStyle);
    return button;
}

// Property texts are UTF-8, while juce::String's plain constructor from a char pointer expects
// ASCII, so the decoding has to be asked for.
juce::String fromStd(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str());
}
} // namespace

// Shows the panel's own menu, which has a swatch beside each actor, in place of the popup that
// ComboBox builds from its items. Menu ids and box ids are the same numbers, so the chosen id goes
// to setSelectedId() as it is.
void CaptionsEditor::ActorComboBox::showPopup()
{
    // The answer comes after this call has returned, when the box may already be deleted.
    juce::Component::SafePointer<ActorComboBox> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(this).withMinimumWidth(getWidth()),
                       [self](int id) {
                           if (self == nullptr)
                               return;
                           // An id of 0 means that the menu was dismissed without a choice.
                           if (id > 0)
                               self->setSelectedId(id, juce::sendNotificationAsync);
                           // ComboBox remembers that its popup is open until hidePopup() is
                           // called; without this call the box would not open again.
                           self->hidePopup();
                           self->repaint();
                       });
}

// Builds the panel with no editor attached, so the table starts empty. A null engine is allowed:
// the panel then gets no playback callbacks and its two buttons keep their state.
CaptionsEditor::CaptionsEditor(audio::AudioIO* engine) : audioIO(engine)
{
    dockName = panelTitle;
    setName(tr(panelTitle));
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        font = theme->getInternationalFont(17.0f, 0);
    else
        font = juce::Font(13.0f);

    using E = juce::Button::ConnectedEdgeFlags;
    newButton = makeButton("New", "Create new set of captions, clearing all entries", newSvg, E::ConnectedOnRight, false);
    importButton = makeButton("Import", "Import a previously saved captions file", openSvg,
                              E::ConnectedOnLeft | E::ConnectedOnRight, true);
    exportButton = makeButton("Export", "Export captions to file", saveSvg, E::ConnectedOnLeft, true);
    const auto playKey = juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0).getTextDescriptionWithIcons();
    playButton = makeButton("Play", nullptr, playSvg, E::ConnectedOnRight, false);
    playButton->setTooltip(tr("Play the selected caption (") + playKey + ")");
    stopButton = makeButton("Stop", "Stop playback", stopSvg, E::ConnectedOnLeft, false);
    // Stop starts out lit, as no playback has been reported yet; playbackStateChanged() keeps the
    // two buttons opposite from then on.
    stopButton->setToggleState(true, juce::dontSendNotification);
    metadataButton = makeButton("Metadata", "Edit caption metadata", infoSvg, E::ConnectedOnRight, false);
    autoCaptionButton = makeButton("Auto-Caption", "Use speech recognition to automatically detect text", micSvg,
                                   E::ConnectedOnLeft, false);
    for (auto* b : {newButton.get(), importButton.get(), exportButton.get(), playButton.get(), stopButton.get(),
                    metadataButton.get(), autoCaptionButton.get()})
    {
        addAndMakeVisible(*b);
        b->addListener(this);
    }

    overlayText = std::make_unique<juce::TextEditor>("OverlayTextEditor");
    overlayText->setFont(font);
    // Added hidden: the field appears only over a cell that is being edited.
    addChildComponent(*overlayText);
    captionText = std::make_unique<juce::TextEditor>("CaptionTextEditor");
    captionText->setMultiLine(true, true);
    captionText->setFont(font);
    addAndMakeVisible(*captionText);
    actorLabel = std::make_unique<juce::Label>("ActorLabel", tr("Actor:"));
    actorLabel->setFont(font);
    addAndMakeVisible(*actorLabel);
    actorField = std::make_unique<ActorComboBox>("ActorTextEditor");
    actorField->setEditableText(true);
    actorField->addListener(this);
    addAndMakeVisible(*actorField);
    colourButton = std::make_unique<IconButton>("ActorColorButton", juce::String());
    colourButton->setConnectedEdges(E::ConnectedOnRight);
    colourButton->setMarginProportion(0.2f);
    colourButton->addListener(this);
    addAndMakeVisible(*colourButton);
    deleteButton = makeButton("Delete", nullptr, deleteSvg, E::ConnectedOnRight, true);
    addButton = makeButton("Add", nullptr, plusSvg, E::ConnectedOnLeft, true);
    for (auto* b : {deleteButton.get(), addButton.get()})
    {
        addAndMakeVisible(*b);
        b->addListener(this);
    }

    lockedIcon = widgets::drawableFromSvg(lockedSvg);
    unlockedIcon = widgets::drawableFromSvg(unlockedSvg);
    swatchIcon = widgets::drawableFromSvg(swatchSvg);

    table = std::make_unique<juce::TableListBox>("Captions", this);
    auto& header = table->getHeader();
    const int flags = juce::TableHeaderComponent::defaultFlags;
    header.addColumn(tr("ID"), idColumn, 36, 30, -1, flags);
    header.addColumn(tr("Lock"), lockColumn, 48, 30, -1, flags);
    header.addColumn(tr("Color"), colorColumn, 52, 30, -1, flags);
    header.addColumn(tr("Actor"), actorColumn, 100, 30, -1, flags);
    header.addColumn(tr("Caption"), textColumn, 180, 30, -1, flags);
    // Wide enough for a clock time in the panel font.
    header.addColumn(tr("Begin"), beginColumn, 90, 30, -1, flags);
    header.addColumn(tr("End"), endColumn, 90, 30, -1, flags);
    // refresh() takes the sort column from the header, so it has to be set before the first call.
    // Without one the rows would stand in the order of the anchor set.
    header.setSortColumnId(beginColumn, true);
    table->setMultipleSelectionEnabled(true);
    addAndMakeVisible(*table);

    overlayText->addListener(this);
    captionText->addListener(this);
    // Listening on all four lets keyPressed() tell by its origin where a key was typed, which
    // decides what Return and Delete do. The destructor has to take the listener off the same
    // four.
    for (juce::Component* c : {static_cast<juce::Component*>(table.get()), static_cast<juce::Component*>(captionText.get()),
                               static_cast<juce::Component*>(overlayText.get()), static_cast<juce::Component*>(this)})
        c->addKeyListener(this);

    if (audioIO != nullptr)
        audioIO->addListener(this);
    refresh();
    // Id 1 is the "Unknown" actor, which exists only after refresh() has filled the items. No
    // notification is sent, so comboBoxChanged() does not run for it.
    actorField->setSelectedId(1, juce::dontSendNotification);
    setSize(930, 220);
}

CaptionsEditor::~CaptionsEditor()
{
    // Tasks still in the list have not been answered and may go on running, so the panel takes
    // itself off them before it goes.
    for (const auto& task : transcriptions)
        task->removeListener(this);
    if (audioIO != nullptr)
        audioIO->removeListener(this);
    if (editor != nullptr)
        editor->removeListener(this);
    for (juce::Component* c : {static_cast<juce::Component*>(table.get()), static_cast<juce::Component*>(captionText.get()),
                               static_cast<juce::Component*>(overlayText.get()), static_cast<juce::Component*>(this)})
        c->removeKeyListener(this);
    overlayText->removeListener(this);
    captionText->removeListener(this);
    actorField->removeListener(this);
}

// Follows another editor, or none when given null. The listener comes off the old editor first, so
// attaching the same one twice leaves a single registration. The change manager and the time
// format have to be in place before refresh(), because the cells are formatted with them.
void CaptionsEditor::attach(BaseEditor* newEditor)
{
    if (editor != nullptr)
        editor->removeListener(this);
    editor = newEditor;
    changeManager = editor != nullptr ? editor->getChangeManager() : nullptr;
    if (editor != nullptr)
        editor->addListener(this);
    timeFormat = captions::timeSettingsFor(editor);
    refresh();
}

std::vector<std::shared_ptr<Anchor>> CaptionsEditor::getSortedCaptions(BaseEditor* editor, int column, bool forwards)
{
    std::vector<std::shared_ptr<Anchor>> list;
    if (editor == nullptr || editor->getAnchorSupport() == nullptr)
        return list;
    for (auto& a : editor->getAnchorSupport()->getAnchorList({AnchorType::Caption}))
        list.push_back(a);
    // The order for one column, as a strict "less". Actors and texts compare by their bytes, so an
    // upper-case "B" comes before a lower-case "a".
    const auto less = [column](const Anchor& a, const Anchor& b) {
        switch (column)
        {
            case idColumn: return captions::captionId(a) < captions::captionId(b);
            // Locked captions come first, and captions with equal locks go by position.
            case lockColumn:
                if (a.getFlag() != b.getFlag())
                    return a.getFlag();
                return a.getPosition() < b.getPosition();
            // The colour column sorts by actor name as well, so the captions of one actor stand
            // together.
            case colorColumn:
            case actorColumn:
            {
                const auto x = a.getProperty<std::string>(Anchor::Actor, std::string());
                const auto y = b.getProperty<std::string>(Anchor::Actor, std::string());
                return x != y ? x < y : a.getPosition() < b.getPosition();
            }
            case textColumn:
                return a.getProperty<std::string>(Anchor::Text, std::string()) <
                       b.getProperty<std::string>(Anchor::Text, std::string());
            case beginColumn: return a.getPosition() < b.getPosition();
            case endColumn: return a.getEnd() < b.getEnd();
            case durationColumn: return a.getLength() < b.getLength();
            // For an unknown column nothing is less than anything else, and the stable sort keeps
            // the order of the set.
            default: return false;
        }
    };
    // Backwards swaps the arguments instead of reversing the list, so equal captions keep their
    // order both ways: A and B with the same id stay A, B in either direction.
    std::stable_sort(list.begin(), list.end(),
                     [&](const auto& a, const auto& b) { return forwards ? less(*a, *b) : less(*b, *a); });
    return list;
}

// Rebuilds the rows, the actor map, the actor menu and the detail fields from the editor's
// captions. It copes with a null editor, which gives no rows and only the "Unknown" actor.
void CaptionsEditor::refresh()
{
    const auto& header = table->getHeader();
    captions = getSortedCaptions(editor, header.getSortColumnId(), header.isSortedForwards());
    table->updateContent();
    table->repaint();

    actors.clear();
    // Index 0 and white belong to this entry, so it is there even without captions. Captions whose
    // actor has this very name share it and use up no new index.
    actors[tr("Unknown")] = {0xFFFFFFFF, 0};
    int next = 1;
    // Goes by caption id, not by the table's order, so sorting the table does not renumber the
    // actors. With actors B, A, B on ids 1, 2, 3, B gets index 1 and A index 2. The first caption
    // of an actor decides the colour shown for the name.
    for (const auto& caption : getSortedCaptions(editor, idColumn, true))
    {
        if (!caption->hasProperty(Anchor::Actor))
            continue;
        const auto name = captions::captionActor(*caption);
        if (actors.count(name) == 0)
            actors[name] = {captions::captionColour(*caption, 0xFFFFFFFF), next++};
    }

    const auto fieldText = actorField->getText();
    actorField->clear(juce::dontSendNotification);
    actorField->menu.clear();
    for (const auto& [name, info] : actors)
    {
        // Ids are index + 1, because 0 means "nothing chosen" to both ComboBox and PopupMenu. Code
        // that needs the index takes 1 off again.
        actorField->addItem(name, info.index + 1);
        actorField->menu.addItem(info.index + 1, name, true, fieldText == name,
                                 createActorDrawable(info.colour, info.index));
    }
    // Clearing the items empties the field; a typed name stays.
    if (const auto it = actors.find(fieldText); it != actors.end())
        actorField->setSelectedId(it->second.index + 1, juce::dontSendNotification);
    else
        actorField->setText(fieldText, juce::dontSendNotification);
    // A name that matches no item has the selected id 0, which gives index -1 and a swatch without
    // a number.
    colourButton->setIcon(createActorDrawable(currentColour, actorField->getSelectedId() - 1));
    updateDetails();
}

// A swatch in the colour, with the index written on it for 0 to 10; for other values the plain
// swatch is returned.
std::unique_ptr<juce::Drawable> CaptionsEditor::createActorDrawable(uint32_t colour, int index) const
{
    auto drawable = swatchIcon->createCopy();
    drawable->replaceColour(juce::Colours::black, juce::Colour(colour));
    if (index < 0 || index > 10)
        return drawable;
    auto group = std::make_unique<juce::DrawableComposite>();
    // A DrawableComposite deletes its children, so both the released swatch and the raw text
    // belong to the group from here on.
    group->addAndMakeVisible(drawable.release());
    auto* text = new juce::DrawableText();
    text->setText(juce::String(index));
    text->setFontHeight(100.0f);
    text->setJustification(juce::Justification::centred);
    text->setBoundingBox(juce::Parallelogram<float>(juce::Rectangle<float>(0, 0, 100, 100)));
    text->setColour(brightness(colour) >= 0.5f ? juce::Colours::black : juce::Colours::white);
    group->addAndMakeVisible(text);
    // Content area and bounding box both match the 100 by 100 view box of the swatch, so picture
    // and digit keep the same scale.
    group->setContentArea(juce::Rectangle<float>(0, 0, 100, 100));
    group->setBoundingBox(juce::Rectangle<float>(0, 0, 100, 100));
    return group;
}

// The one selected row's caption, but only while the editor's selection equals its begin and end
// exactly. For a caption from 1000 to 5000, a selection of 1000 to 5000 returns it and 1000 to
// 4999 returns null. This decides whether the add button changes a caption or makes a new one, so
// a moved range never overwrites the old caption.
std::shared_ptr<Anchor> CaptionsEditor::getFocusedAnchor() const
{
    if (editor == nullptr || table->getNumSelectedRows() != 1)
        return nullptr;
    const int row = table->getSelectedRow();
    if (row < 0 || row >= int(captions.size()))
        return nullptr;
    const auto& caption = captions[size_t(row)];
    const auto& selection = editor->getSelection();
    // Without a time range both ends count as 0, as they do in selectionChanged(); only an empty
    // caption at position 0 matches then.
    const long long start = selection.hasTimeRange ? selection.timeRange.start : 0;
    const long long end = selection.hasTimeRange ? selection.timeRange.end : 0;
    return caption->getPosition() == start && caption->getEnd() == end ? caption : nullptr;
}

// Fills the fields from the focused caption and turns the add button into Apply. With no focused
// caption the button goes back to Add, which needs a time range that is not empty.
void CaptionsEditor::updateDetails()
{
    if (const auto focused = getFocusedAnchor())
    {
        actorField->setText(captions::captionActor(*focused), juce::dontSendNotification);
        // The fallback has an alpha of 0, so a caption without a colour gets a transparent swatch.
        currentColour = captions::captionColour(*focused, 0x00FFFFFF);
        // ComboBox::setText() also selects the item with that text, so the selected id already
        // belongs to the caption's actor here.
        colourButton->setIcon(createActorDrawable(currentColour, actorField->getSelectedId() - 1));
        // The button's text serves as the record of the mode; comparing it first saves parsing the
        // icon again at every call.
        if (addButton->getButtonText() != tr("Apply"))
        {
            addButton->setButtonText(tr("Apply"));
            addButton->setIcon(widgets::drawableFromSvg(tickSvg));
        }
        addButton->setEnabled(true);
        deleteButton->setEnabled(true);
        // With false no change message is sent, so loading a text does not count as typing.
        captionText->setText(captions::captionText(*focused), false);
        captionTextEdited = false;
        return;
    }
    if (addButton->getButtonText() != tr("Add"))
    {
        addButton->setButtonText(tr("Add"));
        addButton->setIcon(widgets::drawableFromSvg(plusSvg));
    }
    const auto& selection = editor != nullptr ? editor->getSelection() : Selection();
    addButton->setEnabled(editor != nullptr && selection.hasTimeRange && selection.timeRange.start != selection.timeRange.end);
    deleteButton->setEnabled(false);
    // Text typed for a new caption survives changes of the selection; only text that came from a
    // caption is cleared.
    if (!captionTextEdited)
        captionText->setText({}, false);
}

// One more than the largest id, so gaps are not filled: ids 1, 2 and 5 give 6. An anchor without
// an id counts as 1, so a single such anchor gives 2, and an empty set gives 1.
int CaptionsEditor::nextCaptionId() const
{
    int largest = 0;
    if (auto* anchors = editor != nullptr ? editor->getAnchorSupport() : nullptr)
        for (const auto& a : anchors->getAnchorList())
            largest = std::max(largest, a->hasProperty(Anchor::CaptionId) ? captions::captionId(*a) : 1);
    return std::max(1, largest + 1);
}

// Writes the fields to the focused caption, or adds a caption over the selected range when none is
// focused. `advance` matters only for a new caption: true moves the selection on for the next one,
// false stays on the one just added. Nothing happens without a range or a clip editor with audio.
void CaptionsEditor::addOrUpdateCaption(bool advance)
{
    if (editor == nullptr || changeManager == nullptr)
        return;
    // A copy, because setSelection() below replaces the editor's selection while the old end is
    // still needed.
    const auto selection = editor->getSelection();
    if (!selection.hasTimeRange || selection.timeRange.start == selection.timeRange.end)
        return;
    auto* clipEditor = captions::clipEditorOf(editor);
    auto* anchors = editor->getAnchorSupport();
    const auto format = editor->getAudioFormat();
    if (clipEditor == nullptr || anchors == nullptr || format.getNumOfChannels() < 1 || format.sampleRate <= 0.0)
        return;
    // Cleared up front, so that updateDetails() may empty the field once the text has become a
    // caption. Text and actor are copied before the change starts, since updateDetails() can
    // rewrite both fields.
    captionTextEdited = false;
    const auto text = captionText->getText().toStdString();
    const auto actor = actorField->getText().toStdString();
    if (const auto focused = getFocusedAnchor())
    {
        changeManager->initChange(true, tr("Changed caption").toStdString());
        focused->setProperty(Anchor::Text, text, true);
        focused->setProperty(Anchor::Actor, actor, true);
        focused->setProperty(Anchor::Color, currentColour, true);
        changeManager->commitChange();
    }
    else
    {
        const int id = nextCaptionId();
        const long long start = selection.timeRange.start, end = selection.timeRange.end;
        changeManager->initChange(true, tr("Added caption").toStdString());
        anchors->addAnchor(captions::makeCaption(start, end - start, id, juce::String::fromUTF8(text.c_str()),
                                                 juce::String::fromUTF8(actor.c_str()), currentColour));
        changeManager->commitChange();
        if (advance)
        {
            // The next range is two seconds long and begins where the new caption ends: at 48000
            // Hz the step is 96000, so an end at 240000 selects 240000 to 336000.
            const long long step = 2 * captions::secondsToSamples(1.0, format.sampleRate);
            editor->setSelection(Selection::fromTimeRange(end, end + step));
            editor->setCursorPosition(end, true, true);
            if (editor->isShowing())
                editor->grabKeyboardFocus();
        }
        else
        {
            if (captionText->isShowing())
                captionText->grabKeyboardFocus();
            // refresh() first brings the new caption into the rows; only then can
            // selectionChanged() find it by its range and select it.
            refresh();
            selectionChanged(editor);
        }
        if (audioIO != nullptr)
            audioIO->disconnectSource();
    }
    refresh();
}

// Removes the captions of all selected rows as one change. Without a selected row it returns
// before initChange(), so no empty change is opened.
void CaptionsEditor::deleteCurrentSelection()
{
    if (editor == nullptr || changeManager == nullptr || editor->getAnchorSupport() == nullptr)
        return;
    // getSelectedRows() returns a copy, so the loop is not disturbed if the table's selection
    // changes while captions go.
    const auto rows = table->getSelectedRows();
    if (rows.isEmpty())
        return;
    changeManager->initChange(true, tr("Remove anchor(s)").toStdString());
    for (int i = 0; i < rows.size(); ++i)
        if (const int row = rows[i]; row >= 0 && row < int(captions.size()))
            editor->getAnchorSupport()->removeAnchor(captions[size_t(row)]);
    changeManager->commitChange();
}

// Takes out anchors of the caption type only, so markers and regions stay. It does not ask;
// buttonClicked() does that before calling it.
void CaptionsEditor::clearAllCaptions()
{
    if (editor == nullptr || changeManager == nullptr || editor->getAnchorSupport() == nullptr)
        return;
    changeManager->initChange(false, tr("Clear all captions").toStdString());
    editor->getAnchorSupport()->clearAnchors({AnchorType::Caption});
    changeManager->commitChange();
}

void CaptionsEditor::startPlayback()
{
    if (editor == nullptr)
        return;
    const auto& selection = editor->getSelection();
    // The cursor has to be moved before play(), which starts from it; without a range it goes to
    // the beginning.
    editor->setCursorPosition(selection.hasTimeRange ? selection.timeRange.start : 0, true, true);
    juce::String error;
    // Mode 1 plays the selection (the whole document without one) from the cursor.
    if (!editor->play(BaseEditor::PlayLoop, error, nullptr, false, true))
        captions::showWarning(this, tr(panelTitle), error);
}

// Components may be touched only on the message thread, so the buttons are set in a posted step
// that carries its own copy of the state. Any state other than Playing lights Stop.
void CaptionsEditor::playbackStateChanged(std::shared_ptr<audio::BaseAudioReader>, audio::PlaybackState state)
{
    callAsync([this, state] {
        playButton->setToggleState(state == audio::PlaybackState::Playing, juce::dontSendNotification);
        stopButton->setToggleState(state != audio::PlaybackState::Playing, juce::dontSendNotification);
    });
}

// The text of a cell for painting, and also the starting text of the overlay field. Times use the
// panel's time format, the same one that parseTime() reads them back with.
juce::String CaptionsEditor::getCellText(int row, int column) const
{
    if (row < 0 || row >= int(captions.size()))
        return {};
    const auto& caption = *captions[size_t(row)];
    const double rate = editor != nullptr ? editor->getAudioFormat().sampleRate : 0.0;
    switch (column)
    {
        case idColumn: return juce::String(captions::captionId(caption));
        case colorColumn:
        {
            const auto it = actors.find(captions::captionActor(caption));
            // Only 0 to 9 are shown, the numbers that the digit keys can reach; from the tenth
            // named actor on the cell has just its swatch.
            if (caption.hasProperty(Anchor::Actor) && it != actors.end() && it->second.index >= 0 &&
                it->second.index <= 9)
                return juce::String(it->second.index);
            return {};
        }
        case actorColumn: return captions::captionActor(caption);
        case textColumn: return captions::captionText(caption);
        case beginColumn: return TimeString::format(caption.getPosition(), rate, timeFormat, false);
        case endColumn: return TimeString::format(caption.getEnd(), rate, timeFormat, false);
        case durationColumn: return TimeString::format(caption.getLength(), rate, timeFormat, true);
        default: return {};
    }
}

int CaptionsEditor::getNumRows()
{
    return int(captions.size());
}

void CaptionsEditor::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    g.fillAll(selected ? findColour(selectedRowColourId) : table->findColour(juce::ListBox::backgroundColourId));
}

void CaptionsEditor::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool selected)
{
    if (row < 0 || row >= int(captions.size()))
        return;
    const auto& caption = *captions[size_t(row)];
    const auto textColour = selected ? juce::Colours::black : juce::Colours::white;
    // The margin is a quarter of the row height on every side: a row 24 high leaves an icon 12
    // high.
    const auto iconArea = juce::Rectangle<int>(width, height).reduced(height / 4).toFloat();
    if (column == lockColumn)
    {
        // The icons are shared by all rows, so a copy is recoloured. On the original the first
        // replaceColour() would use up the black that later calls look for.
        auto icon = (caption.getFlag() ? lockedIcon : unlockedIcon)->createCopy();
        icon->replaceColour(juce::Colours::black, textColour);
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred, 1.0f);
        return;
    }
    if (column == colorColumn)
    {
        const auto colour = captions::captionColour(caption, 0x00FFFFFF);
        auto icon = swatchIcon->createCopy();
        icon->replaceColour(juce::Colours::black, juce::Colour(colour));
        icon->drawWithin(g, iconArea, juce::RectanglePlacement::centred, 1.0f);
        // The digit is black on light swatches and white on dark ones, the same rule as in
        // createActorDrawable().
        g.setColour(brightness(colour) >= 0.5f ? juce::Colours::black : juce::Colours::white);
        g.setFont(font);
        g.drawText(getCellText(row, column), juce::Rectangle<int>(width, height), juce::Justification::centred, false);
        return;
    }
    g.setColour(textColour);
    g.setFont(font);
    g.drawText(getCellText(row, column), juce::Rectangle<int>(width, height).reduced(4),
               juce::Justification::centredLeft, true);
}

// A click on any cell selects the caption's range in the editor and puts the cursor at its begin,
// which is what makes the caption the focused one. A click in the lock column also toggles the
// lock first.
void CaptionsEditor::cellClicked(int row, int column, const juce::MouseEvent&)
{
    overlayText->setVisible(false);
    if (row < 0 || row >= int(captions.size()))
        return;
    // The shared pointer is copied because refresh() below replaces `captions` and may sort it
    // anew, after which the same row can hold another caption.
    const auto caption = captions[size_t(row)];
    if (column == lockColumn)
    {
        // A lock is a view matter: no undo step.
        caption->setFlag(!caption->getFlag());
        refresh();
    }
    if (editor == nullptr)
        return;
    editor->setSelection(Selection::fromTimeRange(caption->getPosition(), caption->getEnd()));
    editor->setCursorPosition(caption->getPosition(), true, true);
}

void CaptionsEditor::backgroundClicked(const juce::MouseEvent&)
{
    // The editor keeps its time range, but without a selected row there is no focused caption.
    table->deselectAllRows();
    overlayText->setVisible(false);
}

void CaptionsEditor::sortOrderChanged(int, bool)
{
    // The arguments are not needed, since refresh() reads column and direction from the header.
    refresh();
}

// Texts and times are edited in the overlay field, actor and colour through the actor menu; the
// other columns have no editing here.
void CaptionsEditor::cellDoubleClicked(int row, int column, const juce::MouseEvent&)
{
    if (row < 0 || row >= int(captions.size()))
        return;
    editedColumn = column;
    if (column == textColumn || column == beginColumn || column == endColumn)
    {
        // The caption itself is kept, not its row, since a refresh() while the field is open can
        // move it to another row.
        editedCaption = captions[size_t(row)];
        // The cell's position is relative to the table, while the overlay is a child of the panel,
        // so it has to be converted.
        const auto cell = getLocalArea(table.get(), table->getCellPosition(column, row, true));
        overlayText->setBounds(cell);
        overlayText->setVisible(true);
        overlayText->setText(getCellText(row, column), true);
        overlayText->grabKeyboardFocus();
        overlayText->selectAll();
    }
    else if (column == colorColumn || column == actorColumn)
        showActorMenuAt(table->localAreaToGlobal(table->getCellPosition(column, row, true)));
}

// Opens the actor menu at a cell. The choice is passed to the actor field, whose notification
// leads to comboBoxChanged(), and that applies the actor to the focused caption.
void CaptionsEditor::showActorMenuAt(juce::Rectangle<int> screenArea)
{
    juce::Component::SafePointer<CaptionsEditor> self(this);
    actorField->menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(screenArea), [self](int id) {
        if (self != nullptr && id > 0)
            self->actorField->setSelectedId(id, juce::sendNotificationAsync);
    });
}

// Return in the overlay field writes the value to the caption that was double-clicked. A time that
// cannot be parsed changes nothing, and the field closes all the same.
void CaptionsEditor::textEditorReturnKeyPressed(juce::TextEditor& field)
{
    if (&field != overlayText.get() || editor == nullptr)
        return;
    const auto text = field.getText();
    const double rate = editor->getAudioFormat().sampleRate;
    int64_t value = 0;
    // Puts one edit between initChange() and commitChange() under its own undo name. Without a
    // change manager or a caption the edit is not run at all.
    const auto change = [&](const char* name, const std::function<void()>& edit) {
        if (changeManager == nullptr || editedCaption == nullptr)
            return;
        changeManager->initChange(true, captions::undoName(name, editedCaption->getType()));
        edit();
        changeManager->commitChange();
    };
    // Blanks are dropped for the times only; a caption text is stored as typed.
    const auto cleaned = text.removeCharacters(" ");
    switch (editedColumn)
    {
        case textColumn:
            change("Changed caption text", [&] { editedCaption->setProperty(Anchor::Text, text.toStdString(), true); });
            break;
        case beginColumn:
            if (captions::parseTime(cleaned, rate, timeFormat, value, false))
                change("Moved #ANCHORTYPE#", [&] { editedCaption->setPosition(value); });
            break;
        case endColumn:
            if (captions::parseTime(cleaned, rate, timeFormat, value, false))
                change("Moved end of #ANCHORTYPE#", [&] {
                    // An end at or before the begin gives length 0, never a negative one: begin
                    // 5000 and a typed end of 4000 make -1000, stored as 0. The begin stays where
                    // it is.
                    const auto length = value - editedCaption->getPosition();
                    editedCaption->setLength(length >= 1 ? length : 0);
                });
            break;
        default: break;
    }
    overlayText->setVisible(false);
    // -1 matches no column, so the switch above does nothing until the next double click sets a
    // column.
    editedColumn = -1;
}

void CaptionsEditor::textEditorEscapeKeyPressed(juce::TextEditor& field)
{
    if (&field != overlayText.get())
        return;
    // Closes the field without a change, so the caption keeps its old value.
    overlayText->setVisible(false);
    editedColumn = -1;
}

void CaptionsEditor::textEditorTextChanged(juce::TextEditor& field)
{
    // Marks the text as the user's own, which keeps updateDetails() from clearing it when the
    // selection moves.
    if (&field == captionText.get())
        captionTextEdited = true;
}

// Selects every row whose begin and end equal the editor's selection, and none when nothing
// matches. If several captions share the range they are all selected, and then none of them is
// focused, since that takes exactly one row.
void CaptionsEditor::selectionChanged(BaseEditor* source)
{
    if (source != editor || editor == nullptr)
        return;
    const auto& selection = editor->getSelection();
    const long long start = selection.hasTimeRange ? selection.timeRange.start : 0;
    const long long end = selection.hasTimeRange ? selection.timeRange.end : 0;
    juce::SparseSet<int> rows;
    for (int i = 0; i < int(captions.size()); ++i)
        if (captions[size_t(i)]->getPosition() == start && captions[size_t(i)]->getEnd() == end)
            rows.addRange({i, i + 1});
    // Has to come before updateDetails(), which asks the table for its selected row.
    table->setSelectedRows(rows, juce::sendNotificationSync);
    updateDetails();
}

// Looks for a full, bright hue that no actor has yet. The hues v / w are tried as 0, 1/4, 3/4,
// then 1/8, 3/8, 5/8, 7/8, then the sixteenths, so each round doubles w and takes odd numerators
// only, none of which repeats an earlier fraction. Colours are compared exactly, so a slightly
// different shade of a hue does not count as used.
uint32_t CaptionsEditor::nextActorColour() const
{
    int v = 0, w = 2;
    for (int step = 0; step < 4096; ++step)
    {
        const auto colour = juce::Colour::fromHSV(float(v) / float(w), 1.0f, 1.0f, 1.0f).getARGB();
        const bool used = std::any_of(actors.begin(), actors.end(),
                                      [&](const auto& entry) { return entry.second.colour == colour; });
        if (!used)
            return colour;
        if (v + 2 < w)
            v += 2;
        else
        {
            v = 1;
            w *= 2;
        }
    }
    // Reached only when every hue tried is taken.
    return 0xFFFFFFFF;
}

// Runs after an actor was chosen or typed, by menu, digit key or in the field. A known name brings
// its colour along, and a new name gets an unused one.
void CaptionsEditor::comboBoxChanged(juce::ComboBox* box)
{
    if (box != actorField.get())
        return;
    const auto name = actorField->getText();
    if (const auto it = actors.find(name); it != actors.end())
        currentColour = it->second.colour;
    else
    {
        currentColour = nextActorColour();
        replaceActorColor(name, currentColour);
    }
    // With a focused caption the choice is applied at once, together with the text now in the
    // caption field. Otherwise name and colour wait in the fields until a caption is added.
    if (getFocusedAnchor() != nullptr)
        addOrUpdateCaption(true);
    refresh();
    if (captionText->isShowing())
        captionText->grabKeyboardFocus();
}

// An actor's colour is not kept by itself but on each of his captions, so a new one is set on all
// that bear exactly this name, as one change. Captions without an actor property are left alone.
void CaptionsEditor::replaceActorColor(const juce::String& actor, uint32_t colour)
{
    if (editor == nullptr || changeManager == nullptr || editor->getAnchorSupport() == nullptr)
        return;
    changeManager->initChange(true, tr("Change actor color").toStdString());
    const auto name = actor.toStdString();
    for (const auto& caption : editor->getAnchorSupport()->getAnchorList({AnchorType::Caption}))
        if (caption->hasProperty(Anchor::Actor) && caption->getProperty<std::string>(Anchor::Actor, std::string()) == name)
            caption->setProperty(Anchor::Color, colour, true);
    changeManager->commitChange();
}

// Opens the colour selector in a call-out box, which owns it from then on. The panel only listens:
// changeListenerCallback() follows the colour while the box is open, and componentBeingDeleted()
// writes it to the captions at the end.
void CaptionsEditor::openColourPicker()
{
    auto selector = std::make_unique<juce::ColourSelector>(juce::ColourSelector::showColourspace, 4, 7);
    // componentBeingDeleted() recognises the selector by this name. It is called from the
    // destructor of Component, when a cast to ColourSelector no longer works.
    selector->setName("ActorColor");
    selector->setSize(320, 240);
    selector->setColour(juce::ColourSelector::backgroundColourId, juce::Colours::transparentBlack);
    selector->setCurrentColour(juce::Colour(currentColour), juce::sendNotification);
    selector->addChangeListener(this);
    selector->addComponentListener(this);
    juce::CallOutBox::launchAsynchronously(std::move(selector), colourButton->getScreenBounds(), nullptr);
}

void CaptionsEditor::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (auto* selector = dynamic_cast<juce::ColourSelector*>(source))
    {
        // Picked colours are made opaque, so a start from the transparent colour of a caption
        // without one still gives a visible result. Only the button changes here, not the
        // captions.
        currentColour = selector->getCurrentColour().withAlpha(1.0f).getARGB();
        colourButton->setIcon(createActorDrawable(currentColour, actorField->getSelectedId() - 1));
    }
}

// The captions get the colour once, when the picker goes away, so dragging through many colours
// makes one change. The actor is the one in the field at that moment.
void CaptionsEditor::componentBeingDeleted(juce::Component& component)
{
    if (component.getName() == "ActorColor")
        replaceActorColor(actorField->getText(), currentColour);
}

// A digit is an actor's index and the item id is one more, so 0 picks "Unknown" with id 1. A digit
// without an actor is ignored.
void CaptionsEditor::selectActorByDigit(int digit)
{
    const int id = digit + 1;
    if (actorField->indexOfItemId(id) >= 0)
        actorField->setSelectedId(id, juce::sendNotificationAsync);
}

// JUCE asks key listeners before the component that has the focus, and true ends the key's way
// there. Keys that are not used here return false and reach the text fields and the table as
// usual.
bool CaptionsEditor::keyPressed(const juce::KeyPress& key, juce::Component* origin)
{
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    // Digits of the number pad pick an actor even while a text is being typed, whereas those of
    // the main row need Ctrl, so that they can still be written.
    if (code >= juce::KeyPress::numberPad0 && code <= juce::KeyPress::numberPad9)
    {
        selectActorByDigit(code - juce::KeyPress::numberPad0);
        return true;
    }
    if (mods.isCtrlDown() && code >= '0' && code <= '9')
    {
        selectActorByDigit(code - '0');
        return true;
    }
    // Command is Ctrl here: the tooltip's Control+Space is this key.
    const bool playKey = code == juce::KeyPress::spaceKey && mods.isCommandDown() && !mods.isShiftDown() &&
                         !mods.isAltDown();
    // Delete and Backspace remove captions only when pressed in the table; in a text field they go
    // on to edit the text.
    if (origin == table.get())
    {
        if ((code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey) &&
            !mods.isAnyModifierKeyDown())
        {
            deleteCurrentSelection();
            return true;
        }
    }
    // Plain Return adds or applies the caption; with a modifier the key goes on to the field.
    if (origin == captionText.get() && code == juce::KeyPress::returnKey && !mods.isAnyModifierKeyDown())
    {
        addOrUpdateCaption(true);
        return true;
    }
    if (playKey)
    {
        startPlayback();
        return true;
    }
    return false;
}

void CaptionsEditor::buttonClicked(juce::Button* button)
{
    if (button == addButton.get())
        addOrUpdateCaption(true);
    else if (button == deleteButton.get())
        deleteCurrentSelection();
    else if (button == playButton.get())
        startPlayback();
    else if (button == stopButton.get())
    {
        // The editor started the playback, so its own engine is asked to stop; the panel's
        // `audioIO` may be null.
        if (editor != nullptr && editor->getAudioIO() != nullptr)
            editor->getAudioIO()->stopPlayback();
    }
    else if (button == newButton.get())
    {
        if (captions::askYesNo(this, tr(panelTitle),
                               tr("Do you really want to create a new caption project and remove all existing "
                                  "captions?")))
            clearAllCaptions();
    }
    else if (button == importButton.get())
        showImportDialog();
    else if (button == exportButton.get())
        showExportDialog();
    else if (button == metadataButton.get())
        showMetadataDialog();
    else if (button == autoCaptionButton.get())
        autoCaption();
    else if (button == colourButton.get())
        openColourPicker();
}

void CaptionsEditor::paint(juce::Graphics&) {}

// Puts the buttons and fields in a left column of at most 400 pixels and gives the rest to the
// table. Each removeFrom call shrinks its rectangle, so the order of these lines is the layout.
void CaptionsEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    const int leftWidth = std::min(w, 400);
    auto left = juce::Rectangle<int>(0, 0, leftWidth, h).reduced(8);
    auto top = left.removeFromTop(28);
    newButton->setBounds(top.removeFromLeft(32));
    importButton->setBounds(top.removeFromLeft(104));
    exportButton->setBounds(top.removeFromLeft(104));
    top.removeFromLeft(8);
    playButton->setBounds(top.removeFromLeft(32));
    stopButton->setBounds(top.removeFromLeft(32));
    top.removeFromLeft(8);
    metadataButton->setBounds(top.removeFromLeft(32));
    autoCaptionButton->setBounds(top.removeFromLeft(32));
    left.removeFromTop(8);
    auto actorRow = left.removeFromTop(24);
    actorLabel->setBounds(actorRow.removeFromLeft(actorLabel->getFont().getStringWidth(actorLabel->getText()) + 16));
    actorRow.removeFromLeft(8);
    colourButton->setBounds(actorRow.removeFromLeft(24));
    actorField->setBounds(actorRow);
    if (!actorField->isTextEditable())
        actorField->setEditableText(true);
    auto bottom = left.removeFromBottom(28);
    addButton->setBounds(bottom.removeFromRight(104));
    deleteButton->setBounds(bottom.removeFromRight(104));
    left.removeFromTop(8);
    left.removeFromBottom(8);
    captionText->setBounds(left);
    // The sizes are kept from going negative in a small panel: a width of 405 would give 405 - 8 -
    // 400 = -3.
    table->setBounds(juce::Rectangle<int>(leftWidth, 8, std::max(0, w - 8 - leftWidth), std::max(0, h - 16)));
    // The caption column takes what the others leave, so the times stay in view.
    auto& header = table->getHeader();
    // Only visible columns are counted, so a hidden one leaves its room to the captions.
    int others = 0;
    for (int i = 0; i < header.getNumColumns(true); ++i)
        if (const int id = header.getColumnIdOfIndex(i, true); id != textColumn)
            others += header.getColumnWidth(id);
    const int available = table->getVisibleRowWidth() - others - table->getViewport()->getScrollBarThickness();
    // At the first size of 930 the table is 522 wide and the other columns take 416, which leaves
    // at most 106. The column never gets narrower than 80, even if the table then has to scroll
    // sideways.
    header.setColumnWidth(textColumn, std::max(80, available));
}

// Files ---------------------------------------------------------------------

bool CaptionsEditor::save(const juce::File& file, const types::Range<long long>& range)
{
    auto* clipEditor = captions::clipEditorOf(editor);
    return clipEditor != nullptr && captions::saveCaptionsFile(*clipEditor->getClip(), file, range);
}

// Picks the reader by the file's extension and returns false for an extension it does not know, or
// when there is no clip editor.
bool CaptionsEditor::load(const juce::File& file)
{
    if (editor == nullptr || editor->getAnchorSupport() == nullptr)
        return false;
    auto* anchors = editor->getAnchorSupport();
    // Loading appends to the clip's captions, so after a "no" the old and the new ones stand side
    // by side. The question is left out when there are none.
    if (!anchors->getAnchorList({AnchorType::Caption}).empty() &&
        captions::askYesNo(this, tr(panelTitle),
                           tr("Would you like to remove the existing captions prior to loading the captions file?")))
        anchors->clearAnchors({AnchorType::Caption});
    auto* clipEditor = captions::clipEditorOf(editor);
    const auto extension = file.getFileExtension().toLowerCase();
    bool loaded = false;
    if (clipEditor != nullptr && extension == ".captions")
        loaded = captions::loadCaptionsFile(*clipEditor->getClip(), file);
    else if (clipEditor != nullptr && extension == ".srt")
        loaded = captions::loadSubRipFile(*clipEditor->getClip(), file, timeFormat.sampleOffset);
    if (loaded)
        refresh();
    return loaded;
}

juce::String CaptionsEditor::encodeSRT(bool withColours) const
{
    if (editor == nullptr || editor->getAnchorSupport() == nullptr)
        return {};
    // Sorted by position anew, because the table may be sorted by another column and the entries
    // have to follow the time.
    return captions::encodeSRT(captions::sortedCaptions(*editor->getAnchorSupport()), editor->getAudioFormat().sampleRate,
                               timeFormat.sampleOffset, withColours);
}

juce::String CaptionsEditor::encodeRTF() const
{
    if (editor == nullptr || editor->getAnchorSupport() == nullptr)
        return {};
    std::optional<captions::TranscriptProject> project;
    if (auto* clipEditor = captions::clipEditorOf(editor))
    {
        const auto& clip = *clipEditor->getClip();
        const auto source = fromStd(clip.getProperty<std::string>(0, std::string()));
        // juce::File expects an absolute path, so an empty or relative one is replaced by an empty
        // File, for which the creation time falls back to the start of 1970.
        project = captions::TranscriptProject{&clip, captions::fileCreationTime(juce::File::isAbsolutePath(source)
                                                                                    ? juce::File(source)
                                                                                    : juce::File()),
                                              source, juce::Time::getCurrentTime()};
    }
    return captions::encodeRTF(captions::sortedCaptions(*editor->getAnchorSupport()), editor->getAudioFormat().sampleRate,
                               timeFormat, project);
}

// Writes one export format. `typeIndex` is the place of the chosen filter in the list of
// showExportDialog(), from 0 for the captions file to 5 for plain text, so both lists have to be
// changed together.
bool CaptionsEditor::exportAs(const juce::File& file, int typeIndex)
{
    const auto failed = [&](const char* message) {
        // The text is translated with the placeholder still in it, so a translation can put the
        // file name wherever its grammar needs it.
        captions::showWarning(this, tr(panelTitle), tr(message).replace("#FILE#", file.getFileName()));
        return false;
    };
    // The empty range {0, 0} stands for no limit, so all captions are written.
    if (typeIndex == 0)
        return save(file, {0, 0}) || failed("Unable to save to the file #FILE#");
    if (editor == nullptr || editor->getAnchorSupport() == nullptr)
        return false;
    juce::String text;
    // Holds for both SubRip cases; the other formats set their own encoding.
    auto encoding = captions::TextEncoding::utf16le;
    switch (typeIndex)
    {
        case 1: text = encodeRTF(); encoding = captions::TextEncoding::eightBit; break;
        case 2: text = encodeSRT(false); break;
        case 3: text = encodeSRT(true); break;
        case 4:
        {
            // The marker export takes the captions in the order the table shows them now, unlike
            // the formats that sort by position.
            const AnchorList rows(captions.begin(), captions.end());
            text = captions::writeCaptionMarkers(rows, editor->getAudioFormat().sampleRate, timeFormat.sampleOffset,
                                                 juce::Time::getCurrentTime());
            encoding = captions::TextEncoding::utf8;
            break;
        }
        case 5:
        {
            auto* clipEditor = captions::clipEditorOf(editor);
            text = captions::encodePlainText(captions::sortedCaptions(*editor->getAnchorSupport()),
                                             clipEditor != nullptr ? clipEditor->getClip().get() : nullptr);
            // The type says UTF-8, and so it is written.
            encoding = captions::TextEncoding::utf8;
            break;
        }
        default: return false;
    }
    juce::String error;
    if (captions::writeTextFileSafely(file, text, encoding, error))
        return true;
    return failed("Unable to open the file #FILE# for writing");
}

void CaptionsEditor::showExportDialog()
{
    using files::FileFilter;
    ui::NativeFileChooser chooser(tr("Export Captions File").toStdString(), files::File(),
                                  std::list<FileFilter>{FileFilter(tr("Tessiva Captions File").toStdString(), std::string("captions")),
                                                        FileFilter(tr("Transcription File").toStdString(), std::string("rtf")),
                                                        FileFilter(tr("SubRip File").toStdString(), std::string("srt")),
                                                        FileFilter(tr("SubRip File with Color Codes").toStdString(), std::string("srt")),
                                                        FileFilter(tr("Kalvio Marker File (v4)").toStdString(), std::string("xml")),
                                                        FileFilter(tr("Text file (UTF8)").toStdString(), std::string("txt"))});
    // A cancelled dialog ends here, and nothing is written.
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty())
        return;
    exportAs(juce::File(fromStd(chooser.results.front())), chooser.selectedFilterIndex);
}

void CaptionsEditor::showImportDialog()
{
    using files::FileFilter;
    ui::NativeFileChooser chooser(
        tr("Import Captions File").toStdString(), files::File(),
        std::list<FileFilter>{FileFilter(tr("All supported caption file formats").toStdString(),
                                         std::vector<std::string>{"captions", "srt"}),
                              FileFilter(tr("Tessiva Captions File").toStdString(), std::string("captions")),
                              FileFilter(tr("SubRip File").toStdString(), std::string("srt"))});
    if (!chooser.show(ui::FileChooserMode::openFile, nullptr) || chooser.results.empty())
        return;
    const juce::File file(fromStd(chooser.results.front()));
    // The chosen filter is not looked at: load() goes by the extension, so the joint filter needs
    // no case of its own.
    if (!load(file))
        captions::showWarning(this, tr(panelTitle),
                              tr("Unable to open to the file #FILE#").replace("#FILE#", file.getFileName()));
}

// Makes sure that the clip has each property the dialog shows, then builds the rows: a text field
// per metadata field and a choice for the language.
std::list<std::shared_ptr<BasePropertyRepresentation>> CaptionsEditor::prepareMetadata(PropertyContainer& clip)
{
    for (const auto& field : captions::captionMetadataFields())
        clip.ensurePropertyType(field.id, std::string());
    clip.ensurePropertyType(md::CaptionsLanguage, std::string("en"));
    auto languages = editing::WhisperCppEngine().getLanguages();
    // Sorted by the name that is shown; the value stored for a choice is still the language code.
    std::sort(languages.begin(), languages.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::tuple<std::string, std::string>> choices;
    for (const auto& [code, name] : languages)
        choices.emplace_back(code, name);
    std::list<std::shared_ptr<BasePropertyRepresentation>> rows;
    for (const auto& field : captions::captionMetadataFields())
        rows.push_back(std::make_shared<TextEditorRepresentation>(field.id, tr(field.label).toStdString(),
                                                                  std::list<std::string>{}));
    rows.push_back(std::make_shared<MultipleChoiceRepresentation<std::string>>(md::CaptionsLanguage,
                                                                               tr("Language").toStdString(), choices));
    return rows;
}

void CaptionsEditor::showMetadataDialog()
{
    auto* clipEditor = captions::clipEditorOf(editor);
    if (clipEditor == nullptr)
        return;
    auto& clip = *clipEditor->getClip();
    PropertyEditor::showModalDialog(tr("Project Metadata"), &clip, this, prepareMetadata(clip), nullptr);
}

// Starts speech recognition on the editor's selection as a task of the clip. The panel is passed
// along as the listener and gets the result through taskCompleted() or taskFailed().
void CaptionsEditor::autoCaption()
{
    auto* clipEditor = captions::clipEditorOf(editor);
    if (clipEditor == nullptr || clipEditor->getClip() == nullptr)
        return;
    const auto& clip = clipEditor->getClip();
    const auto language = clip->getProperty<std::string>(md::CaptionsLanguage, "en");
    auto task = std::make_shared<editing::TranscribeTask>(clip, language, editor->getSelection(),
                                                          editing::TranscribeOperation::transcribeOnly, this,
                                                          BaseApplication::getEditingSettings());
    // Entered before the start, so the task is known and kept alive whenever its answer comes;
    // transcriptionEnded() ignores tasks that are not in the list.
    transcriptions.push_back(task);
    clip->startTask(task);
}

void CaptionsEditor::taskCompleted(BaseTask* task)
{
    // On the clip's worker: the task stays alive in the list until the
    // posted step has run.
    if (dynamic_cast<editing::TranscribeTask*>(task) != nullptr)
        callAsync([this, task] { transcriptionEnded(task, true); });
}

void CaptionsEditor::taskFailed(BaseTask* task, const std::string&)
{
    // The clip's document view shows the failure; the panel only lets go.
    callAsync([this, task] { transcriptionEnded(task, false); });
}

// Takes the task off the list and, when it succeeded, turns its captions into one caption. The
// pointer passed in serves only to find the entry.
void CaptionsEditor::transcriptionEnded(BaseTask* ended, bool completed)
{
    const auto it = std::find_if(transcriptions.begin(), transcriptions.end(),
                                 [ended](const auto& t) { return t.get() == ended; });
    if (it == transcriptions.end())
        return;
    // Keeps the task alive past erase(), which may drop the last other reference, while its
    // selection and captions are still read below.
    const auto task = *it;
    transcriptions.erase(it);
    auto* clipEditor = captions::clipEditorOf(editor);
    // Speech of one clip never lands in another that the panel now follows.
    if (!completed || clipEditor == nullptr || clipEditor->getClip() != task->getClip())
        return;
    // The selection may have moved while the task ran, so the transcribed range is set again
    // before the caption is added over it. If a caption with exactly this range is focused, it
    // gets the new text instead.
    clipEditor->setSelection(task->getSelection());
    juce::String text;
    for (const auto& caption : task->transcribedCaptions)
        text << juce::String::fromUTF8(caption->getProperty<std::string>(Anchor::Text, "").c_str()) << " ";
    captionText->setText(text, true);
    // With false the panel stays on this caption, so its text can be corrected right away.
    addOrUpdateCaption(false);
}
} // namespace velk
