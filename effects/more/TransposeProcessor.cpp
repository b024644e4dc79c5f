/*
 * Shifts pitch by passing each block through up to three stages: the formant scaler, then the
 * resampler, then the time-scale modifier. The first runs only when the timbre is kept and the
 * last only when the duration is kept. The parameters are not sent to the stages when they are
 * set; process looks at their modified flags and passes changes on before it touches audio. Blocks
 * between the formant stage and the resampler come from a small ring whose room is reserved once
 * both format and block size are known. The panel works on the same parameters by index and stores
 * an undo state before its combo box and button changes.
 */
#include "effects/more/TransposeProcessor.h"

#include "core/Localization.h"
#include "core/audio/SampleRateConversion.h"
#include "core/vector/VectorOps.h"
#include "dsp/dynamics/BlockBuffers.h"
#include "dsp/dynamics/FormantScaling.h"
#include "dsp/dynamics/TimeScaleModification.h"
#include "effects/creative/PanelFrame.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <cmath>

namespace velk::audio
{
const UUID TransposeProcessor::m_uuid = processor_ids::TransposeProcessor;

TransposeProcessor::TransposeProcessor()
    : stretcher(std::make_shared<TimeScaleModification>()),
      resampler(std::make_shared<SampleRateConversion>()),
      formants(std::make_shared<FormantScaling>())
{
    // The interval is signed although there is also a direction: -3 with Up gives the same shift
    // as 3 with Down. The panel's list offers only 0 to 12.
    interval.initialize("Interval", "", -12, 12, 0, 0);
    direction.initialize("Direction", "", {localization::translate("Up"), localization::translate("Down")}, Up);
    fineTuning.initialize("FineTuning", "cents", -100.0f, 100.0f, 0.0f, 1);
    maintainDuration.initialize("MaintainDuration", "", true);
    maintainTimbre.initialize("MaintainTimbre", "", true);
    timbreSmoothing.initialize("TimbreSmoothing", "Hz", 50.0f, 2000.0f, 500.0f, 1);
    // The slot numbers are the indices by which the panel reads, sets and attaches the parameters,
    // so enum and slots have to stay in step.
    setParameterSlot(Interval, &interval);
    setParameterSlot(Direction, &direction);
    setParameterSlot(FineTuning, &fineTuning);
    setParameterSlot(MaintainDuration, &maintainDuration);
    setParameterSlot(MaintainTimbre, &maintainTimbre);
    setParameterSlot(TimbreSmoothing, &timbreSmoothing);
    initializePresetHandling(this);
}

TransposeProcessor::~TransposeProcessor() = default;

// The direction turns only the interval round; the fine tuning keeps its own sign. A fifth up is
// 2^(7/12), about 1.498, while an octave down with +50 cents is -11.5 steps, about 0.515. The
// result is greater than zero for all settings, so it can be divided by.
float TransposeProcessor::getPitchRatio() const
{
    const float steps = float(direction.getValue() == Up ? interval.getValue() : -interval.getValue()) +
                        fineTuning.getValue() / 100.0f;
    return std::pow(2.0f, steps / 12.0f);
}

bool TransposeProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const bool result = BaseAudioProcessor::setFormat(input, output);
    stretcher->setFormat(input, output);
    // Set before the format, so that the converter's tables are made for them.
    resampler->setParameterValue(SampleRateConversion::LinearInterpolation, 1.0f, nullptr, true);
    resampler->setParameterValue(SampleRateConversion::CutOffScaling, 95.0f, nullptr, true);
    resampler->setFormat(input, output);
    formants->setFormat(input, output);
    // Reads the channel count and the formant stage's hop size, so it follows the calls that may
    // change them.
    reserveBlocks();
    return result;
}

void TransposeProcessor::setEstimatedBlockSize(int samples)
{
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    for (BaseAudioProcessor* stage : std::initializer_list<BaseAudioProcessor*>{stretcher.get(), resampler.get(), formants.get()})
        stage->setEstimatedBlockSize(samples);
    // The formant stage gets its block size first, since the reservation asks it for its hop size.
    reserveBlocks();
}

