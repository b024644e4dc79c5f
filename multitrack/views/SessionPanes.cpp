#include "multitrack/views/SessionPanes.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellParts.h"
#include "core/Localization.h"
#include "engine/ui/ChainEditor.h"
#include "multitrack/views/TrackRecordArm.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <cmath>

namespace velk
{
using localization::translate;
using editing::AudioBus;
using editing::Timeline;
using editing::TimelineTrack;

void reportNotBuiltYet(const char* part)
{
    const NotBuiltYet missing(std::string(part) + " is not built yet.");
    BaseApplication::reportError(juce::String::fromUTF8(missing.what()));
}

namespace
{
juce::String text(const char* english)
{
    return juce::String::fromUTF8(translate(english).c_str());
}

void setupButton(juce::Component& parent, IconButton& button, const char* icon, const juce::String& tip)
{
    if (icon != nullptr)
        button.setIcon(images::create(icon));
    button.setTooltip(tip);
    parent.addAndMakeVisible(button);
}

float linearToDb(float gain)
{
    return gain > 0.0f ? std::max(-60.0f, 20.0f * std::log10(gain)) : -60.0f;
}
} // namespace

audio::ChainEditor* openChainEditor(juce::Component& owner, const std::shared_ptr<Timeline>& session,
                                    std::shared_ptr<audio::CompositeAudioProcessor> chain, const juce::String& title)
{
    if (chain == nullptr)
        return nullptr;
    auto* app = dynamic_cast<BaseApplication*>(juce::JUCEApplicationBase::getInstance());
    auto* editor = new audio::ChainEditor(app != nullptr ? &app->pluginFormats : nullptr,
                                          app != nullptr ? &app->knownPlugins : nullptr, std::move(chain));
    editor->setName("chain editor");
    editor->setSize(360, 240);
    // Told before the edit: the change is recorded once the edit is done.
    editor->beforeChange = [weak = std::weak_ptr<Timeline>(session)] {
        juce::MessageManager::callAsync([weak] {
            if (auto s = weak.lock())
            {
                const std::lock_guard lock(s->getSessionLock());
                s->initChange(false, translate("Change effect chain"));
                s->markModified();
                s->commitChange();
            }
        });
    };
    FloatingDesktopWindow::showWindow(editor, &owner, title, true);
    return editor;
}

void SessionSettingWriter::write(const std::function<void()>& edit)
{
    const std::lock_guard lock(timeline->getSessionLock());
    if (dragging)
    {
        edit();
        return;
    }
    timeline->initChange(false, translate("Change mixer setting"));
    edit();
    timeline->markModified();
    timeline->commitChange();
}

void SessionSettingWriter::beginDrag()
{
    if (dragging)
        return;
    timeline->initChange(false, translate("Change mixer setting"));
    dragging = true;
}

void SessionSettingWriter::endDrag()
{
    if (!dragging)
        return;
    dragging = false;
    timeline->markModified();
    timeline->commitChange();
}

PaneKnob::PaneKnob(const juce::String& name, SessionSettingWriter& w, double low, double high, double initial,
                   std::function<void(double)> storeValue)
    : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox), store(std::move(storeValue)), writer(w)
{
    setName(name);
    setRange(low, high, 0.0);
    setValue(initial, juce::dontSendNotification);
    setDoubleClickReturnValue(true, 0.0);
    setPopupDisplayEnabled(true, true, nullptr);
    onDragStart = [this] { writer.beginDrag(); };
    onDragEnd = [this] { writer.endDrag(); };
    onValueChange = [this] { writer.write([this] { store(getValue()); }); };
}

// Track pane -----------------------------------------------------------------

