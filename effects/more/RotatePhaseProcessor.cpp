/*
 * Gives the inherited phase rotation algorithm an identity, presets and an editor panel. The panel
 * writes mode, linking and angles into the processor's parameters, and updateParameterControls()
 * reads them back into the buttons and sliders. Which angle columns are visible is state of the
 * panel alone: updateLayout() derives it from the panel's size, its copy of the input format and
 * the first shown channel. A layout pass dereferences every slider, so all of them must exist
 * before the panel gets a size.
 */
#include "effects/more/RotatePhaseProcessor.h"

#include "effects/creative/PanelFrame.h"
#include "engine/ProcessorIdentifiers.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
const UUID RotatePhaseProcessor::m_uuid = processor_ids::RotatePhaseProcessor;

RotatePhaseProcessor::RotatePhaseProcessor()
{
    initializePresetHandling(this);
}

RotatePhaseProcessor::~RotatePhaseProcessor() = default;

UUID RotatePhaseProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* RotatePhaseProcessor::createUserInterface()
{
    // No pointer to the panel is kept here, so deleting it falls to the caller. The refresh is
    // needed because the constructor leaves the toggle states unset and shownChannels at -1.
    auto* panel = new RotatePhaseUI(this);
    panel->setSize(RotatePhaseUI::panelWidth, RotatePhaseUI::panelHeight);
    panel->updateParameterControls();
    return panel;
}

// ---------------------------------------------------------------------------

