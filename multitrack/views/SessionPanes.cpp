/*
 * Builds the mixer column beside a multitrack session's timeline: a strip for the master and send
 * buses, a strip for each track, and the column that stacks, resizes and reorders the track
 * strips. Controls store their values in the session through a shared change writer, which makes
 * one recorded change of a click or of a whole drag, under the session lock. The way back is
 * setTrack and refresh, which copy session values into the controls without setting off a new
 * edit. A track strip knows its track by index and looks it up again for each use, so it follows
 * the session's order.
 */
#include "multitrack/views/SessionPanes.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellParts.h"
#include "core/Localization.h"
#include "engine/ui/ChainEditor.h"
#include "engine/AudioIO.h"
#include "meters/LevelMeter.h"
#include "multitrack/views/SessionDocumentView.h"
#include "multitrack/views/TrackRecordArm.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <algorithm>
#include <cmath>

namespace velk
{
using localization::translate;
using editing::AudioBus;
using editing::Timeline;
using editing::TimelineTrack;

// The exception object serves for its message and is not thrown: the user sees an error report and
// the caller carries on.
void reportNotBuiltYet(const char* part)
{
    const NotBuiltYet missing(std::string(part) + " is not built yet.");
    BaseApplication::reportError(juce::String::fromUTF8(missing.what()));
}

namespace
{
// How often resting meters are fed their silence.
constexpr int meterRestInterval = 50;

// The translated text stays alive until the end of the full expression, long enough for the
// juce::String to copy its UTF-8 characters.
juce::String text(const char* english)
{
    return juce::String::fromUTF8(translate(english).c_str());
}

// A null icon leaves the button's face to the caller, as the record button does with its letter.
void setupButton(juce::Component& parent, IconButton& button, const char* icon, const juce::String& tip)
{
    if (icon != nullptr)
        button.setIcon(images::create(icon));
    button.setTooltip(tip);
    parent.addAndMakeVisible(button);
}

// Floored at -60 dB, the low end of the send knob this feeds. A gain of 1 gives 0, 0.5 gives about
// -6, and 0 gives -60 without the logarithm of zero being taken.
float linearToDb(float gain)
{
    return gain > 0.0f ? std::max(-60.0f, 20.0f * std::log10(gain)) : -60.0f;
}

// Bit i stands for channel i: mask 5 (binary 101) on three channels gives on, off, on. A negative
// channel count yields an empty list, and channels past the mask's 64 bits stay off.
std::vector<bool> statesOfMask(uint64_t mask, int channels)
{
    std::vector<bool> states(size_t(std::max(0, channels)));
    for (int i = 0; i < channels && i < 64; ++i)
        states[size_t(i)] = ((mask >> i) & 1u) != 0;
    return states;
}

// The inverse of statesOfMask. It stops at the shortest of the channel count, the list and 64
// bits, so bits beyond the format's channels come out as 0. The 1 is widened before the shift
// because a plain int could not reach the higher channels.
uint64_t maskOfStates(const std::vector<bool>& states, int channels)
{
    uint64_t mask = 0;
    for (int i = 0; i < channels && i < 64 && size_t(i) < states.size(); ++i)
        if (states[size_t(i)])
            mask |= uint64_t(1) << i;
    return mask;
}

// Bars only, on the full-scale decibel scale from -100 to 0 dB.
void setUpTrackMeter(LevelMeter& meter, const audio::AudioFormat& format)
{
    meter.setName("level meter");
    meter.compact = 1;
    meter.meterMode = int32_t(LevelMeter::LevelMeterMode::digitalFullScale);
    meter.scaleTop = 0.0f;
    meter.midLevel = -20.0f;
    meter.scaleBottom = -100.0f;
    meter.lowerThreshold = -14.0f;
    meter.upperThreshold = -10.0f;
    // The fields above are assigned directly, so layout and axis are brought up to date once all
    // of them are in.
    meter.updateLayout();
    meter.updateAxis();
    meter.reset();
    meter.setFormat(format);
    meter.setColour(0x2002000, juce::Colours::transparentBlack);
    meter.setColour(0x2002001, juce::Colour(0x33000000));
    meter.setOversamplingFactor(1);
}

// Small, click-only, without its own buttons, showing the channels in use.
void setUpCompactPanner(SurroundPanComponent& panner, const audio::AudioFormat& format)
{
    panner.handleRadius = 4.0f;
    panner.margin = 0.0f;
    panner.compact = true;
    panner.showHeader = false;
    panner.showChannelStates = true;
    panner.setAudioFormat(format);
    panner.updateLayout();
    panner.updateHandles();
}

void setUpCaption(juce::Label& label, const char* name, const char* english, bool title)
{
    label.setName(name);
    label.setText(text(english), juce::dontSendNotification);
    label.setEditable(false, false);
    // Captions let clicks through to the pane beneath them.
    label.setInterceptsMouseClicks(false, false);
    label.setBorderSize({1, 0, 1, 0});
    if (title)
    {
        label.setFont(juce::Font(14.0f, juce::Font::bold));
        label.setJustificationType(juce::Justification::bottomLeft);
    }
    else
    {
        label.setFont(13.0f);
        label.setJustificationType(juce::Justification::centredBottom);
    }
    label.setColour(juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    // Black as the captions' ink would vanish on the dark theme.
    label.setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(0.8f));
}
} // namespace

namespace
{
// A session's chain editor: the panels it opens preview by playing the
// session (the chain is live in its mix) and bypass their processor as an
// edit of the chain.
class SessionChainEditor : public audio::ChainEditor, public audio::ApplyProcessorComponent::TargetListener
{
public:
    // Without an application there are no plug-in formats and no known plug-in list, so both go to
    // the base class as null. Registering itself as the window listener is what brings the panels'
    // preview, stop and bypass requests to the session.
    SessionChainEditor(juce::Component& owner, BaseApplication* app, std::shared_ptr<audio::CompositeAudioProcessor> c)
        : audio::ChainEditor(app != nullptr ? &app->pluginFormats : nullptr, app != nullptr ? &app->knownPlugins : nullptr,
                             std::move(c)),
          ownerPane(&owner)
    {
        applyWindowListener = this;
    }
    // The panels go while this listener is whole.
    ~SessionChainEditor() override { closeAllEditors(); }

