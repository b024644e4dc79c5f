/*
 * A panel that turns the editor's time selection into a sampler loop, lets the user adjust, play
 * and crossfade it, and adds it to the clip on OK. The anchor held in loop is the working state:
 * selections, nudges and restored snapshots change it, and the text fields, view range and
 * playback range are derived from it. Crossfades go straight to the clip, and the panel remembers
 * their undo depths so that it takes back its own work only. The view shows the surroundings of
 * either the loop's begin or its end, as showBegin says.
 */
#include "overlays/LoopTuningComponent.h"

#include "document/AudioClip.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

using velk::widgets::tr;

namespace
{
// newestIsOurCrossfade compares the translated form of this text with the name of the clip's
// newest undo state, so the two have to stay the same.
constexpr const char* crossfadeName = "Loop crossfade";

void iconOf(velk::IconButton& button, const char* image, float indent = 0.25f)
{
    button.setIcon(velk::images::create(image));
    button.setMarginProportion(indent);
}
} // namespace

LoopTuningComponent::LoopTuningComponent(velk::DetailsPanelEditor& owner, velk::audio::AudioIO* io)
    : editor(owner),
      clip(owner.getClip()),
      audioIO(io),
      beginGroup("beginLoopGroup", tr("Loop begin")),
      endGroup("endLoopGroup", tr("Loop end")),
      processingGroup("processingGroup", tr("Crossfade Processing")),
      loopCountLabel("loopCountLabel", tr("Loop count:")),
      crossFadeModeLabel("crossFadeModeLabel", tr("Cross fading mode:")),
      crossFadeLengthLabel("new m_targetLabel", tr("Cross fade length (%):")),
      loopBeginLabel("loopBeginLabel", tr("Sample index:")),
      midiSettingsLabel("midiSettingsLabel", tr("Global MIDI Settings")),
      midiKeyLabel("midiKeyLabel", tr("MIDI key:")),
      fineTuneLabel("fineTuneLabel", tr("Fine tune:")),
      loopEndLabel("loopEndLabel", tr("Sample index:")),
      crossFadeModeCombo("crossFadeModeCombo"),
      midiKeyCombo("midiKeyCombo"),
      crossFadeLengthSlider("crossFadeLengthSlider"),
      fineTuneSlider("fineTuneSlider"),
      addButton(tr("OK")),
      closeButton(tr("Close")),
      playButton("playButton", {}),
      pauseButton("pauseButton", {}),
      beginLeftButton("beginLeftButton", {}),
      beginRightButton("beginRightButton", {}),
      endLeftButton("endLeftButton", {}),
      endRightButton("endRightButton", {}),
      showBeginButton("showBeginButton", {}),
      showEndButton("showEndButton", {}),
      applyButton("applyButton", {}),
      undoApply("undoApply", {}),
      beginPosition("beginPosition"),
      endPosition("endPosition"),
      loopCountEditor("loopCountEditor"),
      infiniteLoopToggle(tr("Infinite loop"))
{
    // 1, 2: the loop from the selection, kept inside the clip.
    const velk::Selection selection = editor.getBaseEditor().getSelection();
    loop = velk::Anchor::create(velk::AnchorType::SamplerLoop, selection.timeRange.start,
                                selection.timeRange.end - selection.timeRange.start);
    loop->setName(tr("Loop").toStdString());
    // The selection may reach outside the clip, so the loop is limited before it joins the panel's
    // anchors.
    clampLoop();
    velk::AnchorSupport::addAnchor(loop);

    // 3: the controls.
    addButton.setName("addButton");
    closeButton.setName("closeButton");
    infiniteLoopToggle.setName("infiniteLoopToggle");
    // The order matters: applyCrossfade takes the second item, index 1, as constant power. Ids
    // start at 1 because a combo box uses 0 for no selection.
    crossFadeModeCombo.addItem(tr("Constant amplitude"), 1);
    crossFadeModeCombo.addItem(tr("Constant power"), 2);
    for (auto* combo : {&crossFadeModeCombo, &midiKeyCombo})
        combo->setTextWhenNoChoicesAvailable(tr("(no choices)"));
    crossFadeLengthSlider.setRange(0.0, 100.0, 0.1);
    fineTuneSlider.setRange(0.0, 99.9, 0.1);
    for (auto* slider : {&crossFadeLengthSlider, &fineTuneSlider})
    {
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 20);
        slider->setNumDecimalPlacesToDisplay(1);
    }
    for (auto* label : {&loopCountLabel, &crossFadeModeLabel, &crossFadeLengthLabel, &loopBeginLabel,
                        &midiSettingsLabel, &midiKeyLabel, &fineTuneLabel, &loopEndLabel})
    {
        label->setFont(juce::Font(15.0f));
        label->setJustificationType(juce::Justification::centredLeft);
        label->setEditable(false);
    }
    midiSettingsLabel.setFont(juce::Font(15.0f, juce::Font::bold));
    // These two fields show the loop's bounds and take no typing; updateParameterControls fills
    // them from the loop.
    for (auto* field : {&beginPosition, &endPosition})
    {
        field->setReadOnly(true);
        field->setCaretVisible(false);
    }
    loopCountEditor.setText("1", false);
    juce::Component* const children[] = {
        &beginGroup,       &endGroup,        &processingGroup,      &loopCountLabel,    &crossFadeModeLabel,
        &crossFadeModeCombo, &crossFadeLengthLabel, &crossFadeLengthSlider, &loopBeginLabel, &midiSettingsLabel,
        &midiKeyLabel,     &midiKeyCombo,    &fineTuneLabel,        &fineTuneSlider,    &addButton,
        &closeButton,      &playButton,      &pauseButton,          &beginLeftButton,   &beginPosition,
        &beginRightButton, &endLeftButton,   &endPosition,          &endRightButton,    &showBeginButton,
        &loopEndLabel,     &showEndButton,   &applyButton,          &infiniteLoopToggle, &loopCountEditor,
        &undoApply};
    for (juce::Component* c : children)
        addAndMakeVisible(c);
    for (auto* combo : {&crossFadeModeCombo, &midiKeyCombo})
        combo->addListener(this);
    for (auto* slider : {&crossFadeLengthSlider, &fineTuneSlider})
        slider->addListener(this);
    for (juce::Button* b : std::initializer_list<juce::Button*>{
             &addButton, &closeButton, &playButton, &pauseButton, &beginLeftButton, &beginRightButton, &endLeftButton,
             &endRightButton, &showBeginButton, &showEndButton, &applyButton, &infiniteLoopToggle, &undoApply})
        b->addListener(this);

    // 4, 5: the waveform view, the ruler and the anchor overlay.
    waveformView = std::make_unique<velk::WaveformOverlayHost>(clip, viewRange);
    waveformView->setName("loopEditor");
    addAndMakeVisible(*waveformView);
    timeRuler = std::make_unique<velk::TimeRuler>();
    timeRuler->setName("timeRuler");
    addAndMakeVisible(*timeRuler);
    anchorOverlay = std::make_unique<velk::AnchorOverlay>(waveformView.get(), this, this);
    anchorOverlay->setViewTimeRange(viewRange);
    waveformView->addOverlay(anchorOverlay.get());

    // 6, 7: size and ruler settings (plain sample numbers).
    setSize(664, 640);
    timeRuler->sampleRate = clip->getAudioFormat().sampleRate;
    timeRuler->timeFormat.timeMode = velk::sampleIndex;
    timeRuler->timeFormat.beatsPerMinute = 120.0;
    timeRuler->timeFormat.beatsPerBar = 4;
    timeRuler->timeFormat.sampleOffset = 0;

    // 8: icons and styles.
    iconOf(playButton, "Play");
    playButton.setButtonText(">");
    iconOf(pauseButton, "Pause");
    pauseButton.setButtonText("||");
    for (auto* b : {&beginLeftButton, &endLeftButton})
    {
        iconOf(*b, "CaretLeft", 0.15f);
        b->setButtonText("<");
    }
    for (auto* b : {&beginRightButton, &endRightButton})
    {
        iconOf(*b, "CaretRight", 0.15f);
        b->setButtonText(">");
    }
    for (auto* b : {&showBeginButton, &showEndButton})
    {
        iconOf(*b, "FreeHandSelection");
        b->setButtonText(tr("Show"));
        b->setStyleFlags(velk::IconButton::iconStyle | velk::IconButton::textStyle);
    }
    iconOf(applyButton, "Coffee");
    applyButton.setButtonText(tr("Apply"));
    applyButton.setStyleFlags(velk::IconButton::iconStyle | velk::IconButton::textStyle);
    iconOf(undoApply, "Reset");
    undoApply.setButtonText("<");
    playButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    pauseButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    for (auto* b : {&beginLeftButton, &endLeftButton})
        b->setConnectedEdges(juce::Button::ConnectedOnRight);
    for (auto* b : {&beginRightButton, &endRightButton})
        b->setConnectedEdges(juce::Button::ConnectedOnLeft);
    applyButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    undoApply.setConnectedEdges(juce::Button::ConnectedOnLeft);
    // Without an audio device object there is nothing to play on, so both transport buttons are
    // hidden.
    playButton.setVisible(audioIO != nullptr);
    pauseButton.setVisible(audioIO != nullptr);
    // Playback has not been started by the panel yet, so pause is the lit button of the pair.
    pauseButton.setToggleState(true, juce::dontSendNotification);

    // 9: state of the controls and the view; follow the editor.
    undoApply.setEnabled(false);
    updateParameterControls();
    updateViewTimeRange();
    // Registered after the controls, the view and the loop are in place, because the editor's
    // callbacks use them.
    editor.addListener(this);

    // 10: MIDI key, fine tune, crossfade settings.
    for (int note = 12; note <= 120; ++note)
        midiKeyCombo.addItem(midiKeyName(note), note);
    // The starting values are set silently, so filling in the panel does not look like an edit to
    // its listeners.
    midiKeyCombo.setSelectedId(clip->getProperty<int>(midiKeyProperty, 69), juce::dontSendNotification);
    fineTuneSlider.setValue(clip->getProperty<float>(fineTuneProperty, 0.0f), juce::dontSendNotification);
    crossFadeLengthSlider.setValue(10.0, juce::dontSendNotification);
    crossFadeModeCombo.setSelectedItemIndex(0, juce::dontSendNotification);
}

