/*
 * Lays out one box of controls per voice and a shared timbre strip, and keeps them in step with
 * the processor's parameters. Sliders are attached to their parameters, while interval boxes and
 * buttons report to the callbacks here, which store an undo state and then write the parameter.
 * The processor holds the values: updateParameterControls reads them back and sets toggles and
 * interval boxes silently, so that a refresh does not become an edit. A voice's parameter number
 * is the group's base plus the voice's zero-based index.
 */
#include "effects/creative/HarmonizeUI.h"

#include "effects/creative/HarmonizeProcessor.h"
#include "effects/creative/PanelFrame.h"
#include "ui/themes/BuiltInImages.h"

#include <cmath>

namespace velk::audio
{
namespace
{
using PSM = PitchScaleModification;

// The interval parameter holds a row's position, which equals the interval in semitones: Perfect
// fifth is at position 7 and raises or lowers by seven. The numbers run one higher because a JUCE
// combo box reserves item id 0 for no selection. Inserting or reordering rows would change what
// stored values mean.
const std::vector<std::pair<const char*, int>> intervals = {
    {"Prime", 1},          {"Minor second", 2},     {"Major second", 3}, {"Minor third", 4}, {"Major third", 5},
    {"Perfect fourth", 6}, {"Augmented fourth", 7}, {"Perfect fifth", 8}, {"Minor sixth", 9}, {"Major sixth", 10},
    {"Minor seventh", 11}, {"Major seventh", 12},   {"Perfect octave", 13}};

juce::String numbered(const char* name, int number)
{
    return juce::String(name) + juce::String(number);
}
} // namespace

// The number counts from one, for component names; the voices array and the parameter offsets
// count from zero. Labels, interval box and toggle are named later, in the panel's constructor.
HarmonizeUI::Voice::Voice(int number)
    : fineTuneSlider(numbered("fineTuneSlider", number)), upButton(numbered("upButton", number), {}),
      downButton(numbered("downButton", number), {}), volumeSlider(numbered("volumeSlider", number)),
      panSlider(numbered("panSlider", number))
{
}

juce::Rectangle<int> HarmonizeUI::voiceBox(int voice)
{
    // Two boxes to a row, 16 pixels apart. Voice index 3 gives column 1, row 1, so its box starts
    // at x = 16 + 336 = 352 and y = 56 + 216 = 272.
    return {16 + (voice % 2) * 336, 56 + (voice / 2) * 216, 320, 200};
}

// Voices are created first, because the later loops and updateParameterControls dereference every
// one of them. Sliders are attached before that closing refresh, which brings the controls to the
// processor's current values.
HarmonizeUI::HarmonizeUI(HarmonizeProcessor* processor) : ProcessorUI(processor), harmonize(processor)
{
    const auto centred = juce::Justification::centred;
    for (int v = 0; v < numVoices; ++v)
    {
        voices[size_t(v)] = std::make_unique<Voice>(v + 1);
        Voice& voice = *voices[size_t(v)];
        const int n = v + 1;
        // Same column and row steps as voiceBox; change both together, or the controls leave their
        // painted box. Positions below are those of the first voice, shifted by this offset.
        const int dx = (v % 2) * 336, dy = (v / 2) * 216;
        panel_frame::setUpLabel(voice.intervalLabel, numbered("intervalLabel", n), "Interval:", 13.0f,
                                juce::Justification::centredRight);
        voice.intervalLabel.setBounds(24 + dx, 96 + dy, 72, 24);
        panel_frame::setUpLabel(voice.fineTuneLabel, numbered("fineTuneLabel", n), "Fine tune\n(cents)", 13.0f, centred);
        voice.fineTuneLabel.setBounds(24 + dx, 132 + dy, 88, 24);
        panel_frame::setUpSlider(voice.fineTuneSlider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 48,
                                 20);
        voice.fineTuneSlider.setTooltip(juce::translate("Fine tuning in cents (hundreths of a semitone)"));
        voice.fineTuneSlider.setBounds(24 + dx, 160 + dy, 88, 80);
        panel_frame::setUpComboBox(voice.intervalCombo, numbered("intervalCombo", n), intervals);
        voice.intervalCombo.setTooltip(juce::translate("The interval to transpose by"));
        voice.intervalCombo.setBounds(104 + dx, 96 + dy, 160, 24);
        // The two arrows touch at x = 296, so their facing edges are marked as connected and the
        // pair can be drawn as one control.
        voice.upButton.setConnectedEdges(juce::Button::ConnectedOnRight);
        voice.upButton.setBounds(272 + dx, 96 + dy, 24, 24);
        voice.downButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
        voice.downButton.setBounds(296 + dx, 96 + dy, 24, 24);
        panel_frame::setUpLabel(voice.volumeLabel, numbered("volumeLabel", n), "Volume\n(dB)", 13.0f, centred);
        voice.volumeLabel.setBounds(128 + dx, 132 + dy, 88, 24);
        panel_frame::setUpSlider(voice.volumeSlider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 48,
                                 20);
        voice.volumeSlider.setBounds(128 + dx, 160 + dy, 88, 80);
        panel_frame::setUpLabel(voice.panLabel, numbered("panLabel", n), "Pan\n(%)", 13.0f, centred);
        voice.panLabel.setBounds(232 + dx, 132 + dy, 88, 24);
        panel_frame::setUpSlider(voice.panSlider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 48, 20);
        voice.panSlider.setBounds(232 + dx, 160 + dy, 88, 80);
        voice.enableToggle.setName(numbered("enableVoiceToggle", n));
        // The number is part of the text looked up, so a translation needs an entry for each
        // voice's caption.
        voice.enableToggle.setButtonText(juce::translate("VOICE " + juce::String(n)));
        voice.enableToggle.setBounds(24 + dx, 64 + dy, 224, 24);

        // The element type is spelled out because pointers to different component classes cannot
        // be deduced to one list type.
        for (juce::Component* child : std::initializer_list<juce::Component*>{
                 &voice.intervalLabel, &voice.fineTuneLabel, &voice.fineTuneSlider, &voice.intervalCombo,
                 &voice.upButton, &voice.downButton})
            addAndMakeVisible(child);
        // The timbre controls belong to the whole panel, so they are set up in one pass only. They
        // get no bounds here; resized places them.
        if (v == 0)
        {
            maintainTimbreToggle.setName("maintainTimbreToggle");
            maintainTimbreToggle.setButtonText(juce::translate("Maintain timbre"));
            maintainTimbreToggle.setTooltip(juce::translate(
                "Enable to maintain the overall timbre of the recording and avoid \"chipmunk\" effects."));
            panel_frame::setUpSlider(smoothingSlider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 70,
                                     20);
            panel_frame::setUpLabel(smoothingLabel, "smoothingLabel", "Timbre smoothing (Hz):", 13.0f,
                                    juce::Justification::centredRight);
            addAndMakeVisible(maintainTimbreToggle);
            addAndMakeVisible(smoothingSlider);
            addAndMakeVisible(smoothingLabel);
        }
        for (juce::Component* child : std::initializer_list<juce::Component*>{
                 &voice.volumeLabel, &voice.volumeSlider, &voice.panLabel, &voice.panSlider, &voice.enableToggle})
            addAndMakeVisible(child);

        for (auto* slider : {&voice.fineTuneSlider, &voice.volumeSlider, &voice.panSlider})
            slider->addListener(this);
        voice.intervalCombo.addListener(this);
        for (juce::Button* button : std::initializer_list<juce::Button*>{&voice.upButton, &voice.downButton,
                                                                         &voice.enableToggle})
            button->addListener(this);
    }
    smoothingSlider.addListener(this);
    maintainTimbreToggle.addListener(this);
    header.setName("header");
    addAndMakeVisible(header);

    // Calls resized, which places the header and the timbre strip.
    setSize(panelWidth, panelHeight);
    header.attach(this);
    for (auto& voice : voices)
    {
        voice->upButton.setIcon(images::create("ArrowUp"));
        voice->downButton.setIcon(images::create("ArrowDown"));
    }
    for (int v = 0; v < numVoices; ++v)
    {
        // Adding the voice index to a base relies on each group's parameters being numbered
        // consecutively in voice order.
        voices[size_t(v)]->fineTuneSlider.attach(processor, PSM::FineTuningBase + v);
        voices[size_t(v)]->volumeSlider.attach(processor, PSM::VolumeBase + v);
        voices[size_t(v)]->panSlider.attach(processor, PSM::PanBase + v);
    }
    smoothingSlider.attach(processor, PSM::TimbreSmoothingIndex);
    updateParameterControls();
}

// Mirrors the listener registrations of the constructor, so a control added there needs its
// counterpart here. The controls are members and still exist while this body runs.
HarmonizeUI::~HarmonizeUI()
{
    for (auto& voice : voices)
    {
        for (auto* slider : {&voice->fineTuneSlider, &voice->volumeSlider, &voice->panSlider})
            slider->removeListener(this);
        voice->intervalCombo.removeListener(this);
        for (juce::Button* button : std::initializer_list<juce::Button*>{&voice->upButton, &voice->downButton,
                                                                         &voice->enableToggle})
            button->removeListener(this);
    }
    smoothingSlider.removeListener(this);
    maintainTimbreToggle.removeListener(this);
}

void HarmonizeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
    for (int v = 0; v < numVoices; ++v)
    {
        // JUCE paints children after their parent, so the fill stays behind the voice's controls.
        g.setColour(juce::Colour(voiceColours[size_t(v)]));
        g.fillRect(voiceBox(v));
    }
}