    void previewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool) override
    {
        // Toggles the session's playback; a refusal shows nothing here.
        if (auto* view = sessionView())
        {
            juce::String error;
            (void) view->getEditor().play(BaseEditor::PlayFromCursor, error, nullptr, false, true);
        }
    }
    // Stops the engine itself instead of toggling, so a repeated stop cannot start playback. A
    // view may have been built without an engine; then there is nothing to stop.
    void stopPreviewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool) override
    {
        if (auto* view = sessionView())
            if (auto* io = view->getEditor().getAudioIO())
                io->stopPlayback();
    }
    // Empty because the processor already works inside the live chain, which leaves no separate
    // result to apply.
    void applyProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>) override {}
    void componentClosed(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>) override {}
    // beforeChange goes first, yet the change is recorded after the bypass state is set, because
    // the recording is posted to the message queue (see openChainEditor).
    void bypassModeChanged(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor> processor, bool bypass) override
    {
        if (beforeChange)
            beforeChange();
        setBypassState(processor, bypass);
    }

private:
    // Searched upwards from the pane on each request, so the answer is null once the pane is
    // deleted or while it sits outside a session view. The callers then do nothing.
    SessionDocumentView* sessionView() const
    {
        return ownerPane != nullptr ? ownerPane->findParentComponentOfClass<SessionDocumentView>() : nullptr;
    }
    // The editor sits in a window of its own while the pane can go at any time, for instance when
    // the track column is rebuilt. The safe pointer turns null by itself then.
    juce::Component::SafePointer<juce::Component> ownerPane;
};
} // namespace

audio::ChainEditor* openChainEditor(juce::Component& owner, const std::shared_ptr<Timeline>& session,
                                    std::shared_ptr<audio::CompositeAudioProcessor> chain, const juce::String& title)
{
    // No chain, no window: callers get null and must test for it.
    if (chain == nullptr)
        return nullptr;
    auto* app = BaseApplication::getInstance();
    auto* editor = new SessionChainEditor(owner, app, std::move(chain));
    editor->setName("chain editor");
    editor->setSize(360, 240);
    // Told before the edit: the change is recorded once the edit is done.
    editor->beforeChange = [weak = std::weak_ptr<Timeline>(session)] {
        // Runs from the message queue, after the code that announced the edit has finished it. The
        // weak pointer is locked at that point, so a waiting message or an open editor does not
        // keep a closed session alive, and a session that is gone is left out.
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

// The common name for knob, pan and button edits; edits that deserve a clearer name use the
// overload below.
void SessionSettingWriter::write(const std::function<void()>& edit)
{
    write("Change mixer setting", edit);
}

// Outside a drag the edit is wrapped whole: change opened, edit run, session marked, change
// committed. Inside a drag beginDrag has already opened the change, so the edit runs bare and
// changeName is ignored. A knob drag that passes through 40 values therefore leaves one change,
// not 40. The edit runs with the session lock held, so other holders of that lock see it complete
// or not at all.
void SessionSettingWriter::write(const char* changeName, const std::function<void()>& edit)
{
    const std::lock_guard lock(timeline->getSessionLock());
    if (dragging)
    {
        edit();
        return;
    }
    timeline->initChange(false, translate(changeName));
    edit();
    timeline->markModified();
    timeline->commitChange();
}

// Opens the change that the following writes join. A second start during a drag is ignored, so
// there is one open change for endDrag to commit. The lock is held for this step and not for the
// length of the drag, which lets other users of the session carry on between the writes.
void SessionSettingWriter::beginDrag()
{
    const std::lock_guard lock(timeline->getSessionLock());
    if (dragging)
        return;
    timeline->initChange(false, translate("Change mixer setting"));
    dragging = true;
}

// Commits what beginDrag opened; an end without a start does nothing. With the flag cleared, the
// next write makes a change of its own again.
void SessionSettingWriter::endDrag()
{
    const std::lock_guard lock(timeline->getSessionLock());
    if (!dragging)
        return;
    dragging = false;
    timeline->markModified();
    timeline->commitChange();
}

// The writer is kept by reference and must outlive the knob; here it is the pane that owns the
// knob. Values move in steps of 0.1, and the initial value is set before the callbacks exist, so
// building a knob writes nothing.
PaneKnob::PaneKnob(const juce::String& name, SessionSettingWriter& w, double low, double high, double initial,
                   std::function<void(double)> storeValue)
    : juce::Slider(juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow), store(std::move(storeValue)), writer(w)
{
    setName(name);
    setRange(low, high, 0.1);
    setValue(initial, juce::dontSendNotification);
    setTextBoxStyle(juce::Slider::TextBoxBelow, false, 40, 15);
    setColour(juce::Slider::textBoxTextColourId, juce::Colours::white);
    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colour(0x00393d45));
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colour(0x00808080));
    // A double click returns to 0, which is unity gain or the centre. That holds for the send knob
    // too, although it starts at -60.
    setDoubleClickReturnValue(true, 0.0);
    // JUCE reports a drag's start before its values and its end after them, so the writes between
    // the two fall into a single change.
    onDragStart = [this] { writer.beginDrag(); };
    onDragEnd = [this] { writer.endDrag(); };
    onValueChange = [this] { writer.write([this] { store(getValue()); }); };
}

// Opens the large panner over the compact one, starting from the compact one's position and
// channel states. The listener is the pane, which stores what the user does in the pop-up.
SurroundPanComponent* openPanPopup(SurroundPanComponent& compact, const audio::AudioFormat& format,
                                   SurroundPanComponent::Listener* listener)
{
    auto popup = std::make_unique<SurroundPanComponent>();
    popup->setName("surround pan pop-up");
    popup->setSize(180, 180);
    popup->setAudioFormat(format);
    // Set silently and before the listener is added, so opening the pop-up is not taken for an
    // edit.
    popup->setPanPosition(compact.panX, compact.panY, 0.0f, juce::dontSendNotification);
    popup->setChannelStates(compact.getChannelStates());
    popup->showChannelStates = true;
    popup->showHeader = false;
    popup->showLFE = true;
    popup->updateLayout();
    popup->updateHandles();
    popup->addListener(listener);
    // Taken before the move: from then on the call-out box owns the pop-up and deletes it when
    // dismissed. Callers keep the result in a safe pointer for that reason.
    auto* shown = popup.get();
    // With no parent given the box opens on the desktop, so the anchor area is in screen
    // coordinates.
    juce::CallOutBox::launchAsynchronously(std::move(popup), compact.getScreenBounds(), nullptr);
    return shown;
}

