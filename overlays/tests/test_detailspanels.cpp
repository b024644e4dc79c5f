// The clip details and spectral details panels over an editor of the clip
// editor's shape and a real clip: fields after selection, view and cursor
// changes in several time formats, typed values applied (and refused),
// Return, Escape and loss of focus, the history buttons, the format summary,
// frequency fields, the intensity legend's drag mapping and its way to the
// spectrogram's levels, and the layout.
#include "overlays/ClipDetailsPanel.h"
#include "overlays/IntensityLegend.h"
#include "overlays/SpectralDetailsPanel.h"
#include "overlays/tests/support/DetailsTestEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::detailstest;
using Spectrogram = audio::SpectrogramVisualizer;

// 100000 samples at 48 kHz, one channel; the view shows 0 ... 48000.
class Panels : public ::testing::Test
{
protected:
    // The clip is about twice as long as the view set below, so a value limited to the clip
    // (100000) can be told from one limited to the view (48000).
    Panels() : editor(cliptest::makeClip(cliptest::testSignal(1, 100000), 48000.0)), adapter(editor)
    {
        editor.setBounds(0, 0, 1088, 224);
        editor.setViewTimeRange({0, 48000});
        editor.setSelection(Selection::fromTimeRange(1000, 3000));
        editor.setCursorPosition(500, false, false);
    }
    // Plain sample numbers make the expected texts whole numbers without rounding. The offset is
    // what positions are shown and typed with.
    TimeFormatSettings samples(long long offset = 0)
    {
        TimeFormatSettings s;
        s.timeMode = sampleIndex;
        s.sampleOffset = offset;
        return s;
    }
    std::unique_ptr<ClipDetailsPanel> makeClipPanel(const TimeFormatSettings& format)
    {
        auto p = std::make_unique<ClipDetailsPanel>(&adapter);
        // The format is assigned after construction, when the fields may already have been written
        // in the default one. Both updates are needed to write them again.
        p->timeFormat = format;
        p->updateSelectionControls();
        p->updateViewControls();
        return p;
    }
    types::Range<long long> selected() const { return editor.getSelection().timeRange; }

    DetailsEditor editor;
    Adapter adapter;
};

TEST_F(Panels, ClipFieldsFollowSelectionViewAndCursorInTheTimeFormat)
{
    editor.clip->setProperty(3, std::string("Take 3"), false);
    auto panel = makeClipPanel({});
    // Clock format: 1000 samples at 48 kHz are 20.833 ms.
    EXPECT_EQ(text(*panel, "selectionFromEditor"), "00:00:00:021");
    EXPECT_EQ(text(*panel, "selectionToEditor"), "00:00:00:063");
    EXPECT_EQ(text(*panel, "selectionLengthEditor"), "00:00:00:042");
    EXPECT_EQ(text(*panel, "viewToEditor"), "00:00:01:000");
    EXPECT_EQ(text(*panel, "cursorPositionEditor"), "00:00:00:010");
    EXPECT_EQ(text(*panel, "araClipName"), "Take 3");
    EXPECT_EQ(text(*panel, "formatLabel"), "Format not defined");

    // Positions carry the offset, lengths do not; every change is followed.
    panel->timeFormat = samples(100);
    // From here on no update is called by hand: the three setters below must reach the fields
    // through the editor's notifications. Position 2000 then reads 2 100, while the length stays
    // 500.
    panel->updateSelectionControls();
    panel->updateViewControls();
    editor.setSelection(Selection::fromTimeRange(2000, 2500));
    editor.setViewTimeRange({10000, 30000});
    editor.setCursorPosition(777, false, true);
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"selectionFromEditor", "2 100"}, {"selectionToEditor", "2 600"}, {"selectionLengthEditor", "500"},
        {"viewFromEditor", "10 100"},     {"viewToEditor", "30 100"},     {"viewLengthEditor", "20 000"},
        {"cursorPositionEditor", "877"}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(text(*panel, name), value) << name;

    // A selection without a time range still shows its stored ends.
    Selection frequencyOnly = Selection::fromTimeRange(4000, 6000);
    // The flag is cleared but the stored ends remain, and the field shows the start, 4000 plus the
    // offset of 100.
    frequencyOnly.hasTimeRange = false;
    editor.setSelection(frequencyOnly);
    EXPECT_EQ(text(*panel, "selectionFromEditor"), "4 100");
}

TEST_F(Panels, ClipWithoutFormatIsShownAt48kHz)
{
    // The empty clip has no channels and rate 0: the fields use 48 kHz.
    DetailsEditor empty(std::make_shared<audio::AudioClip>());
    Adapter emptyAdapter(empty);
    empty.setSelection(Selection::fromTimeRange(0, 0));
    ClipDetailsPanel panel(&emptyAdapter);
    EXPECT_EQ(text(panel, "selectionToEditor"), "00:00:00:000");
    EXPECT_EQ(panel.getDisplaySampleRate(), 48000.0);

    auto clip = cliptest::makeClip(cliptest::testSignal(2, 10), 44100.0);
    // The clip is exchanged without a notification, so the rate has to be read from the current
    // clip at the time of the call and not kept from construction.
    empty.clip = clip;
    EXPECT_EQ(panel.getDisplaySampleRate(), 44100.0);
}

