// The details panels on the real clip editor through the adapter: its
// notifications refresh the fields, its histories drive the history
// buttons, typed values reach its view and its spectrogram, and a legend
// drag sets the spectrogram's levels and brings a new rendered image.
#include "support/ClipEditorTestSupport.h"

#include "overlays/ClipDetailsPanel.h"
#include "overlays/SpectralDetailsPanel.h"
#include "overlays/tests/support/DetailsTestEditor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using namespace velk;
using namespace velk::clipeditortest;
using velk::detailstest::child;
using velk::detailstest::typeAndReturn;

// Field texts without the thousands separators of the samples format.
juce::String text(juce::Component& panel, const char* name)
{
    // A field showing "24 000" reads as "24000". Texts whose spaces matter, such as the format
    // summary, are read with detailstest::text directly.
    return detailstest::text(panel, name).removeCharacters(" ");
}
using Spectrogram = audio::SpectrogramVisualizer;

// The clip editor with a time and frequency rescale of the plain selection
// (no filter shape), standing in for the editor's own operation in these tests.
class RescalingClipEditor : public ClipEditor
{
public:
    RescalingClipEditor() : ClipEditor(nullptr) {}
    void rescaleSelection(bool time, TimeRange timeRange, bool frequency, types::Range<float> frequencyRange)
    {
        // The count tells a rescale from a plain setSelection() that would leave the same
        // selection.
        ++rescales;
        setSelection(detailstest::rescaled(getSelection(), time, timeRange, frequency, frequencyRange));
    }
    int rescales = 0;
};

class DetailsOnClipEditor : public ::testing::Test
{
protected:
    DetailsOnClipEditor()
    {
        editor.setSize(1088, 224);
        // Two seconds at 48 kHz, so time fields run up to sample 96000 and frequencies up to 24000
        // Hz.
        editor.setContent(cliptest::makeClip(cliptest::testSignal(2, 96000), 48000.0));
        pump(50);
        timeFormat.timeMode = sampleIndex;
        clipPanel = std::make_unique<ClipDetailsPanel>(&adapter);
        // The format is set after the panel was built, so both groups of controls are updated to
        // show it.
        clipPanel->timeFormat = timeFormat;
        clipPanel->updateSelectionControls();
        clipPanel->updateViewControls();
        spectralPanel = std::make_unique<SpectralDetailsPanel>(&adapter);
        spectralPanel->setBounds(0, 0, 552, 80);
    }
    // The spectrogram view with its first image delivered.
    void showSpectrogram()
    {
        const int before = editor.getNumImagesDelivered();
        editor.setViewMode(ClipEditor::Spectrogram);
        pumpUntil([&] { return editor.getNumImagesDelivered() > before; }, 10000);
        // A failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well. The count is tested for being greater, since more than one image may
        // arrive.
        ASSERT_GT(editor.getNumImagesDelivered(), before) << "no render arrived";
    }

    // The order of declaration matters: the adapter refers to the editor and the panels point to
    // the adapter. Members are destroyed in reverse, so the panels go first and the editor last.
    RescalingClipEditor editor;
    DetailsPanelEditorAdapter<RescalingClipEditor, ClipEditor> adapter{editor};
    TimeFormatSettings timeFormat;
    std::unique_ptr<ClipDetailsPanel> clipPanel;
    std::unique_ptr<SpectralDetailsPanel> spectralPanel;
};

