/*
 * Builds the panel for click, crackle and thump removal and plots how many corrections the
 * processor makes per second. Settings pass in both directions: updateParameterControls shows the
 * processor's values, and buttonClicked writes switch changes back. Separately, a timer started at
 * the end of the constructor polls the correction rates every 100 ms, pushes them through two
 * fixed-length histories and hands these to the meter as curves. The histories must be filled
 * before the timer starts, and the destructor stops it before the members go.
 */
#include "effects/restoration/TaskelProcessor.h"

#include "effects/restoration/RepairPanelParts.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>

namespace velk::audio
{
const UUID TaskelProcessor::m_uuid = processor_ids::TaskelProcessor;

// ---------------------------------------------------------------------------

using namespace repairpanel;

TaskelUI::TaskelUI(TaskelProcessor* processor)
    : ProcessorUI(processor),
      taskel(processor),
      midSideButton("MS Mode", widgets::tr("Enables mid and side channel processing mode")),
      soloButton("Solo Noise",
                 widgets::tr("Listen to the signal that was removed during the zuveroz process (residual signal)."))
{
    const auto centred = juce::Justification::centred;
    setUpSlider(*this, clickSensitivity, KnobStyle::linearVertical, 56, 20,
                "The sensitivity of the click detection in percent.", this);
    verticalAxis.setName("verticalAxis");
    addAndMakeVisible(verticalAxis);
    horizontalAxis.setName("horizontalAxis");
    addAndMakeVisible(horizontalAxis);
    setUpLabel(*this, clickSensitivityLabel, "clickSensitivityLabel", "Click\nsensitivity (%)", centred);
    setUpSlider(*this, clickExpand, KnobStyle::rotary, 60, 20,
                "The amount of smoothing applied to the click detection signal. This will expand the average "
                "duration of the detected clicks and should be kept as small as possible while still covering the "
                "clicks.",
                this);
    setUpLabel(*this, clickExpandLabel, "clickExpandLabel", "Click expand\n(ms)", centred);
    setUpSlider(*this, crackleSensitivity, KnobStyle::linearVertical, 56, 20,
                "The sensitivity of the crackle detection in percent.", this);
    setUpLabel(*this, crackleSensitivityLabel, "crackeSensitivityLabel", "Crackle\nsensitivity (%)", centred);
    meter.setName("reductionMeter");
    addAndMakeVisible(meter);
    // The check boxes carry no text of their own, because the label above each slider names the
    // stage; the tooltip and component name remain.
    const auto toggle = [this](juce::ToggleButton& button, const char* name, const char* tooltip) {
        button.setName(name);
        button.setButtonText({});
        button.setTooltip(widgets::tr(tooltip));
        button.addListener(this);
        addAndMakeVisible(button);
    };
    toggle(clickToggle, "Enable Ruzeder", "Enable or disable the ruzeder processesing");
    toggle(crackleToggle, "Enable Decrackle", "Enable or disable the decrackle processesing");
    setUpSlider(*this, thumpSensitivity, KnobStyle::linearVertical, 56, 20,
                "The sensitivity of the plosive and thump detection in percent.", this);
    setUpLabel(*this, thumpSensitivityLabel, "thumpSensitivityLabel", "Plosive & thump\nsensitivity (%)", centred);
    toggle(thumpToggle, "Enable Dethump", "Enable or disable the dethump processesing");
    setUpSlider(*this, clickTimeSkew, KnobStyle::rotary, 60, 20,
                "The shape of the clicks where 0% represents a symmetrical clip. Positive values should be used "
                "when the clicks cause more post-ringing.",
                this);
    setUpLabel(*this, clickTimeSkewLabel, "clickTimeSkewLabel", "Click time\nskew (%)", centred);
    setUpLabel(*this, clickLegend, "clickLegendLabel", "Clicks per second", juce::Justification::centredLeft);
    setUpLabel(*this, crackleLegend, "crackleLegendLabel", "Crackles per second", juce::Justification::centredLeft);
    setUpSlider(*this, thumpCutoff, KnobStyle::rotary, 62, 20,
                "The upper frequency limit for the plosive and thumb reduction algorithm.", this);
    setUpLabel(*this, thumpCutoffLabel, "thumpCutOffLabel", "Plosive & thump\ncut-off (Hz)", centred);
    header.setName("header");
    addAndMakeVisible(header);
    setUpIconButton(*this, midSideButton, "M/S mode", midSideIcon, true, this);
    setUpIconButton(*this, soloButton, "Solo noise", soloIcon, true, this);

    // These three labels do not depend on the panel's size and are placed once; resized leaves
    // them out. Each is centred over its slider: the first spans x 8 to 112, the slider below it
    // 16 to 104.
    crackleSensitivityLabel.setBounds(8, 48, 104, 40);
    clickSensitivityLabel.setBounds(104, 48, 104, 40);
    thumpSensitivityLabel.setBounds(200, 48, 104, 40);

    // Leads to resized through JUCE, which places the remaining controls.
    setSize(panelWidth, panelHeight);

    verticalAxis.setPlacement(Axis::left);
    verticalAxis.setRange(0.0, fullScale);
    verticalAxis.setMarkerMode(Axis::automatic);
    verticalAxis.setTitle(widgets::tr("Events per second"));
    horizontalAxis.setPlacement(Axis::bottom);
    // The scale is fixed and not derived from the history. With one value per 100 ms tick, ten
    // seconds correspond to 100 values, so the interval, historyLength and this range belong
    // together.
    horizontalAxis.setRange(-10.0, 0.0);
    horizontalAxis.setMarkerMode(Axis::automatic);
    horizontalAxis.setTitle(widgets::tr("Time (seconds)"));
    meter.xAxis = &horizontalAxis;
    meter.yAxis = &verticalAxis;

    // Starting with zeros gives the curves their full length from the first tick on, so they
    // scroll in from the right instead of stretching.
    clickHistory.assign(historyLength, 0.0f);
    crackleHistory.assign(historyLength, 0.0f);

    updateParameterControls();
    header.attach(this);
    timer.startTimer(100);
}

TaskelUI::~TaskelUI()
{
    // A tick uses the processor, the histories and the meter, so ticks have to end before any of
    // these members is destroyed.
    timer.stopTimer();
}

void TaskelUI::paint(juce::Graphics& g)
{
    layer.paint(g);
}

void TaskelUI::paintPanel(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    // Draws the legend's line samples in the colours timerCallback gives the curves, red for
    // clicks and green for crackles. Each sample ends 3 pixels left of its label and sits at about
    // the label's mid-height; the positions repeat the offsets used in resized, so both places
    // must be changed together.
    g.setColour(juce::Colour(0xFFFF0000));
    g.fillRect(getWidth() - 163, getHeight() - 46, 12, 2);
    g.setColour(juce::Colour(0xFF00FF00));
    g.fillRect(getWidth() - 163, getHeight() - 30, 12, 2);
}

void TaskelUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    header.setBounds(0, 0, w, 48);
    // The three columns stand 96 pixels apart in the order crackle, click, thump. The sliders take
    // up the change in height, ending at h - 144, while the knobs below keep their size and
    // distance from the bottom edge.
    crackleSensitivity.setBounds(16, 84, 88, h - 228);
    clickSensitivity.setBounds(112, 84, 88, h - 228);
    thumpSensitivity.setBounds(208, 84, 88, h - 228);
    crackleToggle.setBounds(8, h - 166, 24, 24);
    clickToggle.setBounds(104, h - 166, 24, 24);
    thumpToggle.setBounds(200, h - 166, 24, 24);
    clickExpandLabel.setBounds(0, h - 128, 120, 32);
    clickTimeSkewLabel.setBounds(104, h - 128, 104, 32);
    thumpCutoffLabel.setBounds(200, h - 128, 104, 32);
    clickExpand.setBounds(16, h - 96, 88, 80);
    clickTimeSkew.setBounds(112, h - 96, 88, 80);
    thumpCutoff.setBounds(208, h - 96, 88, 80);
    // The axes extend past the meter: the vertical one by 8 pixels above and 16 below, the
    // horizontal one by 16 on each side. They touch the meter's left and bottom edges, at x 344
    // and y h - 88.
    verticalAxis.setBounds(296, 48, 48, h - 120);
    meter.setBounds(344, 56, w - 368, h - 144);
    horizontalAxis.setBounds(328, h - 88, w - 336, 40);
    midSideButton.setBounds(344, h - 44, 128, 28);
    soloButton.setBounds(484, h - 44, 128, 28);
    clickLegend.setBounds(w - 148, h - 56, 140, 24);
    crackleLegend.setBounds(w - 148, h - 40, 140, 24);
}