TEST_F(Panels, TypedClipValuesMoveSelectionViewAndCursor)
{
    struct Case
    {
        const char* what;
        const char* field;
        const char* typed;
        long long offset;
        types::Range<long long> selection, view;
        long long cursor;
    };
    const types::Range<long long> sel0{1000, 3000}, view0{0, 48000};
    // A start of 8000 behind the end 3000 gives 3000 to 8000. A length of 1001 about the centre
    // 2000 starts at 2000 - 500 = 1500 and ends at 2501, so no sample is lost. The view length
    // 10000 about 24000 gives 19000 to 29000. A cursor typed behind the clip goes to 100000 and
    // the view follows with its length of 48000 kept.
    const std::vector<Case> cases = {
        {"new end", "selectionToEditor", "5000", 0, {1000, 5000}, view0, 500},
        {"start after the end swaps", "selectionFromEditor", "8000", 0, {3000, 8000}, view0, 500},
        {"end beyond the clip is clamped", "selectionToEditor", "250000", 0, {1000, 100000}, view0, 500},
        {"spaces are removed", "selectionToEditor", "12 345", 0, {1000, 12345}, view0, 500},
        {"offset taken off a position", "selectionFromEditor", "2500", 1000, {1500, 3000}, view0, 500},
        {"duration about the centre", "selectionLengthEditor", "1000", 0, {1500, 2500}, view0, 500},
        {"odd duration kept whole", "selectionLengthEditor", "1001", 0, {1500, 2501}, view0, 500},
        {"long duration clamped to the clip", "selectionLengthEditor", "500000", 0, {0, 100000}, view0, 500},
        {"unchanged duration with offset", "selectionLengthEditor", "2000", 1000, sel0, view0, 500},
        {"view start", "viewFromEditor", "20000", 0, sel0, {20000, 48000}, 500},
        {"view end beyond the clip", "viewToEditor", "900000", 0, sel0, {0, 100000}, 500},
        {"view length about the centre", "viewLengthEditor", "10000", 0, sel0, {19000, 29000}, 500},
        {"unchanged view length with offset", "viewLengthEditor", "48000", 1000, sel0, view0, 500},
        {"cursor", "cursorPositionEditor", "7000", 0, sel0, view0, 7000},
        {"cursor clamped", "cursorPositionEditor", "100001", 0, sel0, {52000, 100000}, 100000},
        {"letters are no time", "selectionToEditor", "abc", 0, sel0, view0, 500},
        {"empty text is no time", "viewFromEditor", "", 0, sel0, view0, 500},
    };
    for (const auto& c : cases)
    {
        // Cases share one editor, so view, selection and cursor are set back first. The list of
        // calls is cleared after that, so it holds only what the typed value causes.
        editor.setViewTimeRange(view0);
        editor.setSelection(Selection::fromTimeRange(sel0.start, sel0.end));
        editor.setCursorPosition(500, false, false);
        editor.rescales.clear();
        auto panel = makeClipPanel(samples(c.offset));
        typeAndReturn(*panel, c.field, c.typed);
        EXPECT_EQ(selected(), c.selection) << c.what;
        EXPECT_EQ(editor.getViewRange(), c.view) << c.what;
        EXPECT_EQ(editor.getCursorPosition(), c.cursor) << c.what;
        // Selection fields go through rescaleSelection with a time range only.
        const bool selectionField = std::string(c.field).rfind("selection", 0) == 0;
        // The word "unchanged" in a case's name matters here: typing the current length again
        // still counts as applied and makes one call, whereas refused text makes none. Renaming
        // such a case changes what is expected.
        const bool applied = c.selection != sel0 || std::string(c.what).find("unchanged") != std::string::npos;
        // An assertion rather than an expectation, as the first entry is read below.
        ASSERT_EQ(editor.rescales.size(), selectionField && applied ? 1u : 0u) << c.what;
        if (!editor.rescales.empty())
        {
            EXPECT_TRUE(editor.rescales[0].time);
            EXPECT_FALSE(editor.rescales[0].frequency);
            EXPECT_EQ(editor.rescales[0].timeRange, c.selection) << c.what;
        }
        // Return puts the current value back into the field.
        const auto sel = selected();
        const auto view = editor.getViewRange();
        // The offset is added to the positions and left out of the two lengths, the same rule by
        // which typed values are read.
        const std::map<std::string, long long> shown = {
            {"selectionFromEditor", sel.start + c.offset}, {"selectionToEditor", sel.end + c.offset},
            {"selectionLengthEditor", sel.end - sel.start}, {"viewFromEditor", view.start + c.offset},
            {"viewToEditor", view.end + c.offset},         {"viewLengthEditor", view.end - view.start},
            {"cursorPositionEditor", editor.getCursorPosition() + c.offset}};
        // The shown numbers have spaces between the thousands, which are taken out before
        // comparing.
        EXPECT_EQ(text(*panel, c.field).removeCharacters(" "), juce::String(shown.at(c.field))) << c.what;
    }
}

