// The rows of the clip editor's view settings dialogs without a window: their
// order, labels and choices, and that every choice fits the type its renderer
// keeps and survives the renderer's stored form.

#include "core/Localization.h"
#include "waveeditor/ClipEditor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk
{
namespace
{
// Plain copies of what a dialog row shows, so the tests can compare rows after the row objects
// themselves are gone.
struct Row
{
    int id;
    std::string label;
    std::vector<std::string> choices; // empty: a text field
};

// Flattens the rows of one mode into Row values and checks each on the way: a row without choices
// has to be a text editor. The checks are EXPECTs, so a bad row fails the calling test but still
// lands in the list, and the caller's size check stays meaningful.
std::vector<Row> rowsOf(ClipEditor::ViewMode mode)
{
    std::vector<Row> out;
    for (const auto& r : ClipEditor::createViewSettingsRows(mode))
    {
        Row row{r->getPropertyId(), r->getLabel(), {}};
        // The else below pairs with this cast, not with the loops, so it runs for rows that offer
        // no choices.
        if (auto* choice = dynamic_cast<const MultipleChoiceBase*>(r.get()))
            for (const auto& [value, text] : choice->getChoices())
                row.choices.push_back(text);
        else
            EXPECT_EQ(r->getType(), BasePropertyRepresentation::TextEditor) << row.label;
        if (auto* field = dynamic_cast<const TextEditorRepresentation*>(r.get()))
        {
            EXPECT_TRUE(field->getSuggestions().empty()) << row.label;
        }
        out.push_back(row);
    }
    return out;
}

using Strings = std::vector<std::string>;

TEST(ClipViewSettings, TheSpectralDialogListsItsSixRowsInOrder)
{
    const auto rows = rowsOf(ClipEditor::Spectrogram);
    // Has to be fatal: the loop below indexes the expected rows by the size of the actual ones.
    ASSERT_EQ(rows.size(), 6u);
    // The rows stand in display order, which is not id order: the ids run 0, 1, 5, 2, 4, 3, with
    // the minimum level above the maximum.
    const std::vector<Row> expected = {
        {0, "Frequency scale", {"Mel scale", "Bark scale", "Logarithmic", "Linear"}},
        {1, "Block size (samples)", {"256", "512", "1024", "2048", "4096", "8192", "16384"}},
        {5, "Temporal resolution enhancement", {"Off", "Up to 2X", "Up to 4X", "Up to 8X"}},
        {2,
         "Color palette",
         {"Standard", "Legacy", "Black to green", "Fire", "Traffic light", "Color spectrum", "Black to white",
          "White to black"}},
        {4, "Minimum magnitude level (dB)", {}},
        {3, "Maximum magnitude level (dB)", {}},
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        EXPECT_EQ(rows[i].id, expected[i].id) << i;
        EXPECT_EQ(rows[i].label, expected[i].label) << i;
        EXPECT_EQ(rows[i].choices, expected[i].choices) << expected[i].label;
    }
}

TEST(ClipViewSettings, TheWaveformDialogServesTheWaveformAndPitchViews)
{
    // Both modes have to give the same three rows; here too display order differs from id order
    // (0, 2, 1).
    for (auto mode : {ClipEditor::Waveform, ClipEditor::PitchDeviation})
    {
        const auto rows = rowsOf(mode);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].id, 0);
        EXPECT_EQ(rows[0].label, "Selection grid");
        EXPECT_EQ(rows[0].choices, (Strings{"No grid", "1/2", "1/3", "1/4", "1/6", "1/8"}));
        EXPECT_EQ(rows[1].id, 2);
        EXPECT_EQ(rows[1].label, "Illegal value range");
        EXPECT_EQ(rows[1].choices, (Strings{"Hide", "Show"}));
        EXPECT_EQ(rows[2].id, 1);
        EXPECT_EQ(rows[2].label, "Zero line");
        EXPECT_EQ(rows[2].choices, (Strings{"Hide", "Show"}));
    }
}

