// The caption editor bound to a clip editor: its layout at 930 x 220, adding
// captions for the selection with Return, applying to a focused caption,
// actors and their colours, in-place edits, locks, deletion, clearing, and
// its file exports and imports.

#include "ui/tests/support/GuiTestSupport.h"

#include "captions/CaptionFiles.h"
#include "captions/CaptionsEditor.h"
#include "captions/ExchangeIo.h"
#include "captions/PanelSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "document/tests/support/ClipTestSupport.h"
#include "formats/Metadata.h"
#include "waveeditor/ClipEditor.h"

#include "support/CaptionTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace velk;
using captiontest::mouse;
using captiontest::pumpUntil;



// A 30 second mono clip in an editor without audio, with a caption panel attached. Warnings and
// questions go to the lists below instead of to dialogs, so a test can count them and choose the
// answer.
class CaptionPanel : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server"; }

    void SetUp() override
    {
        editor = std::make_unique<ClipEditor>(nullptr);
        editor->setSize(800, 300);
        clip = cliptest::makeClip(cliptest::testSignal(1, 48000 * 30), 48000.0);
        editor->setContent(clip);
        // The editor may take up the clip's length through the message loop, so the wait runs
        // until both agree. Selections made earlier could meet an editor that still has no
        // content.
        pumpUntil([&] { return editor->getContentLength() == clip->getLength(); }, 2000);
        // The hooks belong to the captions namespace, not to the panel, and capture this fixture.
        // TearDown must clear them, or a later call would reach a destroyed fixture.
        captions::warningHook = [this](const juce::String&, const juce::String& text) { warnings.add(text); };
        captions::questionHook = [this](const juce::String&, const juce::String& text) {
            questions.add(text);
            return answer;
        };
        panel = std::make_unique<CaptionsEditor>(nullptr);
        panel->attach(editor.get());
    }
    void TearDown() override
    {
        // The panel goes while the editor it is attached to still exists and the hooks are still
        // set, so anything it does on its way out finds both.
        panel.reset();
        captions::warningHook = nullptr;
        captions::questionHook = nullptr;
    }

    // Puts a caption straight into the clip, past the panel, and records no undo step. Times are
    // in seconds: add(2, 5, ...) gives position 96000 and length 144000. Tests call refresh()
    // afterwards so that the panel's rows are up to date.
    std::shared_ptr<Anchor> add(double from, double to, const char* text, const char* actor, int id,
                                uint32_t colour = 0xFFFFFFFF)
    {
        auto c = captions::makeCaption(captions::secondsToSamples(from, 48000), captions::secondsToSamples(to - from, 48000),
                                       id, text, actor, colour);
        clip->AnchorSupport::addAnchor(c);
        return c;
    }
    void select(long long start, long long end) { editor->setSelection(Selection::fromTimeRange(start, end)); }
    void typeCaption(const juce::String& text)
    {
        // Setting the text with notification lets the panel react as it does to typing. Return is
        // then handed to the panel with the text field as its origin, and must be reported as
        // handled.
        panel->getCaptionTextEditor().setText(text, true);
        EXPECT_TRUE(panel->keyPressed(juce::KeyPress(juce::KeyPress::returnKey), &panel->getCaptionTextEditor()));
    }

    std::unique_ptr<ClipEditor> editor;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<CaptionsEditor> panel;
    juce::StringArray warnings, questions;
    // Read when a question is asked, not when the hook is set, so a test can change it between two
    // imports.
    bool answer = true;
};

