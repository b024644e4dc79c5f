/*
 * Shows the selection's and the view's frequency bands in text fields and keeps them, and the
 * intensity legend, in step with the editor. Editor callbacks run the update methods, which read
 * the current state back from the editor instead of keeping a copy. Typed text travels the other
 * way through reflectChangesFromTextEditor(), which changes the selection and possibly the view,
 * and a refresh then shows what the editor holds. Legend drags go to the current spectrogram's
 * level properties. The editor pointer may be null, in which case the update and apply methods
 * return without doing anything.
 */
#include "overlays/SpectralDetailsPanel.h"

#include "ui/themes/BaseTheme.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace velk
{
using details_panel::makeField;
using details_panel::tr;

namespace
{
std::unique_ptr<juce::Label> makeHeading(const char* name, const char* text)
{
    auto label = std::make_unique<juce::Label>(name, tr(text));
    label->setJustificationType(juce::Justification::centredLeft);
    label->setEditable(false, false, false);
    label->setColour(juce::Label::textWhenEditingColourId, juce::Colours::black);
    label->setColour(juce::Label::backgroundWhenEditingColourId, juce::Colours::transparentBlack);
    return label;
}
} // namespace

SpectralDetailsPanel::SpectralDetailsPanel(DetailsPanelEditor* e) : editor(e)
{
    selectionFromEditor = makeField("selectionFromEditor");
    selectionToEditor = makeField("selectionToEditor");
    selectionRangeEditor = makeField("selectionRangeEditor");
    viewFromEditor = makeField("viewFromEditor");
    viewToEditor = makeField("viewToEditor");
    viewRangeEditor = makeField("viewRangeEditor");
    toLabel = makeHeading("toLabel", "To (Hz):");
    rangeLabel = makeHeading("rangeLabel", "Range (Hz):");
    fromLabel = makeHeading("fromLabel", "From (Hz):");
    legend = std::make_unique<IntensityLegendComponent>();
    legend->setName("intensityLegend");
    legend->setMinimumSpan(1.0);
    legend->addListener(this);

    for (auto* f : {selectionFromEditor.get(), selectionToEditor.get(), selectionRangeEditor.get(),
                    viewFromEditor.get(), viewToEditor.get(), viewRangeEditor.get()})
    {
        addAndMakeVisible(*f);
        f->addListener(this);
    }
    for (auto* l : {toLabel.get(), rangeLabel.get(), fromLabel.get()})
        addAndMakeVisible(*l);
    addAndMakeVisible(*legend);

    applyFonts();
    // Changing the size calls resized() at once, and that lays out each child without a null
    // check, so the fields, headings and legend have to exist by now.
    setSize(800, 72);
    // Clicking the strip itself does not take the keyboard focus; mouseDown() hands it to the
    // editor instead.
    setMouseClickGrabsKeyboardFocus(false);
    if (editor != nullptr)
        editor->addListener(this);
    updateLegend();
    updateSelectionControls();
    updateViewControls();
}

SpectralDetailsPanel::~SpectralDetailsPanel()
{
    // The editor outlives the panel and would go on calling it, so the registration ends before
    // the children those callbacks use are destroyed.
    if (editor != nullptr)
        editor->removeListener(this);
    legend->removeListener(this);
    selectionFromEditor.reset();
    selectionToEditor.reset();
    selectionRangeEditor.reset();
    viewFromEditor.reset();
    viewToEditor.reset();
    viewRangeEditor.reset();
    toLabel.reset();
    rangeLabel.reset();
    fromLabel.reset();
    legend.reset();
}

// Uses the theme's font where the look and feel is a BaseTheme and a plain one of the same height
// otherwise. It runs again when the look and feel changes.
void SpectralDetailsPanel::applyFonts()
{
    const juce::Font font =
        BaseTheme::of(*this) != nullptr ? BaseTheme::of(*this)->getInternationalFont(14.0f, 0) : juce::Font(14.0f);
    for (auto* l : {toLabel.get(), rangeLabel.get(), fromLabel.get()})
        l->setFont(font);
}

void SpectralDetailsPanel::lookAndFeelChanged()
{
    applyFonts();
}

// The classic locale keeps the decimal point whatever the user's settings, matching
// readFrequency(). The stream's default precision makes 1234.5678 read "1234.57" and 1234567 read
// "1.23457e+06".
juce::String SpectralDetailsPanel::formatFrequency(double hertz)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << hertz;
    return out.str();
}