// Track pane -----------------------------------------------------------------

TrackPane::ColourButton::ColourButton(TrackPane& owner) : juce::Button({}), ownerPane(owner) {}

// The picker belongs to its call-out box and may still be open when the pane is rebuilt.
// Unregistering keeps it from calling a deleted button.
TrackPane::ColourButton::~ColourButton()
{
    if (auto* s = selector.getComponent())
        s->removeChangeListener(this);
}

// Opens a colour picker on the track's present colour. It has no alpha slider, and its changes
// come back through changeListenerCallback while the box is open.
void TrackPane::ColourButton::clicked()
{
    auto t = ownerPane.track();
    if (t == nullptr)
        return;
    auto picker = std::make_unique<juce::ColourSelector>(juce::ColourSelector::showColourspace, 4, 7);
    picker->setName(velk::text("Track color"));
    picker->setCurrentColour(juce::Colour(t->getProperty<uint32_t>(editing::TimelineTrack::color, 0u)),
                             juce::sendNotification);
    picker->setColour(juce::ColourSelector::backgroundColourId, juce::Colours::transparentBlack);
    picker->setSize(320, 240);
    picker->addChangeListener(this);
    selector = picker.get();
    juce::CallOutBox::launchAsynchronously(std::move(picker), getScreenBounds(), nullptr);
}

// The colour is read from the track at each paint, with no copy kept in the button, so a repaint
// is enough to show a change. A track without a colour gives 0, which is transparent.
void TrackPane::ColourButton::paintButton(juce::Graphics& g, bool, bool)
{
    if (auto t = ownerPane.track())
        g.fillAll(juce::Colour(t->getProperty<uint32_t>(TimelineTrack::color, 0u)));
}

void TrackPane::ColourButton::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    auto* picker = dynamic_cast<juce::ColourSelector*>(source);
    auto t = ownerPane.track();
    if (picker == nullptr || t == nullptr)
        return;
    // The alpha byte is forced to full: 0x003366cc is stored as 0xff3366cc.
    const uint32_t argb = picker->getCurrentColour().getARGB() | 0xff000000u;
    // The picker also announces the colour it was opened with. Dropping equal values keeps that
    // from being recorded as an edit when the track's colour is opaque.
    if (t->getProperty<uint32_t>(TimelineTrack::color, 0u) == argb)
        return;
    ownerPane.write("Change track color", [&] { t->setProperty(TimelineTrack::color, argb, true); });
    repaint();
}

// Creates and wires the controls, then lets setTrack fill them and attach the meter. The meter is
// shared because the track receives it as an analyzer output.
TrackPane::TrackPane(std::shared_ptr<Timeline> session, int trackIndex)
    : SessionSettingWriter(std::move(session)), levelMeter(std::make_shared<LevelMeter>()), index(trackIndex)
{
    setName("track pane");
    // The background's presses reach the column, which drags panes.
    setInterceptsMouseClicks(false, true);
    nameLabel.setName("track name");
    nameLabel.setEditable(true, true);
    nameLabel.setFont(13.0f);
    nameLabel.onTextChange = [this] {
        if (auto t = track())
            write([&] { t->setProperty(TimelineTrack::trackName, nameLabel.getText().toStdString(), true); });
        // Reading the track back shows what the session now holds: clearing the name stores an
        // empty string, and the label falls back to "Untitled".
        setTrack(index);
    };
    addAndMakeVisible(nameLabel);
    addAndMakeVisible(colourButton);
    recordButton.setButtonText("R");
    recordButton.setStyleFlags(IconButton::textStyle);
    setupButton(*this, recordButton, nullptr, text("Arm for recording"));
    setupButton(*this, soloButton, "Solo", text("Solo this track"));
    setupButton(*this, muteButton, "Illegal", text("Mute this track"));
    setupButton(*this, chainButton, "Plug", text("Click to edit list of track processors"));
    soloButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    muteButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    chainButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    // The stored flag decides, not the button's look: the click inverts the property and setTrack
    // then shows the result. The mute button works the same way.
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
    // Gets a function instead of a track, so arming follows the pane when setTrack gives it
    // another index.
    recordArm = std::make_shared<TrackRecordArm>(recordButton, *this, [this] { return track(); });
    chainButton.onClick = [this] { openChainEditor(); };
    // The knobs' store functions run inside write, so under the session lock, and look the track
    // up anew; with the track gone nothing is stored.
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
            // A track may carry fewer levels than there are buses. The list grows up to the send
            // level, and any new entry starts silent at 0.
            if (t->sendLevels.size() <= Timeline::AuxiliaryBus)
                t->sendLevels.resize(Timeline::AuxiliaryBus + 1, 0.0f);
            // Decibels become a linear gain: 0 dB stores 1, -6 dB about 0.5, and the knob's low
            // end of -60 dB stores 0.001, which setTrack reads back as -60.
            t->sendLevels[Timeline::AuxiliaryBus] = float(std::pow(10.0, v / 20.0));
        }
    });
    for (auto* knob : {volumeKnob.get(), panKnob.get(), sendKnob.get()})
        addAndMakeVisible(*knob);
    surroundPanner.setName("surround panner");
    surroundPanner.addListener(this);
    // Added hidden; setTrack shows it in place of the pan knob when the format has four channels
    // or more.
    addChildComponent(surroundPanner);
    addAndMakeVisible(*levelMeter);
    // Sizing calls resized, which uses the three knobs, so it has to come after they are created.
    setSize(260, 60);
    setTrack(trackIndex);
}

// The pop-up may outlive the pane and the track usually does, so the pane takes itself off the one
// and its meter off the other.
TrackPane::~TrackPane()
{
    if (auto* p = panPopup.getComponent())
        p->removeListener(this);
    surroundPanner.removeListener(this);
    if (metered != nullptr)
        metered->removeAnalyzerOutput(levelMeter);
}

// Gives the meter as many zero samples as the time that has passed, so it falls at its usual pace
// while nothing plays. At 48000 Hz, 50 ms make 2400 samples per channel. A pane without an
// attached meter, a halted meter, and a span that rounds to no samples are passed over.
void TrackPane::feedMeterSilence(double milliseconds)
{
    if (metered == nullptr || levelMeter->halted.load(std::memory_order_relaxed))
        return;
    const int channels = levelMeter->format.getNumOfChannels();
    const int length = int(std::lround(milliseconds * levelMeter->format.sampleRate / 1000.0));
    if (channels <= 0 || length <= 0)
        return;
    // Through the track: its lock keeps this apart from a mix that starts.
    metered->feedAnalyzerOutputs(audio::Signal32(channels, length, 0.0f));
}