TEST_F(Panels, RefusedClipTextsChangeNothingAndAreReplaced)
{
    // Bars and beats at tempo 0 cannot be read at all; letters are no time.
    TimeFormatSettings noTempo;
    noTempo.timeMode = barBeatTick;
    noTempo.beatsPerMinute = 0.0;
    for (const auto& [format, typed] : std::vector<std::pair<TimeFormatSettings, const char*>>{
             {noTempo, "3.2.100"}, {samples(), "no time"}, {TimeFormatSettings{}, "::"}})
    {
        auto panel = makeClipPanel(format);
        const auto shown = text(*panel, "selectionToEditor");
        auto& field = child<juce::TextEditor>(*panel, "selectionToEditor");
        // The false suppresses the change message, so the text reaches the panel only through the
        // calls that follow.
        field.setText(typed, false);
        // Tells its caller that the text could not be read. Return goes the same way and then has
        // to put the former text back.
        EXPECT_FALSE(panel->reflectChangesFromTextEditor(field)) << typed;
        panel->textEditorReturnKeyPressed(field);
        EXPECT_EQ(selected(), (types::Range<long long>{1000, 3000})) << typed;
        EXPECT_TRUE(editor.rescales.empty()) << typed;
        EXPECT_EQ(field.getText(), shown) << typed;
    }
}

TEST_F(Panels, EscapeDiscardsAndFocusLossAppliesOnlyEditedText)
{
    auto panel = makeClipPanel(samples());
    auto& end = child<juce::TextEditor>(*panel, "selectionToEditor");

    // Escape restores the field; the loss of focus it causes applies nothing.
    end.setText("9000", false);
    // The handlers are called directly, in the order a real Escape produces them. The loss of
    // focus has to find the field no longer marked as edited.
    panel->textEditorEscapeKeyPressed(end);
    panel->textEditorFocusLost(end);
    EXPECT_EQ(end.getText(), "3 000");
    EXPECT_EQ(selected(), (types::Range<long long>{1000, 3000}));
    EXPECT_TRUE(editor.rescales.empty());

    // Leaving an untouched field changes nothing either.
    panel->textEditorFocusLost(child<juce::TextEditor>(*panel, "selectionLengthEditor"));
    EXPECT_TRUE(editor.rescales.empty());

    // Typed text is applied when the field loses the focus.
    end.setText("9000", false);
    panel->textEditorFocusLost(end);
    EXPECT_EQ(selected(), (types::Range<long long>{1000, 9000}));
    EXPECT_EQ(editor.rescales.size(), 1u);
    // Return, then the loss of focus that follows it: applied once.
    end.setText("9500", false);
    panel->textEditorReturnKeyPressed(end);
    // The list already holds one call from the 9000 above. Return adds the second, and the loss of
    // focus must not add a third.
    panel->textEditorFocusLost(end);
    EXPECT_EQ(selected(), (types::Range<long long>{1000, 9500}));
    EXPECT_EQ(editor.rescales.size(), 2u);
}

TEST_F(Panels, HistoryButtonsFollowAndStepTheEditorsHistories)
{
    auto panel = makeClipPanel(samples());
    auto& prevSel = child<IconButton>(*panel, "previousSelectionButton");
    auto& nextSel = child<IconButton>(*panel, "nextSelectionButton");
    auto& prevView = child<IconButton>(*panel, "previousViewButton");
    auto& nextView = child<IconButton>(*panel, "nextViewButton");
    EXPECT_EQ(prevSel.getTooltip(), "Revert to previous selection");
    EXPECT_EQ(nextView.getTooltip(), "Undo revert to previous view");
    for (auto* b : {&prevSel, &nextSel, &prevView, &nextView})
        EXPECT_FALSE(b->isEnabled()) << b->getName();
    EXPECT_TRUE(prevSel.isConnectedOnRight() && nextSel.isConnectedOnLeft());

    // The old selection is stored before the new one is set. Storing afterwards would put the
    // current state into the history, and stepping back would change nothing.
    editor.storeSelectionToHistory(editor.getSelection());
    editor.setSelection(Selection::fromTimeRange(5000, 6000));
    EXPECT_TRUE(prevSel.isEnabled());
    EXPECT_FALSE(nextSel.isEnabled());
    panel->buttonClicked(&prevSel);
    EXPECT_EQ(selected(), (types::Range<long long>{1000, 3000}));
    EXPECT_EQ(text(*panel, "selectionToEditor"), "3 000");
    // The one stored step is used up, so back is disabled and forward takes over. The buttons
    // follow the editor's history without an update called by the test.
    EXPECT_FALSE(prevSel.isEnabled());
    EXPECT_TRUE(nextSel.isEnabled());
    panel->buttonClicked(&nextSel);
    EXPECT_EQ(selected(), (types::Range<long long>{5000, 6000}));

    // The view has a history of its own, filled in the same order as that of the selection.
    editor.storeViewToHistory(editor.getViewRange());
    editor.setViewTimeRange({40000, 60000});
    EXPECT_TRUE(prevView.isEnabled());
    panel->buttonClicked(&prevView);
    EXPECT_EQ(editor.getViewRange(), (types::Range<long long>{0, 48000}));
    EXPECT_EQ(text(*panel, "viewToEditor"), "48 000");
    EXPECT_TRUE(nextView.isEnabled());
    panel->buttonClicked(&nextView);
    EXPECT_EQ(editor.getViewRange(), (types::Range<long long>{40000, 60000}));
}