TEST_F(CaptionPanel, LayoutAt930By220)
{
    // The fixture gives the panel no size, so this is the size it takes by itself.
    ASSERT_EQ(panel->getWidth(), 930);
    ASSERT_EQ(panel->getHeight(), 220);
    // Each entry is x, y, width, height. The left column runs from 8 to 392, and Delete and Add
    // share its width: 184 + 104 = 288, 288 + 104 = 392. The table ends at 400 + 522 = 922 and 8 +
    // 204 = 212, which leaves a margin of 8 at the right and at the bottom.
    const std::vector<std::pair<juce::String, juce::Rectangle<int>>> expected = {
        {"New", {8, 8, 32, 28}},         {"Import", {40, 8, 104, 28}},   {"Export", {144, 8, 104, 28}},
        {"Play", {256, 8, 32, 28}},      {"Stop", {288, 8, 32, 28}},     {"Metadata", {328, 8, 32, 28}},
        {"Auto-Caption", {360, 8, 32, 28}}, {"Delete", {184, 184, 104, 28}}, {"Add", {288, 184, 104, 28}},
        {"CaptionTextEditor", {8, 76, 384, 100}}, {"Captions", {400, 8, 522, 204}}};
    for (const auto& [name, bounds] : expected)
    {
        juce::Component* found = nullptr;
        for (auto* child : panel->getChildren())
            if (child->getName() == name)
                found = child;
        ASSERT_NE(found, nullptr) << name;
        EXPECT_EQ(found->getBounds(), bounds) << name;
    }
    // The actor row: label, swatch button and field side by side, nothing overlapping.
    const auto field = panel->getActorField().getBounds();
    const auto swatch = panel->getColourButton().getBounds();
    // The top buttons end at 8 + 28 = 36 and the caption text starts at 76, so the actor row lies
    // between them. Its right edge of 392 is that of the caption text field.
    EXPECT_EQ(field.getY(), 44);
    EXPECT_EQ(field.getRight(), 392);
    EXPECT_EQ(swatch.getRight(), field.getX());
    // The expected text is built from the same key description that JUCE gives at run time, so the
    // test does not depend on how the platform words the Ctrl key.
    EXPECT_EQ(panel->getPlayButton().getTooltip(), "Play the selected caption (" +
                  juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::ctrlModifier, 0)
                      .getTextDescriptionWithIcons() + ")");
    EXPECT_TRUE(panel->getStopButton().getToggleState());
    juce::Component* label = nullptr;
    for (auto* child : panel->getChildren())
        if (child->getName() == "ActorLabel")
            label = child;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getX(), 8);
    // With the label starting at 8 and at least 40 wide, the gap of 8 puts the swatch at 56 or
    // further right. The exact widths stay free, as they may follow the font.
    EXPECT_LE(label->getRight() + 8, swatch.getX());
    EXPECT_GE(label->getWidth(), 40);
}

TEST_F(CaptionPanel, ReturnAddsACaptionAndMovesOn)
{
    select(0, 0);
    panel->updateDetails();
    EXPECT_FALSE(panel->getAddButton().isEnabled()) << "an empty selection disables Add";
    // Ids 3 and 7 leave gaps on purpose: counting captions would give 3 for the next id and the
    // first unused number would be 1, while the largest id plus one is 8.
    add(20, 21, "old", "Unknown", 3);
    add(22, 23, "old", "Unknown", 7);
    panel->refresh();

    select(48000, 96000);
    EXPECT_TRUE(panel->getAddButton().isEnabled());
    EXPECT_EQ(panel->getAddButton().getButtonText(), "Add");
    typeCaption("Hello there");
    // In ascending order of begin the new caption comes first, as the other two start at 20 and 22
    // seconds.
    const auto made = panel->getSortedCaptions(editor.get(), CaptionsEditor::beginColumn, true).front();
    EXPECT_EQ(made->getPosition(), 48000);
    EXPECT_EQ(made->getLength(), 48000);
    EXPECT_EQ(captions::captionId(*made), 8) << "one more than the largest id";
    EXPECT_EQ(captions::captionText(*made), "Hello there");
    EXPECT_EQ(captions::captionActor(*made), "Unknown");
    // This is the flag that a click in the lock column toggles. A caption made with Return starts
    // with it set.
    EXPECT_TRUE(made->getFlag());
    EXPECT_EQ(clip->getUndoNames().front(), "Added caption");
    // The next selection begins where the caption ended, and it is 96000 samples long, not the
    // 48000 of the caption just added.
    EXPECT_EQ(editor->getSelection().timeRange.start, 96000);
    EXPECT_EQ(editor->getSelection().timeRange.end, 192000);
    EXPECT_EQ(editor->getCursorPosition(), 96000);
    EXPECT_EQ(panel->getCaptionTextEditor().getText(), "") << "emptied for the next caption";

    // One caption over the selection: Apply; two: Add.
    select(48000, 96000);
    EXPECT_EQ(panel->getAddButton().getButtonText(), "Apply");
    EXPECT_EQ(panel->getCaptionTextEditor().getText(), "Hello there");
    EXPECT_TRUE(panel->getDeleteButton().isEnabled());
    // Applying edits the existing anchor, so the pointer taken earlier must show the new text. A
    // caption replaced by a new object would leave it at the old one.
    typeCaption("Changed");
    EXPECT_EQ(captions::captionText(*made), "Changed");
    EXPECT_EQ(clip->getUndoNames().front(), "Changed caption");
    // From 1 to 2 seconds is again 48000 to 96000, so this caption has exactly the span of the
    // first. With two matches there is no single caption to apply to, and the button goes back to
    // Add.
    add(1, 2, "twin", "Unknown", 9);
    panel->refresh();
    select(48000, 96000);
    EXPECT_EQ(panel->getTable().getNumSelectedRows(), 2);
    EXPECT_EQ(panel->getAddButton().getButtonText(), "Add");
}