// Looked up on each call, so an edit reaches the track that has the index now. The result is null
// when no track has it, and callers must test for that.
std::shared_ptr<TimelineTrack> TrackPane::track() const
{
    return timeline->getTrackAtIndex(index);
}

// Points the pane at an index and shows that track's state. It also serves as a refresh: the
// button and name handlers call it with their own index after an edit, and the column calls it
// when the track count is unchanged.
void TrackPane::setTrack(int trackIndex)
{
    index = trackIndex;
    auto t = track();
    // The meter leaves the old track before joining another, so it is never fed by two tracks.
    if (metered != nullptr && metered != t)
        metered->removeAnalyzerOutput(levelMeter);
    if (t == nullptr)
    {
        // With no track the controls keep what they last showed, and their handlers find no track
        // to write to.
        metered = nullptr;
        return;
    }
    const std::lock_guard lock(timeline->getSessionLock());
    // A track whose render format has no channels yet is shown in the session's format.
    const auto& format = t->getRenderFormat().getNumOfChannels() > 0 ? t->getRenderFormat() : timeline->getAudioFormat();
    // Done on a change of track alone: the set-up resets the meter, so repeating it at each
    // refresh would wipe the reading, and the meter would be attached again. It is configured
    // before it is attached, because the track may feed it from that moment.
    if (metered != t)
    {
        setUpTrackMeter(*levelMeter, format);
        t->addAnalyzerOutput(levelMeter);
        metered = t;
    }
    const auto name = t->getProperty<std::string>(TimelineTrack::trackName, "");
    nameLabel.setText(name.empty() ? text("Untitled") : juce::String::fromUTF8(name.c_str()), juce::dontSendNotification);
    soloButton.setToggleState(t->getProperty<bool>(TimelineTrack::isSoloed, false), juce::dontSendNotification);
    muteButton.setToggleState(t->getProperty<bool>(TimelineTrack::isMuted, false), juce::dontSendNotification);
    const float ltr = t->getProperty<float>(TimelineTrack::leftToRightPan, 0.0f);
    volumeKnob->setValue(t->getProperty<float>(TimelineTrack::volume, 0.0f), juce::dontSendNotification);
    panKnob->setValue(ltr, juce::dontSendNotification);
    // A missing send level counts as 0, which the knob shows as -60 dB.
    const float send = t->sendLevels.size() > Timeline::AuxiliaryBus ? t->sendLevels[Timeline::AuxiliaryBus] : 0.0f;
    sendKnob->setValue(linearToDb(send), juce::dontSendNotification);
    // Four channels and more pan on the speaker layout.
    const bool surround = format.getNumOfChannels() >= 4;
    // The knob and the panner share one place, so one of them shows at a time: stereo gets the
    // knob, a six-channel format the panner.
    panKnob->setVisible(!surround);
    surroundPanner.setVisible(surround);
    if (surround)
    {
        setUpCompactPanner(surroundPanner, format);
        // The track stores pan from -100 to 100 and the panner works from -1 to 1, so 50 becomes
        // 0.5. The notification comes back to panChanged, which ignores the compact panner, so
        // this writes nothing.
        surroundPanner.setPanPosition(ltr / 100.0f, t->getProperty<float>(TimelineTrack::backToFrontPan, 0.0f) / 100.0f,
                                      0.0f, juce::sendNotification);
        // A track without a stored mask has every channel on.
        surroundPanner.setChannelStates(
            statesOfMask(t->getProperty<uint64_t>(TimelineTrack::channelStates, ~uint64_t(0)), format.getNumOfChannels()));
    }
    // A curve drives what it automates.
    const auto curves = t->getAutomationCurveIds();
    const auto has = [&](TimelineTrack::AutomationCurveId id) { return curves.count(id) != 0; };
    volumeKnob->setEnabled(!has(TimelineTrack::VolumeCurve));
    panKnob->setEnabled(!has(TimelineTrack::LeftRightPanCurve));
    sendKnob->setEnabled(!has(TimelineTrack::SendVolumeCurve));
    // The panner moves both axes at once, so a curve on either one is enough to lock it.
    surroundPanner.setEnabled(!has(TimelineTrack::LeftRightPanCurve) && !has(TimelineTrack::BackFrontPanCurve));
    repaint();
}

void TrackPane::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::white.withAlpha(juce::uint8(0x10)));
}

// Three knobs of 44 and the meter of 16 make the right part of 148. At the default width of 260
// the knobs start at 112, 156 and 200 and end at the meter's 244. A narrower pane starves the
// later knobs first: at 100 they get 44, 40 and 0.
void TrackPane::resized()
{
    const int w = getWidth(), h = getHeight();
    const int rightPart = std::min(w, 148), left = w - rightPart;
    const int meterWidth = std::min(w, 16);
    levelMeter->setBounds(w - meterWidth, 0, meterWidth, h);
    int x = left;
    const int knobRight = w - meterWidth;
    for (auto* knob : {volumeKnob.get(), panKnob.get(), sendKnob.get()})
    {
        const int width = std::max(0, std::min(44, knobRight - x));
        knob->setBounds(x, 8, width, std::min(h, 56));
        x += width;
    }
    // The surround panner lies over the pan knob's place, inset by 2 on each side. Taking the
    // larger of the width and 4 keeps the result from going negative.
    const auto pan = panKnob->getBounds();
    surroundPanner.setBounds(pan.getX() + 2, pan.getY(), std::max(pan.getWidth(), 4) - 4, 48);
    colourButton.setBounds(9, 9, 14, 14);
    nameLabel.setBounds(24, 8, std::max(0, left - 24), 16);
    // The button row starts at y 32 and gives way as the pane gets lower: a height of 60 leaves
    // the full 24, 50 leaves 18, and 32 or less leaves none.
    const int rowHeight = std::max(0, std::min(h - 32, 24));
    recordButton.setBounds(8, 32, std::max(0, std::min(36, left - 8)), rowHeight);
    x = 48;
    for (auto* b : {&soloButton, &muteButton, &chainButton})
    {
        // Each button gets what is left before the knobs. At the default width of 260 the solo and
        // mute buttons are 24 wide and the chain button is 16.
        const int width = std::max(0, std::min(24, left - x));
        b->setBounds(x, 32, width, rowHeight);
        x += width;
    }
}