// The main constructor binds to the editor first and ownership is taken afterwards. Moving the
// unique_ptr leaves the editor object where it is, so the reference stays valid.
LoopTuningComponent::LoopTuningComponent(std::unique_ptr<velk::DetailsPanelEditor> owned, velk::audio::AudioIO* io)
    : LoopTuningComponent(*owned, io)
{
    ownedEditor = std::move(owned);
}

LoopTuningComponent::~LoopTuningComponent()
{
    // An owned editor is destroyed with the members, after this body has run, so it can still be
    // reached here.
    editor.removeListener(this);
    // The overlay leaves the view before it is destroyed, so the view does not keep a pointer to a
    // dead overlay.
    waveformView->removeOverlay(anchorOverlay.get());
    anchorOverlay.reset();
}

juce::String LoopTuningComponent::midiKeyName(int note)
{
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Note 69 gives 69 % 12 = 9 and 69 / 12 = 5, hence "A5", and note 60 gives "C5". Adding 12
    // before the second remainder keeps the table index in 0 ... 11 for negative notes too.
    return tr(names[((note % 12) + 12) % 12]) + juce::String(note / 12);
}

int LoopTuningComponent::parseLoopCount(const juce::String& text)
{
    // A negative count would reach the file as a huge unsigned play count.
    return std::max(0, text.trimStart().getIntValue());
}

