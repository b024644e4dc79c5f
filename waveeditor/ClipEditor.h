#pragma once

// The interactive view of one audio clip: its channels as stacked lanes in
// the waveform, spectrogram or pitch-deviation view, rendered in the
// background at the display's resolution and painted over with the
// selection, cursor, zoom rectangle, overlays, lane frames and the value
// readout. It keeps the active tool, a history of views and of selections,
// builds the playback chain of the clip and tells its listeners about every
// change.
//
// Message thread, except the clip-listener calls, which may come from the
// clip's worker and are posted to the message thread (dropped once the
// editor is gone).

#include "document/AudioClip.h"
#include "document/SegmentedAudioReaders.h"
#include "multitrack/views/base/BaseEditor.h"
#include "overlays/AnchorOverlay.h"
#include "overlays/PitchDeviationVisualizer.h"
#include "overlays/SpectrogramVisualizer.h"
#include "overlays/VisualizationRenderer.h"
#include "overlays/WaveformVisualizer.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/widgets/TimeString.h"
#include "waveeditor/StateHistory.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velk
{
class DetailsPanelEditor;
class RetouchOverlay;

class ClipEditor : public BaseEditor, public audio::AudioClip::Listener, public PropertyPageComponent::Listener
{
public:
    enum ViewMode : int
    {
        Waveform = 0,
        Spectrogram = 1,
        PitchDeviation = 2
    };

    enum ToolType : int
    {
        TimeRangeSelection = 0,
        FrequencyRangeSelection = 1,
        RectangleSelection = 2,
        FreehandSelection = 3,
        BrushSelection = 4,
        MagicWandSelection = 5,
        ZoomTool = 6,
        DrawWaveform = 7
    };

    enum ColourIds : int
    {
        waveformColourId = 0x2001205,
        zoomRectangleColourId = 0x2001208
    };

    // Observers of the editor. The clip slots it inherits are not relayed:
    // clip events reach an editor's listeners as the editor slots below.
    class Listener : public audio::AudioClip::Listener
    {
    public:
        using audio::AudioClip::Listener::contentChanged;
        using audio::AudioClip::Listener::taskCompleted;
        using audio::AudioClip::Listener::taskFailed;
        using audio::AudioClip::Listener::taskStarted;
        using audio::AudioClip::Listener::taskStatusUpdate;

        virtual void contentChanged(ClipEditor* editor) { (void)editor; }
        virtual void viewChanged(ClipEditor* editor) { (void)editor; }
        virtual void selectionChanged(ClipEditor* editor, const Selection& previous, const Selection& current)
        {
            (void)editor, (void)previous, (void)current;
        }
        virtual void cursorPositionChanged(ClipEditor* editor) { (void)editor; }
        virtual void viewModeChanged(ClipEditor* editor) { (void)editor; }
        virtual void toolChanged(ClipEditor* editor, ToolType tool) { (void)editor, (void)tool; }
        virtual void taskStarted(ClipEditor* editor, const std::shared_ptr<BaseTask>& task, const std::string& name)
        {
            (void)editor, (void)task, (void)name;
        }
        virtual void taskCompleted(ClipEditor* editor, const std::shared_ptr<BaseTask>& task)
        {
            (void)editor, (void)task;
        }
        virtual void taskFailed(ClipEditor* editor, const std::shared_ptr<BaseTask>& task, const std::string& message)
        {
            (void)editor, (void)task, (void)message;
        }
        virtual void taskStatusUpdate(ClipEditor* editor, const std::shared_ptr<BaseTask>& task,
                                      const std::string& text, float progress)
        {
            (void)editor, (void)task, (void)text, (void)progress;
        }
        virtual void showContextMenu(ClipEditor* editor, juce::Point<int> screenPosition)
        {
            (void)editor, (void)screenPosition;
        }
    };

    // An entry of the view history: the visible time range and the
    // spectrogram's vertical range in Hz.
    struct ViewState
    {
        long long start = 0;
        long long end = 0;
        float lowFrequency = 0.0f;
        float highFrequency = 0.0f;
        bool operator==(const ViewState&) const = default;
    };

    // The engine is not owned and may be null. Starts on a new empty clip.
    explicit ClipEditor(audio::AudioIO* engine);
    // Stops the renders first, then playback of this editor's reader.
    ~ClipEditor() override;

    using BaseEditor::addListener;
    using BaseEditor::removeListener;
    void addListener(Listener* listener) { editorListeners.add(listener); }
    void removeListener(Listener* listener) { editorListeners.remove(listener); }

    // Shows another clip (never null: an empty clip stands in).
    void setContent(std::shared_ptr<audio::AudioClip> newClip);
    const std::shared_ptr<audio::AudioClip>& getClip() const noexcept { return clip; }

    void setViewMode(ViewMode mode);
    ViewMode getViewMode() const noexcept { return viewMode; }
    // A tool command: sends toolChanged when the tool differs.
    void setToolType(ToolType tool);
    ToolType getToolType() const noexcept { return toolType; }
    // True while a tool other than time range selection is active.
    bool isToolActive() const noexcept { return toolActive; }

    // Switches the retouch overlay (placing its source on activation).
    void setRetouchToolActive(bool active);
    bool getRetouchToolActive() const noexcept;

    // The current view's vertical range: zoomed about its centre, scrolled
    // (a positive fraction moves it down), both kept inside the limits; or
    // set as given.
    void zoomVertically(float factor) override;
    void scrollVertically(float fraction) override;
    void setVerticalViewRange(types::Range<float> range);

    // The lane of the active channel.
    juce::Rectangle<int> getCurrentViewRectangle() const override;
    long long getTimeOffset() const override;
    AnchorSupport* getAnchorSupport() override { return clip.get(); }
    ChangeManager* getChangeManager() override { return clip.get(); }
    audio::AudioFormat getAudioFormat() override { return clip->getAudioFormat(); }

    void timeRangeChanged(const TimeRange& previous, const TimeRange& current) override;
    void resized() override;
    // Alt: the harmonic count of the selection (inertial events scroll).
    void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
    // Ctrl and Alt together show the value readout.
    void modifierKeysChanged(const juce::ModifierKeys& modifiers) override;
    void mouseMove(const juce::MouseEvent& e) override;

    // ---- Mouse gestures of the tools (pointer tolerance: 5 pixels).
    // Handles of the selection that a press may grab.
    enum ResizeMode : int
    {
        NoHandle = 0,
        TimeEdge = 0x01,
        FrequencyEdge = 0x10,
        CornerHandle = 0x11,
        MoveHandle = 0x100
    };
    // A point of the time-frequency plane: sample time and Hz.
    using GesturePoint = std::pair<long long, float>;

    // The base's UIState a left press at the point starts.
    int probeUIState(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    void onBeginSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    void onUpdateSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    void onEndSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    // The zoom tool's rectangle; Alt at the press steps back in the view
    // history instead.
    void onBeginZoom(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    void onUpdateZoom(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    void onEndZoom(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    // Dragging a time selection: the pointer picks the target channels; the
    // drop moves, Ctrl copies, Alt mixes, each as one undo step.
    void onUpdateDragDropSelection(const juce::Point<int>& position, const juce::ModifierKeys& modifiers) override;
    void onDragDropEdit(const Selection& dragged, long long dropTime, const juce::ModifierKeys& modifiers) override;
    // Selects the span between the anchors around the click.
    void mouseDoubleClick(const juce::MouseEvent& e) override;
    // Delete without modifiers removes an anchor while it is dragged.
    bool keyPressed(const juce::KeyPress& key, juce::Component* originator);
    bool keyPressed(const juce::KeyPress& key) override { return keyPressed(key, this); }
    juce::MouseCursor getMouseCursor() override;

    // The handle under the point (a ResizeMode); anchor gets its fixed point
    // (or, inside a shape, the grab point).
    int getResizeMode(const juce::Point<int>& position, GesturePoint& anchor);
    // 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left corner of the
    // selection box within 5 pixels; -1 for none or with the zoom tool.
    int findCornerIndex(const juce::Point<int>& position);
    // The channel row under y (gaps included; 0 outside).
    int toChannelIndex(int y) const;
    // The channels a pointer position picks (the flag has no effect).
    ChannelSelection getChannelSelectionFromPosition(const juce::Point<int>& position,
                                                     const juce::ModifierKeys& modifiers, bool flag = false) const;
    // The frequency of a row y of a channel's lane on the spectrogram scale.
    float frequencyAt(double y, int channel) const;
    // The closed outline of a brush segment, brushSize pixels around it.
    audio::TimeFrequencyGeometry generateBrushStrokeSelection(const juce::Point<int>& from,
                                                              const juce::Point<int>& to, int channel) const;
    // An open rectangular path, begin corner first.
    static audio::TimeFrequencyGeometry generateRectangularSelection(types::Range<long long> time,
                                                                     types::Range<float> frequency);
    // Union (or difference) of two shapes. A closed stroke that crosses
    // itself takes part as its loops; an operation that fails all the same
    // is retried with both shapes corrected and split, and when that fails
    // too, base comes back unchanged.
    static audio::TimeFrequencyGeometry combineShapes(const audio::TimeFrequencyGeometry& base,
                                                      const audio::TimeFrequencyGeometry& stroke, bool subtract);
    int getHarmonicSelectionCount() const;
    void setHarmonicSelectionCount(int count);

    // State of the current (or last) gesture.
    int resizeMode = NoHandle;
    GesturePoint resizeAnchor{0, 0.0f};
    long long pressTime = 0;
    float pressFrequency = 0.0f;
    long long lastTime = 0;
    float lastFrequency = 0.0f;
    audio::TimeFrequencyGeometry baseGeometry;
    audio::TimeFrequencyGeometry strokeGeometry;
    long long zoomStartTime = 0;
    float zoomStartFrequency = 0.0f;
    // The pencil's stroke: its last point, the drawn range (end exclusive),
    // which only grows during a stroke, the range's drawn samples, and the
    // splices its drag events made.
    std::pair<long long, float> pencilLast{0, 0.0f};
    types::Range<long long> pencilRange{0, 0};
    std::vector<float> pencilStroke;
    int pencilSplices = 0;

    // The base's 25 ms timer; also renders what the pencil drew since the
    // last tick.
    void timerCallback() override;

private:
    float pencilValueAt(int y) const;
    void beginPencilStroke(const juce::Point<int>& position);
    void continuePencilStroke(const juce::Point<int>& position);
    void endPencilStroke();
    // Writes the stroke's samples of the range into a new store and splices
    // them over the range of the pressed channel.
    bool splicePencilSamples(const types::Range<long long>& range);
    bool gestureMayMoveCursor() const;
    float nyquistFrequency() const;
    types::Range<float> spectrogramLimitsInHz() const;
    bool pencilChangeOpen = false;
    bool pencilRenderPending = false;
    int brushCursorSize = -1;
    juce::MouseCursor brushCursor;

public:

    // Painting and rendering.
    juce::Rectangle<int> getChannelRect(int channel) const;
    // Starts rendering the visible range; returns at once.
    void updateVisualization();
    void paint(juce::Graphics& g) override;
    // The zero line and the bands beyond full scale of a waveform lane.
    void paintWaveformGuides(juce::Graphics& g, juce::Rectangle<int> lane) const;
    // The cached picture of the whole clip (the size counts only when there
    // is none yet); a single-channel mask.
    juce::Image getOverviewVisualization(int width, int height) override;
    const juce::Image& getVisualizationImage() const noexcept { return visualizationImage; }
    // Results of renders delivered to the message thread.
    int getNumImagesDelivered() const noexcept { return imagesDelivered; }
    // The position's x in the view (truncating 64-bit arithmetic).
    int timeToX(long long t) const;
    // The row of a frequency in a lane, on the spectrogram's scale.
    float yOf(float frequency, juce::Rectangle<int> lane) const;

    // Histories.
    void storeViewToHistory(TimeRange range) override;
    void storeSelectionToHistory(const Selection& s) override;
    void retrievePreviousView();
    void retrieveNextView();
    void retrievePreviousSelection();
    void retrieveNextSelection();
    const StateHistory<ViewState>& getViewHistory() const noexcept { return viewHistory; }
    const StateHistory<Selection>& getSelectionHistory() const noexcept { return selectionHistory; }

    // Snapping and reshaping the selection. Zero crossings are looked for
    // within one second of the position in the sum of the channels;
    // transients in 1 ms blocks of the largest absolute value over the
    // channels, where the next 100 ms are more than 12 dB above the 100 ms
    // before and the block reaches -32 dBFS (the clip's length forwards, 0
    // backwards when there is none).
    long long findZeroCrossing(long long position, bool forward);
    // The selection's time range (or the cursor) widened to zero crossings;
    // the cursor goes to its new start.
    void expandSelectionToZeroCrossings();
    long long findTransient(long long position, bool forward);
    // Sets the time and/or frequency range of the selection; a shape in it is
    // scaled so that its old extent maps onto the new ranges.
    void rescaleSelection(bool setTime, types::Range<long long> newTime, bool setFrequency,
                          types::Range<float> newFrequency);
    // Moves a selection's shape by a frequency factor (2: an octave up);
    // selections without a shape stay as they are.
    void shiftFrequencySelection(float factor);

    // The magic wand at a release: grows the region around (time, frequency)
    // of a channel in the background and, when it ends, merges it with base
    // (or cuts it out of base) into the selection; the cursor goes to the
    // region's start. A second call cancels a growth still running.
    void startMagicWandSelection(int channel, long long time, float frequency,
                                 const audio::TimeFrequencyGeometry& base, bool subtract);

    // The playback chain: the clip's reader on every channel, a read-ahead
    // reader of half a second on the editor's playback pool, and a
    // processing reader for the processor or the time-frequency filter. The
    // engine plays the selected channels of it (a change of the selection
    // reaches the engine at once while this editor plays).
    std::shared_ptr<audio::BaseAudioReader>
    createAudioPlaybackReader(PlaybackMode mode, std::shared_ptr<audio::BaseAudioProcessor> processor,
                              bool filtered, long long startPosition) override;
    uint64_t getPlaybackChannelMask() const override;
    static uint64_t channelMaskOf(const ChannelSelection& channels);

    // The clip's calls (any thread): posted to the message thread.
    void contentChanged(audio::AudioClip* source) override;
    void requestNewSelection(audio::AudioClip* source, const Selection& selection, bool moveCursor) override;
    void taskStarted(audio::AudioClip* source, const std::shared_ptr<BaseTask>& task,
                     const std::string& name) override;
    void taskCompleted(audio::AudioClip* source, const std::shared_ptr<BaseTask>& task) override;
    void taskFailed(audio::AudioClip* source, const std::shared_ptr<BaseTask>& task,
                    const std::string& message) override;
    void taskStatusUpdate(audio::AudioClip* source, const std::shared_ptr<BaseTask>& task, const std::string& text,
                          float progress) override;

    void selectionChanged(const Selection& previous, const Selection& current) override;
    void cursorPositionChanged() override;
    void showContextMenu(const juce::Point<int>& screenPosition) override;
    // The modal settings dialog of the current view's renderer (the
    // spectrogram's, or the waveform's in the other two views), editing its
    // property set in place; Apply renders again. True when closed with OK.
    bool showViewSettings();
    // The dialog's rows for a view mode, in their order.
    static std::list<std::shared_ptr<BasePropertyRepresentation>> createViewSettingsRows(ViewMode mode);
    // The view settings were applied.
    void onApply(PropertyPageComponent* page, PropertyContainer* container) override;

    audio::BaseAudioVisualizer& getCurrentVisualizer();
    const audio::BaseAudioVisualizer& getCurrentVisualizer() const;
    audio::SpectrogramVisualizer& getSpectrogramVisualizer() noexcept { return spectrogramVisualizer; }
    audio::WaveformVisualizer& getWaveformVisualizer() noexcept { return waveformVisualizer; }
    audio::PitchDeviationVisualizer& getPitchDeviationVisualizer() noexcept { return pitchDeviationVisualizer; }
    AnchorOverlay* getAnchorOverlay() const noexcept { return anchorOverlay.get(); }
    RetouchOverlay* getRetouchOverlay() const noexcept { return retouchOverlay.get(); }
    // Cursors of moving and copying a selection, of the pencil, and of a
    // refused action.
    const juce::MouseCursor& getMoveCursor() const noexcept { return moveCursor; }
    const juce::MouseCursor& getCopyCursor() const noexcept { return copyCursor; }
    const juce::MouseCursor& getPencilCursor() const noexcept { return pencilCursor; }
    const juce::MouseCursor& getIllegalCursor() const noexcept { return illegalCursor; }
    const std::shared_ptr<ThreadPool>& getReaderPool() const noexcept { return readerPool; }
    // The selection colour of the spectrogram and pitch views.
    juce::Colour getSpectralSelectionColour() const;
    // The display's scale (1 without a display).
    static float getDisplayScale();

    // Written by the document view and the tool drop-downs.
    int expandedChannel = -1;
    int activeChannel = 0;
    int brushSize = 7;
    float magicWandTolerance = 6.0f;
    int retouchStrength = 100;
    int retouchMethod = 0;
    bool readoutVisible = false;
    TimeFormatSettings readoutTimeFormat;

private:
    int getNumChannels() const;
    ViewState currentViewState() const;
    void applyViewState(const ViewState& state);
    void applyRetrievedSelection(const Selection& s);
    void renderDelivered(const audio::VisualizationRenderer::Result& result, ViewMode mode);
    void paintReadout(juce::Graphics& g);
    // The picture with every pixel repeated factor times across and down,
    // made again only for another picture or factor.
    const juce::Image& getEnlargedPicture(int factor);

    std::shared_ptr<audio::AudioClip> clip;
    ListenerVector<Listener> editorListeners;
    ViewMode viewMode = Waveform;
    ToolType toolType = TimeRangeSelection;
    ToolType spectralToolType = TimeRangeSelection;
    bool toolActive = false;
    bool savedRetouchActive = false;
    Selection savedSpectralSelection;
    audio::SpectrogramVisualizer spectrogramVisualizer;
    audio::WaveformVisualizer waveformVisualizer;
    audio::PitchDeviationVisualizer pitchDeviationVisualizer;
    std::unique_ptr<audio::VisualizationRenderer> renderer;
    std::shared_ptr<ThreadPool> readerPool;
    juce::Image visualizationImage;
    juce::Image overviewImage;
    juce::Image enlargedImage, enlargedFrom;
    int enlargedFactor = 0;
    int imagesDelivered = 0;
    std::unique_ptr<AnchorOverlay> anchorOverlay;
    // The retouch overlay reads the editor through its own adapter.
    std::unique_ptr<DetailsPanelEditor> retouchEditor;
    std::unique_ptr<RetouchOverlay> retouchOverlay;
    juce::MouseCursor moveCursor, copyCursor, pencilCursor, illegalCursor;
    StateHistory<ViewState> viewHistory;
    StateHistory<Selection> selectionHistory;
    // The zoom gesture's rectangle (drawn while uiState is the zoom gesture).
    TimeRange zoomTimeRange{0, 0};
    types::Range<float> zoomFrequencyRange{0.0f, 0.0f};

    // The magic wand's growth in the background (ClipEditorMagicWand.cpp).
    // Declared last, so it goes first: the growth is cancelled and awaited
    // while the rest of the editor still stands.
    struct MagicWandRun;
    struct MagicWandRunEnd
    {
        void operator()(MagicWandRun* run) const;
    };
    std::unique_ptr<MagicWandRun, MagicWandRunEnd> magicWandRun;
};
} // namespace velk
