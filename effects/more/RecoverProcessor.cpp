/*
 * Runs a neural bandwidth recovery model as an effect and builds its panel. The constructor looks
 * up one model file and tries to load it; the result is kept as a flag that setFormat consults,
 * and the model's channel counts and sample rate become the formats handed to the base class. The
 * panel holds a plain pointer to its processor and calls it from the drag and click handlers to
 * store undo steps. Its constructor builds the controls first, then sets the size, which triggers
 * the layout, and connects the header last.
 */
#include "effects/more/RecoverProcessor.h"

#include "core/PropertyContainer.h"
#include "core/files/File.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "effects/creative/PanelFrame.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <memory>

namespace velk::audio
{
const UUID RecoverProcessor::m_uuid = processor_ids::RecoverProcessor;

RecoverProcessor::RecoverProcessor()
{
    initializePresetHandling(this);
    // The result is not used here: a failed load stays recorded in modelLoaded, and setFormat then
    // returns false.
    loadModelFile(BaseRNAProcessor::resolveModelFile(modelFileName).string());
}

RecoverProcessor::~RecoverProcessor() = default;

// Each call replaces the flag and both formats, so after a failed reload nothing remains of the
// formats of a model loaded before.
bool RecoverProcessor::loadModelFile(const std::string& path)
{
    modelLoaded = m_model.loadModel(files::File(path), 0);
    if (modelLoaded)
    {
        // Input and output share the model's sample rate and can differ in channel count alone.
        m_modelInputFormat = AudioFormat(m_model.getInputChannelCount(), m_model.getSampleRate());
        m_modelOutputFormat = AudioFormat(m_model.getOutputChannelCount(), m_model.getSampleRate());
    }
    else
        m_modelInputFormat = m_modelOutputFormat = AudioFormat();
    return modelLoaded;
}

bool RecoverProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // The flag is tested first, so the base class is not asked to take a format while no model is
    // loaded.
    return modelLoaded && BandwidthRecovery::setFormat(input, output);
}

UUID RecoverProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* RecoverProcessor::createUserInterface()
{
    // The panel keeps this pointer for its handlers, so the processor has to outlive it.
    return new RecoverUI(this);
}

// ---------------------------------------------------------------------------

RecoverUI::RecoverUI(RecoverProcessor* processor) : ProcessorUI(processor), recover(processor)
{
    namespace pf = panel_frame;
    auto setUpCrossover = [this](ProcessorParameterSlider& slider, juce::Label& label, const char* labelName,
                                 const char* text, const char* tip) {
        pf::setUpSlider(slider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 54, 20);
        slider.setTooltip(widgets::tr(tip));
        slider.setRange(-48.0, 12.0, 0.1);
        slider.addListener(this);
        addAndMakeVisible(slider);
        pf::setUpLabel(label, labelName, text, 13.0f, juce::Justification::centred);
        addAndMakeVisible(label);
    };
    setUpCrossover(lowerSlider, lowerLabel, "Lower crossover (Hz)", "Lower\ncrossover (Hz)",
                   "The crossover frequency below which signal contents are estimated.");
    spectrumAxis.setName("spectrumAxis");
    spectrumAxis.setPlacement(Axis::left);
    addAndMakeVisible(spectrumAxis);
    horizontalAxis.setName("horizontalAxis");
    horizontalAxis.setPlacement(Axis::bottom);
    addAndMakeVisible(horizontalAxis);
    curveEditor.setName("spectrumCurveEditor");
    addAndMakeVisible(curveEditor);
    setUpCrossover(upperSlider, upperLabel, "Upper crossover", "Upper\ncrossover (Hz)",
                   "The crossover frequency above which signal contents are estimated.");

    header.setName("header");
    addAndMakeVisible(header);
    // The edge flags join Fill in and Replace into one visual pair, while Solo generated, with 0,
    // stands alone.
    const struct
    {
        IconButton* button;
        const char* text;
        const char* tip;
        int edges;
    } buttons[] = {{&soloButton, "Solo generated", "Toggles monitoring of the generated content", 0},
                   {&fillInButton, "Fill in", "Fill in generated content", juce::Button::ConnectedOnRight},
                   {&replaceButton, "Replace", "Replace with generated content", juce::Button::ConnectedOnLeft}};
    for (const auto& b : buttons)
    {
        // Captions only: the buttons have no icon.
        b.button->setStyleFlags(IconButton::textStyle);
        b.button->setButtonText(widgets::tr(b.text));
        b.button->setTooltip(widgets::tr(b.tip));
        b.button->setConnectedEdges(b.edges);
        b.button->addListener(this);
        addAndMakeVisible(*b.button);
    }

    // Setting the size calls resized() at once, so the children are configured and added before
    // this point.
    setSize(panelWidth, panelHeight);
    // On a logarithmic axis equal ratios take equal widths: 20 to 200 Hz is as wide as 2000 to
    // 20000 Hz.
    horizontalAxis.setValueMapping(std::make_shared<LogarithmicValueMapping>());
    // The audible band: the default range starts at 0, which a logarithmic
    // axis cannot show.
    horizontalAxis.setRange(20.0, 20000.0);
    horizontalAxis.setTitle(widgets::tr("Frequency (Hz)"));
    updateParameterControls();
    header.attach(this);
    header.addListener(this);
}

RecoverUI::~RecoverUI()
{
    // The panel is taken off the listener lists while the header, sliders and buttons, which are
    // its members, still exist.
    header.removeListener(this);
    for (juce::Slider* slider : {static_cast<juce::Slider*>(&lowerSlider), static_cast<juce::Slider*>(&upperSlider)})
        slider->removeListener(this);
    for (IconButton* button : {&soloButton, &fillInButton, &replaceButton})
        button->removeListener(this);
}

void RecoverUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void RecoverUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    // The axes run 16 pixels past the curve editor at both ends. At a height of 400 the editor
    // covers 64 to 216, this axis 48 to 232, and the horizontal axis starts at 216, right under
    // the editor.
    spectrumAxis.setBounds(8, 48, 48, h - 216);
    curveEditor.setBounds(56, 64, w - 72, h - 248);
    horizontalAxis.setBounds(40, h - 184, w - 40, 42);
    lowerLabel.setBounds(24, h - 144, 128, 32);
    lowerSlider.setBounds(24, h - 112, 128, 96);
    upperLabel.setBounds(160, h - 144, 128, 32);
    upperSlider.setBounds(160, h - 112, 128, 96);
    fillInButton.setBounds(w - 272, h - 96, 128, 28);
    replaceButton.setBounds(w - 144, h - 96, 128, 28);
    soloButton.setBounds(w - 144, h - 48, 128, 28);
}

void RecoverUI::sliderDragStarted(juce::Slider*)
{
    // Stored when the drag begins, so a whole drag makes one undo step, not one for every value it
    // passes through.
    recover->storeUndoState();
}

void RecoverUI::handleDragStarted(CurveEditor*, int, CurveEditor::Handle&)
{
    recover->storeUndoState();
}

void RecoverUI::buttonClicked(juce::Button*)
{
    recover->storeUndoState();
}
} // namespace velk::audio