// Reading stops at the first character that does not fit, so "440 Hz" gives 440 and "1,5" gives 1.
// Text without a number, or a value too large for a double, gives 0. Negative values pass through;
// the caller limits them.
float SpectralDetailsPanel::readFrequency(const juce::String& text)
{
    std::istringstream in(text.toStdString());
    in.imbue(std::locale::classic());
    double value = 0.0;
    if (!(in >> value) || !std::isfinite(value))
        return 0.0f;
    return static_cast<float>(value);
}

audio::SpectrogramVisualizer* SpectralDetailsPanel::currentSpectrogram()
{
    return editor != nullptr ? dynamic_cast<audio::SpectrogramVisualizer*>(&editor->getCurrentVisualizer()) : nullptr;
}

// Asks for the editor's spectrogram rather than its current renderer, so the view fields have
// values in other view modes too. Callers check the editor for null first. Without a mapping the
// band is 0 to 0.
types::Range<float> SpectralDetailsPanel::visibleFrequencyRange()
{
    auto& spectrogram = editor->getSpectrogramVisualizer();
    const auto mapping = spectrogram.getFrequencyMapping();
    const auto r = spectrogram.getVerticalRange();
    if (mapping == nullptr)
        return {0.0f, 0.0f};
    return {static_cast<float>(mapping->inverse(r.start)), static_cast<float>(mapping->inverse(r.end))};
}

// Half the sample rate, for example 22050 Hz at 44100; it is the upper limit for typed
// frequencies. The editor must not be null.
double SpectralDetailsPanel::nyquist()
{
    return editor->getBaseEditor().getAudioFormat().sampleRate / 2.0;
}

void SpectralDetailsPanel::updateLegend()
{
    auto* spectrogram = currentSpectrogram();
    // With another renderer on show, the legend keeps the range and palette it had.
    if (spectrogram == nullptr)
        return;
    using S = audio::SpectrogramVisualizer;
    legend->setRange({spectrogram->getFloatProperty(S::MinimumLevel, -100.0f),
                      spectrogram->getFloatProperty(S::MaximumLevel, 0.0f)});
    legend->setPalette(static_cast<graphics::StockPalette>(spectrogram->getIntProperty(S::Palette, 0)));
}

void SpectralDetailsPanel::legendRangeChanged(types::Range<double> range)
{
    auto* spectrogram = currentSpectrogram();
    if (spectrogram == nullptr)
        return;
    // Both levels are stored before the single update that follows. The editor needs no check
    // here, since currentSpectrogram() returns null without one.
    spectrogram->setProperty(audio::SpectrogramVisualizer::MinimumLevel, static_cast<float>(range.start), true);
    spectrogram->setProperty(audio::SpectrogramVisualizer::MaximumLevel, static_cast<float>(range.end), true);
    editor->updateVisualization();
}

void SpectralDetailsPanel::updateSelectionControls()
{
    if (editor == nullptr)
        return;
    const auto& selection = editor->getBaseEditor().getSelection();
    // A selection without a frequency range is shown as the full band, from 0 to half the sample
    // rate.
    types::Range<float> band{0.0f, static_cast<float>(editor->getClip()->getAudioFormat().sampleRate / 2.0)};
    if (selection.hasFrequencyRange)
        band = selection.getFrequencyRange();
    details_panel::setShownText(*selectionFromEditor, formatFrequency(band.start), true);
    details_panel::setShownText(*selectionToEditor, formatFrequency(band.end), true);
    // Subtracted in double, so the difference is not rounded to float before it is formatted.
    details_panel::setShownText(*selectionRangeEditor, formatFrequency(double(band.end) - double(band.start)), true);
}

void SpectralDetailsPanel::updateViewControls()
{
    if (editor == nullptr)
        return;
    const auto band = visibleFrequencyRange();
    details_panel::setShownText(*viewFromEditor, formatFrequency(band.start), false);
    details_panel::setShownText(*viewToEditor, formatFrequency(band.end), false);
    details_panel::setShownText(*viewRangeEditor, formatFrequency(double(band.end) - double(band.start)), false);
}