TEST_F(Panels, FormatSummaryNamesRateChannelsAndSampleFormat)
{
    struct Case
    {
        double rate;
        int channels;
        Variant number;
        const char* expected;
    };
    // Rates are written with six significant digits, so 1234567 turns into 1.23457e+06 while
    // 22050.5 stays complete. A plain number 4 is read as a known format; 7 is not one, and the
    // summary ends after the channels, just as it does without the property.
    const std::vector<Case> cases = {
        {44100.0, 2, Variant(audio::NumberFormat::Int16), "44100 Hz, 2 channels, 16 bit PCM"},
        {48000.0, 1, Variant(audio::NumberFormat::UInt8), "48000 Hz, 1 channels, 8 bit PCM"},
        {96000.0, 6, Variant(audio::NumberFormat::Int24), "96000 Hz, 6 channels, 24 bit PCM"},
        {22050.5, 2, Variant(audio::NumberFormat::Float32), "22050.5 Hz, 2 channels, 32 bit float"},
        {1234567.0, 1, Variant(audio::NumberFormat::Float64), "1.23457e+06 Hz, 1 channels, 64 bit float"},
        {44100.0, 2, Variant(int32_t(4)), "44100 Hz, 2 channels, 32 bit PCM"},
        {44100.0, 2, Variant(int32_t(7)), "44100 Hz, 2 channels"},
        {44100.0, 2, Variant(), "44100 Hz, 2 channels"},
    };
    for (const auto& c : cases)
    {
        auto clip = cliptest::makeClip(cliptest::testSignal(c.channels, 16), c.rate);
        // For the empty variant the property is left unset, which covers a clip that does not
        // state its number format.
        if (!c.number.isEmpty())
            clip->setProperty(audio::AudioClip::NumberFormatProperty, c.number, false);
        EXPECT_EQ(ClipDetailsPanel::describeFormat(*clip), c.expected);
    }
    // The label follows content changes.
    editor.clip->setProperty(audio::AudioClip::NumberFormatProperty, Variant(audio::NumberFormat::Int24), false);
    auto panel = makeClipPanel(samples());
    editor.announceContent();
    EXPECT_EQ(text(*panel, "formatLabel"), "48000 Hz, 1 channels, 24 bit PCM");
}

TEST_F(Panels, ClipPanelLayoutAndChildren)
{
    auto panel = makeClipPanel(samples());
    EXPECT_EQ(panel->getWidth(), 608);
    EXPECT_EQ(panel->getHeight(), 72);
    // The layout is checked at a height of 80, not at the 72 the panel starts with.
    panel->setBounds(16, 320, 608, 80);
    const std::vector<std::pair<const char*, juce::Rectangle<int>>> layout = {
        {"fromLabel", {76, 0, 88, 22}},
        {"toLabel", {168, 0, 88, 22}},
        {"selectionLengthLabel", {260, 0, 88, 22}},
        {"araClipName", {408, 0, 200, 22}},
        {"selectionLabel", {0, 22, 80, 20}},
        {"selectionFromEditor", {80, 22, 80, 18}},
        {"selectionToEditor", {172, 22, 80, 18}},
        {"selectionLengthEditor", {264, 22, 80, 18}},
        {"previousSelectionButton", {352, 21, 24, 20}},
        {"nextSelectionButton", {376, 21, 24, 20}},
        {"cursorLabel", {408, 22, 112, 20}},
        {"cursorPositionEditor", {520, 22, 80, 18}},
        {"viewLabel", {0, 44, 80, 20}},
        {"viewFromEditor", {80, 44, 80, 18}},
        {"viewToEditor", {172, 44, 80, 18}},
        {"viewLengthEditor", {264, 44, 80, 18}},
        {"previousViewButton", {352, 43, 24, 20}},
        {"nextViewButton", {376, 43, 24, 20}},
        {"formatLabel", {408, 44, 192, 20}},
    };
    // Compares with the length of the table, so a child added to the panel needs a row here as
    // well.
    EXPECT_EQ(panel->getNumChildComponents(), int(layout.size()));
    for (const auto& [name, bounds] : layout)
    {
        auto& c = child<juce::Component>(*panel, name);
        EXPECT_EQ(c.getBounds(), bounds) << name;
        EXPECT_TRUE(c.isVisible()) << name;
    }
    const std::vector<std::pair<const char*, const char*>> labels = {{"selectionLabel", "Selection:\n"},
                                                                     {"toLabel", "To:"},
                                                                     {"viewLabel", "View:"},
                                                                     {"selectionLengthLabel", "Duration:"},
                                                                     {"fromLabel", "From:"},
                                                                     {"cursorLabel", "Cursor position:"}};
    for (const auto& [name, value] : labels)
    {
        EXPECT_EQ(text(*panel, name), value);
        EXPECT_FLOAT_EQ(child<juce::Label>(*panel, name).getFont().getHeight(), 14.0f) << name;
    }
    EXPECT_TRUE(child<juce::Label>(*panel, "araClipName").getFont().isBold());
    // A scale of 1 keeps JUCE from squeezing a long clip name horizontally.
    EXPECT_FLOAT_EQ(child<juce::Label>(*panel, "araClipName").getMinimumHorizontalScale(), 1.0f);
    EXPECT_FALSE(panel->getMouseClickGrabsKeyboardFocus());
}

// ------------------------------------------------------------- spectral

class SpectralPanel : public Panels
{
protected:
    // The scale is chosen before the range, because the range is stored in the units of the scale.
    // The panel is created last and can read the finished state.
    SpectralPanel()
    {
        // The linear scale: stored units are Hz.
        editor.spectrogram.setProperty(Spectrogram::FrequencyScaleId, FrequencyScale::Linear, true);
        editor.spectrogram.setVerticalRange({0.0f, 12000.0f});
        editor.setViewMode(1);
        panel = std::make_unique<SpectralDetailsPanel>(&adapter);
        panel->setBounds(632, 320, 552, 80);
    }
    void setBand(float low, float high)
    {
        // Starts from the current selection, so the time range survives and only the band changes.
        Selection s = editor.getSelection();
        s.frequencyRange = {low, high};
        s.hasFrequencyRange = true;
        editor.setSelection(s);
    }
    // Declared in the derived fixture and therefore destroyed before the adapter and the editor it
    // refers to.
    std::unique_ptr<SpectralDetailsPanel> panel;
};

