/*
 * Implements the dockable panel around one processing chain: a toolbar, an output level slider,
 * status labels and the editor of the chain's members. A target editor supplies the audio format
 * and the playback; play() hands it the shared chain, so changes made here act on what is heard.
 * The enable button holds the bypass state, which is copied to the target's playback reader, while
 * mono and member bypass go straight to the chain. Notices from the audio device object come back
 * to refresh the sample rate labels and to release the play buttons of open member windows.
 */
#include "engine/ui/ProcessingChainPanel.h"

#include "core/Localization.h"
#include "document/AudioProcessingReader.h"
#include "engine/ui/EditingSettings.h"
#include "engine/ui/EngineAlerts.h"
#include "multitrack/views/base/BaseEditor.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
juce::String tr(const char* text)
{
    return juce::String(localization::translate(text));
}

// Name and tooltip are translated here, so callers pass the untranslated text. The button does not
// take the keyboard focus when clicked.
std::unique_ptr<IconButton> makeButton(const char* name, const char* tooltip, std::string_view image)
{
    auto button = std::make_unique<IconButton>(tr(name), tr(tooltip));
    button->setIcon(images::create(image));
    button->setWantsKeyboardFocus(false);
    return button;
}

// Made up of a 4-pixel margin above, a 28-pixel button and 4 pixels below; resized() derives the
// button height from it.
constexpr int toolbarHeight = 36;
constexpr int levelColumnWidth = 64;
// The status labels' least width ("SRC off" over "48000 Hz").
constexpr int statusLabelsWidth = 64;
} // namespace

DockableChainEditor::DockableChainEditor(audio::AudioIO* io, juce::AudioPluginFormatManager* formatManager,
                                         juce::KnownPluginList* knownList, juce::ApplicationCommandManager* commands)
    : factory(std::make_unique<audio::EngineProcessorFactory>(formatManager, knownList)), audioIO(io),
      commandManager(commands)
{
    dockName = "Processing Chain";
    setName(tr("Processing Chain"));
    allowedDockPositions = {DockPosition::center, DockPosition::up, DockPosition::left, DockPosition::right,
                            DockPosition::down};

    // The chain must exist before its editor, which is constructed with it. It is shared because
    // playback and the editor use the same object.
    chain = std::make_shared<audio::CompositeAudioProcessor>();
    chain->setProcessorFactory(factory.get());
    chainEditor = std::make_unique<audio::ChainEditor>(formatManager, knownList, chain);
    chain->setProcessorFactory(factory.get());
    chainEditor->applyWindowListener = this;

    enableButton = makeButton("Enable", "Enable or disable the processing chain", "PowerOff");
    monoButton = makeButton("Mono check", "Enable or disable mono output", "Mono");
    loadButton = makeButton("Load", "Open a processing chain file", "OpenFile");
    saveButton = makeButton("Save", "Save a processing chain file", "Floppy");
    applyButton = makeButton("Apply", "Apply the processing chain to the current selection", "Coffee");
    for (auto* b : {enableButton.get(), monoButton.get(), loadButton.get(), saveButton.get(), applyButton.get()})
        b->addListener(this);
    // Enable with mono and load with save are drawn as joined pairs, which is why resized() leaves
    // no gap inside a pair.
    enableButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    monoButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    loadButton->setConnectedEdges(juce::Button::ConnectedOnRight);
    saveButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
    // On means that the chain is processed. Set without a notification, as there is no playback
    // yet to which a change could apply.
    enableButton->setToggleState(true, juce::dontSendNotification);
    applyButton->setStyleFlags(IconButton::iconStyle | IconButton::textStyle | IconButton::dropDownStyle);
    applyButton->setDropDownListener(this);

    srcLabel = std::make_unique<juce::Label>("SRC");
    srcLabel->setFont(juce::Font(17.0f, juce::Font::bold));
    srcLabel->setJustificationType(juce::Justification::centredLeft);
    srcLabel->setColour(juce::Label::textColourId, findColour(BaseTheme::highlightColourId, true));
    srcLabel->setBorderSize({});
    rateLabel = std::make_unique<juce::Label>("SampleRate");
    rateLabel->setFont(juce::Font(13.0f));
    rateLabel->setJustificationType(juce::Justification::centredLeft);
    rateLabel->setBorderSize({});
    levelLabel = std::make_unique<juce::Label>("LevelLabel", tr("Output\nlevel (dB)"));
    levelLabel->setFont(juce::Font(13.0f));
    levelLabel->setJustificationType(juce::Justification::centredTop);
    levelLabel->setBorderSize({});

    levelSlider = std::make_unique<juce::Slider>(juce::Slider::LinearVertical, juce::Slider::TextBoxBelow);
    levelSlider->setName("OutputLevel");
    levelSlider->setTooltip(tr("The output level in dB"));
    levelSlider->setRange(-36.0, 12.0, 0.1);
    levelSlider->setTextBoxStyle(juce::Slider::TextBoxBelow, false, 48, 20);
    levelSlider->setDoubleClickReturnValue(true, 0.0);
    levelSlider->addListener(this);
    // The listener is already registered, so a stored level that differs from the slider's initial
    // value reaches the audio output through sliderValueChanged. The notification is asynchronous
    // and arrives after construction has finished.
    levelSlider->setValue(
        editing::properties::_gPropertiesContainer.getProperty<float>(editing::settings::outputVolume, 0.0f),
        juce::sendNotificationAsync);

    for (juce::Component* c : {static_cast<juce::Component*>(srcLabel.get()), static_cast<juce::Component*>(rateLabel.get()),
                               static_cast<juce::Component*>(levelLabel.get()),
                               static_cast<juce::Component*>(levelSlider.get()),
                               static_cast<juce::Component*>(chainEditor.get()),
                               static_cast<juce::Component*>(enableButton.get()),
                               static_cast<juce::Component*>(loadButton.get()),
                               static_cast<juce::Component*>(saveButton.get()),
                               static_cast<juce::Component*>(applyButton.get()),
                               static_cast<juce::Component*>(monoButton.get())})
        addAndMakeVisible(c);

    // No target yet: nothing to enable, mono-check or apply to.
    for (auto* b : {enableButton.get(), monoButton.get(), applyButton.get()})
        b->setEnabled(false);

    updateAudioStatus();
    // Set before registering as a listener, because playbackStateChanged copies this pointer and
    // may be called from then on.
    selfPointer = this;
    if (audioIO != nullptr)
        audioIO->addListener(this);
}