TEST_F(CaptionPanel, ActorsNumberColoursAndDigitKeys)
{
    add(1, 2, "a", "Narrator", 1, 0xFF112233);
    add(3, 4, "b", "Host", 2, 0xFFEEDDCC);
    add(5, 6, "c", "Narrator", 3, 0xFF112233);
    panel->refresh();
    const auto& actors = panel->getActors();
    ASSERT_EQ(actors.size(), 3u);
    // "Unknown" has number 0 though no caption here names it. The others are numbered by first
    // appearance in time, so Narrator's second caption shows 1 again.
    EXPECT_EQ(actors.at("Unknown").index, 0);
    EXPECT_EQ(actors.at("Narrator").index, 1);
    EXPECT_EQ(actors.at("Host").index, 2);
    EXPECT_EQ(panel->getCellText(0, CaptionsEditor::colorColumn), "1");
    EXPECT_EQ(panel->getCellText(1, CaptionsEditor::colorColumn), "2");
    EXPECT_EQ(panel->getCellText(2, CaptionsEditor::colorColumn), "1");
    juce::StringArray menu;
    for (juce::PopupMenu::MenuItemIterator it(panel->getActorField().menu); it.next();)
        menu.add(it.getItem().text);
    // The menu is alphabetical and the numbers are not: Host is the first item but has number 2.
    // The digit keys below must therefore go by the number, since the second item in the menu is
    // Narrator.
    EXPECT_EQ(menu, juce::StringArray({"Host", "Narrator", "Unknown"}));

    // Both forms of the digit are sent with the caption text field as origin, so they must choose
    // an actor even while the text has the focus.
    for (const auto& key : {juce::KeyPress(juce::KeyPress::numberPad2),
                            juce::KeyPress('2', juce::ModifierKeys::ctrlModifier, 0)})
    {
        panel->getActorField().setSelectedId(1, juce::dontSendNotification);
        EXPECT_TRUE(panel->keyPressed(key, &panel->getCaptionTextEditor()));
        // The key press reports at once that it was handled, but the field and the colour may
        // follow through the message loop. Each is waited for, then checked, so a timeout shows
        // the value that was found.
        pumpUntil([&] { return panel->getActorField().getText() == "Host"; }, 1000);
        EXPECT_EQ(panel->getActorField().getText(), "Host");
        pumpUntil([&] { return panel->getCurrentColour() == 0xFFEEDDCCu; }, 1000);
        EXPECT_EQ(panel->getCurrentColour(), 0xFFEEDDCCu);
    }
    EXPECT_EQ(clip->getUndoNames().size(), 0u) << "choosing an actor changes no caption";
}