TEST_F(SpectralPanel, FieldsShowSelectionAndVisibleBandInHz)
{
    // No frequency range: 0 to half the clip's rate.
    EXPECT_EQ(text(*panel, "selectionFromEditor"), "0");
    EXPECT_EQ(text(*panel, "selectionToEditor"), "24000");
    EXPECT_EQ(text(*panel, "selectionRangeEditor"), "24000");
    EXPECT_EQ(text(*panel, "viewToEditor"), "12000");
    EXPECT_EQ(text(*panel, "viewRangeEditor"), "12000");

    // Six significant digits again: 1234.567 is cut to 1234.57 and 123456.7 to 123457. The upper
    // end is shown as stored, although it lies above half the clip's rate.
    setBand(1234.567f, 123456.7f);
    EXPECT_EQ(text(*panel, "selectionFromEditor"), "1234.57");
    EXPECT_EQ(text(*panel, "selectionToEditor"), "123457");

    editor.setVerticalViewRange({100.0f, 8000.5f});
    EXPECT_EQ(text(*panel, "viewFromEditor"), "100");
    EXPECT_EQ(text(*panel, "viewToEditor"), "8000.5");
    EXPECT_EQ(text(*panel, "viewRangeEditor"), "7900.5");

    // On the Mel scale the stored range is shown through the inverse mapping.
    editor.spectrogram.setProperty(Spectrogram::FrequencyScaleId, FrequencyScale::Mel, true);
    // Fetched after the switch to Mel, so that it belongs to the new scale. The range is handed
    // over in stored units, and the fields have to show 500 and 4000 Hz.
    const auto mapping = editor.spectrogram.getFrequencyMapping();
    editor.setVerticalViewRange({float(mapping->forward(500.0)), float(mapping->forward(4000.0))});
    // The text carries six digits and the stored range is a float, so the way there and back is
    // exact only within a small tolerance.
    EXPECT_NEAR(SpectralDetailsPanel::readFrequency(text(*panel, "viewFromEditor")), 500.0f, 0.01f);
    EXPECT_NEAR(SpectralDetailsPanel::readFrequency(text(*panel, "viewToEditor")), 4000.0f, 0.1f);
}

TEST_F(SpectralPanel, TypedFrequenciesSetSelectionAndView)
{
    struct Case
    {
        const char* what;
        int mode;
        bool band;
        const char* field;
        const char* typed;
        types::Range<float> selection, view;
        int viewUpdates;
    };
    const types::Range<float> view0{0.0f, 12000.0f};
    // Two rules differ from the clip panel: letters count as 0 and are applied, and a lower end
    // above the upper is kept unswapped, as in 5000 to 3000. A bandwidth of 1000 about the centre
    // 2000 gives 1500 to 2500; a view bandwidth of 4000 about 6000 gives 4000 to 8000. Without a
    // band, typing in a view field creates one from 0 to 24000.
    const std::vector<Case> cases = {
        {"lower", 1, true, "selectionFromEditor", "1500", {1500.0f, 3000.0f}, view0, 1},
        {"bandwidth keeps the centre", 1, true, "selectionRangeEditor", "1000", {1500.0f, 2500.0f}, view0, 1},
        {"upper above half the rate", 1, true, "selectionToEditor", "30000", {1000.0f, 24000.0f}, view0, 1},
        {"letters read as 0", 1, true, "selectionFromEditor", "abc", {0.0f, 3000.0f}, view0, 1},
        {"leading number", 1, true, "selectionToEditor", "  2500 Hz", {1000.0f, 2500.0f}, view0, 1},
        {"not reordered", 1, true, "selectionFromEditor", "5000", {5000.0f, 3000.0f}, view0, 1},
        {"view field gives a band", 1, false, "viewFromEditor", "0", {0.0f, 24000.0f}, view0, 1},
        {"view upper", 1, true, "viewToEditor", "6000", {1000.0f, 3000.0f}, {0.0f, 6000.0f}, 1},
        {"view bandwidth", 1, true, "viewRangeEditor", "4000", {1000.0f, 3000.0f}, {4000.0f, 8000.0f}, 1},
        {"view upper limited", 1, true, "viewToEditor", "99999", {1000.0f, 3000.0f}, {0.0f, 24000.0f}, 1},
        {"waveform view: view not applied", 0, true, "viewToEditor", "6000", {1000.0f, 3000.0f}, view0, 0},
        {"waveform view: selection applied", 0, true, "selectionToEditor", "4000", {1000.0f, 4000.0f}, view0, 0},
    };
    for (const auto& c : cases)
    {
        // The previous case may have left the waveform mode on, so each round first returns to the
        // spectrogram and switches to its own mode after the setup.
        editor.setViewMode(1);
        editor.spectrogram.setVerticalRange(view0);
        Selection s = Selection::fromTimeRange(1000, 3000);
        if (c.band)
        {
            s.frequencyRange = {1000.0f, 3000.0f};
            s.hasFrequencyRange = true;
        }
        editor.setSelection(s);
        editor.setViewMode(c.mode);
        // The vertical range was set on the spectrogram itself and not through the editor, so the
        // fields are brought up to date by hand before anything is typed.
        panel->updateViewControls();
        panel->updateSelectionControls();
        editor.rescales.clear();
        // Taken after the setup, since switching the mode renders too and would be counted
        // otherwise.
        const int renders = editor.renders;
        typeAndReturn(*panel, c.field, c.typed);
        // One call even for the view fields, and with the frequency flag alone, so the time range
        // of the selection stays untouched.
        ASSERT_EQ(editor.rescales.size(), 1u) << c.what;
        EXPECT_FALSE(editor.rescales[0].time) << c.what;
        EXPECT_TRUE(editor.rescales[0].frequency) << c.what;
        EXPECT_EQ(editor.getSelection().frequencyRange, c.selection) << c.what;
        EXPECT_TRUE(editor.getSelection().hasFrequencyRange) << c.what;
        EXPECT_EQ(editor.getSelection().timeRange, (types::Range<long long>{1000, 3000})) << c.what;
        EXPECT_EQ(editor.spectrogram.getVerticalRange(), c.view) << c.what;
        EXPECT_EQ(editor.renders - renders, c.viewUpdates) << c.what;
    }
}