TEST_F(DetailsOnClipEditor, EditorNotificationsRefreshBothPanels)
{
    editor.setSelection(Selection::fromTimeRange(100, 900));
    editor.setViewTimeRange({1000, 51000});
    editor.setCursorPosition(4321, false, true);
    EXPECT_EQ(text(*clipPanel, "selectionToEditor"), "900");
    EXPECT_EQ(text(*clipPanel, "selectionLengthEditor"), "800");
    EXPECT_EQ(text(*clipPanel, "viewFromEditor"), "1000");
    EXPECT_EQ(text(*clipPanel, "viewLengthEditor"), "50000");
    EXPECT_EQ(text(*clipPanel, "cursorPositionEditor"), "4321");
    // The selection was made from a time range alone, and the field shows the top of the whole
    // band, half of 48000.
    EXPECT_EQ(text(*spectralPanel, "selectionToEditor"), "24000");

    // A new clip: its format summary.
    auto clip = cliptest::makeClip(cliptest::testSignal(1, 1000), 44100.0);
    clip->setProperty(audio::AudioClip::NumberFormatProperty, Variant(audio::NumberFormat::Int16), false);
    editor.setContent(clip);
    pump(50);
    EXPECT_EQ(detailstest::text(*clipPanel, "formatLabel"), "44100 Hz, 1 channels, 16 bit PCM");
}

TEST_F(DetailsOnClipEditor, HistoryButtonsStepTheEditorsHistories)
{
    auto& previous = child<IconButton>(*clipPanel, "previousSelectionButton");
    auto& next = child<IconButton>(*clipPanel, "nextSelectionButton");
    EXPECT_FALSE(previous.isEnabled());
    editor.setSelection(Selection::fromTimeRange(100, 900));
    // The history gets its entry from this explicit call. The selection set next then refreshes
    // the panel, which finds something to go back to.
    editor.storeSelectionToHistory(editor.getSelection());
    editor.setSelection(Selection::fromTimeRange(2000, 3000));
    EXPECT_TRUE(previous.isEnabled());
    clipPanel->buttonClicked(&previous);
    EXPECT_EQ(editor.getSelection().timeRange, (types::Range<long long>{100, 900}));
    EXPECT_EQ(text(*clipPanel, "selectionFromEditor"), "100");
    EXPECT_TRUE(next.isEnabled());

    auto& previousView = child<IconButton>(*clipPanel, "previousViewButton");
    // Storing a view does not refresh the panel by itself: the button stays disabled until
    // setViewTimeRange() below changes the view.
    editor.storeViewToHistory({0, 20000});
    EXPECT_FALSE(previousView.isEnabled()) << "refreshed on the next view change";
    editor.setViewTimeRange({30000, 60000});
    EXPECT_TRUE(previousView.isEnabled());
    clipPanel->buttonClicked(&previousView);
    EXPECT_EQ(editor.getViewRange(), (types::Range<long long>{0, 20000}));
    EXPECT_EQ(text(*clipPanel, "viewToEditor"), "20000");
}

TEST_F(DetailsOnClipEditor, TypedValuesReachTheEditor)
{
    editor.setSelection(Selection::fromTimeRange(100, 900));
    typeAndReturn(*clipPanel, "selectionToEditor", "5000");
    EXPECT_EQ(editor.getSelection().timeRange, (types::Range<long long>{100, 5000}));
    // The typed end went through the editor's rescale, and just once, while the start stayed at
    // 100.
    EXPECT_EQ(editor.rescales, 1);
    // The editor keeps views at least 4 samples wide.
    typeAndReturn(*clipPanel, "viewFromEditor", "70000");
    // 70000 to 70001 would be one sample wide, so the editor settles on a wider range than was
    // typed.
    typeAndReturn(*clipPanel, "viewToEditor", "70001");
    EXPECT_GE(editor.getViewRange().end - editor.getViewRange().start, 4);
    // The field has to show the start the editor really uses, which need not be the typed one.
    EXPECT_EQ(text(*clipPanel, "viewFromEditor"), juce::String(editor.getViewRange().start));

    ASSERT_NO_FATAL_FAILURE(showSpectrogram());
    editor.getSpectrogramVisualizer().setProperty(Spectrogram::FrequencyScaleId, FrequencyScale::Linear, true);
    const int before = editor.getNumImagesDelivered();
    typeAndReturn(*spectralPanel, "viewToEditor", "6000");
    EXPECT_FLOAT_EQ(editor.getSpectrogramVisualizer().getVerticalRange().end, 6000.0f);
    EXPECT_EQ(text(*spectralPanel, "viewToEditor"), "6000");
    pumpUntil([&] { return editor.getNumImagesDelivered() > before; }, 10000);
    EXPECT_GT(editor.getNumImagesDelivered(), before) << "no new render of the typed view";
    // Typing a frequency in the view field changes what is shown and leaves the selection's own
    // range alone.
    EXPECT_EQ(editor.getSelection().frequencyRange, (types::Range<float>{0.0f, 24000.0f}));
}