DockableChainEditor::~DockableChainEditor()
{
    // Listeners are removed first, so that no callback reaches a panel whose parts are already
    // gone.
    levelSlider->removeListener(this);
    if (audioIO != nullptr)
        audioIO->removeListener(this);
    // The chain editor detaches its members' windows, which go later.
    chainEditor->applyWindowListener = nullptr;
    // The editor goes before the chain it shows. The chain was given a bare pointer to the
    // factory, so the panel lets go of it here, while the factory still exists.
    chainEditor.reset();
    chain.reset();
}

void DockableChainEditor::paint(juce::Graphics& g)
{
    g.fillAll(findColour(BaseTheme::panelColourId, true));
}

// The width is 35 pixels with the drop-down arrow or 28 without, plus the text rounded up and 14
// pixels of padding. With the arrow and a text 40.2 pixels wide that is 35 + 41 + 14 = 90.
int DockableChainEditor::applyButtonWidth(bool withText) const
{
    const bool arrow = (applyButton->getStyleFlags() & IconButton::dropDownStyle) != 0;
    int width = arrow ? 35 : 28;
    if (withText)
        width += int(std::ceil(applyButton->getFont().getStringWidthFloat(applyButton->getButtonText()))) + 14;
    return width;
}

// Lays out from left to right, where x is the next free position and a is the width still left.
// Minimums and clamps keep sizes from going negative in a tiny panel. At 300 by 400 the toolbar is
// 292 - 64 = 228 wide; one row needs 128 + 16 + 35 = 179, so everything fits beside each other.
void DockableChainEditor::resized()
{
    const int W = getWidth(), H = getHeight();
    // The toolbar's width, left of the level column.
    const int toolbarWidth = std::max(W - 8, 0) - std::min(std::max(W - 8, 0), levelColumnWidth);
    int a = toolbarWidth;
    const int b = std::max(std::min(H, toolbarHeight), 8) - 8;

    // One row while the four buttons and the apply button's icon and arrow
    // fit beside each other; else the apply button and the status labels
    // take a second row, and the buttons of the first narrow when they must.
    const bool oneRow = a >= 4 * 32 + 8 + 8 + applyButtonWidth(false);
    const int gap = oneRow || a >= 4 * 32 + 8 ? 8 : 4;
    // At a panel width of 200 the toolbar has 128 pixels. That is less than the 136 needed for
    // four full buttons and the wide gap, so the gap is 4 and each button gets (128 - 4) / 4 = 31.
    const int buttonWidth = std::clamp((a - gap) / 4, 0, 32);

    int x = 4;
    const int w1 = std::min(a, buttonWidth);
    enableButton->setBounds(x, 4, w1, b);
    x += w1;
    const int w2 = std::min(a - w1, buttonWidth);
    monoButton->setBounds(x, 4, w2, b);
    x += w2;
    a -= w1 + w2;

    const int g1 = std::min(a, gap);
    x += g1;
    const int w3 = std::min(a - g1, buttonWidth);
    loadButton->setBounds(x, 4, w3, b);
    x += w3;
    a -= g1 + w3;
    const int w4 = std::min(a, buttonWidth);
    saveButton->setBounds(x, 4, w4, b);
    x += w4;
    a -= w4;

    int y = 4, rowHeight = b;
    if (oneRow)
    {
        const int g2 = std::min(a, 8);
        a -= g2;
        x += g2;
    }
    else
    {
        // The second row starts at the left again, with the whole width.
        a = toolbarWidth;
        x = 4;
        y = toolbarHeight;
        // Shrinks to zero in a low panel, so the second row does not run past the bottom edge.
        rowHeight = std::clamp(H - y - 4, 0, b);
    }

    // The apply button keeps its name while the labels beside it still fit.
    const int withName = applyButtonWidth(true);
    // In a second row of 128 pixels, a named button of 90 leaves 128 - 90 - 8 = 30, less than the
    // 64 the labels need. The name is dropped, and the 35-pixel button leaves 85 for them.
    const bool named = oneRow || a - withName - 8 >= statusLabelsWidth;
    auto flags = applyButton->getStyleFlags();
    flags = named ? (flags | IconButton::textStyle) : (flags & ~juce::uint32(IconButton::textStyle));
    // The style is written just when it differs, so ordinary resizing leaves the button as it is.
    if (flags != applyButton->getStyleFlags())
        applyButton->setStyleFlags(flags);
    const int w5 = std::max(std::min(a, named ? withName : applyButtonWidth(false)), 0);
    applyButton->setBounds(x, y, w5, rowHeight);
    x += w5;

    a -= w5;
    const int g3 = std::max(std::min(a, 8), 0);
    x += g3;
    // The labels are stacked, 14 pixels each in a full row of 28. In a lower row the first label
    // is served first and the second takes what is left.
    const int r = std::min(rowHeight, 14);
    srcLabel->setBounds(x, y, std::max(a - g3, 0), r);
    rateLabel->setBounds(x, y + r, std::max(a - g3, 0), std::min(rowHeight - r, 14));

    const int v = std::min(W, levelColumnWidth);
    const int w = H - std::min(H, 8);
    // The caption gets the top 32 pixels of the level column and the slider the rest, down to 8
    // pixels above the bottom: in a height of 400 the slider runs from 32 to 392.
    const int c = std::min(w, 32);
    levelLabel->setBounds(W - v, 4, v, std::max(c - 4, 0));
    levelSlider->setBounds(W - v, c, v, w - c);

    // The chain editor starts at 36 below one row. With two rows it starts at 2 * 36 - 4 = 68,
    // because the second row's buttons end at 36 + 28 = 64.
    const int t = std::min(H, oneRow ? toolbarHeight : 2 * toolbarHeight - 4);
    chainEditor->setBounds(0, t, W - v, H - t);
}

