/*
 * Shows the convolution's parameters and files and draws the level of its impulse responses over
 * time. The sliders are attached to their parameters, while the topology box and the load buttons
 * act through listener callbacks that change the processor and then call updateParameterControls.
 * That method is the single path back: it reads parameters, paths and responses and refreshes
 * fields, axes, error label and curve. State shared with processing is read under the processor's
 * lock, and the curve itself comes from the static envelope function.
 */
#include "effects/restoration/ConvolutionUI.h"

#include "effects/restoration/ConvolutionEffect.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velk::audio
{
namespace
{
const char* const folderSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96" viewBox="0 0 96 96">)"
    R"(<path d="M8 24 V80 H88 V32 H46 L38 20 H12 Z" fill="none" stroke="#ffffff" stroke-width="6")"
    R"( stroke-linejoin="round"/><path d="M8 40 H88" stroke="#ffffff" stroke-width="6"/></svg>)";

const juce::Font labelFont()
{
    return juce::Font(13.0f, juce::Font::plain).withTypefaceStyle("Regular");
}

// The placeholder stands in for three cases: no entry at k, an empty path left by a gap in the
// list, and a path that ends in a separator.
juce::String fileNameOf(const std::vector<std::string>& paths, size_t k)
{
    if (k < paths.size())
    {
        const std::string& path = paths[k];
        const size_t slash = path.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (!name.empty())
            return juce::String::fromUTF8(name.c_str());
    }
    return widgets::tr("(No file loaded)");
}
} // namespace

// Works in a fixed order: children are configured and added, setSize lays them out through
// resized, the sliders are attached, and updateParameterControls fills in the values last. The
// last step needs the layout, because the curve is computed for the editor's current width.
VavivavuUI::VavivavuUI(VavivavuProcessor* processor) : ProcessorUI(processor), convolution(processor)
{
    for (auto* slider : {&drySlider, &reverbSlider})
    {
        slider->setSliderStyle(juce::Slider::LinearVertical);
        slider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 66, 20);
        slider->addListener(this);
    }
    addAndMakeVisible(drySlider);
    setUpLabel(dryLabel, "dryLevelLabel", widgets::tr("Dry level\n(dB)"));
    // Has to follow setUpLabel, which sets every label to left-justified.
    dryLabel.setJustificationType(juce::Justification::centred);
    setUpLabel(reverbLabel, "reverbLevelLabel", widgets::tr("Reverb\nlevel (dB)"));
    reverbLabel.setJustificationType(juce::Justification::centred);
    curveEditor.setName("gainCurveEditor");
    addAndMakeVisible(curveEditor);
    preDelayKnob.setSliderStyle(juce::Slider::RotaryVerticalDrag);
    preDelayKnob.setTextBoxStyle(juce::Slider::TextBoxBelow, false, 72, 20);
    // A skew below 1 gives the low end of the range more of the knob's travel, so short delays are
    // easier to set.
    preDelayKnob.setSkewFactor(0.4);
    preDelayKnob.addListener(this);
    addAndMakeVisible(preDelayKnob);
    setUpLabel(preDelayLabel, "preDelayLabel", widgets::tr("Pre-delay (ms)"));
    preDelayLabel.setJustificationType(juce::Justification::centred);
    timeAxis.setName("timeAxis");
    addAndMakeVisible(timeAxis);
    addAndMakeVisible(reverbSlider);
    for (auto* button : {&loadButton1, &loadButton2})
    {
        button->setIcon(widgets::drawableFromSvg(folderSvg));
        button->addListener(this);
    }
    addAndMakeVisible(loadButton1);
    setUpLabel(fileLabel1, "fileLabel1", "-");
    topologyBox.setEditableText(false);
    topologyBox.setJustificationType(juce::Justification::centredLeft);
    // Item ids start at 1 because JUCE keeps 0 for "nothing selected". The parameter holds the
    // item index instead, 0 to 2, so the order of these items is what gives a stored value its
    // meaning.
    topologyBox.addItem(widgets::tr("Mono input"), 1);
    topologyBox.addItem(widgets::tr("Parallel channels"), 2);
    topologyBox.addItem(widgets::tr("Matrix processing (true stereo)"), 3);
    topologyBox.setTextWhenNothingSelected({});
    topologyBox.setTextWhenNoChoicesAvailable(widgets::tr("(no choices)"));
    topologyBox.addListener(this);
    addAndMakeVisible(topologyBox);
    setUpLabel(topologyLabel, "topologyLabel", widgets::tr("Topology:"));
    levelAxis.setName("levelAxis");
    addAndMakeVisible(levelAxis);
    for (auto* field : {&fileField1, &fileField2})
    {
        field->setMultiLine(false);
        // The fields only display names; the file list is changed through the load buttons.
        field->setReadOnly(true);
        field->setCaretVisible(false);
    }
    addAndMakeVisible(fileField1);
    addAndMakeVisible(loadButton2);
    setUpLabel(fileLabel2, "fileLabel2", "-");
    addAndMakeVisible(fileField2);
    errorLabel.setName("errorLabel");
    errorLabel.setText(widgets::tr("No files loaded or incorrect channel format"), juce::dontSendNotification);
    errorLabel.setFont(juce::Font(15.0f, juce::Font::bold));
    errorLabel.setJustificationType(juce::Justification::centred);
    errorLabel.setColour(juce::Label::textColourId, juce::Colours::brown);
    // Added after the curve editor, so it is drawn on top of the graph.
    addAndMakeVisible(errorLabel);
    header.setName("header");
    addAndMakeVisible(header);

    setSize(panelWidth, panelHeight);
    header.attach(this);
    drySlider.attach(processor, Convolution::DryLevelIndex);
    reverbSlider.attach(processor, Convolution::ReverbLevelIndex);
    preDelayKnob.attach(processor, Convolution::PreDelayIndex);
    timeAxis.setPlacement(Axis::top);
    timeAxis.setTitle(widgets::tr("Time (s)"));
    levelAxis.setPlacement(Axis::left);
    levelAxis.setRange(displayFloor, 0.0);
    levelAxis.setTitle(widgets::tr("Level (dB)"));
    updateParameterControls();
}

