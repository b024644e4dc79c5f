/*
 * Declares the shared equalizer panel and two thin subclasses that fix its size and the processor
 * type. The panel is its own listener: edits reach it from the curve editor, sliders, buttons and
 * combo boxes, and it turns a band number into a parameter index with the static index helpers.
 * One active band, -1 when there is none, is the state that the band controls share. A separate
 * poll timer runs pollAnalyzers, apart from the base's delivery of parameter changes.
 */
#pragma once

// The equalizer panels: bands edited on a curve editor over the two analyzer
// spectra, the active band's knobs and buttons, and the global controls. The
// full panel adds phase mode, latency, band pass and tilt; the reduced one
// writes plainly and opens no gestures of its own for handle drags.

#include "dsp/dynamics/FirEqualizer.h"
#include "effects/dynamics/EqualizerBandGroup.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/HandleGestures.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "effects/dynamics/PanelSupport.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

namespace velk::audio
{
// Forward declarations are enough here because the subclasses take their processors by pointer
// only. The processor sources include this header, so including the processor header in return
// would tie the two together.
class EqualizeProcessor;
class RodezivuRuvavProcessor;

class EqualizerPanel : public ProcessorUI,
                             public CurveEditor::Listener,
                       public EqualizerCurveEditor::Listener,
                       public juce::Slider::Listener,
                       public juce::Button::Listener,
                       public juce::ComboBox::Listener
{
public:
    using Band = EqualizerCurveEditor::BandDefinition;
    // Taken from the equalizer rather than repeated, so the drag snapshot below and the parameter
    // groups keep the same length.
    static constexpr int numBands = FirEqualizer::numBands;
    // 10 ms asks for up to 100 polls a second, so work added to pollAnalyzers is multiplied by
    // that rate.
    static constexpr int timerIntervalMs = 10;
    // Ids of the panel's own settings, which are display choices and not equalizer parameters. The
    // numbers are written out so that an entry inserted later does not shift the others;
    // persistence pairs such ids with names.
    enum PanelProperties
    {
        gainRangeProperty = 0,
        analyzerRangeProperty = 1,
        analyzerBlockSizeProperty = 2,
        analyzerTiltProperty = 3,
        analyzerDropRateProperty = 4,
        showKeyboardProperty = 5,
        tuningFrequencyProperty = 6
    };

    // The flag is fixed here for the panel's lifetime, as the member that holds it is const.
    EqualizerPanel(FirEqualizer* processor, bool full);
    ~EqualizerPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    void getPersistentProperties(std::vector<std::pair<int, std::string>>& list) override;
    void getPreferencesProperties(std::vector<std::shared_ptr<BasePropertyRepresentation>>& list) override;
    void onPropertyChanged(int id, const Variant& value) override;
    // The analysis poll, run by the panel's own timer. Not named
    // timerCallback: that would replace the base's delivery timer.
    void pollAnalyzers();
    bool isPolling() const { return pollTimer.isTimerRunning(); }

    // Curve editor.
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle&) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle&) override;
    void backGroundClick(CurveEditor*, juce::Point<float>, juce::ModifierKeys mods) override;
    void activeBandChanged(EqualizerCurveEditor*, int band) override;
    // The definition comes as a non-const reference, so an implementation can alter the band that
    // the caller is holding, not just read it.
    void bandDefinitionChanged(EqualizerCurveEditor*, int band, Band& definition) override;
    void resetBand(EqualizerCurveEditor*, int band) override;
    void newBandRequest(EqualizerCurveEditor*, float frequency, float gain) override;
    void bandModeChanged(EqualizerCurveEditor*, bool solo, bool bypass) override;
    // One callback serves both ends of a gesture: begin is true at its start and false at its end,
    // so the calls have to come in pairs for a band.
    void bandGestureChange(bool begin, EqualizerCurveEditor*, int band) override;

    void sliderDragStarted(juce::Slider* slider) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    // The gain and analyzer range menus at their buttons.
    static const std::vector<int> gainRanges, analyzerRanges;
    // The two bases are 0x100, or 256, apart. Ids counted up from the first would meet the second
    // only after 256 entries, which keeps the two menus distinct.
    static constexpr int gainRangeMenuId = 0x3000, analyzerRangeMenuId = 0x3100;
    juce::TextButton& getGainRangeButton() noexcept { return gainRangeButton; }
    juce::TextButton& getAnalyzerRangeButton() noexcept { return analyzerRangeButton; }
    // A menu choice (its position) or -1 for a dismissed menu.
    void gainRangeChosen(int index);
    void analyzerRangeChosen(int index);

    // Adds a band in the first free slot (frequency 0 or less: the slot's own).
    void addBand(float frequency, float gain);
    void updateBands();
    // The next enabled band after start in the tabs' order (backwards: the
    // one before), -1 when none is enabled.
    int findBand(int start, bool forwards) const { return bandGroup.findBand(start, forwards); }
    // Hands out the live group, not a copy, so changes made through it act on this panel.
    BandGroup& getBandGroup() noexcept { return bandGroup; }

    int getActiveBand() const noexcept { return activeBand; }
    bool isFull() const noexcept { return full; }
    EqualizerCurveEditor& getCurveEditor() noexcept { return curveEditor; }
    const HandleGestures& getHandleGestures() const noexcept { return gestureParameters; }
    juce::Component* findChild(const juce::String& id) const;