void TransposeProcessor::reserveBlocks()
{
    const int block = getEstimatedBlockSize();
    const int channels = m_inputFormat.getNumOfChannels();
    // Format and block size may arrive in either order: the first call returns here and the
    // second, with both known, makes the reservation.
    if (block < 1 || channels < 1)
        return;
    // The formant stage puts out whole hops of what it holds: at most a hop
    // more than it is given. The resampler takes that or the block itself.
    const int shaped = block + std::max(formants->getHopSize(), 0);
    // A block of 512 with a hop of 256 asks for 768 samples, which makes the kept blocks grow to
    // 1536.
    reserveTimbreRoom(channels, shaped);
    resampler->reserveOutput(shaped);
}

void TransposeProcessor::reserveTimbreRoom(int channels, int length)
{
    if (length <= timbreRoom)
        return;
    // Doubling keeps growth rare: once 768 samples have led to room for 1536, outputs up to that
    // length return above. All blocks of the ring grow together, so the next slots are ready too.
    timbreRoom = 2 * length;
    for (auto& b : timbreBlocks)
        dynamics::reserveBlock(b, channels, timbreRoom);
}

ProcessingInfo TransposeProcessor::getProcessingInfo() const
{
    const ProcessingInfo s = stretcher->getProcessingInfo();
    const ProcessingInfo r = resampler->getProcessingInfo();
    const ProcessingInfo f = formants->getProcessingInfo();
    ProcessingInfo info;
    if (maintainDuration.getValue())
    {
        // The stretcher counts only in this branch, because process runs it only when the duration
        // is kept.
        info.outputLatency = s.outputLatency + r.outputLatency + f.outputLatency;
        info.blockLatency = 2 * r.blockLatency + s.blockLatency;
        // The stretcher undoes the resampler's change of length, so input and output are equally
        // long overall.
        info.lengthRatio = 1.0;
    }
    else
    {
        info.outputLatency = r.outputLatency + f.outputLatency;
        info.blockLatency = 2 * r.blockLatency;
        // With the resampler alone the length follows the speed: an octave up has a ratio of 2 and
        // leaves half the length.
        info.lengthRatio = 1.0 / double(getPitchRatio());
    }
    return info;
}

// Clears the stages even if a toggle currently leaves them out, so none comes back with old audio.
// The ring needs no clearing, as a slot is filled anew before it is passed on.
void TransposeProcessor::reset()
{
    stretcher->reset();
    resampler->reset();
    formants->reset();
}