VavivavuUI::~VavivavuUI()
{
    for (auto* slider : {&drySlider, &reverbSlider, &preDelayKnob})
        slider->removeListener(this);
    loadButton1.removeListener(this);
    loadButton2.removeListener(this);
    topologyBox.removeListener(this);
}

void VavivavuUI::setUpLabel(juce::Label& label, const char* name, const juce::String& text)
{
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setFont(labelFont());
    label.setJustificationType(juce::Justification::centredLeft);
    label.setColour(juce::TextEditor::textColourId, juce::Colours::black);
    label.setColour(juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
    addAndMakeVisible(label);
}

void VavivavuUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void VavivavuUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    // 2 px wider than the layout's 64 about its centre, for "-48.00 dB".
    drySlider.setBounds(7, 88, 66, h - 204);
    dryLabel.setBounds(8, 56, 64, 32);
    reverbLabel.setBounds(80, 56, 64, 32);
    curveEditor.setBounds(192, 96, w - 208, h - 208);
    preDelayKnob.setBounds(32, h - 88, 80, 72);
    preDelayLabel.setBounds(8, h - 114, 128, 32);
    timeAxis.setBounds(176, 48, w - 176, 48);
    reverbSlider.setBounds(79, 88, 66, h - 204);
    loadButton1.setBounds(w - 56, h - 72, 32, 24);
    fileLabel1.setBounds(192, h - 72, 136, 24);
    topologyBox.setBounds(344, h - 104, w - 368, 24);
    topologyLabel.setBounds(192, h - 104, 150, 24);
    levelAxis.setBounds(144, 80, 48, h - 176);
    fileField1.setBounds(344, h - 72, w - 408, 24);
    loadButton2.setBounds(w - 56, h - 40, 32, 24);
    fileLabel2.setBounds(192, h - 40, 136, 24);
    fileField2.setBounds(344, h - 40, w - 408, 24);
    // Lies inside the curve editor's area with a margin of 16 px on each side, so the message
    // appears in the middle of the empty graph.
    errorLabel.setBounds(208, 112, w - 240, h - 240);
    header.setBounds(0, 0, w, 48);
    // Comes last, since the marker positions are read from axes that must have their new bounds
    // first.
    updateGrid();
}