TEST_F(DetailsOnClipEditor, LegendDragSetsTheLevelsAndRendersAgain)
{
    ASSERT_NO_FATAL_FAILURE(showSpectrogram());
    auto& spectrogram = editor.getSpectrogramVisualizer();
    spectrogram.setProperty(Spectrogram::MinimumLevel, -100.0f, true);
    spectrogram.setProperty(Spectrogram::MaximumLevel, 0.0f, true);
    // Leaving the spectrogram and returning brings the new levels to the legend, which the
    // assertion below confirms before the drag relies on them.
    editor.setViewMode(ClipEditor::Waveform);
    editor.setViewMode(ClipEditor::Spectrogram);
    auto& legend = spectralPanel->getLegend();
    ASSERT_EQ(legend.getRange(), (types::Range<double>{-100.0, 0.0}));
    // Gives renders still under way from the changes above time to arrive before the images are
    // counted.
    pump(100);

    // The bar is 272 pixels wide: 68 pixels to the right are 25 dB.
    const int before = editor.getNumImagesDelivered();
    // A juce::Image shares its pixels when copied plainly, so a real copy keeps the old picture
    // whatever happens to the editor's image.
    const auto image = editor.getVisualizationImage().createCopy();
    using editortest::eventAt;
    using editortest::left;
    legend.mouseDown(eventAt(legend, 150.0f, 6.0f, left(), 150.0f, 6.0f));
    // From 150 to 218 is 68 of 272 pixels, a quarter of the 100 dB range. Both ends move up by 25
    // dB, from -100 and 0 to -75 and 25, so the span stays 100 dB.
    legend.mouseDrag(eventAt(legend, 218.0f, 6.0f, left(), 150.0f, 6.0f));
    legend.mouseUp(eventAt(legend, 218.0f, 6.0f, left(), 150.0f, 6.0f));
    EXPECT_FLOAT_EQ(spectrogram.getFloatProperty(Spectrogram::MinimumLevel, 0.0f), -75.0f);
    EXPECT_FLOAT_EQ(spectrogram.getFloatProperty(Spectrogram::MaximumLevel, 0.0f), 25.0f);
    pumpUntil([&] { return editor.getNumImagesDelivered() > before; }, 10000);
    ASSERT_GT(editor.getNumImagesDelivered(), before) << "no new render after the level change";
    // Higher levels draw the same noise darker.
    const auto& now = editor.getVisualizationImage();
    // Equal bounds let the loop read the same positions from both images.
    ASSERT_EQ(now.getBounds(), image.getBounds());
    double brightnessBefore = 0.0, brightnessNow = 0.0;
    for (int y = 0; y < now.getHeight(); y += 3)
        for (int x = 0; x < now.getWidth(); x += 3)
        {
            brightnessBefore += image.getPixelAt(x, y).getBrightness();
            brightnessNow += now.getPixelAt(x, y).getBrightness();
        }
    // Every third pixel in both directions is summed, and the new sum must be more than a tenth
    // lower, so that a tiny difference does not count as darker.
    EXPECT_LT(brightnessNow, brightnessBefore * 0.9);

    // In the waveform view the legend changes nothing.
    editor.setViewMode(ClipEditor::Waveform);
    // The double click comes after the switch to the waveform, so the level must still be the -75
    // dB that the drag left.
    legend.mouseDoubleClick(eventAt(legend, 150.0f, 6.0f, left(), 150.0f, 6.0f));
    EXPECT_FLOAT_EQ(spectrogram.getFloatProperty(Spectrogram::MinimumLevel, 0.0f), -75.0f);
}
} // namespace