TEST_F(SpectralPanel, ZeroHertzOnTheLogarithmicScaleKeepsAFiniteView)
{
    editor.spectrogram.setProperty(Spectrogram::FrequencyScaleId, FrequencyScale::Logarithmic, true);
    // The logarithm of 0 is not finite, so the lower end of the view has to stop at the scale's
    // own limit. The limits are fetched after the scale is set, in its units.
    const auto limits = editor.spectrogram.getVerticalViewLimits();
    typeAndReturn(*panel, "viewFromEditor", "0");
    const auto r = editor.spectrogram.getVerticalRange();
    EXPECT_TRUE(std::isfinite(r.start) && std::isfinite(r.end));
    EXPECT_FLOAT_EQ(r.start, limits.start);
    EXPECT_TRUE(std::isfinite(SpectralDetailsPanel::readFrequency(text(*panel, "viewFromEditor"))));
}

TEST_F(SpectralPanel, EscapeAndFocusLossLikeTheClipPanel)
{
    auto& upper = child<juce::TextEditor>(*panel, "selectionToEditor");
    upper.setText("5000", false);
    panel->textEditorEscapeKeyPressed(upper);
    panel->textEditorFocusLost(upper);
    EXPECT_EQ(upper.getText(), "24000");
    EXPECT_TRUE(editor.rescales.empty());
    // Escape left the field showing 24000, which is a default and not a band. Applying it would
    // have given the selection a frequency range it did not have.
    EXPECT_FALSE(editor.getSelection().hasFrequencyRange);

    upper.setText("5000", false);
    panel->textEditorFocusLost(upper);
    // Only the upper end was typed; the lower one comes from the 0 shown when there is no band.
    EXPECT_EQ(editor.getSelection().frequencyRange, (types::Range<float>{0.0f, 5000.0f}));
}

TEST_F(SpectralPanel, LegendShowsTheSpectrogramsLevelsAndPalette)
{
    auto& legend = panel->getLegend();
    // The spectrogram's own defaults.
    EXPECT_EQ(legend.getRange(), (types::Range<double>{-120.0, -20.0}));
    EXPECT_EQ(legend.getScale().getPlacement(), Axis::bottom);

    // Waveform view: the legend keeps its range and ignores its own drags.
    editor.setViewMode(0);
    // Changed while the waveform is shown. The legend may not pick up these levels until the
    // spectrogram is back, so the call to viewChanged below must leave it as it was.
    editor.spectrogram.setProperty(Spectrogram::MinimumLevel, -80.0f, true);
    editor.spectrogram.setProperty(Spectrogram::MaximumLevel, -10.0f, true);
    editor.spectrogram.setProperty(Spectrogram::Palette, graphics::Fire, true);
    panel->viewChanged();
    EXPECT_EQ(legend.getRange(), (types::Range<double>{-120.0, -20.0}));
    // Noted before the switch back to the spectrogram, so the final count covers that switch as
    // well. Setting the two levels may then add one render, not two.
    const int renders = editor.renders;
    panel->legendRangeChanged({-50.0, -5.0});
    EXPECT_EQ(editor.spectrogram.getFloatProperty(Spectrogram::MinimumLevel, 0.0f), -80.0f);
    EXPECT_EQ(editor.renders, renders);

    // Back in the spectrogram view it shows the spectrogram's settings.
    editor.setViewMode(1);
    EXPECT_EQ(legend.getRange(), (types::Range<double>{-80.0, -10.0}));
    // The palette was changed while the waveform was shown; the legend has to catch up with it on
    // the mode switch along with the range.
    const auto shown = legend.getGradientDisplay().getImage();
    const auto fire = IntensityLegendComponent::createGradientImage(graphics::Fire);
    ASSERT_EQ(shown.getWidth(), 512);
    ASSERT_EQ(shown.getHeight(), 1);
    // Samples both ends and two columns between them, so a wrong palette or a reversed gradient
    // would be noticed.
    for (int x : {0, 100, 300, 511})
        EXPECT_EQ(shown.getPixelAt(x, 0), fire.getPixelAt(x, 0)) << x;
    EXPECT_EQ(legend.getGradientDisplay().getImagePlacement(), juce::RectanglePlacement(juce::RectanglePlacement::stretchToFit));

    // A range from the legend becomes the levels and a new render.
    panel->legendRangeChanged({-70.5, -3.25});
    EXPECT_EQ(editor.spectrogram.getFloatProperty(Spectrogram::MinimumLevel, 0.0f), -70.5f);
    EXPECT_EQ(editor.spectrogram.getFloatProperty(Spectrogram::MaximumLevel, 0.0f), -3.25f);
    EXPECT_EQ(editor.renders, renders + 2); // the mode switch and the levels
}