// A click on the compact panner opens the large one; clicks inside the pop-up come here too and
// are passed over. The pop-up is remembered so the destructor can detach from it.
void TrackPane::panComponentClicked(SurroundPanComponent* panner)
{
    if (panner != &surroundPanner)
        return;
    if (auto t = track())
        panPopup = openPanPopup(surroundPanner, t->getRenderFormat(), this);
}

// Stores a pan made in the pop-up and mirrors it on the compact panner. That mirroring calls back
// here with the compact panner, where the first test ends it; without the test the echo would be
// written again. An x of -0.25 is stored as -25. The z value is shown but not stored.
void TrackPane::panChanged(SurroundPanComponent* panner, float x, float y, float z)
{
    auto t = track();
    if (panner == &surroundPanner || t == nullptr)
        return;
    surroundPanner.setPanPosition(x, y, z, juce::sendNotification);
    write([&] {
        t->setProperty(TimelineTrack::leftToRightPan, x * 100.0f, true);
        t->setProperty(TimelineTrack::backToFrontPan, y * 100.0f, true);
    });
}

// Together with panChangeEnded this brackets a pop-up drag, so its many positions become one
// change. Both must leave out the same panner, or starts and ends would no longer pair up.
void TrackPane::panChangeStarted(SurroundPanComponent* panner)
{
    if (panner != &surroundPanner)
        beginDrag();
}

void TrackPane::panChangeEnded(SurroundPanComponent* panner)
{
    if (panner != &surroundPanner)
        endDrag();
}

// Switching channels in the pop-up stores the mask over the track's channels: with the third of
// six off it is 0x3b. The compact panner's own notification is ignored, as in panChanged.
void TrackPane::panChannelStatesChanged(SurroundPanComponent* panner, const std::vector<bool>& states)
{
    auto t = track();
    if (panner == &surroundPanner || t == nullptr)
        return;
    surroundPanner.setChannelStates(states);
    const uint64_t mask = maskOfStates(states, t->getRenderFormat().getNumOfChannels());
    write([&] { t->setProperty(TimelineTrack::channelStates, mask, true); });
}

audio::ChainEditor* TrackPane::openChainEditor()
{
    auto t = track();
    if (t == nullptr)
        return nullptr;
    // The qualifier is needed because this method's name hides the free function of the same name.
    return velk::openChainEditor(*this, timeline, t->processorChain,
                                 text("Effect Chain") + " - "
                                     + juce::String::fromUTF8(t->getProperty<std::string>(TimelineTrack::trackName, "").c_str()));
}

// Master pane ----------------------------------------------------------------

audio::ChainEditor* MasterPane::openChainEditor(Timeline::DefaultBussID bus)
{
    // The pane relies on the session having its master and send buses: their pointers are used
    // here, in the handlers and in refresh without a test.
    const auto b = timeline->getBus(bus);
    return velk::openChainEditor(*this, timeline, b->processorChain,
                                 text("Effect Chain") + " - "
                                     + juce::String::fromUTF8(b->getProperty<std::string>(AudioBus::name, "").c_str()));
}

MasterPane::MasterPane(std::shared_ptr<Timeline> session) : SessionSettingWriter(std::move(session))
{
    setName("master pane");
    setupButton(*this, masterChain, "Plug", text("Click to edit list of master processors"));
    setupButton(*this, auxChain, "Plug", text("Click to edit list of processors on the send bus"));
    setupButton(*this, monoButton, "Mono", text("Enable or disable mono output"));
    setupButton(*this, muteSendBusButton, "Illegal", text("Mute or unmute the send bus"));
    masterChain.setConnectedEdges(juce::Button::ConnectedOnBottom);
    auxChain.setConnectedEdges(juce::Button::ConnectedOnBottom);
    monoButton.setConnectedEdges(juce::Button::ConnectedOnTop);
    muteSendBusButton.setConnectedEdges(juce::Button::ConnectedOnTop);
    masterChain.onClick = [this] { openChainEditor(Timeline::MasterBus); };
    auxChain.onClick = [this] { openChainEditor(Timeline::AuxiliaryBus); };
    // A listening switch: not stored with the session, so no change.
    monoButton.setClickingTogglesState(true);
    // This button toggles itself, so its state is already the new one when the click arrives. It
    // goes straight to the chain and past write.
    monoButton.onClick = [this] {
        timeline->getBus(Timeline::MasterBus)->processorChain->setMono(monoButton.getToggleState());
    };
    muteSendBusButton.onClick = [this] {
        // Unlike the mono button this one does not toggle itself: the new state is worked out from
        // the old, shown, and then recorded as a change.
        const bool muted = !muteSendBusButton.getToggleState();
        muteSendBusButton.setToggleState(muted, juce::dontSendNotification);
        write([&] { timeline->getBus(Timeline::AuxiliaryBus)->setProperty(AudioBus::isMuted, muted, true); });
    };
    // Builds a knob bound to one property of one bus. Bus and property are captured by value,
    // since the stored function lives on after this local helper is gone. The bus itself is looked
    // up at each edit.
    const auto knob = [this](const char* name, Timeline::DefaultBussID bus, int property, double low, double high) {
        return std::make_unique<PaneKnob>(name, *this, low, high, 0.0, [this, bus, property](double v) {
            timeline->getBus(bus)->setProperty(property, float(v), true);
        });
    };
    masterVolume = knob("master volume", Timeline::MasterBus, AudioBus::volume, -60.0, 12.0);
    masterPan = knob("master pan", Timeline::MasterBus, AudioBus::leftToRightPan, -100.0, 100.0);
    auxVolume = knob("auxiliary volume", Timeline::AuxiliaryBus, AudioBus::volume, -60.0, 12.0);
    auxPan = knob("auxiliary pan", Timeline::AuxiliaryBus, AudioBus::leftToRightPan, -100.0, 100.0);
    auxPan->setComponentID("sendBusPanSlider");
    for (auto* k : {masterVolume.get(), masterPan.get(), auxVolume.get(), auxPan.get()})
    {
        k->setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
        addAndMakeVisible(*k);
    }
    setUpCaption(mainLabel, "mainLabel", "Main", true);
    setUpCaption(auxLabel, "auxLabel", "Aux", true);
    setUpCaption(masterVolumeLabel, "masterVolumeLabel", "Vol.", false);
    setUpCaption(sendVolumeLabel, "sendVolumeLabel", "Vol.", false);
    setUpCaption(masterPanLabel, "masterPanLabel", "Pan\n", false);
    setUpCaption(sendPanLabel, "sendPanLabel", "Pan\n", false);
    for (auto* l : {&mainLabel, &auxLabel, &masterVolumeLabel, &sendVolumeLabel, &masterPanLabel, &sendPanLabel})
        addAndMakeVisible(*l);
    masterSurroundPanner.setName("master surround panner");
    sendSurroundPanner.setName("send surround panner");
    // Both start hidden; refresh shows them for formats of four channels and more.
    for (auto* p : {&masterSurroundPanner, &sendSurroundPanner})
    {
        p->addListener(this);
        addChildComponent(*p);
    }
    // The knobs must exist by now, because sizing calls resized, which uses all four.
    setSize(260, 92);
    refresh();
}