Signal32 TransposeProcessor::process(const Signal32& input, bool bypass)
{
    // These five share one computation, since the pitch ratio and the two toggles together decide
    // what the stages are told.
    if (interval.isModified() || direction.isModified() || fineTuning.isModified() || maintainDuration.isModified() ||
        maintainTimbre.isModified())
    {
        // The stages take percentages: an octave up gives 200. The resampler then halves the
        // length and the stretcher, also at 200, doubles it again. A stage whose toggle is off is
        // told 100 and is left out further down.
        const float p = 100.0f * getPitchRatio();
        stretcher->setParameterValue(TimeScaleModification::TimeScaleFactorIndex,
                                     maintainDuration.getValue() ? p : 100.0f, nullptr, true);
        formants->setParameterValue(FormantScaling::FormantScalingIndex, maintainTimbre.getValue() ? p : 100.0f,
                                    nullptr, true);
        resampler->setParameterValue(SampleRateConversion::PitchScale, p, nullptr, true);
    }
    // The smoothing width does not depend on the pitch, so moving it leaves the other settings of
    // the stages alone.
    if (timbreSmoothing.isModified())
        formants->setParameterValue(FormantScaling::SmoothingWidthIndex, timbreSmoothing.getValue(), nullptr, true);
    // Cleared after both tests and before the bypass return, so a change made during bypass has
    // already reached the stages when processing resumes.
    for (ProcessorParameter* p : std::initializer_list<ProcessorParameter*>{
             &interval, &direction, &fineTuning, &maintainDuration, &maintainTimbre, &timbreSmoothing})
        p->clearModified();
    if (bypass)
        return input;
    Signal32 block = input;
    if (maintainTimbre.getValue())
    {
        // The resampler keeps shares of the blocks it is given while their
        // samples are in its filter, and the formant stage's output length
        // varies from block to block: the resampler gets copies in a ring of
        // kept blocks with room for the longest output met, so neither stage
        // has to make a new block.
        // An empty output takes no slot, so that the slots the resampler
        // still holds are not made anew.
        const Signal32 shaped = formants->process(block, false);
        if (shaped.getNumOfSamples() <= 0)
            block = Signal32::empty;
        else
        {
            // The slots are taken in turn, 0, 1, 2, 3 and 0 again, so a block handed to the
            // resampler stays untouched during the next three outputs that are not empty.
            Signal32& kept = timbreBlocks[nextTimbreBlock];
            nextTimbreBlock = (nextTimbreBlock + 1) % timbreBlocks.size();
            // Room for the longest output met so far, in every kept block.
            reserveTimbreRoom(shaped.getNumOfChannels(), shaped.getNumOfSamples());
            // Sets the block to the exact length of this output, which may be shorter than the
            // reserved room.
            dynamics::prepareBlock(kept, shaped.getNumOfChannels(), shaped.getNumOfSamples());
            for (int c = 0; c < shaped.getNumOfChannels(); ++c)
                vec::move(shaped.getReadPointer(c), kept.getWritePointer(c), shaped.getNumOfSamples());
            block = kept;
        }
    }
    // Called for an empty block as well, so the later stages see every call that the formant stage
    // sees.
    block = resampler->process(block, false);
    // Comes after the resampler and works on its changed length: an octave up turns 1024 samples
    // into about 512, and this stage makes about 1024 of them again. Single blocks may differ, as
    // the stages hold samples back.
    if (maintainDuration.getValue())
        block = stretcher->process(block, false);
    return block;
}

std::string TransposeProcessor::getName() const
{
    return "Transpose";
}

UUID TransposeProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* TransposeProcessor::createUserInterface()
{
    // The caller takes over the panel, which holds a plain pointer to this processor and must be
    // deleted before it.
    return new TransposeUI(this);
}

// ---------------------------------------------------------------------------