protected:
    // Parameter index helpers.
    static int typeIndex(int b) { return FirEqualizer::FilterTypeBase + b; }
    // These helpers add the band to the start of its parameter group: band 3 gives FrequencyBase +
    // 3. Nothing checks the range, so b has to be 0 to numBands - 1. Passing the "no band" value
    // -1 would give the index just before the group, which is not a frequency.
    static int frequencyIndex(int b) { return FirEqualizer::FrequencyBase + b; }
    static int gainIndex(int b) { return FirEqualizer::GainBase + b; }
    static int widthIndex(int b) { return FirEqualizer::BandWidthBase + b; }
    static int slopeIndex(int b) { return FirEqualizer::SlopeBase + b; }
    static int channelIndex(int b) { return FirEqualizer::ChannelModeBase + b; }
    static int resonanceIndex(int b) { return FirEqualizer::ResonanceBase + b; }
    static int soloIndex(int b) { return FirEqualizer::SoloBase + b; }
    static int bypassIndex(int b) { return FirEqualizer::BypassBase + b; }

private:
    int typeOf(int band) const;
    // The next three take a filter type, not a band number. Both are plain ints, so a mix-up
    // compiles; go through typeOf to get from a band to its type.
    bool gainShownAsZero(int type) const;
    bool widthEditsBandWidth(int type) const;
    bool gainSliderWrites(int type) const;
    // Takes a full parameter index, as the index helpers return it, not a band number.
    void write(int index, float value);
    void writeDiscrete(int index, float value);
    void takeSnapshot();
    void updateLinkedBands(int band);
    void setEditorActiveBand(int band);
    void soloBand();
    void bypassBand();
    void cutBand();
    void updateGainRange();
    void updateAnalyzerRange();
    void applyAnalyzerSettings();
    ProcessorSettingsManager* settings() const { return getSettingsManager(); }

    // The processor passes itself in when it creates the panel, for example by new
    // EqualizeUI(this), so this points back to the panel's creator.
    FirEqualizer* equalizer;
    // The callback captures this panel, so it may run only while the panel's members are alive.
    panelsupport::PollTimer pollTimer{[this] { pollAnalyzers(); }};
    const bool full;
    // Starts at -1, so code that runs before a band is chosen must test it before using it as an
    // index or array position.
    int activeBand = -1;
    HandleGestures gestureParameters;
    // One slot for each band, not only for the dragged one, so a drag that moves several bands can
    // refer to the start state of them all. The braces value-initialise the entries before the
    // first drag.
    std::array<Band, numBands> bandsAtDragStart{};

    BandGroup bandGroup;
    EqualizerCurveEditor curveEditor;
    ProcessorParameterSlider bandWidthSlider{"bandWidthSlider"};
    juce::Label bandWidthLabel;
    ProcessorParameterSlider filterSlopeSlider{"filterSlopeSlider"};
    juce::Label filterSlopeLabel;
    ProcessorParameterSlider gainSlider{"gainSlider"};
    juce::Label gainLabel;
    ProcessorParameterSlider frequencySlider{"frequencySlider"};
    juce::Label centerFrequencyLabel;
    ProcessorParameterSlider masterGainSlider{"Master gain"};
    juce::Label masterGainLabel;
    // Filter type buttons by type value 0 .. 7.
    std::array<std::unique_ptr<IconButton>, 8> typeButtons;
    // Channel mode buttons by mode value 0 .. 4.
    std::array<std::unique_ptr<juce::TextButton>, 5> channelButtons;
    juce::ComboBox phaseModeBox;
    juce::ComboBox analyzerMode2Box;
    juce::Label phaseModeLabel;
    juce::Label analyzerModeLabel;
    ProcessorParameterSlider latencySlider{"Latency"};
    juce::Label latencyLabel;
    Axis gainAxis;
    Axis frequencyAxis;
    Axis spectrumAxis;
    IconButton soloBandButton{"soloBandButton", {}};
    IconButton addBandButton{"addBandButton", {}};
    IconButton cutBandButton{"cutBandButton", {}};
    IconButton autoGainButton{"Auto gain", {}};
    IconButton gainBandwidthLinkButton{"Gain-bandwidth link", {}};
    juce::TextButton gainRangeButton;
    juce::Label analyzerMode2Label;
    juce::ComboBox analyzerMode1Box;
    juce::TextButton analyzerRangeButton;
    IconButton bypassBandButton{"bypassBandButton", {}};
    IconButton previousBandButton{"previousBandButton", {}};
    IconButton nextBandButton{"nextBandButton", {}};
    ProcessorHeaderComponent header;
    juce::Label bandNumberLabel;
};

// Adds just a size and a constructor; the behaviour is inherited. Its argument type ensures that
// this panel is built for the full processor only.
class EqualizeUI : public EqualizerPanel
{
public:
    static constexpr int panelWidth = 720, panelHeight = 516;
    explicit EqualizeUI(EqualizeProcessor* processor);
};

class RodezivuRuvavUI : public EqualizerPanel
{
public:
    // 80 pixels narrower than the full panel (720 - 640) at the same height.
    static constexpr int panelWidth = 640, panelHeight = 516;
    explicit RodezivuRuvavUI(RodezivuRuvavProcessor* processor);
};
} // namespace velk::audio