void TaskelUI::updateParameterControls()
{
    showSwitch(crackleToggle, *taskel, Ruzederer::EnableDecrackleIndex);
    showSwitch(clickToggle, *taskel, Ruzederer::EnableClickRemovalIndex);
    showSwitch(thumpToggle, *taskel, Ruzederer::EnableDethumpIndex);
    showSwitch(soloButton, *taskel, Ruzederer::SoloNoiseIndex);
    showSwitch(midSideButton, *taskel, Ruzederer::MidSideModeIndex);
    crackleSensitivity.attach(taskel, Ruzederer::CrackleSensitivityIndex);
    clickSensitivity.attach(taskel, Ruzederer::ClickSensitivityIndex);
    clickExpand.attach(taskel, Ruzederer::ClickExpandIndex);
    clickTimeSkew.attach(taskel, Ruzederer::ClickTimeSkewIndex);
    thumpSensitivity.attach(taskel, Ruzederer::ThumpSensitivityIndex);
    thumpCutoff.attach(taskel, Ruzederer::ThumpCutoffIndex);
    // Mid/side processing needs two channels, so the button is disabled unless the input is
    // stereo. This is checked again at each update, as the format may have changed.
    midSideButton.setEnabled(hasStereoInput(*taskel));
}

void TaskelUI::timerCallback()
{
    float clicks = 0.0f, crackles = 0.0f;
    taskel->getCorrectionRates(clicks, crackles);
    const auto scroll = [](std::vector<float>& history, float rate) {
        // Dropping the oldest value before adding one keeps the length constant. The check is
        // needed because erase on an empty vector is undefined.
        if (!history.empty())
            history.erase(history.begin());
        // Values are stored as a share of fullScale, the top of the vertical axis. A quarter of
        // fullScale becomes 0.25; three times fullScale is cut to 1 and stays at the upper edge.
        history.push_back(std::min(1.0f, rate / fullScale));
    };
    scroll(clickHistory, clicks);
    scroll(crackleHistory, crackles);
    const auto curve = [](const std::vector<float>& history, juce::Colour line) {
        // The array copies the values, so the curve does not depend on the history that the next
        // tick shifts. The transparent second colour leaves just the line visible.
        Curve c(juce::Array<float>(history.data(), int(history.size())), line, juce::Colours::transparentBlack);
        c.thickness = 1.5f;
        return c;
    };
    meter.setCurve(0, curve(clickHistory, juce::Colour(0xFFFF0000)));
    meter.setCurve(1, curve(crackleHistory, juce::Colour(0xFF00FF00)));
    meter.repaint();
}

void TaskelUI::buttonClicked(juce::Button* button)
{
    // Taken before any parameter changes, so the stored state is the one from before the click.
    taskel->storeUndoState();
    if (button == &crackleToggle || button == &clickToggle || button == &thumpToggle)
    {
        // The last case needs no test of its own, since the condition above admits just these
        // three toggles. A fourth one added there would be written to the dethump parameter unless
        // it gets a case here.
        const int index = button == &crackleToggle ? Ruzederer::EnableDecrackleIndex
                          : button == &clickToggle ? Ruzederer::EnableClickRemovalIndex
                                                   : Ruzederer::EnableDethumpIndex;
        // A JUCE ToggleButton has already switched itself when this is called, so its state is the
        // new value and is written as it stands. The two icon buttons below go through
        // flipIntoParameter instead.
        taskel->setParameterValueAndNotifyAsGesture(index, button->getToggleState() ? 1.0f : 0.0f);
    }
    else if (button == &midSideButton)
        flipIntoParameter(*taskel, midSideButton, Ruzederer::MidSideModeIndex);
    else if (button == &soloButton)
        flipIntoParameter(*taskel, soloButton, Ruzederer::SoloNoiseIndex);
}
} // namespace velk::audio