TEST_F(CaptionPanel, NewActorsTakeUnusedHues)
{
    // Compares the four 8-bit channels and allows each to be off by one, since turning a hue into
    // RGB rounds. 0x7F passes for 0x80, but 0x7E does not.
    const auto near = [](uint32_t a, uint32_t b) {
        for (int shift : {0, 8, 16, 24})
            if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 1)
                return false;
        return true;
    };
    // As hues these are 0, 90 and 270 degrees. Each new name must land well away from the hues
    // that captions already use.
    const std::vector<std::pair<const char*, uint32_t>> steps = {
        {"First", 0xFFFF0000}, {"Second", 0xFF80FF00}, {"Third", 0xFF7F00FF}};
    double at = 1.0;
    // The spans are 1-2, 3-4 and 5-6 seconds. They do not overlap, so Return adds a caption each
    // time and never applies the text to the one before.
    for (const auto& [name, colour] : steps)
    {
        SCOPED_TRACE(name);
        // A caption carries the name, so the next new name needs another hue.
        select(captions::secondsToSamples(at, 48000), captions::secondsToSamples(at + 1, 48000));
        // The synchronous notification makes the panel deal with the new name before setText
        // returns, so its colour can be read on the next line without a wait.
        panel->getActorField().setText(name, juce::sendNotificationSync);
        EXPECT_TRUE(near(panel->getCurrentColour(), colour)) << std::hex << panel->getCurrentColour();
        typeCaption(name);
        at += 2.0;
    }
    EXPECT_TRUE(near(panel->getActors().at("Third").colour, 0xFF7F00FF));

    // The picker's close recolours the actor's captions in one step.
    const auto undoBefore = clip->getUndoNames().size();
    panel->getActorField().setText("First", juce::sendNotificationSync);
    // A picker that is never shown stands for the real one. The test makes the two calls itself:
    // the change callback for a newly picked colour, and componentBeingDeleted for the picker's
    // closing.
    juce::ColourSelector picker;
    picker.setName("ActorColor");
    picker.setCurrentColour(juce::Colour(0xFF123456));
    panel->changeListenerCallback(&picker);
    EXPECT_EQ(clip->getUndoNames().size(), undoBefore) << "picking alone changes no caption";
    panel->componentBeingDeleted(picker);
    // However many colours are tried while the picker is open, the captions change once, when it
    // closes, and one undo takes that back.
    EXPECT_EQ(clip->getUndoNames().size(), undoBefore + 1);
    EXPECT_EQ(clip->getUndoNames().front(), "Change actor color");
    for (const auto& c : clip->getAnchorList({AnchorType::Caption}))
        if (captions::captionActor(*c) == "First")
        {
            EXPECT_EQ(captions::captionColour(*c, 0), 0xFF123456u);
        }
}