TrackPane::TrackPane(std::shared_ptr<Timeline> session, int trackIndex)
    : SessionSettingWriter(std::move(session)), index(trackIndex)
{
    setName("track pane");
    nameLabel.setName("track name");
    nameLabel.setEditable(false, true);
    nameLabel.setFont(13.0f);
    nameLabel.onTextChange = [this] {
        if (auto t = track())
            write([&] { t->setProperty(TimelineTrack::trackName, nameLabel.getText().toStdString(), true); });
    };
    addAndMakeVisible(nameLabel);
    recordButton.setButtonText("R");
    recordButton.setStyleFlags(IconButton::textStyle);
    setupButton(*this, recordButton, nullptr, text("Arm for recording"));
    setupButton(*this, soloButton, "Solo", text("Solo"));
    setupButton(*this, muteButton, "Speaker", text("Mute"));
    setupButton(*this, chainButton, "Plug", text("Effect chain"));
    soloButton.onClick = [this] {
        if (auto t = track())
            write([&] { t->setProperty(TimelineTrack::isSoloed, !t->getProperty<bool>(TimelineTrack::isSoloed, false), true); });
        setTrack(index);
    };
    muteButton.onClick = [this] {
        if (auto t = track())
            write([&] { t->setProperty(TimelineTrack::isMuted, !t->getProperty<bool>(TimelineTrack::isMuted, false), true); });
        setTrack(index);
    };
    recordArm = std::make_shared<TrackRecordArm>(recordButton, *this, [this] { return track(); });
    chainButton.onClick = [this] { openChainEditor(); };
    volumeKnob = std::make_unique<PaneKnob>("volume", *this, -60.0, 12.0, 0.0, [this](double v) {
        if (auto t = track())
            t->setProperty(TimelineTrack::volume, float(v), true);
    });
    panKnob = std::make_unique<PaneKnob>("pan", *this, -100.0, 100.0, 0.0, [this](double v) {
        if (auto t = track())
            t->setProperty(TimelineTrack::leftToRightPan, float(v), true);
    });
    sendKnob = std::make_unique<PaneKnob>("send", *this, -60.0, 12.0, -60.0, [this](double v) {
        // Level 0 feeds the master bus, level 1 the send bus.
        if (auto t = track())
        {
            if (t->sendLevels.size() <= Timeline::AuxiliaryBus)
                t->sendLevels.resize(Timeline::AuxiliaryBus + 1, 0.0f);
            t->sendLevels[Timeline::AuxiliaryBus] = v <= -60.0 ? 0.0f : float(std::pow(10.0, v / 20.0));
        }
    });
    volumeKnob->setTextValueSuffix(" dB");
    sendKnob->setTextValueSuffix(" dB");
    panKnob->setTextValueSuffix(" %");
    for (auto* knob : {volumeKnob.get(), panKnob.get(), sendKnob.get()})
        addAndMakeVisible(*knob);
    setTrack(trackIndex);
}

std::shared_ptr<TimelineTrack> TrackPane::track() const
{
    return timeline->getTrackAtIndex(index);
}

void TrackPane::setTrack(int trackIndex)
{
    index = trackIndex;
    auto t = track();
    if (t == nullptr)
        return;
    const std::lock_guard lock(timeline->getSessionLock());
    colour = juce::Colour(t->getProperty<uint32_t>(TimelineTrack::color, 0xff4682b4u));
    nameLabel.setText(juce::String::fromUTF8(t->getProperty<std::string>(TimelineTrack::trackName, "").c_str()),
                      juce::dontSendNotification);
    soloButton.setToggleState(t->getProperty<bool>(TimelineTrack::isSoloed, false), juce::dontSendNotification);
    muteButton.setToggleState(t->getProperty<bool>(TimelineTrack::isMuted, false), juce::dontSendNotification);
    volumeKnob->setValue(t->getProperty<float>(TimelineTrack::volume, 0.0f), juce::dontSendNotification);
    panKnob->setValue(t->getProperty<float>(TimelineTrack::leftToRightPan, 0.0f), juce::dontSendNotification);
    const float send = t->sendLevels.size() > Timeline::AuxiliaryBus ? t->sendLevels[Timeline::AuxiliaryBus] : 0.0f;
    sendKnob->setValue(linearToDb(send), juce::dontSendNotification);
    repaint();
}

void TrackPane::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x10)));
    g.fillRect(getLocalBounds().withTrimmedBottom(1));
    g.setColour(colour);
    g.fillRect(9, 9, 14, 14);
}

void TrackPane::resized()
{
    nameLabel.setBounds(26, 6, 100, 20);
    recordButton.setBounds(8, 32, 36, 24);
    soloButton.setBounds(48, 32, 24, 24);
    muteButton.setBounds(72, 32, 24, 24);
    chainButton.setBounds(96, 32, 24, 24);
    volumeKnob->setBounds(130, 8, 44, 56);
    panKnob->setBounds(174, 8, 44, 56);
    sendKnob->setBounds(218, 8, 44, 56);
}