TEST(IntensityLegend, GradientImageHoldsThePalettesStops)
{
    for (auto palette : {graphics::Standard, graphics::Fire, graphics::BlackToWhite, graphics::ColorSpectrum})
    {
        const auto stops = graphics::Palettes::createPaletteGradient(palette);
        const auto image = IntensityLegendComponent::createGradientImage(palette);
        ASSERT_EQ(image.getWidth(), 512);
        // The last column lies half a pixel before the end of the gradient.
        auto expect = [&](const graphics::ColorGradient::GradientEntry& e, int x) {
            // The stops store colours from 0 to 1 and the image 0 to 255. The tolerance of 6
            // covers the rounding and the last column's small distance from its stop.
            const auto c = image.getPixelAt(x, 0);
            EXPECT_NEAR(c.getRed(), int(e.color.red * 255.0f), 6) << palette << " at " << x;
            EXPECT_NEAR(c.getGreen(), int(e.color.green * 255.0f), 6) << palette << " at " << x;
            EXPECT_NEAR(c.getBlue(), int(e.color.blue * 255.0f), 6) << palette << " at " << x;
        };
        expect(*stops.begin(), 0);
        expect(*stops.rbegin(), 511);
    }
}

TEST_F(SpectralPanel, LayoutOfPanelAndLegend)
{
    // A new panel is 800 wide; the fixture narrows it to 552, and the table holds for that width.
    // The legend then fills the rest: 248 + 304 = 552.
    EXPECT_EQ(SpectralDetailsPanel(&adapter).getWidth(), 800);
    const std::vector<std::pair<const char*, juce::Rectangle<int>>> layout = {
        {"fromLabel", {-4, 0, 80, 22}},
        {"toLabel", {80, 0, 80, 22}},
        {"rangeLabel", {164, 0, 80, 22}},
        {"selectionFromEditor", {0, 22, 72, 18}},
        {"selectionToEditor", {84, 22, 72, 18}},
        {"selectionRangeEditor", {168, 22, 72, 18}},
        {"viewFromEditor", {0, 44, 72, 18}},
        {"viewToEditor", {84, 44, 72, 18}},
        {"viewRangeEditor", {168, 44, 72, 18}},
        {"intensityLegend", {248, 22, 304, 56}},
    };
    for (const auto& [name, bounds] : layout)
        EXPECT_EQ(child<juce::Component>(*panel, name).getBounds(), bounds) << name;
    auto& legend = panel->getLegend();
    // The bar is inset by 16 on either side, 304 - 32 = 272, while the scale below takes the full
    // width, and 12 + 44 makes up the height of 56.
    EXPECT_EQ(legend.getGradientDisplay().getBounds(), (juce::Rectangle<int>{16, 0, 272, 12}));
    EXPECT_EQ(legend.getScale().getBounds(), (juce::Rectangle<int>{0, 12, 304, 44}));
    for (const auto& [name, value] :
         std::vector<std::pair<const char*, const char*>>{{"fromLabel", "From (Hz):"}, {"toLabel", "To (Hz):"},
                                                          {"rangeLabel", "Range (Hz):"}})
    {
        auto& l = child<juce::Label>(*panel, name);
        EXPECT_EQ(l.getText(), value);
        EXPECT_FALSE(l.isEditable());
        EXPECT_EQ(l.findColour(juce::Label::textWhenEditingColourId), juce::Colours::black);
        EXPECT_EQ(l.findColour(juce::Label::backgroundWhenEditingColourId).getAlpha(), 0);
        EXPECT_FLOAT_EQ(l.getFont().getHeight(), 14.0f);
    }
}

// ------------------------------------------------------------- legend drags

class LegendDrag : public ::testing::Test, protected IntensityLegendComponent::Listener
{
protected:
    LegendDrag()
    {
        // A bar 200 pixels wide from x 16; 100 dB over it: 2 pixels a dB.
        legend.setBounds(0, 0, 232, 56);
        // Keeps the two ends at least 1 dB apart, which is where the drags that go too far stop.
        legend.setMinimumSpan(1.0);
        legend.setRange({-120.0, -20.0});
        // Added twice on purpose: the tests expect one notification a step, so the second call
        // must have no effect.
        legend.addListener(this);
        legend.addListener(this);
    }
    void legendRangeChanged(types::Range<double> range) override { told.push_back(range); }
    // A whole gesture with a single drag step. The drag and the release repeat the position of the
    // press, from which the distance is measured.
    void drag(int x, int y, int dx)
    {
        using namespace velk::editortest;
        legend.mouseDown(eventAt(legend, float(x), float(y), left(), float(x), float(y)));
        legend.mouseDrag(eventAt(legend, float(x + dx), float(y), left(), float(x), float(y)));
        legend.mouseUp(eventAt(legend, float(x + dx), float(y), left(), float(x), float(y)));
    }
    IntensityLegendComponent legend;
    std::vector<types::Range<double>> told;
};