TEST(ClipViewSettings, LabelsAndWordsAreTranslatedButNumbersAndFractionsAreNot)
{
    // The marker translation wraps whatever passes through it in angle brackets, so a bare "256"
    // or "1/2" shows that the text was not translated.
    localization::initTranslation([](const std::string& text) { return "<" + text + ">"; });
    const auto spectral = rowsOf(ClipEditor::Spectrogram);
    const auto waveform = rowsOf(ClipEditor::Waveform);
    // Reset before the first ASSERT, since a failing one leaves the test at once and the marker
    // would stay set for the tests after it. The rows hold their own strings by now.
    localization::initTranslation(nullptr);
    ASSERT_EQ(spectral.size(), 6u);
    ASSERT_EQ(waveform.size(), 3u);
    for (const auto* rows : {&spectral, &waveform})
        for (const auto& row : *rows)
            EXPECT_TRUE(row.label.front() == '<' && row.label.back() == '>') << row.label;
    EXPECT_EQ(spectral[0].choices.front(), "<Mel scale>");
    EXPECT_EQ(spectral[1].choices.front(), "256");
    EXPECT_EQ(spectral[2].choices, (Strings{"<Off>", "<Up to 2X>", "<Up to 4X>", "<Up to 8X>"}));
    EXPECT_EQ(spectral[3].choices.back(), "<White to black>");
    EXPECT_EQ(waveform[0].choices, (Strings{"<No grid>", "1/2", "1/3", "1/4", "1/6", "1/8"}));
    EXPECT_EQ(waveform[1].choices, (Strings{"<Hide>", "<Show>"}));
}

// A choice of the wrong type would throw when the dialog reads the value; a
// stored form that loses it would bring another value back at the next start.
TEST(ClipViewSettings, EveryChoiceFitsTheRenderersValueAndComesBackFromItsStoredForm)
{
    ClipEditor editor(nullptr);
    struct Case
    {
        ClipEditor::ViewMode mode;
        audio::BaseAudioVisualizer* visualizer;
        // Text rows have no entry here. For the spectrogram, 1, 5, 2, 1 means "Mel scale", "4096",
        // "Up to 2X" and "Standard".
        std::vector<int> initialChoice; // per choice row, from 1
    };
    const Case cases[] = {
        {ClipEditor::Spectrogram, &editor.getSpectrogramVisualizer(), {1, 5, 2, 1}},
        {ClipEditor::Waveform, &editor.getWaveformVisualizer(), {1, 2, 2}},
    };
    for (const auto& c : cases)
    {
        // Counts choice rows only; the text branch continues without advancing it.
        size_t row = 0;
        for (const auto& r : ClipEditor::createViewSettingsRows(c.mode))
        {
            SCOPED_TRACE(r->getLabel());
            // Only the spectral dialog has text rows, which is why the copy below is always a
            // spectrogram renderer.
            if (auto* field = dynamic_cast<const TextEditorRepresentation*>(r.get()))
            {
                // Levels typed as text come back from the stored form as typed.
                ASSERT_TRUE(field->applyText(*c.visualizer, "-33.5"));
                ClipEditor copyEditor(nullptr);
                copyEditor.getSpectrogramVisualizer().restoreViewSettings(c.visualizer->storeViewSettings());
                EXPECT_EQ(field->getText(copyEditor.getSpectrogramVisualizer()), field->getText(*c.visualizer));
                EXPECT_FLOAT_EQ(copyEditor.getSpectrogramVisualizer().getFloatProperty(r->getPropertyId(), 0.0f), -33.5f);
                continue;
            }
            auto* choice = dynamic_cast<const MultipleChoiceBase*>(r.get());
            ASSERT_NE(choice, nullptr);
            ASSERT_LT(row, c.initialChoice.size());
            // Read before the loop below changes this row. Earlier rows are already left at their
            // last choice, so this also shows that setting them did not move this one.
            EXPECT_EQ(choice->getChoiceId(c.visualizer), c.initialChoice[row++]) << "the renderer's initial value";
            // Choice ids count from 1, while the list of choices is indexed from 0.
            for (int n = 1; n <= choice->getNumChoices(); ++n)
            {
                ASSERT_TRUE(choice->applyChoice(c.visualizer, n));
                EXPECT_EQ(choice->getChoiceId(c.visualizer), n);
                // A new editor for each choice, so that the value can only come from the stored
                // form. The initial choice would match even without a restore; the others prove
                // it.
                ClipEditor other(nullptr);
                auto& copy = c.mode == ClipEditor::Spectrogram
                                 ? static_cast<audio::BaseAudioVisualizer&>(other.getSpectrogramVisualizer())
                                 : static_cast<audio::BaseAudioVisualizer&>(other.getWaveformVisualizer());
                copy.restoreViewSettings(c.visualizer->storeViewSettings());
                EXPECT_EQ(choice->getChoiceId(&copy), n) << std::get<1>(choice->getChoices()[size_t(n - 1)]);
            }
        }
    }
}
} // namespace
} // namespace velk