void DockableChainEditor::buttonClicked(juce::Button* button)
{
    if (button == loadButton.get())
        chainEditor->showLoadFileChooser();
    else if (button == saveButton.get())
        chainEditor->showSaveFileChooser();
    else if (button == enableButton.get())
        bypass();
    else if (button == monoButton.get())
        monoCheck();
    else if (button == applyButton.get() && commandManager != nullptr)
        commandManager->invokeDirectly(applyCommandId, true);
}

void DockableChainEditor::dropDownButtonClicked(juce::Button* button)
{
    if (button != applyButton.get())
        return;
    juce::PopupMenu menu;
    if (commandManager != nullptr)
    {
        menu.addCommandItem(commandManager, applyCommandId);
        menu.addCommandItem(commandManager, renderCommandId);
    }
    showMenu(menu);
}

void DockableChainEditor::showMenu(const juce::PopupMenu& menu)
{
    // The chain editor's hook sees every menu of the panel too.
    if (audio::ChainEditor::menuHook)
    {
        juce::Component::SafePointer<DockableChainEditor> self(this);
        // With the hook in place no real menu runs, so the chosen id must be invoked by hand. The
        // id 0 stands for no choice, and the pointer turns null if the panel is deleted meanwhile.
        audio::ChainEditor::menuHook(menu, [self](int id) {
            if (self != nullptr && id != 0 && self->commandManager != nullptr)
                self->commandManager->invokeDirectly(id, true);
        });
        return;
    }
    // The command manager carries out a chosen command item itself.
    juce::PopupMenu shown(menu);
    shown.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(applyButton.get()));
}