TEST_F(LegendDrag, EndsAndMiddleMoveTheLevelRange)
{
    struct Case
    {
        const char* what;
        int x, y, dx;
        int mode;
        types::Range<double> expected;
    };
    // At 2 pixels a dB, 20 pixels move the lower end by 10 to -110. 400 pixels would be 200 dB and
    // stop at -21, one below the upper end. Downwards there is no such stop: -300 pixels lead to
    // -270. Mode 1 is the lower end, 2 the upper, 3 both together and 0 a miss. The grip reaches a
    // little beyond the bar: y 19 and x 10 still count, y 21 and x 7 do not.
    const std::vector<Case> cases = {
        {"lower end up by a tenth", 21, 6, 20, 1, {-110.0, -20.0}},
        {"lower end stops below the upper", 21, 6, 400, 1, {-21.0, -20.0}},
        {"lower end down, no limit", 10, 6, -300, 1, {-270.0, -20.0}},
        {"upper end", 214, 6, -40, 2, {-120.0, -40.0}},
        {"upper end stops above the lower", 222, 6, -900, 2, {-120.0, -119.0}},
        {"middle shifts both past 0 dB", 116, 6, 100, 3, {-70.0, 30.0}},
        {"middle from the grip margin below", 116, 19, -40, 3, {-140.0, -40.0}},
        {"rounded half-dB step", 116, 6, 1, 3, {-119.5, -19.5}},
        {"outside the grip", 116, 21, 50, 0, {-120.0, -20.0}},
        {"left of the grip", 7, 6, 50, 0, {-120.0, -20.0}},
    };
    for (const auto& c : cases)
    {
        // Set before the list is cleared, so a notification from this call could not be mistaken
        // for one from the drag.
        legend.setRange({-120.0, -20.0});
        told.clear();
        // Asked before the drag, with the ends where the case assumes them. After the release the
        // stored mode must be back at 0.
        EXPECT_EQ(legend.dragModeAt({c.x, c.y}), c.mode) << c.what;
        drag(c.x, c.y, c.dx);
        EXPECT_EQ(legend.getRange(), c.expected) << c.what;
        EXPECT_EQ(legend.getDragMode(), 0) << c.what;
        // One listener added twice is told once per step.
        ASSERT_EQ(told.size(), c.mode == 0 ? 0u : 1u) << c.what;
        if (!told.empty())
        {
            EXPECT_EQ(told[0], c.expected) << c.what;
        }
    }
}

TEST_F(LegendDrag, DoubleClickRestoresTheDefaultRange)
{
    using namespace velk::editortest;
    // The position is on the scale below the bar, so a double click works outside the grip too.
    // The range it restores is the legend's own -90 to 0 and not the one set by the fixture.
    legend.mouseDoubleClick(eventAt(legend, 200.0f, 40.0f, left(), 200.0f, 40.0f));
    EXPECT_EQ(legend.getRange(), (types::Range<double>{-90.0, 0.0}));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], (types::Range<double>{-90.0, 0.0}));
}

TEST_F(LegendDrag, ANarrowLegendHasNoBarToDrag)
{
    // 30 pixels are less than the two margins of 16, so the bar is limited to a width of 0. With
    // no pixels to spread the decibels over, a drag must leave the range alone and tell nobody.
    legend.setBounds(0, 0, 30, 56);
    EXPECT_EQ(legend.getGradientDisplay().getWidth(), 0);
    drag(16, 6, 20);
    EXPECT_EQ(legend.getRange(), (types::Range<double>{-120.0, -20.0}));
    EXPECT_TRUE(told.empty());
}

TEST_F(Panels, AdapterPassesNotificationsOnOnceAndStopsAfterRemoval)
{
    // Counts each kind of notification apart, so one change passed on as another kind would be
    // noticed.
    struct Counter : DetailsPanelEditor::Listener
    {
        int views = 0, selections = 0, cursors = 0, contents = 0, modes = 0;
        void viewChanged() override { ++views; }
        void selectionChanged(const Selection&, const Selection&) override { ++selections; }
        void cursorPositionChanged() override { ++cursors; }
        void contentChanged() override { ++contents; }
        void viewModeChanged() override { ++modes; }
    } counter;
    // Registered twice, while the counts below have to be 1: the adapter must keep one entry for a
    // listener.
    adapter.addListener(&counter);
    adapter.addListener(&counter);
    editor.setViewTimeRange({100, 50000});
    editor.setSelection(Selection::fromTimeRange(5, 10));
    editor.setCursorPosition(9, false, true);
    editor.announceContent();
    editor.setViewMode(1);
    EXPECT_EQ(counter.views, 1);
    EXPECT_EQ(counter.selections, 1);
    EXPECT_EQ(counter.cursors, 1);
    EXPECT_EQ(counter.contents, 1);
    EXPECT_EQ(counter.modes, 1);
    // After the removal the editor still changes its selection, and the count must stay where it
    // was.
    adapter.removeListener(&counter);
    editor.setSelection(Selection::fromTimeRange(6, 10));
    EXPECT_EQ(counter.selections, 1);
    EXPECT_EQ(&adapter.getBaseEditor(), &editor);
    EXPECT_EQ(&adapter.getCurrentVisualizer(), &editor.spectrogram);
}
} // namespace