namespace
{
// Adjacent literals are joined at compile time, so the argument must itself be a string literal,
// not a pointer.
#define VELK_ICON(path) \
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 64 64">)" path "</svg>"
const char* const gearSvg = VELK_ICON(
    R"(<circle cx="32" cy="32" r="16" fill="none" stroke="#E0E0E0" stroke-width="8"/>)"
    R"(<path d="M28 4 H36 V14 H28 Z M28 50 H36 V60 H28 Z M4 28 H14 V36 H4 Z M50 28 H60 V36 H50 Z" fill="#E0E0E0"/>)");
const char* const linkSvg = VELK_ICON(
    R"(<rect x="6" y="22" width="30" height="20" rx="10" fill="none" stroke="#E0E0E0" stroke-width="6"/>)"
    R"(<rect x="28" y="22" width="30" height="20" rx="10" fill="none" stroke="#E0E0E0" stroke-width="6"/>)");
const char* const previousSvg = VELK_ICON(R"(<path d="M46 8 L14 32 L46 56 Z" fill="#E0E0E0"/>)");
const char* const nextSvg = VELK_ICON(R"(<path d="M18 8 L50 32 L18 56 Z" fill="#E0E0E0"/>)");
#undef VELK_ICON
} // namespace

RotatePhaseUI::RotatePhaseUI(RotatePhaseProcessor* processor) : ProcessorUI(processor), rotation(processor)
{
    {
        // The lock covers just the copy of the format and is released before the controls are
        // built.
        const std::lock_guard<std::recursive_mutex> lock(processor->getProcessingLock());
        shownFormat = processor->getInputFormat();
    }
    namespace pf = panel_frame;
    header.setName("header");
    addAndMakeVisible(header);
    header.attach(this);

    adaptiveButton.setButtonText(widgets::tr("Adaptive"));
    adaptiveButton.setIcon(widgets::drawableFromSvg(gearSvg));
    linkButton.setButtonText(widgets::tr("Link channels"));
    linkButton.setIcon(widgets::drawableFromSvg(linkSvg));
    for (auto* button : {&adaptiveButton, &linkButton})
        button->setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
    previousButton.setTooltip(widgets::tr("Go to previous "));
    previousButton.setIcon(widgets::drawableFromSvg(previousSvg));
    nextButton.setTooltip(widgets::tr("Go to next "));
    nextButton.setIcon(widgets::drawableFromSvg(nextSvg));
    for (auto* button : {&previousButton, &nextButton})
    {
        button->setStyleFlags(IconButton::iconStyle | IconButton::noBackgroundStyle);
        button->setAlpha(0.5f);
    }
    for (auto* button : {&adaptiveButton, &linkButton, &previousButton, &nextButton})
    {
        // A click must not flip the toggle by itself: the lit state mirrors the parameter, and
        // buttonClicked() derives the new value from the state before the click.
        button->setClickingTogglesState(false);
        button->addListener(this);
        addChildComponent(*button);
    }
    adaptiveButton.setVisible(true);
    linkButton.setVisible(true);

    for (int c = 0; c < PhaseRotation::maxChannels; ++c)
    {
        auto& slider = sliders[size_t(c)];
        slider = std::make_unique<ProcessorParameterSlider>("rotationSlider" + juce::String(c));
        pf::setUpSlider(*slider, juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow, 88, 20);
        slider->setTooltip(widgets::tr("Phase rotation in degrees."));
        // The angle parameters are consecutive, so channel c is always FirstRotation + c.
        slider->attach(processor, PhaseRotation::FirstRotation + c);
        slider->addListener(this);
        addChildComponent(*slider);
        pf::setUpLabel(channelLabels[size_t(c)], "channelLabel" + juce::String(c), {}, 15.0f,
                       juce::Justification::centred, false);
        channelLabels[size_t(c)].setFont(juce::Font(15.0f, juce::Font::bold));
        // Long speaker names ("Low frequency effects") are narrowed to fit the column.
        channelLabels[size_t(c)].setMinimumHorizontalScale(0.6f);
        pf::setUpLabel(unitLabels[size_t(c)], "unitLabel" + juce::String(c), "Rotation (deg.)", 13.0f,
                       juce::Justification::centred);
        addChildComponent(channelLabels[size_t(c)]);
        addChildComponent(unitLabels[size_t(c)]);
    }
    // Comes last because the size change runs resized() and with it updateLayout(), which touches
    // every slider.
    setSize(panelWidth, panelHeight);
}

RotatePhaseUI::~RotatePhaseUI()
{
    // The controls are members and outlive this body, so they are detached before they are
    // destroyed.
    for (auto* button : {&adaptiveButton, &linkButton, &previousButton, &nextButton})
        button->removeListener(this);
    for (auto& slider : sliders)
        slider->removeListener(this);
}

void RotatePhaseUI::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void RotatePhaseUI::resized()
{
    ProcessorUI::resized();
    updateLayout();
}

int RotatePhaseUI::channelCount() const
{
    return std::clamp(shownFormat.getNumOfChannels(), 0, 64);
}

void RotatePhaseUI::formatChanged(const AudioFormat& input, const AudioFormat& output)
{
    // Stored before the base call, so a refresh started from there already counts the new
    // channels.
    shownFormat = input;
    ProcessorUI::formatChanged(input, output);
}

void RotatePhaseUI::updateParameterControls()
{
    const bool fixed = std::lround(rotation->getParameterValue(PhaseRotation::Mode)) == PhaseRotation::Fixed;
    adaptiveButton.setToggleState(!fixed, juce::dontSendNotification);
    linkButton.setToggleState(rotation->getParameterValue(PhaseRotation::LinkChannels) > 0.5f,
                              juce::dontSendNotification);
    for (auto& slider : sliders)
    {
        panel_frame::refreshSlider(*slider, rotation);
        // Angles can be edited in fixed mode only; in adaptive mode the sliders still show their
        // values.
        slider->setEnabled(fixed);
    }
    // The initial -1 matches no channel count, so the first refresh always lays out, even for zero
    // channels.
    if (const int channels = channelCount(); channels != shownChannels)
    {
        shownChannels = channels;
        firstChannel = 0;
        updateLayout();
    }
}

void RotatePhaseUI::updateLayout()
{
    // At the default 640 x 216 the content area is 608 x 136 from (16, 64). After the 128 wide
    // buttons, the gap of 16 and the 20 wide paging gutter, 444 pixels remain for columns. The
    // nested min() calls shrink each part to what is left when the panel is smaller.
    const int W = getWidth(), H = getHeight();
    const int C = channelCount();
    const int h0 = std::min(H, 48);
    header.setBounds(0, 0, W, h0);
    const int w = W > 32 ? W - 32 : 0;
    const int h = H - h0 > 32 ? H - h0 - 32 : 0;
    const int x0 = 16, y0 = h0 + 16;

    const int cw = std::min(w, 128);
    const int b1 = std::min(h, 28);
    const int g = std::min(h - b1, 8);
    adaptiveButton.setBounds(x0, y0, cw, b1);
    linkButton.setBounds(x0, y0 + b1 + g, cw, std::min(h - b1 - g, 28));

    const int gap = std::min(w - cw, 16);
    const int x1 = x0 + cw + gap;
    const int ah = std::min(h, 136);
    const int n = std::min(std::max(w - cw - gap, 0), 20);
    const int buttonY = y0 + (ah - 20) / 2;
    previousButton.setBounds(x1 - (20 - n) / 2, buttonY, 20, 20);
    int remaining = w - cw - gap - n;

    // With 444 pixels, four channels need 416 and fit without paging. Five need 520, so the next
    // button appears; one step on, the remaining four need 416 and it hides again.
    if (remaining < C * columnWidth)
    {
        previousButton.setVisible(firstChannel > 0);
        nextButton.setVisible(remaining < (C - firstChannel) * columnWidth);
    }
    else
    {
        firstChannel = 0;
        previousButton.setVisible(false);
        nextButton.setVisible(false);
    }

    int x = x1 + n;
    for (int c = 0; c < PhaseRotation::maxChannels; ++c)
    {
        // A column also needs 20 pixels after it for the next button. From 444 the remainder runs
        // 340, 236, 132, 28, which gives four columns. A hidden column takes no width, so once one
        // does not fit, the later ones stay hidden too.
        const bool visible = c >= firstChannel && c < C && remaining >= columnWidth + 20;
        const int width = visible ? std::min(columnWidth, remaining) : 0;
        if (c < C)
            channelLabels[size_t(c)].setText(
                juce::String::fromUTF8(SpeakerDescription(shownFormat.speakers[size_t(c)]).name.c_str()),
                juce::dontSendNotification);
        const int l1 = std::min(ah, 16);
        const int l2 = std::min(ah - l1, 16);
        const int sliderTop = y0 + l1 + l2 + std::min(ah - l1 - l2, 8);
        channelLabels[size_t(c)].setBounds(x, y0, width, l1);
        unitLabels[size_t(c)].setBounds(x, y0 + l1, width, l2);
        sliders[size_t(c)]->setBounds(x, sliderTop, width, std::min(y0 + ah - sliderTop, 96));
        for (juce::Component* part : std::initializer_list<juce::Component*>{
                 &channelLabels[size_t(c)], &unitLabels[size_t(c)], sliders[size_t(c)].get()})
            part->setVisible(visible);
        x += width;
        remaining -= width;
    }
    // Centred on the gutter after the last visible column, even when less than 20 pixels are left
    // there.
    nextButton.setBounds(x - (20 - std::min(std::max(remaining, 0), 20)) / 2, buttonY, 20, 20);
}

// The slider stores the undo state itself when its gesture opens.
void RotatePhaseUI::sliderDragStarted(juce::Slider*) {}

void RotatePhaseUI::buttonClicked(juce::Button* button)
{
    // The toggle still holds the old state here, so a lit button writes the value that switches it
    // off.
    if (button == &adaptiveButton)
        rotation->setParameterValue(PhaseRotation::Mode, adaptiveButton.getToggleState() ? 1.0f : 0.0f, nullptr, true);
    else if (button == &linkButton)
        rotation->setParameterValue(PhaseRotation::LinkChannels, linkButton.getToggleState() ? 0.0f : 1.0f, nullptr,
                                    true);
    else if (button == &previousButton)
    {
        firstChannel = std::max(firstChannel - 1, 0);
        updateLayout();
    }
    else if (button == &nextButton)
    {
        // Paging moves by one channel, not by a whole page. The inner max() keeps the index at 0
        // when there are no channels.
        firstChannel = std::min(firstChannel + 1, std::max(channelCount() - 1, 0));
        updateLayout();
    }
}
} // namespace velk::audio