namespace
{
// Neighbouring string literals join into one, so the macro wraps a path in the same frame for each
// icon. The raw strings spare escaping the quotes.
#define VELK_ARROW(path) \
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)" path "</svg>"
const char* const upArrowSvg = VELK_ARROW(R"(<path d="M8 2 L14 10 H10 V14 H6 V10 H2 Z" fill="#E0E0E0"/>)");
const char* const downArrowSvg = VELK_ARROW(R"(<path d="M8 14 L14 6 H10 V2 H6 V6 H2 Z" fill="#E0E0E0"/>)");
#undef VELK_ARROW

// The place in the list is the number of semitones. The panel stores the selected index as the
// interval, so entries must not be reordered or left out.
const char* const intervalNames[] = {"Prime (0 semitones)",          "Minor second (1 semitone)",
                                     "Major second (2 semitones)",   "Minor third (3 semitones)",
                                     "Major third (4 semitones)",    "Perfect fourth (5 semitones)",
                                     "Augmented fourth (6 semitones)", "Perfect fifth (7 semitones)",
                                     "Minor sixth (8 semitones)",    "Major sixth (9 semitones)",
                                     "Minor seventh (10 semitones)", "Major seventh (11 semitones)",
                                     "Perfect octave (12 semitones)"};
} // namespace

TransposeUI::TransposeUI(TransposeProcessor* processor) : ProcessorUI(processor), transpose(processor)
{
    namespace pf = panel_frame;
    using P = TransposeProcessor;
    pf::setUpLabel(intervalLabel, "intervalLabel", "Interval:", 15.0f);
    intervalLabel.setBounds(8, 56, 136, 24);
    pf::setUpLabel(fineTuneLabel, "fineTuneLabel", "Fine tune (cents):", 15.0f);
    fineTuneLabel.setBounds(8, 88, 136, 24);
    pf::setUpLabel(smoothingLabel, "smoothingLabel", "Timbre\nsmoothing (Hz)", 13.0f, juce::Justification::centred);
    for (auto* label : {&intervalLabel, &fineTuneLabel, &smoothingLabel})
        addAndMakeVisible(*label);

    std::vector<std::pair<const char*, int>> items;
    // Item ids start at 1 because a combo box uses 0 for no selection; the semitone count is
    // therefore the id minus one.
    for (int i = 0; i < 13; ++i)
        items.emplace_back(intervalNames[i], i + 1);
    pf::setUpComboBox(intervalCombo, "intervalCombo", items);
    intervalCombo.setTooltip(widgets::tr("The interval to transpose by"));
    intervalCombo.addListener(this);
    addAndMakeVisible(intervalCombo);

    upButton.setIcon(widgets::drawableFromSvg(upArrowSvg));
    downButton.setIcon(widgets::drawableFromSvg(downArrowSvg));
    // Joins the two arrows into one control; resized places them edge to edge to match.
    upButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    downButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    for (auto* button : {&upButton, &downButton})
    {
        button->setStyleFlags(IconButton::iconStyle);
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    pf::setUpSlider(fineTuneSlider, juce::Slider::LinearHorizontal, juce::Slider::TextBoxRight, 84, 20); // "-100.0 cents"
    fineTuneSlider.setTooltip(widgets::tr("Fine tuning in cents (hundreths of a semitone)"));
    pf::setUpSlider(smoothingSlider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 84, 20);
    for (auto* slider : {&fineTuneSlider, &smoothingSlider})
    {
        slider->addListener(this);
        addAndMakeVisible(*slider);
    }

    maintainDurationToggle.setName("maintainDurationToggle");
    maintainDurationToggle.setButtonText(widgets::tr("Maintain duration"));
    maintainDurationToggle.setTooltip(widgets::tr("Enable to ensure that the duration isn't changed after processing"));
    maintainTimbreToggle.setName("maintainTimbreToggle");
    maintainTimbreToggle.setButtonText(widgets::tr("Maintain timbre"));
    maintainTimbreToggle.setTooltip(widgets::tr(
        "Enable to maintain the overall timbre of the recording and avoid \"chipmunk\" effects."));
    for (auto* toggle : {&maintainDurationToggle, &maintainTimbreToggle})
    {
        toggle->addListener(this);
        addAndMakeVisible(*toggle);
    }

    header.setName("header");
    addAndMakeVisible(header);
    header.attach(this);
    // Attaching ties the sliders to their parameters, which is why the panel's own slider
    // callbacks are empty.
    fineTuneSlider.attach(processor, P::FineTuning);
    smoothingSlider.attach(processor, P::TimbreSmoothing);
    // Calls resized, which gives the remaining controls their bounds; the labels placed above keep
    // theirs.
    setSize(panelWidth, panelHeight);
    updateParameterControls();
}

TransposeUI::~TransposeUI()
{
    intervalCombo.removeListener(this);
    for (juce::Button* button : std::initializer_list<juce::Button*>{&upButton, &downButton, &maintainDurationToggle,
                                                                     &maintainTimbreToggle})
        button->removeListener(this);
    fineTuneSlider.removeListener(this);
    smoothingSlider.removeListener(this);
}

void TransposeUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void TransposeUI::resized()
{
    ProcessorUI::resized();
    const int w = getWidth();
    header.setBounds(0, 0, w, 48);
    // At a width of 640 the list spans 168 to 464, the arrows 472 to 520, and the smoothing column
    // 528 to 632. The fine tuning slider also ends at 520, in line with the arrows.
    intervalCombo.setBounds(168, 56, w - 344, 24);
    upButton.setBounds(w - 168, 56, 24, 24);
    downButton.setBounds(w - 144, 56, 24, 24);
    fineTuneSlider.setBounds(152, 88, w - 272, 24);
    maintainDurationToggle.setBounds(160, 124, w - 424, 24);
    maintainTimbreToggle.setBounds(160, 148, w - 424, 24);
    smoothingLabel.setBounds(w - 112, 48, 104, 32);
    smoothingSlider.setBounds(w - 112, 80, 104, 80);
}

// Brings the controls in line with the parameters. The buttons and the list are set without
// notification; otherwise a refresh would run the change handlers, which store undo states and
// write parameters.
void TransposeUI::updateParameterControls()
{
    using P = TransposeProcessor;
    // Parameter values arrive as floats, so 0.5 divides Up (0) from Down (1); the toggles below
    // are read in the same way.
    const bool down = transpose->getParameterValue(P::Direction) >= 0.5f;
    upButton.setToggleState(!down, juce::dontSendNotification);
    downButton.setToggleState(down, juce::dontSendNotification);
    const int steps = int(std::lround(transpose->getParameterValue(P::Interval)));
    // The list has no entry for a negative interval, which the parameter allows, so the box then
    // shows no selection.
    if (steps >= 0 && steps <= 12)
        intervalCombo.setSelectedId(steps + 1, juce::dontSendNotification);
    else
        intervalCombo.setSelectedId(0, juce::dontSendNotification);
    maintainDurationToggle.setToggleState(transpose->getParameterValue(P::MaintainDuration) >= 0.5f,
                                          juce::dontSendNotification);
    const bool timbre = transpose->getParameterValue(P::MaintainTimbre) >= 0.5f;
    maintainTimbreToggle.setToggleState(timbre, juce::dontSendNotification);
    // The smoothing acts in the formant stage, which does not run while the timbre is not kept.
    smoothingSlider.setEnabled(timbre);
    panel_frame::refreshSlider(fineTuneSlider, transpose);
    panel_frame::refreshSlider(smoothingSlider, transpose);
}

// The slider stores the undo state itself when its gesture opens.
void TransposeUI::sliderDragStarted(juce::Slider*) {}

void TransposeUI::comboBoxChanged(juce::ComboBox* box)
{
    // An index below zero means that nothing is selected, so there is no interval to store.
    if (box != &intervalCombo || box->getSelectedItemIndex() < 0)
        return;
    // Stored before the change, so that undo returns to the previous interval.
    transpose->storeUndoState();
    transpose->setParameterValue(TransposeProcessor::Interval, float(box->getSelectedItemIndex()), nullptr, true);
}

void TransposeUI::buttonClicked(juce::Button* button)
{
    using P = TransposeProcessor;
    // Has to come before the parameter is set, or the undo state would already hold the new value.
    transpose->storeUndoState();
    if (button == &upButton || button == &downButton)
    {
        transpose->setParameterValue(P::Direction, button == &upButton ? 0.0f : 1.0f, nullptr, true);
        // Sets both arrows from the stored direction, so exactly one of them is lit.
        updateParameterControls();
    }
    else if (button == &maintainDurationToggle)
        transpose->setParameterValue(P::MaintainDuration, maintainDurationToggle.getToggleState() ? 1.0f : 0.0f,
                                     nullptr, true);
    else if (button == &maintainTimbreToggle)
    {
        // A toggle button has already switched when this handler runs, so its state is the new
        // value.
        transpose->setParameterValue(P::MaintainTimbre, maintainTimbreToggle.getToggleState() ? 1.0f : 0.0f, nullptr,
                                     true);
        // Needed to enable or disable the smoothing slider along with the toggle.
        updateParameterControls();
    }
}
} // namespace velk::audio