void DockableChainEditor::setTargetEditor(BaseEditor* editor)
{
    if (editor == targetEditor)
        return;
    targetEditor = editor;

    // Stereo at 44100 Hz serves when there is no editor, or when its format has no channel or no
    // positive sample rate, so the chain is not given an unusable format.
    audio::AudioFormat format({audio::SpeakerId::L, audio::SpeakerId::R}, 44100.0);
    if (editor != nullptr)
    {
        const auto own = editor->getAudioFormat();
        if (own.getNumOfChannels() >= 1 && own.sampleRate > 0.0)
            format = own;
    }
    // Playback may be running through this chain, so it is stopped and its source disconnected
    // before the chain's format changes.
    if (editor != nullptr && editor->getAudioIO() != nullptr)
        editor->getAudioIO()->stopPlayback();
    if (audioIO != nullptr)
        audioIO->disconnectSource();
    chain->setFormat(format, format);

    for (auto* b : {enableButton.get(), monoButton.get(), applyButton.get()})
        b->setEnabled(editor != nullptr);
}

void DockableChainEditor::setReaderBypass(bool bypassed)
{
    if (targetEditor == nullptr)
        return;
    // The flag sits on the reader and not on the chain. A playback reader of another type has no
    // chain to bypass, so the cast fails and nothing happens.
    if (auto* reader = dynamic_cast<audio::AudioProcessingReader*>(targetEditor->playbackReader.get()))
        reader->bypass.store(bypassed);
}

// Works as a switch: it starts looped playback of the target through the chain, or stops it when
// the device is already playing. Any other playback state counts as not playing.
void DockableChainEditor::play()
{
    if (targetEditor == nullptr)
        return;
    if (audioIO == nullptr || audioIO->getPlaybackState() != audio::PlaybackState::Playing)
    {
        juce::String error;
        if (!targetEditor->play(BaseEditor::PlayLoop, error, chain, false))
        {
            audio::showWarningAlert(tr("Sorry, an error occurred :("), error);
        }
        // Applied after the start, because the flag belongs to the target's playback reader; this
        // carries over an enable button that was switched off beforehand.
        setReaderBypass(!enableButton->getToggleState());
    }
    else
        audioIO->stopPlayback();
}

void DockableChainEditor::previewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool)
{
    // Every member previews the whole chain, switched by the enable button.
    play();
}

void DockableChainEditor::stopPreviewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>,
                                               bool leaving)
{
    if (targetEditor == nullptr || targetEditor->getAudioIO() == nullptr)
        return;
    targetEditor->getAudioIO()->stopPlayback();
    // Leaving also gives up the source, whereas a plain stop keeps it connected.
    if (leaving)
        targetEditor->getAudioIO()->disconnectSource();
}