// Only the header and the bottom strip follow the panel's size; the voice controls keep the bounds
// given in the constructor.
void HarmonizeUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth(), h = getHeight();
    maintainTimbreToggle.setBounds(16, h - 35, 168, 24);
    smoothingLabel.setBounds(188, h - 35, 160, 24);
    // Takes the width left over: from x = 356 to 20 pixels short of the right edge.
    smoothingSlider.setBounds(356, h - 35, w - 376, 24);
    header.setBounds(0, 0, w, 48);
}

// Notifications are suppressed throughout for toggles and interval boxes. Otherwise a refresh
// would call buttonClicked or comboBoxChanged, storing undo states and writing values back, and
// buttonClicked would call this method again.
void HarmonizeUI::updateParameterControls()
{
    for (int v = 0; v < numVoices; ++v)
        voices[size_t(v)]->enableToggle.setToggleState(
            panel_frame::isOn(harmonize->getParameterValue(PSM::EnableVoiceBase + v)), juce::dontSendNotification);
    for (int v = 0; v < numVoices; ++v)
    {
        // One parameter drives both arrows, so exactly one of the pair is lit: down when it is on,
        // up when it is off.
        const bool down = panel_frame::isOn(harmonize->getParameterValue(PSM::TransposeDirectionBase + v));
        voices[size_t(v)]->upButton.setToggleState(!down, juce::dontSendNotification);
        voices[size_t(v)]->downButton.setToggleState(down, juce::dontSendNotification);
    }
    for (int v = 0; v < numVoices; ++v)
        voices[size_t(v)]->intervalCombo.setSelectedItemIndex(
            static_cast<int>(std::lround(harmonize->getParameterValue(PSM::TransposeIntervalBase + v))),
            juce::dontSendNotification);
    const bool timbre = panel_frame::isOn(harmonize->getParameterValue(PSM::MaintainTimbreIndex));
    maintainTimbreToggle.setToggleState(timbre, juce::dontSendNotification);
    // Smoothing can be adjusted only while timbre is being maintained.
    smoothingSlider.setEnabled(timbre);
    panel_frame::refreshSlider(smoothingSlider, harmonize);
    for (auto& voice : voices)
        panel_frame::refreshSlider(voice->fineTuneSlider, harmonize);
    for (auto& voice : voices)
        panel_frame::refreshSlider(voice->volumeSlider, harmonize);
    for (auto& voice : voices)
        panel_frame::refreshSlider(voice->panSlider, harmonize);
}