juce::Component* LoopTuningComponent::findChild(const juce::String& name) const
{
    // Looks at direct children in their order and returns the first match; the names are those
    // given in the constructor.
    for (auto* c : getChildren())
        if (c->getName() == name)
            return c;
    return nullptr;
}

void LoopTuningComponent::paint(juce::Graphics& g)
{
    // With a look and feel of another kind the background is left unpainted.
    if (auto* theme = dynamic_cast<velk::BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}

void LoopTuningComponent::resized()
{
    const int w = getWidth(), h = getHeight();
    // At the default width of 664 the groups are L = 312 wide and the right one starts at R = 336,
    // so it ends at 648 and leaves the same 16 pixel margin as the left one.
    const int L = juce::roundToInt(0.4699f * float(w)), R = juce::roundToInt(0.506f * float(w));
    timeRuler->setBounds(16, 8, w - 32, 32);
    // The rows below hang from the bottom edge, so the waveform takes up the change in height: at
    // 640 it is 184 pixels tall, and the groups start 16 pixels under it.
    waveformView->setBounds(16, 40, w - 32, h - 456);
    beginGroup.setBounds(16, h - 400, L, 112);
    loopBeginLabel.setBounds(24, h - 368, 112, 24);
    beginPosition.setBounds(152, h - 368, L - 216, 24);
    beginLeftButton.setBounds(L - 56, h - 368, 24, 24);
    beginRightButton.setBounds(L - 32, h - 368, 24, 24);
    showBeginButton.setBounds(152, h - 336, 152, 28);
    endGroup.setBounds(R, h - 400, L, 112);
    loopEndLabel.setBounds(R + 8, h - 368, 112, 24);
    endPosition.setBounds(R + 136, h - 368, L - 216, 24);
    endLeftButton.setBounds(R + L - 72, h - 368, 24, 24);
    endRightButton.setBounds(R + L - 48, h - 368, 24, 24);
    showEndButton.setBounds(R + 136, h - 336, 152, 28);
    processingGroup.setBounds(16, h - 280, w - 32, 108);
    crossFadeModeLabel.setBounds(24, h - 248, 150, 24);
    crossFadeModeCombo.setBounds(200, h - 248, w - 408, 24);
    applyButton.setBounds(w - 192, h - 248, 120, 28);
    undoApply.setBounds(w - 72, h - 248, 40, 28);
    crossFadeLengthLabel.setBounds(24, h - 216, 150, 24);
    crossFadeLengthSlider.setBounds(192, h - 216, w - 400, 24);
    loopCountLabel.setBounds(12, h - 164, 108, 24);
    loopCountEditor.setBounds(124, h - 164, 100, 24);
    infiniteLoopToggle.setBounds(240, h - 164, 408, 24);
    midiSettingsLabel.setBounds(12, h - 120, w - 28, 24);
    midiKeyLabel.setBounds(12, h - 88, 108, 24);
    midiKeyCombo.setBounds(124, h - 88, 100, 24);
    fineTuneLabel.setBounds(240, h - 88, 96, 24);
    fineTuneSlider.setBounds(336, h - 88, w - 360, 24);
    addButton.setBounds(16, h - 40, 120, 28);
    closeButton.setBounds(152, h - 40, 120, 28);
    playButton.setBounds(w - 80, h - 40, 32, 28);
    pauseButton.setBounds(w - 48, h - 40, 32, 28);
    // The number of samples shown depends on the panel's width, so a new size needs a new view
    // range.
    updateViewTimeRange();
}

void LoopTuningComponent::clampLoop()
{
    const long long length = std::max<long long>(clip->getLength(), 0);
    const long long begin = std::clamp(loop->getPosition(), 0LL, length);
    // The end is worked out from the position before it is moved. In a clip of 1000 samples,
    // position -50 with length 200 becomes 0 ... 150, and position 900 with length 300 becomes 900
    // ... 1000. A loop wholly outside the clip shrinks to length 0 at the nearer edge.
    const long long end = std::clamp(loop->getPosition() + loop->getLength(), begin, length);
    loop->setPosition(begin);
    loop->setLength(end - begin);
}

void LoopTuningComponent::updateParameterControls()
{
    beginPosition.setText(juce::String(loop->getPosition()), false);
    endPosition.setText(juce::String(loop->getPosition() + loop->getLength()), false);
    // A count has no meaning while the loop is infinite, so its field is greyed out; its text is
    // kept for when the toggle goes off again.
    loopCountEditor.setEnabled(!infiniteLoopToggle.getToggleState());
}

void LoopTuningComponent::updateViewTimeRange()
{
    // Shows as many samples as the panel is pixels wide, centred on the chosen loop point. At
    // width 664, a point at 1000 gives 668 ... 1332. Near the clip's edges the range is cut rather
    // than shifted: a point at 100 gives 0 ... 432, so fewer samples fill the same width.
    const long long half = getWidth() / 2;
    const long long centre = showBegin ? loop->getPosition() : loop->getPosition() + loop->getLength();
    long long start = centre - half;
    if (start <= 0)
        start = 0;
    const long long end = std::min(centre + half, clip->getLength());
    viewRange = {start, end};
    // The view, the overlay and the ruler each get the range here; leaving one out would draw it
    // on a different time scale from the others.
    waveformView->setViewTimeRange(viewRange);
    anchorOverlay->setViewTimeRange(viewRange);
    timeRuler->viewRange = viewRange;
    timeRuler->repaint();
    waveformView->repaint();
}

void LoopTuningComponent::selectionChanged(const velk::Selection&, const velk::Selection&)
{
    const velk::Selection& s = editor.getBaseEditor().getSelection();
    // An empty or one sample selection, such as a plain click may leave, does not replace the
    // loop.
    if (s.timeRange.end - s.timeRange.start < 2)
        return;
    loop->setPosition(s.timeRange.start);
    loop->setLength(s.timeRange.end - s.timeRange.start);
    clampLoop();
    if (audioIO != nullptr)
    {
        const long long b = loop->getPosition(), e = b + loop->getLength();
        audioIO->setPlaybackRange({b, e});
        // The loop's end is exclusive. A play position still inside the new loop goes on
        // undisturbed; one outside jumps to the begin.
        if (audioIO->getPosition() < b || audioIO->getPosition() >= e)
            audioIO->setPlayPosition(b, true);
    }
    updateParameterControls();
    updateViewTimeRange();
}

void LoopTuningComponent::contentChanged()
{
    // Once another edit is on top of the clip's undo states, the panel gives up its claim on the
    // crossfades below it and disables the undo button.
    if (appliedCrossfades > 0 && !newestIsOurCrossfade())
    {
        appliedCrossfades = 0;
        crossfadeDepths.clear();
        undoApply.setEnabled(false);
    }
}

velk::Variant LoopTuningComponent::getContentAsVariant()
{
    // A clone is stored, because the loop itself goes on changing and would take the snapshot
    // along.
    return velk::Variant(loop->clone());
}

void LoopTuningComponent::setContentFromVariant(const velk::Variant& content)
{
    const auto& snapshot = content.getReference<std::shared_ptr<velk::Anchor>>();
    // The loop stays the object the anchor set and the overlay hold.
    loop->setPosition(snapshot->getPosition());
    loop->setLength(snapshot->getLength());
    // Assigns just the property part of the anchor, which is why position and length are set
    // separately above.
    static_cast<velk::PropertyContainer&>(*loop) = *snapshot->clone();
}

void LoopTuningComponent::onContentChanged()
{
    // Brings what depends on the loop back in line: the limits first, then the fields and the
    // view, then playback, and last the editor's selection. The later steps read the clamped
    // bounds, so the clamp has to stay in front.
    clampLoop();
    updateParameterControls();
    updateViewTimeRange();
    const long long b = loop->getPosition(), e = b + loop->getLength();
    if (audioIO != nullptr)
    {
        audioIO->setPlaybackRange({b, e});
        if (audioIO->getPosition() < b || audioIO->getPosition() >= e)
            audioIO->setPlayPosition(b, true);
    }
    velk::Selection s = editor.getBaseEditor().getSelection();
    s.hasTimeRange = true;
    s.timeRange = {b, e};
    // Should this selection come back through selectionChanged, it carries the loop's own bounds,
    // so the loop keeps its values.
    editor.getBaseEditor().setSelection(s);
}

void LoopTuningComponent::nudge(bool begin, int step)
{
    // Opens the change before the loop is touched and commits it afterwards. The fields and the
    // view are not refreshed in this method; that work sits in onContentChanged.
    initChange(false, std::string());
    const long long b = loop->getPosition(), e = b + loop->getLength();
    if (begin)
    {
        // The end stays; the begin moves, not below 0 nor past the end.
        const long long nb = std::clamp(b + step, 0LL, e);
        loop->setPosition(nb);
        loop->setLength(e - nb);
    }
    else
        loop->setLength(std::clamp(e + step, b, std::max(clip->getLength(), b)) - b);
    commitChange();
}

bool LoopTuningComponent::newestIsOurCrossfade() const
{
    // Depth and name both have to match. If a crossfade made the fourth state, a further edit
    // makes five and the depth differs; undoing the crossfade and making another edit gives four
    // again, and then the name tells them apart.
    const auto& states = clip->getUndoStates();
    return !crossfadeDepths.empty() && states.size() == crossfadeDepths.back() && !states.empty()
           && states.back().name == velk::localization::translate(crossfadeName);
}

void LoopTuningComponent::applyCrossfade()
{
    const long long b = loop->getPosition(), e = b + loop->getLength();
    // The slider's percentage refers to twice the loop's length: 10 % of a 1000 sample loop gives
    // 10 * 2000 / 100 = 200 samples. The result is limited to what an int32_t can hold before the
    // conversion.
    const double samples = std::nearbyint(crossFadeLengthSlider.getValue() * (2.0 * double(loop->getLength())) / 100.0);
    const bool constantPower = crossFadeModeCombo.getSelectedItemIndex() == 1;
    const size_t before = clip->getUndoStates().size();
    clip->crossFadeLoop({b, e}, constantPower, int32_t(std::clamp(samples, 0.0, 2147483647.0)));
    // Exactly one new undo state is the sign that the crossfade was recorded. Otherwise there is
    // nothing the panel could take back, so it counts nothing.
    if (clip->getUndoStates().size() != before + 1)
        return;
    crossfadeDepths.push_back(clip->getUndoStates().size());
    ++appliedCrossfades;
    undoApply.setEnabled(true);
}

void LoopTuningComponent::undoCrossfade()
{
    if (appliedCrossfades < 1)
        return;
    // A modeless window: undo only what this panel did last, never another edit.
    if (newestIsOurCrossfade())
    {
        clip->undo(1);
        crossfadeDepths.pop_back();
        --appliedCrossfades;
    }
    else
    {
        // The newest state belongs to some other edit, so the clip is left alone and the count is
        // dropped, which disables the button.
        appliedCrossfades = 0;
        crossfadeDepths.clear();
    }
    undoApply.setEnabled(appliedCrossfades >= 1);
}

void LoopTuningComponent::buttonClicked(juce::Button* b)
{
    if (b == &addButton)
    {
        // The clip's key and tuning are written on OK and not while the controls move, so closing
        // the panel leaves them as they were.
        clip->setProperty(fineTuneProperty, float(fineTuneSlider.getValue()), true);
        clip->setProperty(midiKeyProperty, midiKeyCombo.getSelectedId(), true);
        // The count goes into the loop before the clip receives it; 0 stands for an infinite loop.
        loop->setProperty(velk::Anchor::LoopCount,
                          infiniteLoopToggle.getToggleState() ? 0 : parseLoopCount(loopCountEditor.getText()), false);
        clip->addAnchor(loop, false);
        setVisible(false);
    }
    else if (b == &closeButton)
        setVisible(false);
    else if (b == &beginLeftButton)
        nudge(true, -1);
    else if (b == &beginRightButton)
        nudge(true, 1);
    else if (b == &endLeftButton)
        nudge(false, -1);
    else if (b == &endRightButton)
        nudge(false, 1);
    else if (b == &showBeginButton || b == &showEndButton)
    {
        // The choice is kept, so later nudges and selections keep the same end of the loop in
        // view.
        showBegin = b == &showBeginButton;
        updateViewTimeRange();
    }
    else if (b == &playButton)
    {
        const auto format = clip->getAudioFormat();
        // Written as a negated comparison, the rate test also turns down a rate that is not a
        // number.
        if (audioIO == nullptr || format.getNumOfChannels() < 1 || !(format.sampleRate > 0.0))
            return;
        const long long begin = loop->getPosition(), end = begin + loop->getLength();
        // The source is connected before playback starts, and the begin and the range both come
        // from the current loop.
        audioIO->connectSource(clip->createAudioReader(0));
        audioIO->play(begin, {begin, end}, true);
        playButton.setToggleState(true, juce::dontSendNotification);
        pauseButton.setToggleState(false, juce::dontSendNotification);
    }
    else if (b == &pauseButton)
    {
        if (audioIO != nullptr)
            audioIO->stopPlayback();
        // The two toggle states are set by hand as a pair, here and when playing, so one of them
        // is lit at a time.
        playButton.setToggleState(false, juce::dontSendNotification);
        pauseButton.setToggleState(true, juce::dontSendNotification);
    }
    else if (b == &applyButton)
        applyCrossfade();
    else if (b == &undoApply)
        undoCrossfade();
    else if (b == &infiniteLoopToggle)
        updateParameterControls();
}