// The curve editor holds its own grid positions and does not follow the axes by itself. Call this
// after any change to an axis's size or range, or the grid lines no longer meet the markers.
void VavivavuUI::updateGrid()
{
    curveEditor.yGrid = levelAxis.getCurrentMarkerPositions();
    curveEditor.xGrid = timeAxis.getCurrentMarkerPositions();
}

// Brings the whole panel in line with the processor, and is called from the constructor and after
// each topology change or import. Values are set without notification, so a refresh does not come
// back through the listeners as an edit.
void VavivavuUI::updateParameterControls()
{
    struct Row
    {
        ProcessorParameterSlider* slider;
        int index;
        double interval;
    };
    for (const Row& row : {Row {&drySlider, Convolution::DryLevelIndex, 0.01},
                           Row {&reverbSlider, Convolution::ReverbLevelIndex, 0.01},
                           Row {&preDelayKnob, Convolution::PreDelayIndex, 0.1}})
    {
        float low = 0.0f, high = 0.0f;
        convolution->getParameterRange(row.index, low, high);
        // The range goes first, because a JUCE slider clamps a value to the range it has at that
        // moment.
        row.slider->setRange(low, high, row.interval);
        row.slider->setValue(convolution->getParameterValue(row.index), juce::dontSendNotification);
    }

    std::vector<std::string> paths;
    int longest = 0;
    {
        // Paths and length are copied together, so they belong to the same state, and the lock is
        // released before any component is updated.
        const std::lock_guard<std::recursive_mutex> lock(convolution->getProcessingLock());
        paths = convolution->filePaths;
        longest = convolution->longestLength;
    }
    fileField1.setText(fileNameOf(paths, 0), juce::dontSendNotification);
    fileField2.setText(fileNameOf(paths, 1), juce::dontSendNotification);

    // The box follows the parameter silently: only a user's choice is an
    // undoable step.
    const int t = juce::jlimit(0, 2, int(std::lround(convolution->getParameterValue(Convolution::TopologyIndex))));
    topologyBox.setSelectedItemIndex(t, juce::dontSendNotification);
    // Only matrix processing has a second file, so its label, field and button are hidden for the
    // other topologies.
    const bool matrix = t == Convolution::MatrixProcessing;
    for (juce::Component* c : {static_cast<juce::Component*>(&fileLabel2), static_cast<juce::Component*>(&fileField2),
                               static_cast<juce::Component*>(&loadButton2)})
        c->setVisible(matrix);
    fileLabel1.setText(matrix ? widgets::tr("IR file (L to L and R to L):") : widgets::tr("IR file:"),
                       juce::dontSendNotification);
    if (matrix)
        fileLabel2.setText(widgets::tr("IR file (L to R and R to R):"), juce::dontSendNotification);

    const double rate = convolution->getInputFormat().sampleRate;
    // At 48000 Hz, 96000 samples give an axis of 2 s. With no rate or no samples the axis falls
    // back to 0 to 1 s, which keeps its range from being empty.
    const double seconds = rate > 0.0 ? double(longest) / rate : 0.0;
    timeAxis.setRange(0.0, seconds > 0.0 ? seconds : 1.0);
    timeAxis.repaint();
    updateGrid();

    // A topology the filter was not built for yet is built now, so that the
    // error label tells about the topology shown.
    if (t != builtTopology)
    {
        convolution->updateFilter();
        builtTopology = t;
    }
    std::vector<float> values;
    bool ready = false;
    {
        // The lock is held through envelope as well, because it reads the responses in place
        // rather than from a copy.
        const std::lock_guard<std::recursive_mutex> lock(convolution->getProcessingLock());
        ready = convolution->filterValid;
        if (ready)
            values = envelope(convolution->responses, convolution->longestLength, matrix,
                              convolution->getInputFormat().getNumOfChannels(), curveEditor.getWidth());
    }
    errorLabel.setVisible(!ready);
    if (ready && !values.empty())
    {
        juce::Array<float> points;
        for (const float v : values)
            points.add(v);
        curveEditor.setCurve(0, Curve(points, juce::Colours::white, juce::Colours::steelblue.withAlpha(juce::uint8(0x26))));
    }
    else
        curveEditor.removeCurve(0);
    curveEditor.repaint();
}