// Flips the enable button and passes the opposite on as the bypass flag: a button that was on
// turns off, the reader gets true, and the chain is reset.
void DockableChainEditor::bypass()
{
    const bool on = !enableButton->getToggleState();
    enableButton->setToggleState(on, juce::dontSendNotification);
    setReaderBypass(!on);
    // No tail of the old signal when it is switched on again.
    if (!on)
        chain->reset();
}

// Sets a given state instead of flipping it. The button is changed without a notification, so the
// click handler does not run and flip it back.
void DockableChainEditor::setBypassState(bool bypassed)
{
    enableButton->setToggleState(!bypassed, juce::dontSendNotification);
    setReaderBypass(bypassed);
    if (bypassed)
        chain->reset();
}

void DockableChainEditor::monoCheck()
{
    const bool on = !monoButton->getToggleState();
    monoButton->setToggleState(on, juce::dontSendNotification);
    chain->setMono(on);
}

void DockableChainEditor::bypassModeChanged(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor> processor,
                                            bool bypassed)
{
    // Finds the member by identity, not by position. A processor that is not in the chain changes
    // nothing.
    for (int i = 0; i < chain->getNumOfProcessors(); ++i)
        if (chain->getProcessor(i) == processor)
            chain->setBypassed(i, bypassed);
}

void DockableChainEditor::sourceConnectionChanged(std::shared_ptr<audio::BaseAudioReader>)
{
    updateAudioStatus();
}

void DockableChainEditor::playbackStateChanged(std::shared_ptr<audio::BaseAudioReader>, audio::PlaybackState state)
{
    if (state == audio::PlaybackState::Playing)
        return;
    // The pointer was made on the message thread; copies are safe anywhere.
    juce::MessageManager::callAsync([self = selfPointer] {
        if (self != nullptr)
            self->releasePlayButtons();
    });
}

void DockableChainEditor::releasePlayButtons()
{
    // Playback may have started again between the notice and this call, and the buttons must then
    // stay as they are.
    if (audioIO != nullptr && audioIO->getPlaybackState() == audio::PlaybackState::Playing)
        return;
    for (int row = 0; row < chain->getNumOfProcessors(); ++row)
        if (auto* window = dynamic_cast<audio::ApplyProcessorComponent*>(chainEditor->getOpenPanel(row)))
        {
            auto& bar = window->getTransportPanel();
            if (bar.playButton.getToggleState())
            {
                // Set without notifications, so that correcting the buttons does not itself act as
                // a press of stop.
                bar.playButton.setToggleState(false, juce::dontSendNotification);
                bar.stopButton.setToggleState(true, juce::dontSendNotification);
            }
        }
}

void DockableChainEditor::updateAudioStatus()
{
    if (audioIO == nullptr)
        return;
    const double deviceRate = audioIO->getDeviceSampleRate();
    const auto source = audioIO->getSource();
    // Without a source nothing is resampled.
    const double sourceRate = source != nullptr ? source->getFormat().sampleRate : deviceRate;
    // With the device at 48000 and a source at 44100 the labels read "SRC on" and "48000 Hz". The
    // second label shows the device's rate, not the source's, and stays empty while that rate is
    // not positive.
    if (deviceRate != sourceRate)
    {
        srcLabel->setText(tr("SRC on"), juce::dontSendNotification);
        srcLabel->setColour(juce::Label::textColourId, findColour(BaseTheme::highlightColourId, true));
    }
    else
    {
        srcLabel->setText(tr("SRC off"), juce::dontSendNotification);
        srcLabel->setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(juce::uint8(0x4c)));
    }
    rateLabel->setText(deviceRate > 0.0 ? juce::String(juce::roundToInt(deviceRate)) + " Hz" : juce::String(),
                       juce::dontSendNotification);
}

void DockableChainEditor::sliderValueChanged(juce::Slider* slider)
{
    if (slider != levelSlider.get())
        return;
    const float value = float(slider->getValue());
    // The level is stored atomically, so the audio side can read it without a lock. It is also
    // saved in the settings, even without an audio device object, and the constructor restores it
    // from there.
    if (audioIO != nullptr)
        audioIO->outputGainDecibels.store(value);
    editing::properties::_gPropertiesContainer.setProperty(editing::settings::outputVolume, value, true);
}
} // namespace velk