// Either pop-up can still be open in its call-out box, so it must forget this pane before the pane
// goes.
MasterPane::~MasterPane()
{
    for (auto* p : {masterPanPopup.getComponent(), sendPanPopup.getComponent()})
        if (p != nullptr)
            p->removeListener(this);
    masterSurroundPanner.removeListener(this);
    sendSurroundPanner.removeListener(this);
}

// Shows what the session holds for both buses, under one hold of the lock so the values belong
// together. Knobs and buttons are set silently, so a refresh records no change.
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
    muteSendBusButton.setToggleState(timeline->getBus(Timeline::AuxiliaryBus)->getProperty<bool>(AudioBus::isMuted, false),
                                     juce::dontSendNotification);
    // One test serves both buses because both are panned in the session's format, where a track
    // pane looks at its track's own render format.
    const bool surround = timeline->getAudioFormat().getNumOfChannels() >= 4;
    masterPan->setVisible(!surround);
    auxPan->setVisible(!surround);
    updateSurroundPanner(masterSurroundPanner, Timeline::MasterBus);
    updateSurroundPanner(sendSurroundPanner, Timeline::AuxiliaryBus);
}

// Position and states are set whether or not the panner is visible. The notifications reach this
// pane's callbacks, which act on pop-ups alone, so nothing is written back.
void MasterPane::updateSurroundPanner(SurroundPanComponent& panner, Timeline::DefaultBussID bus)
{
    const auto& format = timeline->getAudioFormat();
    setUpCompactPanner(panner, format);
    panner.setVisible(format.getNumOfChannels() >= 4);
    const auto b = timeline->getBus(bus);
    panner.setPanPosition(b->getProperty<float>(AudioBus::leftToRightPan, 0.0f) / 100.0f,
                          b->getProperty<float>(AudioBus::backToFrontPan, 0.0f) / 100.0f, 0.0f,
                          juce::sendNotification);
    panner.setChannelStates(
        statesOfMask(b->getProperty<uint64_t>(AudioBus::channelStates, ~uint64_t(0)), format.getNumOfChannels()));
}

void MasterPane::panComponentClicked(SurroundPanComponent* panner)
{
    const bool master = panner == &masterSurroundPanner || panner == masterPanPopup.getComponent();
    const bool send = panner == &sendSurroundPanner || panner == sendPanPopup.getComponent();
    if (!master && !send)
        return;
    // Each bus remembers its own pop-up, because the pan callbacks tell which bus to write by
    // comparing the calling panner with these two pointers.
    auto* popup = openPanPopup(*panner, timeline->getAudioFormat(), this);
    (master ? masterPanPopup : sendPanPopup) = popup;
}

// Both axes go into one write and so into one change. The panner's range is scaled to the stored
// one: x 0.5 and y -1 become 50 and -100.
void MasterPane::writeBusPan(Timeline::DefaultBussID bus, float x, float y)
{
    write([&] {
        const auto b = timeline->getBus(bus);
        b->setProperty(AudioBus::leftToRightPan, x * 100.0f, true);
        b->setProperty(AudioBus::backToFrontPan, y * 100.0f, true);
    });
}

// The null test is needed because a safe pointer to a pop-up that was not opened, or has closed,
// is null as well and would match a null panner.
void MasterPane::panChanged(SurroundPanComponent* panner, float x, float y, float z)
{
    // The compact panners echo their own changes; only the pop-ups edit.
    if (panner != nullptr && panner == masterPanPopup.getComponent())
    {
        masterSurroundPanner.setPanPosition(x, y, z, juce::sendNotification);
        writeBusPan(Timeline::MasterBus, x, y);
    }
    else if (panner != nullptr && panner == sendPanPopup.getComponent())
    {
        sendSurroundPanner.setPanPosition(x, y, z, juce::sendNotification);
        writeBusPan(Timeline::AuxiliaryBus, x, y);
    }
}

// Both pop-ups share the pane's one drag state. Compact panners are left out here and in
// panChangeEnded alike, so starts and ends stay paired.
void MasterPane::panChangeStarted(SurroundPanComponent* panner)
{
    if (panner != nullptr && (panner == masterPanPopup.getComponent() || panner == sendPanPopup.getComponent()))
        beginDrag();
}

void MasterPane::panChangeEnded(SurroundPanComponent* panner)
{
    if (panner != nullptr && (panner == masterPanPopup.getComponent() || panner == sendPanPopup.getComponent()))
        endDrag();
}

// The pop-up decides both the bus written and the compact panner that mirrors it. With the second
// of four channels switched off the stored mask is 13 (binary 1101).
void MasterPane::panChannelStatesChanged(SurroundPanComponent* panner, const std::vector<bool>& states)
{
    const bool master = panner != nullptr && panner == masterPanPopup.getComponent();
    const bool send = panner != nullptr && panner == sendPanPopup.getComponent();
    if (!master && !send)
        return;
    (master ? masterSurroundPanner : sendSurroundPanner).setChannelStates(states);
    const uint64_t mask = maskOfStates(states, timeline->getAudioFormat().getNumOfChannels());
    write([&] {
        timeline->getBus(master ? Timeline::MasterBus : Timeline::AuxiliaryBus)
            ->setProperty(AudioBus::channelStates, mask, true);
    });
}