audio::ChainEditor* TrackPane::openChainEditor()
{
    auto t = track();
    if (t == nullptr)
        return nullptr;
    return velk::openChainEditor(*this, timeline, t->processorChain,
                                 text("Effect Chain") + " - "
                                     + juce::String::fromUTF8(t->getProperty<std::string>(TimelineTrack::trackName, "").c_str()));
}

// Master pane ----------------------------------------------------------------

audio::ChainEditor* MasterPane::openChainEditor(Timeline::DefaultBussID bus)
{
    const auto b = timeline->getBus(bus);
    return velk::openChainEditor(*this, timeline, b->processorChain,
                                 text("Effect Chain") + " - "
                                     + juce::String::fromUTF8(b->getProperty<std::string>(AudioBus::name, "").c_str()));
}

MasterPane::MasterPane(std::shared_ptr<Timeline> session) : SessionSettingWriter(std::move(session))
{
    setName("master pane");
    setupButton(*this, masterChain, "Plug", text("Effect chain"));
    setupButton(*this, auxChain, "Plug", text("Effect chain"));
    setupButton(*this, monoButton, "Mono", text("Mono"));
    masterChain.onClick = [this] { openChainEditor(Timeline::MasterBus); };
    auxChain.onClick = [this] { openChainEditor(Timeline::AuxiliaryBus); };
    // A listening switch: not stored with the session, so no change.
    monoButton.setClickingTogglesState(true);
    monoButton.onClick = [this] {
        timeline->getBus(Timeline::MasterBus)->processorChain->setMono(monoButton.getToggleState());
    };
    const auto knob = [this](const char* name, Timeline::DefaultBussID bus, int property, double low, double high) {
        return std::make_unique<PaneKnob>(name, *this, low, high, 0.0, [this, bus, property](double v) {
            timeline->getBus(bus)->setProperty(property, float(v), true);
        });
    };
    masterVolume = knob("master volume", Timeline::MasterBus, AudioBus::volume, -60.0, 12.0);
    masterPan = knob("master pan", Timeline::MasterBus, AudioBus::leftToRightPan, -100.0, 100.0);
    auxVolume = knob("auxiliary volume", Timeline::AuxiliaryBus, AudioBus::volume, -60.0, 12.0);
    auxPan = knob("auxiliary pan", Timeline::AuxiliaryBus, AudioBus::leftToRightPan, -100.0, 100.0);
    for (auto* k : {masterVolume.get(), masterPan.get(), auxVolume.get(), auxPan.get()})
        addAndMakeVisible(*k);
    refresh();
}

void MasterPane::refresh()
{
    const std::lock_guard lock(timeline->getSessionLock());
    const auto read = [this](PaneKnob& k, Timeline::DefaultBussID bus, int property) {
        k.setValue(timeline->getBus(bus)->getProperty<float>(property, 0.0f), juce::dontSendNotification);
    };
    read(*masterVolume, Timeline::MasterBus, AudioBus::volume);
    read(*masterPan, Timeline::MasterBus, AudioBus::leftToRightPan);
    read(*auxVolume, Timeline::AuxiliaryBus, AudioBus::volume);
    read(*auxPan, Timeline::AuxiliaryBus, AudioBus::leftToRightPan);
    monoButton.setToggleState(timeline->getBus(Timeline::MasterBus)->processorChain->isMono(),
                              juce::dontSendNotification);
}

void MasterPane::paint(juce::Graphics& g)
{
    g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x10)));
    g.fillRect(0, 0, 136, getHeight());
    g.fillRect(141, 0, 136, getHeight());
    g.setColour(juce::Colours::white.withAlpha(0.8f));
    g.setFont(12.0f);
    for (auto [x, bus] : {std::pair{0, Timeline::MasterBus}, std::pair{141, Timeline::AuxiliaryBus}})
        g.drawText(juce::String::fromUTF8(timeline->getBus(bus)->getProperty<std::string>(AudioBus::name, "").c_str()),
                   x + 8, 2, 120, 16, juce::Justification::centredLeft, true);
}

void MasterPane::resized()
{
    masterChain.setBounds(8, 24, 24, 24);
    auxChain.setBounds(149, 24, 24, 24);
    monoButton.setBounds(8, 48, 24, 24);
    masterVolume->setBounds(44, 20, 44, 56);
    masterPan->setBounds(88, 20, 44, 56);
    auxVolume->setBounds(185, 20, 44, 56);
    auxPan->setBounds(229, 20, 44, 56);
}
} // namespace velk