TEST_F(CaptionPanel, CellEditsLocksDeleteAndClear)
{
    // The same caption goes through all the cases below, so each one starts from the state that
    // the last one left.
    auto c = add(1, 2, "text", "Unknown", 1);
    add(5, 6, "second", "Unknown", 2);
    panel->refresh();
    struct Case
    {
        int column;
        const char* typed;
        long long position, length;
        const char* text;
        const char* undo;
    };
    // A new begin moves the caption and keeps its length: 3 s is 144000, still 48000 long. A new
    // end changes the length: 4.5 s is 216000, less 144000 gives 72000. An end of 1 s lies before
    // the begin, so the length stops at 0 and does not go negative. The space in the second entry
    // is accepted, and text without digits changes nothing.
    const std::vector<Case> cases = {
        {CaptionsEditor::textColumn, "new text", 48000, 48000, "new text", "Changed caption text"},
        {CaptionsEditor::beginColumn, "00:00: 03:000", 144000, 48000, "new text", "Moved "},
        {CaptionsEditor::endColumn, "00:00:01:000", 144000, 0, "new text", "Moved end of "},
        {CaptionsEditor::endColumn, "00:00:04:500", 144000, 72000, "new text", "Moved end of "},
        {CaptionsEditor::beginColumn, "no digits", 144000, 72000, "new text", ""},
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE(k.typed);
        panel->refresh();
        // The row is found by pointer each time, because a changed begin can reorder the table.
        const int row = int(std::find(panel->getCaptions().begin(), panel->getCaptions().end(), c) -
                            panel->getCaptions().begin());
        const auto before = clip->getUndoNames().size();
        panel->cellDoubleClicked(row, k.column, mouse(*panel));
        ASSERT_TRUE(panel->getOverlayTextEditor().isVisible());
        panel->getOverlayTextEditor().setText(k.typed);
        // Return in the overlay editor is delivered by calling the panel's listener method
        // directly, which needs no keyboard focus. It must commit the text and hide the overlay,
        // even when the entry is refused.
        panel->textEditorReturnKeyPressed(panel->getOverlayTextEditor());
        EXPECT_FALSE(panel->getOverlayTextEditor().isVisible());
        EXPECT_EQ(c->getPosition(), k.position);
        EXPECT_EQ(c->getLength(), k.length);
        EXPECT_EQ(captions::captionText(*c), k.text);
        // An empty name in a case means that no step may be recorded, so the number of steps is
        // compared, not the newest name.
        if (*k.undo == 0)
            EXPECT_EQ(clip->getUndoNames().size(), before);
        else
            EXPECT_EQ(clip->getUndoNames().front(), k.undo);
    }

    // A lock toggles without an undo step.
    panel->refresh();
    const auto undoBefore = clip->getUndoNames().size();
    panel->cellClicked(0, CaptionsEditor::lockColumn, mouse(*panel));
    // The flag was set when the caption was made, so the first click clears it.
    EXPECT_FALSE(panel->getCaptions()[0]->getFlag());
    EXPECT_EQ(clip->getUndoNames().size(), undoBefore);

    // Delete in the table: one step that undo restores.
    panel->refresh();
    panel->getTable().selectRangeOfRows(0, 1);
    EXPECT_TRUE(panel->keyPressed(juce::KeyPress(juce::KeyPress::deleteKey), &panel->getTable()));
    EXPECT_EQ(clip->getAnchorList({AnchorType::Caption}).size(), 0u);
    EXPECT_EQ(clip->getUndoNames().front(), "Remove anchor(s)");
    clip->undo(1);
    EXPECT_EQ(clip->getAnchorList({AnchorType::Caption}).size(), 2u);

    // Clear all records no step of its own and drops the redo list.
    const auto steps = clip->getUndoNames().size();
    panel->clearAllCaptions();
    EXPECT_EQ(clip->getAnchorList({AnchorType::Caption}).size(), 0u);
    EXPECT_EQ(clip->getUndoNames().size(), steps);
    // The undo above left the removal waiting to be redone, so this list was not empty before the
    // clear. Redoing that removal would refer to captions that are now gone.
    EXPECT_TRUE(clip->getRedoNames().empty());
}