// Starts from the editor's live bands and replaces just the value the given field stands for. The
// other fields' texts are not read, so their rounding to 6 digits does not creep into the bands.
// The selection is rescaled whichever field was edited, with its band as it was when a view field
// changed.
void SpectralDetailsPanel::reflectChangesFromTextEditor(juce::TextEditor& field)
{
    if (editor == nullptr)
        return;
    const float n = static_cast<float>(nyquist());
    const auto& selection = editor->getBaseEditor().getSelection();
    types::Range<float> f{0.0f, n};
    if (selection.hasFrequencyRange)
        f = selection.getFrequencyRange();
    types::Range<float> v = visibleFrequencyRange();

    const float value = readFrequency(field.getText());
    // A typed bandwidth keeps the band's middle: 1000 to 3000 Hz with 500 typed becomes 1750 to
    // 2250. The limit below can shorten the result: 5000 around a middle of 1000 gives -1500 to
    // 3500, which ends as 0 to 3500.
    auto centre = [value](types::Range<float>& r) {
        const float c = (r.start + r.end) / 2.0f;
        r = {c - value / 2.0f, c + value / 2.0f};
    };
    if (&field == selectionFromEditor.get())
        f.start = value;
    else if (&field == selectionToEditor.get())
        f.end = value;
    else if (&field == selectionRangeEditor.get())
        centre(f);
    else if (&field == viewFromEditor.get())
        v.start = value;
    else if (&field == viewToEditor.get())
        v.end = value;
    else if (&field == viewRangeEditor.get())
        centre(v);

    // std::clamp needs its lower bound not to exceed the upper one, hence the guard against a
    // negative n.
    auto limit = [n](float x) { return std::clamp(x, 0.0f, std::max(n, 0.0f)); };
    editor->rescaleSelection(false, {0, 0}, true, {limit(f.start), limit(f.end)});

    if (auto* spectrogram = currentSpectrogram())
    {
        const auto mapping = spectrogram->getFrequencyMapping();
        if (mapping == nullptr)
            return;
        const auto limits = spectrogram->getVerticalViewLimits();
        // On the logarithmic scale 0 Hz maps to minus infinity: the mapped
        // ends stay within the renderer's limits.
        auto mapped = [&](float hz) {
            const float y = static_cast<float>(mapping->forward(limit(hz)));
            if (!std::isfinite(y))
                return limits.start;
            // The limits are put in order for std::clamp, whose result is undefined when they are
            // reversed.
            return std::clamp(y, std::min(limits.start, limits.end), std::max(limits.start, limits.end));
        };
        editor->setVerticalViewRange({mapped(v.start), mapped(v.end)});
    }
}

void SpectralDetailsPanel::focusEditor()
{
    if (editor != nullptr)
        editor->getBaseEditor().grabKeyboardFocus();
}

void SpectralDetailsPanel::refresh()
{
    updateViewControls();
    updateSelectionControls();
}

void SpectralDetailsPanel::textEditorReturnKeyPressed(juce::TextEditor& field)
{
    reflectChangesFromTextEditor(field);
    focusEditor();
    // Replaces the typed text with what the editor now holds; 30000 typed at a sample rate of
    // 44100 is limited to 22050 before it is applied.
    refresh();
}

void SpectralDetailsPanel::textEditorEscapeKeyPressed(juce::TextEditor&)
{
    // Refreshed first, so the loss of focus that follows applies nothing.
    refresh();
    focusEditor();
}

void SpectralDetailsPanel::textEditorFocusLost(juce::TextEditor& field)
{
    // Without this test, merely passing through a field would write its rounded text back, turning
    // 12345.678 Hz into 12345.7.
    if (details_panel::isEdited(field))
        reflectChangesFromTextEditor(field);
    refresh();
}

void SpectralDetailsPanel::mouseDown(const juce::MouseEvent& e)
{
    // Moving the focus away from a field also ends its editing, so a click on the strip applies a
    // typed value through textEditorFocusLost().
    if (e.mods.isLeftButtonDown())
        focusEditor();
}

void SpectralDetailsPanel::visibilityChanged()
{
    updateViewControls();
    updateLegend();
}

void SpectralDetailsPanel::viewChanged()
{
    updateViewControls();
    updateLegend();
}

void SpectralDetailsPanel::viewModeChanged()
{
    // The legend depends on which renderer is current; the view fields do not, as they read the
    // spectrogram directly.
    updateLegend();
}

void SpectralDetailsPanel::selectionChanged(const Selection&, const Selection&)
{
    updateSelectionControls();
}

void SpectralDetailsPanel::resized()
{
    // Headings and fields share columns 84 pixels apart. Each heading starts 4 pixels left of its
    // fields, which makes up for most of the label's inner border.
    fromLabel->setBounds(-4, 0, 80, 22);
    toLabel->setBounds(80, 0, 80, 22);
    rangeLabel->setBounds(164, 0, 80, 22);
    selectionFromEditor->setBounds(0, 22, 72, 18);
    selectionToEditor->setBounds(84, 22, 72, 18);
    selectionRangeEditor->setBounds(168, 22, 72, 18);
    viewFromEditor->setBounds(0, 44, 72, 18);
    viewToEditor->setBounds(84, 44, 72, 18);
    viewRangeEditor->setBounds(168, 44, 72, 18);
    // The legend takes the width right of the last column; the lower bound of 0 avoids a negative
    // width in a narrow panel.
    legend->setBounds(248, 22, std::max(0, getWidth() - 248), 56);
}
} // namespace velk