void MasterPane::paint(juce::Graphics& g)
{
    // Leaves a gap between the two halves: at a width of 260 each is 128 wide, and the right one
    // starts at 132. resized uses the same split, so controls and background line up.
    const int w = getWidth(), half = std::min(w, w / 2 - 2);
    g.setColour(juce::Colours::white.withAlpha(juce::uint8(0x10)));
    g.fillRect(0, 0, half, getHeight());
    g.fillRect(w - half, 0, half, getHeight());
}

void MasterPane::resized()
{
    const int w = getWidth(), h = getHeight();
    const int half = std::min(w, w / 2 - 2);
    // Heights are handed out from the top and none goes below zero. At the default 92 there are 84
    // inside the margins: a caption of 16, a knob row of 56 and a gap of 4 above the buttons. At a
    // height of 30 the caption keeps 16 and the row shrinks to 6.
    const int inner = std::max(h, 8) - 8;
    const int caption = std::min(inner, 16);
    const int row = std::min(inner - caption, 56);
    const int gap = std::min(row, 4);
    const auto layOut = [&](int x0, juce::Label& title, juce::Label& volumeCaption, juce::Label& panCaption,
                            juce::Button& first, juce::Button& second, juce::Slider& volume, juce::Slider& pan,
                            SurroundPanComponent& panner) {
        title.setBounds(x0 + 4, 4, 36, caption);
        volumeCaption.setBounds(x0 + 44, 4, 44, caption);
        panCaption.setBounds(x0 + 88, 4, 44, caption);
        const int top = caption + 4;
        // The first button takes its share of the row before the second. With a row of 56 both get
        // 24; with a row of 6 the first gets 2 and the second nothing.
        const int button = std::max(0, std::min(24, row - gap));
        first.setBounds(x0 + 8, top + gap, 24, button);
        second.setBounds(x0 + 8, top + gap + button, 24, std::max(0, std::min(24, row - gap - button)));
        volume.setBounds(x0 + 44, top, 44, row);
        pan.setBounds(x0 + 88, top, 44, row);
        // Lies within the pan knob's column; refresh shows one of the two.
        panner.setBounds(x0 + 90, top, 40, 48);
    };
    layOut(0, mainLabel, masterVolumeLabel, masterPanLabel, masterChain, monoButton, *masterVolume, *masterPan,
           masterSurroundPanner);
    layOut(w - half, auxLabel, sendVolumeLabel, sendPanLabel, auxChain, muteSendBusButton, *auxVolume, *auxPan,
           sendSurroundPanner);
}

// Track pane container -------------------------------------------------------

bool moveTrackToPosition(Timeline& session, int from, int position)
{
    // One hold across the removal and the insertion: a block mixed between
    // them would play without the track.
    const std::lock_guard lock(session.getSessionLock());
    const int count = session.getNumTracks();
    // The position names a gap in the order before the move: 0 is ahead of the first track and
    // count is behind the last, so count is valid here though it is no track's index.
    if (from < 0 || from >= count || position < 0 || position > count)
        return false;
    // This pointer keeps the track alive between its removal and its insertion.
    auto track = session.getTrackAtIndex(from);
    session.initChange(true, translate("Change track order"));
    session.removeTrackAtIndex(from, false);
    // Removing the track shifts the later gaps down by one. With A B C D, moving B (1) to position
    // 3 leaves A C D and inserts at 2, giving A C B D. Moving D (3) to position 1 needs no
    // correction.
    session.insertTrack(position > from ? position - 1 : position, std::move(track), false);
    session.commitChange();
    return true;
}

// False means nothing was stored: there is no track at the index, or it already has that height. A
// track without a stored height counts as 72, the same default rowOf uses, so the comparison fits
// what is on screen.
bool storeTrackHeight(Timeline& session, int index, int height)
{
    const std::lock_guard lock(session.getSessionLock());
    auto track = session.getTrackAtIndex(index);
    if (track == nullptr || track->getProperty<int16_t>(TimelineTrack::trackHeight, int16_t(72)) == height)
        return false;
    session.initChange(false, translate("Change track height"));
    track->setProperty(TimelineTrack::trackHeight, int16_t(height), true);
    session.markModified();
    session.commitChange();
    return true;
}

TrackPaneContainer::TrackPaneContainer(std::shared_ptr<Timeline> session) : timeline(std::move(session))
{
    setName("track panes");
    insertIndicator.setName("insert indicator");
    addChildComponent(insertIndicator);
    // Set before the timer starts, so the first tick measures from now.
    lastMeterTick = juce::Time::getMillisecondCounterHiRes();
    startTimer(meterRestInterval);
}

void TrackPaneContainer::timerCallback()
{
    // A tick 120 ms after the last one feeds 120 ms of silence; after a stall of two seconds it
    // feeds 250.
    const double now = juce::Time::getMillisecondCounterHiRes();
    // A late tick feeds what it missed, up to a limit.
    const double elapsed = std::clamp(now - lastMeterTick, 0.0, 250.0);
    // Noted before the playback test, so time spent playing is not fed as silence once playback
    // stops.
    lastMeterTick = now;
    // While the session plays, its mix feeds the meters. With no sessionPlays function set, the
    // session counts as resting.
    if (sessionPlays && sessionPlays())
        return;
    for (auto& pane : panes)
        pane->feedMeterSilence(elapsed);
}

TrackPaneContainer::~TrackPaneContainer()
{
    // Stopped first, so no tick runs over panes that are being removed.
    stopTimer();
    // Last first, as they were stacked.
    while (!panes.empty())
        panes.pop_back();
}

// Null outside the range. The container keeps ownership, and the pointer is good until update
// rebuilds the panes.
TrackPane* TrackPaneContainer::getPane(int index)
{
    return index >= 0 && index < int(panes.size()) ? panes[size_t(index)].get() : nullptr;
}

// With an unchanged track count the panes stay and read their tracks again. A new count, or force,
// deletes and rebuilds them, so pointers to panes taken earlier are no longer valid. Because of
// that a forced update must not come from a handler running inside one of the panes.
void TrackPaneContainer::update(bool force)
{
    const int tracks = timeline->getNumTracks();
    if (!force && tracks == int(panes.size()))
    {
        for (int i = 0; i < tracks; ++i)
            panes[size_t(i)]->setTrack(i);
    }
    else
    {
        while (!panes.empty())
            panes.pop_back();
        for (int i = 0; i < timeline->getNumTracks(); ++i)
        {
            panes.push_back(std::make_unique<TrackPane>(timeline, i));
            addAndMakeVisible(*panes.back());
        }
        // The new panes were added above the indicator, which would hide it during a drag.
        insertIndicator.toFront(false);
    }
    layoutPanes();
}