TEST_F(CaptionPanel, ExportsAndImports)
{
    uitest::TempFolder folder;
    // The two captions overlap on purpose: A runs from 0 to 10 s and B from 2 to 5 s. SubRip
    // export cuts them where the set of captions changes, giving 0-2 with A, 2-5 with A and B, and
    // 5-10 with A.
    add(0, 10, "A", "Host", 1, 0xFFFF8800);
    add(2, 5, "B", "Guest", 2, 0xFF0000FF);
    clip->setProperty(files::metadata::Title, std::string("Talk"), false);
    panel->refresh();
    const auto file = [&](const char* name) { return folder.file(name); };
    // The index in this array is the export type. The type decides the format, not the file name,
    // and types 2 and 3 both have the .srt ending.
    const char* const names[] = {"out0.captions", "out1.rtf", "out2.srt", "out3.srt", "out4.xml", "out5.txt"};
    for (int type = 0; type < 6; ++type)
        EXPECT_TRUE(panel->exportAs(file(names[type]), type)) << type;
    EXPECT_TRUE(file("out0.captions").loadFileAsString().contains("<captions title=\"Talk\""));
    EXPECT_TRUE(file("out1.rtf").loadFileAsString().startsWith("{\\rtf1"));
    juce::MemoryBlock srt;
    file("out2.srt").loadFileAsData(srt);
    ASSERT_GT(srt.getSize(), 2u);
    // FF FE is the byte-order mark of little-endian UTF-16, so the file has to be decoded before
    // its text can be searched.
    EXPECT_EQ(uint8_t(srt[0]), 0xFF);
    EXPECT_EQ(uint8_t(srt[1]), 0xFE);
    EXPECT_TRUE(captions::decodeText(srt.getData(), srt.getSize()).contains("00:00:02,000 --> 00:00:05,000\r\nA\r\nB"));
    EXPECT_TRUE(file("out4.xml").loadFileAsString().contains("kalvio:markerLists"));
    // The bytes as written: UTF-8 without a byte-order mark where the type
    // says so, the RTF in plain ASCII, SubRip as UTF-16 (above).
    const auto bytes = [&](const char* name) { return captiontest::readBytes(file(name).getFullPathName().toStdString()); };
    // The plain text is the title, an empty line, then the caption texts in order, each followed
    // by a space. The space after the last one is part of the format.
    EXPECT_EQ(bytes("out5.txt"), "Talk\r\n\r\nA B ");
    // A result of 0 from rfind with position 0 means that the file starts with this text. A
    // byte-order mark in front would shift it and fail the check.
    EXPECT_EQ(bytes("out0.captions").rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u);
    EXPECT_EQ(bytes("out4.xml").rfind("<?xml", 0), 0u);
    EXPECT_EQ(bytes("out1.rtf").rfind("{\\rtf1", 0), 0u);

    // A failed export keeps the old file and says so.
    const auto kept = file("kept.srt");
    kept.replaceWithText("old");
    // The folder "missing" was never made, so the file cannot be written. The warning gives the
    // file's name without its path.
    EXPECT_FALSE(panel->exportAs(folder.file("missing/out.captions"), 0));
    EXPECT_EQ(warnings, juce::StringArray({"Unable to save to the file out.captions"}));
    EXPECT_EQ(kept.loadFileAsString(), "old");

    // Import asks about the existing captions; "No" keeps them.
    answer = false;
    // Answering "No" adds the imported captions to those present: 2 + 2 = 4. The question comes up
    // because the clip already has captions.
    ASSERT_TRUE(panel->load(file("out0.captions")));
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(clip->getAnchorList({AnchorType::Caption}).size(), 4u);
    answer = true;
    ASSERT_TRUE(panel->load(file("out2.srt")));
    EXPECT_EQ(clip->getAnchorList({AnchorType::Caption}).size(), 3u) << "three SubRip entries replace them";
    // RTF is for export alone: load turns it down with false, even for a file that the panel wrote
    // itself.
    EXPECT_FALSE(panel->load(file("out1.rtf")));
}