void HarmonizeUI::comboBoxChanged(juce::ComboBox* box)
{
    // Comes before the write, so that the state is taken while the parameter still has its old
    // value.
    panel_frame::storeUndoState(harmonize);
    for (int v = 0; v < numVoices; ++v)
        if (box == &voices[size_t(v)]->intervalCombo)
            harmonize->setParameterValue(PSM::TransposeIntervalBase + v, float(box->getSelectedItemIndex()), nullptr,
                                         true);
}

// Finds the control by comparing addresses, voice by voice, then the shared timbre toggle. JUCE
// flips a toggle button before reporting the click, so getToggleState already gives the new state
// to store.
void HarmonizeUI::buttonClicked(juce::Button* button)
{
    panel_frame::storeUndoState(harmonize);
    bool handled = false;
    for (int v = 0; v < numVoices && !handled; ++v)
    {
        Voice& voice = *voices[size_t(v)];
        // Assumed true and withdrawn in the last branch if nothing matched. A click on the down
        // arrow of voice index 2 fails for 0 and 1, writes 1 to TransposeDirectionBase + 2, and
        // ends the loop.
        handled = true;
        if (button == &voice.upButton)
            harmonize->setParameterValue(PSM::TransposeDirectionBase + v, 0.0f, nullptr, true);
        else if (button == &voice.downButton)
            harmonize->setParameterValue(PSM::TransposeDirectionBase + v, 1.0f, nullptr, true);
        else if (button == &voice.enableToggle)
            harmonize->setParameterValue(PSM::EnableVoiceBase + v, voice.enableToggle.getToggleState() ? 1.0f : 0.0f,
                                         nullptr, true);
        else
            handled = false;
    }
    if (!handled && button == &maintainTimbreToggle)
    {
        harmonize->setParameterValue(PSM::MaintainTimbreIndex, maintainTimbreToggle.getToggleState() ? 1.0f : 0.0f,
                                     nullptr, true);
        handled = true;
    }
    // The refresh makes dependent controls follow: the opposite arrow goes out, and the smoothing
    // slider is enabled or disabled with the timbre toggle.
    if (handled)
        updateParameterControls();
}
} // namespace velk::audio