// With rowOfTrack set, its top and height are used, while the left edge and width come from this
// column. Otherwise the heights of the tracks before are added up: after tracks of 72 and 100 the
// third row starts at 172. An index without a track gives a row of height 0.
juce::Rectangle<int> TrackPaneContainer::rowOf(int index) const
{
    if (rowOfTrack)
        return rowOfTrack(index).withX(0).withWidth(getWidth());
    const std::lock_guard lock(timeline->getSessionLock());
    int y = 0;
    for (int i = 0; i < index; ++i)
        if (auto t = timeline->getTrackAtIndex(i))
            y += t->getProperty<int16_t>(TimelineTrack::trackHeight, int16_t(72));
    auto t = timeline->getTrackAtIndex(index);
    return {0, y, getWidth(), t != nullptr ? int(t->getProperty<int16_t>(TimelineTrack::trackHeight, int16_t(72))) : 0};
}

void TrackPaneContainer::layoutPanes()
{
    for (int i = 0; i < int(panes.size()); ++i)
    {
        auto r = rowOf(i);
        // The pane being resized keeps its dragged height, which the session does not have yet; a
        // layout in mid-drag would otherwise snap it back.
        if (i == resizedPane)
            r.setHeight(panes[size_t(i)]->getHeight());
        panes[size_t(i)]->setBounds(r);
    }
}

// Finds the pane whose lowest edgeGrab pixels hold the point, or -1. The search does not stop at a
// hit, so where a pane dragged taller overlaps the next one, the later pane wins.
int TrackPaneContainer::edgeAt(juce::Point<int> p) const
{
    int found = -1;
    for (int i = 0; i < int(panes.size()); ++i)
    {
        const auto r = panes[size_t(i)]->getBounds();
        if (r.getX() <= p.x && p.x < r.getRight() && r.getBottom() - edgeGrab <= p.y && p.y < r.getBottom())
            found = i;
    }
    return found;
}

void TrackPaneContainer::placeIndicator(int y)
{
    insertIndicator.setBounds(0, y, getWidth(), 2);
    insertIndicator.toFront(false);
    insertIndicator.setVisible(true);
}

void TrackPaneContainer::mouseMove(const juce::MouseEvent& e)
{
    setMouseCursor(edgeAt(e.getPosition()) >= 0 ? juce::MouseCursor::UpDownResizeCursor
                                                : juce::MouseCursor::NormalCursor);
}

void TrackPaneContainer::mouseDown(const juce::MouseEvent& e)
{
    // At most one of dragSourceIndex and resizedPane gets set by a press. dropIndex stays -1 until
    // the mouse moves, so a plain click moves no track.
    dragSourceIndex = dropIndex = resizedPane = -1;
    const auto p = e.getPosition();
    // The bottom edge of a pane is its splitter.
    if (const int edge = edgeAt(p); edge >= 0)
    {
        // The edge is tested before the pane's body because it lies inside the pane's bounds; the
        // other way round a press there would start a move.
        resizedPane = edge;
        pressHeight = panes[size_t(edge)]->getHeight();
        return;
    }
    for (int i = 0; i < int(panes.size()); ++i)
        if (panes[size_t(i)]->getBounds().contains(p))
        {
            dragSourceIndex = i;
            // The line sits 3 pixels above the pane's top, so 72 gives 69, and stops at 0 for the
            // first pane.
            placeIndicator(std::max(panes[size_t(i)]->getY(), 3) - 3);
            return;
        }
}

void TrackPaneContainer::mouseDrag(const juce::MouseEvent& e)
{
    if (resizedPane >= 0)
    {
        auto& pane = *panes[size_t(resizedPane)];
        // Reckoned from the height at the press plus the whole distance moved, so running into a
        // limit and coming back loses nothing. From 72, a drag of 30 down gives 102 if the limits
        // allow it. The session gets the height in mouseUp.
        pane.setSize(pane.getWidth(), juce::jlimit(minimumHeight, maximumHeight, pressHeight + e.getDistanceFromDragStartY()));
        return;
    }
    if (dragSourceIndex < 0)
        return;
    // Cleared at each move, so leaving the column sideways and releasing there cancels the move.
    dropIndex = -1;
    const auto p = e.getPosition();
    if (p.x < 0 || p.x >= getWidth())
    {
        insertIndicator.setVisible(false);
        return;
    }
    int bottom = 0;
    for (int i = 0; i < int(panes.size()); ++i)
    {
        const auto r = panes[size_t(i)]->getBounds();
        if (r.contains(p))
            dropIndex = i;
        bottom = r.getBottom();
    }
    // Above the column means ahead of the first track, below the last pane means behind the last
    // track. On a pane, the track goes ahead of it: with three panes of 72, y 100 gives position 1
    // and y 300 gives position 3.
    if (p.y < 0)
        dropIndex = 0;
    else if (p.y > bottom)
        dropIndex = int(panes.size());
    else if (dropIndex < 0)
    {
        insertIndicator.setVisible(false);
        return;
    }
    // The line marks the gap the track would land in: just above the pane at that position, or one
    // pixel below the last pane.
    placeIndicator(dropIndex < int(panes.size()) ? std::max(panes[size_t(dropIndex)]->getY(), 3) - 3 : bottom + 1);
}

void TrackPaneContainer::mouseUp(const juce::MouseEvent&)
{
    insertIndicator.setVisible(false);
    if (resizedPane >= 0)
    {
        // Cleared before storing, so a layout that follows uses the session's heights and no
        // longer the dragged one.
        const int pane = std::exchange(resizedPane, -1);
        const int height = panes[size_t(pane)]->getHeight();
        // With nothing new to store, laying out again puts the pane back on its row.
        if (!storeTrackHeight(*timeline, pane, height))
            layoutPanes();
        return;
    }
    // Both indices must be set, so a press without a drag or a cancelled one ends here. After a
    // move the panes are rebuilt to match the new order.
    if (dragSourceIndex >= 0 && dropIndex >= 0 && moveTrackToPosition(*timeline, dragSourceIndex, dropIndex))
        update(true);
}
} // namespace velk