TEST_F(CaptionPanel, PropertiesOfAnotherTypeReadAsTheirDefaults)
{
    // A caption whose text, actor, colour and id hold values of other types,
    // as a damaged document or another program may leave them.
    auto odd = Anchor::create(AnchorType::Caption, 48000, 48000);
    // Properties take a value of another type without complaint, so the mismatch first shows when
    // a caption is read. An int, a double and two strings are put where other types belong.
    odd->setProperty(Anchor::Text, 7, false);
    odd->setProperty(Anchor::Actor, 1.5, false);
    odd->setProperty(Anchor::Color, std::string("red"), false);
    odd->setProperty(Anchor::CaptionId, std::string("x"), false);
    clip->AnchorSupport::addAnchor(odd);
    add(3, 4, "fine", "Host", 4, 0xFF112233);
    ASSERT_NO_THROW(panel->refresh());
    // The damaged caption must keep its row and not be dropped. It starts at 48000, before the
    // good one at 144000, so it is row 0 in the checks below.
    ASSERT_EQ(panel->getNumRows(), 2);
    EXPECT_EQ(panel->getCellText(0, CaptionsEditor::idColumn), "0");
    EXPECT_EQ(panel->getCellText(0, CaptionsEditor::textColumn), "");
    EXPECT_EQ(panel->getCellText(0, CaptionsEditor::actorColumn), "");
    EXPECT_EQ(panel->getCellText(0, CaptionsEditor::beginColumn), "00:00:01:000");
    EXPECT_EQ(panel->getCellText(1, CaptionsEditor::textColumn), "fine");
    juce::Image image(juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
    juce::Graphics g(image);
    // Painting reads the properties too, the colour among them, and so needs its own check.
    // Drawing into an image runs that code without a window.
    ASSERT_NO_THROW(panel->paintEntireComponent(g, false));

    // A click selects its span and shows its details; Return applies typed text.
    panel->cellClicked(0, CaptionsEditor::textColumn, mouse(*panel));
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>(48000, 96000)));
    EXPECT_EQ(panel->getCaptionTextEditor().getText(), "");
    EXPECT_EQ(panel->getAddButton().getButtonText(), "Apply");
    typeCaption("now text");
    // Applying overwrites the int with a string, so editing the caption repairs its text. The
    // exports below then find "now text" while the id and colour are still of the wrong type.
    EXPECT_EQ(captions::captionText(*odd), "now text");

    // Every export writes it with the defaults.
    uitest::TempFolder folder;
    for (int type = 0; type < 6; ++type)
        EXPECT_TRUE(panel->exportAs(folder.file(("odd" + std::to_string(type) + ".out").c_str()), type)) << type;
    const auto xml = folder.file("odd0.out").loadFileAsString();
    // Type 0 writes the XML captions file whatever its ending. The string "x" comes out as id 0
    // and the string "red" as white, the same defaults that the panel uses.
    EXPECT_TRUE(xml.contains("id=\"0\" text=\"now text\"")) << xml;
    EXPECT_TRUE(xml.contains("color=\"#FFFFFF\"")) << xml;
    EXPECT_TRUE(warnings.isEmpty()) << warnings.joinIntoString("\n");
}

TEST_F(CaptionPanel, Screenshot)
{
    add(1, 2.5, "Good evening and welcome", "Narrator", 1, 0xFFFF0000);
    add(3, 4, "Thank you", "Host", 2, 0xFF80FF00);
    add(4.5, 6, "Our first guest tonight", "Narrator", 3, 0xFFFF0000);
    panel->refresh();
    // This is exactly the span of the first caption, 1 to 2.5 seconds, so the picture shows the
    // panel with a caption selected and its details filled in.
    select(48000, 120000);
    panel->getTable().setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff202020));
    panel->setColour(0x2001002, juce::Colour(0xff3060c0));
    // The dock behind the panel paints the background.
    juce::Image image(juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
    {
        juce::Graphics g(image);
        // The snapshot can have transparent parts, so the fill has to come first to show through
        // them.
        g.fillAll(juce::Colour(0xff2b2b2b));
        g.drawImageAt(panel->createComponentSnapshot(panel->getLocalBounds()), 0, 0);
    }
    juce::PNGImageFormat png;
    const juce::File out("/tmp/velk-captioneditor.png");
    // JUCE's FileOutputStream writes at the end of an existing file. Without the delete, a second
    // run would put its picture after the old one and the file would still show the first.
    out.deleteFile();
    juce::FileOutputStream stream(out);
    // The check covers the writing alone. How the panel looks is left to whoever opens the
    // picture.
    ASSERT_TRUE(png.writeImageToStream(image, stream));
}
} // namespace
