#pragma once

// The window content that runs one analysis of a clip selection (spectrogram,
// wavelet, spectrum or spectral histogram) on a worker of its own and shows
// the result channel by channel: images or curves with their axes, a time
// ruler, a read-out of the value under the mouse, a progress bar with cancel
// while it runs, and "Close", "Settings..." and "Reset settings". Settings are
// kept per analysis type in the user settings.
//
// The settings page edits the viewer's own copy of the settings; each run
// gets a copy taken when it is queued, so the page never writes what a
// running analysis reads.

#include "core/AsyncNotifications.h"
#include "core/BaseTask.h"
#include "core/PropertyContainer.h"
#include "core/PropertyRepresentations.h"
#include "core/ThreadPool.h"
#include "core/audio/AudioFormat.h"
#include "core/graphics/Palettes.h"
#include "document/AnalysisTask.h"
#include "document/Selection.h"
#include "meters/UserSettingsGroups.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/widgets/ProgressStatusBar.h"
#include "ui/widgets/TimeRuler.h"
#include "ui/widgets/TimeString.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace velk
{
enum AnalysisType : int32_t
{
    spectrogram = 0,
    wavelet = 1,
    spectrum = 2,
    spectralHistogram = 3
};

class AnalysisViewer : public juce::Component,
                       public juce::Button::Listener,
                       public ProgressStatusBar::Listener,
                       public BaseTask::Listener,
                       public AsyncNotifications,
                       public PropertyPageComponent::Listener
{
public:
    // Upper bounds of the typed resolutions: points along time or frequency,
    // rows of an image, bins of a spectrum.
    static constexpr int maximumColumns = 4096;
    static constexpr int maximumRows = 2048;
    static constexpr int maximumBins = 8192;

    AnalysisViewer(std::shared_ptr<audio::AudioClip> clip, const Selection& selection, AnalysisType type,
                   const TimeFormatSettings& timeFormat);
    ~AnalysisViewer() override;

    // The application's user settings, where every viewer stores its
    // settings; null: settings are neither loaded nor stored.
    static juce::PropertySet* userSettings;

    void updateLayout();
    void saveOrLoadSettings(bool save);
    void showSettings();
    static std::vector<std::tuple<int, std::string>> getBlockSizeOptions();
    static std::vector<std::tuple<FrequencyScale, std::string>> getFrequencyScaleOptions();
    static std::vector<std::tuple<graphics::StockPalette, std::string>> getPaletteOptions();

    // The settings group, its (id, key) list and the page's title and rows of
    // an analysis type.
    static juce::String getSettingsGroup(AnalysisType type);
    static SettingKeyList getSettingKeys(AnalysisType type);
    static juce::String getSettingsTitle(AnalysisType type);
    static std::list<std::shared_ptr<BasePropertyRepresentation>> getSettingsRows(AnalysisType type);

    // Brings the resolutions of `settings` within bounds (storing the bounded
    // values) and returns why the settings cannot run (a minimum not below
    // its maximum), empty when they can.
    static juce::String checkSettings(AnalysisType type, PropertyContainer& settings);

    // Channel `channel` of an image result as an ARGB image of columns x rows,
    // row 0 at the bottom, each value v picking colours[clamp(int(v x N))].
    static juce::Image createChannelImage(const editing::AnalysisResult& result, int channel,
                                          const std::vector<uint32_t>& colours);
    // The same into an image of that size (no allocation).
    static void fillChannelImage(const editing::AnalysisResult& result, int channel,
                                 const std::vector<uint32_t>& colours, juce::Image& image);
    // For tests: the image fill's kernels for every x86-64 processor rather
    // than the wider ones this processor has.
    static inline bool baselineKernels = false;

    // A cursor text with the sample position between the first two "#"
    // replaced by its time text, after the channel name and ": ".
    static juce::String formatReadout(const juce::String& channelName, const std::string& cursorText,
                                      double sampleRate, const TimeFormatSettings& format);

    void mouseMove(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void taskStarted(BaseTask* task, const std::string& statusText) override;
    void taskCompleted(BaseTask* task) override;
    void taskFailed(BaseTask* task, const std::string& message) override;
    void taskStatusUpdate(BaseTask* task, const std::string& statusText, float percent) override;
    void cancelButtonClicked(ProgressStatusBar* bar) override;
    void buttonClicked(juce::Button* button) override;
    void onApply(PropertyPageComponent* page, PropertyContainer* container) override;

    // Read by tests and the owner.
    // True from queueing a run until its result is shown.
    bool isCalculating() const noexcept { return runsPending > 0; }
    int getNumOfRunsQueued() const noexcept { return runsQueued; }
    int getNumOfResultsShown() const noexcept { return resultsShown; }
    PropertyContainer& getSettings() noexcept { return settings; }

    std::unique_ptr<ThreadPool> analysisPool;
    std::shared_ptr<editing::BaseAnalysisTask> analysisTask;
    std::shared_ptr<editing::AnalysisResult> analysisResult;
    std::unique_ptr<PropertyEditor> settingsEditor;
    std::unique_ptr<TimeRuler> timeRuler;
    std::unique_ptr<Axis> horizontalAxis;
    std::unique_ptr<ProgressStatusBar> progressBar;
    std::unique_ptr<juce::TextButton> closeButton, settingsButton, resetButton;
    std::unique_ptr<juce::Label> readoutLabel;
    std::vector<std::unique_ptr<juce::ImageComponent>> channelImages;
    std::vector<std::unique_ptr<CurveEditor>> channelCurveEditors;
    std::vector<std::unique_ptr<Axis>> channelAxes;
    std::unique_ptr<juce::ResizableCornerComponent> resizeCorner;
    juce::ComponentBoundsConstrainer boundsConstrainer;
    std::shared_ptr<audio::AudioClip> audioClip;
    audio::AudioFormat clipFormat;
    Selection analysedSelection;
    AnalysisType analysisType;
    TimeFormatSettings timeFormat;

private:
    int numChannels() const { return clipFormat.getNumOfChannels(); }
    std::shared_ptr<editing::BaseAnalysisTask> createTask() const;
    // Queues a run on a copy of the settings; false (with the reason in the
    // read-out) when the settings cannot run.
    bool queueAnalysis();
    void showResult(std::shared_ptr<editing::AnalysisResult> result, const std::vector<uint32_t>& colours);
    void setIdle(bool idle);
    void updateCurveGrid(int channel);

    // What the page edits and what is stored.
    PropertyContainer settings;
    int runsPending = 0;
    int runsQueued = 0;
    int resultsShown = 0;
};
} // namespace velk