// Works in three steps: sum the channels sample by sample, turn each sum into decibels, then take
// a maximum for each pixel. An empty result means there is nothing to draw, and the caller then
// removes the curve.
std::vector<float> VavivavuUI::envelope(const std::vector<Signal32>& responses, int longest, bool matrix,
                                        int channels, int width, float floor)
{
    if (width <= 0 || longest <= 0 || responses.empty())
        return {};
    std::vector<double> sum(size_t(longest), 0.0);
    auto addChannels = [&sum](const Signal32& r, bool magnitudes) {
        for (int c = 0; c < r.getNumOfChannels(); ++c)
        {
            const float* x = r.getReadPointer(c);
            // Responses may differ in length; past the end of a shorter one the sum simply gets
            // nothing more from it.
            const int n = std::min<int>(r.getNumOfSamples(), int(sum.size()));
            // Signed samples can cancel: 0.5 and -0.5 add up to 0, but to 1.0 as magnitudes.
            for (int i = 0; i < n; ++i)
                sum[size_t(i)] += magnitudes ? std::fabs(x[i]) : x[i];
        }
    };
    if (matrix)
        for (const auto& r : responses)
            addChannels(r, true);
    else
        addChannels(responses.front(), false);
    const double scale = 1.0 / double(std::max(channels, 1));
    // This is -192 dB (20 times -9.6). It keeps log10 away from zero, which would give minus
    // infinity for silent samples.
    const double smallest = std::pow(10.0, -9.6);
    std::vector<float> decibels(sum.size());
    for (size_t i = 0; i < sum.size(); ++i)
        decibels[i] = float(20.0 * std::log10(std::max(std::fabs(sum[i] * scale), smallest)));
    const long long L = longest;
    // At least one sample per pixel: with 100 samples on 400 pixels the step is 1, and pixels 0 to
    // 3 all show sample 0.
    const long long step = std::max<long long>(L / width, 1);
    std::vector<float> values(static_cast<size_t>(width));
    for (int p = 0; p < width; ++p)
    {
        // The product needs 64 bits: at a width of 472 pixels, 5,000,000 samples already give more
        // than a 32-bit int can hold. As p stays below width, start stays below L and is a valid
        // index.
        const long long start = (static_cast<long long>(p) * L) / width;
        const long long stop = std::min(start + step, L);
        float top = decibels[size_t(start)];
        for (long long i = start + 1; i < stop; ++i)
            top = std::max(top, decibels[size_t(i)]);
        // With a floor of -80 dB, a level of -20 dB gives 60 / 80 = 0.75. Levels above 0 dB are
        // held at 1 and those below the floor at 0.
        values[size_t(p)] = juce::jlimit(0.0f, 1.0f, (top - floor) / (0.0f - floor));
    }
    return values;
}

void VavivavuUI::buttonClicked(juce::Button* button)
{
    convolution->storeUndoState();
    if (button == &loadButton1)
        importFile(0);
    else if (button == &loadButton2)
        importFile(1);
    else
        return;
    updateParameterControls();
}

void VavivavuUI::comboBoxChanged(juce::ComboBox* box)
{
    if (box != &topologyBox)
        return;
    // Stored before the parameter changes, so that undo returns to the previous topology.
    convolution->storeUndoState();
    convolution->setParameterValue(Convolution::TopologyIndex, float(topologyBox.getSelectedItemIndex()), nullptr,
                                   true);
    // The new topology differs from builtTopology here, so this refresh also rebuilds the filter.
    updateParameterControls();
}

void VavivavuUI::importFile(int k)
{
    ui::NativeFileChooser chooser(widgets::tr("Open File").toStdString(), files::File(),
                                  convolution->getFileFormats().getLoadFileFilterList());
    juce::Component::SafePointer<VavivavuUI> safe(this);
    // A cancelled dialog, an empty result and a panel that was closed meanwhile all end here,
    // before the member convolution is used again.
    if (!chooser.show(ui::FileChooserMode::openFile, nullptr) || chooser.results.empty() || safe == nullptr)
        return;
    std::string error;
    // On failure the path still stays in the processor's list, so the field shows the file's name
    // although it gave no samples.
    if (!convolution->importFileAt(k, chooser.results.front(), error))
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                               widgets::tr("Sorry, an error occurred :("),
                                               juce::String::fromUTF8(error.c_str()), widgets::tr("OK"));
}
} // namespace velk::audio
