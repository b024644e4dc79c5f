/*
 * Shows one analysis of an audio selection, as a colour image or a curve per channel, with axes, a
 * settings dialog and a cursor read-out. The constructor builds the widgets and one task, loads
 * stored settings and queues a first run. Settings are edited in the viewer's own container and
 * copied into the task on the worker thread just before it runs. Task notifications arrive on the
 * worker and pass through callAsync to the message thread, where showResult fills the plots, sets
 * the axes and lays out the window. runsPending spans a run from queueing to its result or failure
 * and keeps the read-out away from the task meanwhile.
 */
#include "meters/AnalysisViewer.h"

#include "document/AudioClip.h"
#include "document/SpectrumAnalysisTasks.h"
#include "document/WaveletAnalysisTask.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/FloatingDesktopWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The kernels below use SSE2, which every x86-64 processor has, and AVX2 behind a check at run
// time. The target attribute and that check are GNU extensions, hence both conditions.
#define VELK_VIEWER_X86 1
#endif

namespace velk
{
using editing::AnalysisResult;
using editing::SpectralHistogramAnalysisTask;
using editing::SpectrogramAnalysisTask;
using editing::SpectrumAnalysisTask;
using editing::WaveletAnalysisTask;

// Shared by all viewers. While it is null, settings are neither loaded nor saved, and each viewer
// starts from the defaults.
juce::PropertySet* AnalysisViewer::userSettings = nullptr;

namespace
{
// The kind of editor a setting gets in the dialog; getSettingsRows turns each value into a
// property representation.
enum class Row
{
    text,
    blockSize,
    scale,
    palette
};

// One entry serves two uses: id and key store the setting, while id, label and row build its line
// in the dialog.
struct SettingRow
{
    int id;
    // The name the value is stored under, never translated. Values stored under an old key are not
    // found again once the key is changed.
    const char* key;
    // Kept in English here and translated when the dialog is built, because the tables are created
    // once and then live as long as the program.
    const char* label;
    Row row;
};

// The ids belong to the task class of each type, so a list is valid for that class's settings
// alone. The order of a list is the order of lines in the dialog. The tables are built on the
// first call, and the returned reference stays valid.
const std::vector<SettingRow>& rowsOf(AnalysisType type)
{
    static const std::vector<SettingRow> spectrogramRows = {
        { SpectrogramAnalysisTask::BlockSize, "BLOCKSIZE", "Block size (samples)", Row::blockSize },
        { SpectrogramAnalysisTask::VerticalResolution, "VERTICALRESOLUTION", "Vertical resolution (pixels)", Row::text },
        { SpectrogramAnalysisTask::HorizontalResolution, "HORIZONTALRESOLUTION", "Horizontal resolution (pixels)",
          Row::text },
        { SpectrogramAnalysisTask::WindowAttenuation, "WINDOWATTENUATION", "Window attenuation (dB)", Row::text },
        { SpectrogramAnalysisTask::Scale, "FREQUENCYSCALE", "Frequency scale", Row::scale },
        { SpectrogramAnalysisTask::MinimumFrequency, "MINIMUMFREQUENCY", "Minimum frequency (Hz)", Row::text },
        { SpectrogramAnalysisTask::MaximumFrequency, "MAXIMUMFREQUENCY", "Maximum frequency (Hz)", Row::text },
        { SpectrogramAnalysisTask::MinimumAmplitude, "MINIMUMAMPLITUDE", "Minimum amplitude (dB)", Row::text },
        { SpectrogramAnalysisTask::MaximumAmplitude, "MAXIMUMAMPLITUDE", "Maximum amplitude (dB)", Row::text },
        { SpectrogramAnalysisTask::Palette, "COLORPALETTE", "Color palette", Row::palette },
    };
    static const std::vector<SettingRow> waveletRows = {
        { WaveletAnalysisTask::VerticalResolution, "VERTICALRESOLUTION", "Vertical resolution (pixels)", Row::text },
        { WaveletAnalysisTask::HorizontalResolution, "HORIZONTALRESOLUTION", "Horizontal resolution (pixels)",
          Row::text },
        { WaveletAnalysisTask::Coherence, "COHERENCE", "Coherence factor", Row::text },
        { WaveletAnalysisTask::MinimumFrequency, "MINIMUMFREQUENCY", "Minimum frequency (Hz)", Row::text },
        { WaveletAnalysisTask::MaximumFrequency, "MAXIMUMFREQUENCY", "Maximum frequency (Hz)", Row::text },
        { WaveletAnalysisTask::MinimumAmplitude, "MINIMUMAMPLITUDE", "Minimum amplitude (dB)", Row::text },
        { WaveletAnalysisTask::MaximumAmplitude, "MAXIMUMAMPLITUDE", "Maximum amplitude (dB)", Row::text },
        { WaveletAnalysisTask::Palette, "COLORPALETTE", "Color palette", Row::palette },
    };
    // A spectrum is drawn as a curve, so it has one resolution in bins in place of columns and
    // rows, and no palette.
    static const std::vector<SettingRow> spectrumRows = {
        { SpectrumAnalysisTask::BlockSize, "BLOCKSIZE", "Block size (samples)", Row::blockSize },
        { SpectrumAnalysisTask::Resolution, "RESOLUTION", "Resolution (bins)", Row::text },
        { SpectrumAnalysisTask::WindowAttenuation, "WINDOWATTENUATION", "Window attenuation (dB)", Row::text },
        { SpectrumAnalysisTask::Scale, "FREQUENCYSCALE", "Frequency scale", Row::scale },
        { SpectrumAnalysisTask::MinimumFrequency, "MINIMUMFREQUENCY", "Minimum frequency (Hz)", Row::text },
        { SpectrumAnalysisTask::MaximumFrequency, "MAXIMUMFREQUENCY", "Maximum frequency (Hz)", Row::text },
        { SpectrumAnalysisTask::MinimumAmplitude, "MINIMUMAMPLITUDE", "Minimum amplitude (dB)", Row::text },
        { SpectrumAnalysisTask::MaximumAmplitude, "MAXIMUMAMPLITUDE", "Maximum amplitude (dB)", Row::text },
    };
    static const std::vector<SettingRow> histogramRows = {
        { SpectralHistogramAnalysisTask::VerticalResolution, "VERTICALRESOLUTION", "Vertical resolution (pixels)",
          Row::text },
        { SpectralHistogramAnalysisTask::HorizontalResolution, "HORIZONTALRESOLUTION",
          "Horizontal resolution (pixels)", Row::text },
        { SpectralHistogramAnalysisTask::Intensity, "INTENSITY", "Intensity (%)", Row::text },
        { SpectralHistogramAnalysisTask::BlockSize, "BLOCKSIZE", "Block size (samples)", Row::blockSize },
        { SpectralHistogramAnalysisTask::WindowAttenuation, "WINDOWATTENUATION", "Window attenuation (dB)",
          Row::text },
        { SpectralHistogramAnalysisTask::Scale, "FREQUENCYSCALE", "Frequency scale", Row::scale },
        { SpectralHistogramAnalysisTask::MinimumFrequency, "MINIMUMFREQUENCY", "Minimum frequency (Hz)", Row::text },
        { SpectralHistogramAnalysisTask::MaximumFrequency, "MAXIMUMFREQUENCY", "Maximum frequency (Hz)", Row::text },
        { SpectralHistogramAnalysisTask::MinimumAmplitude, "MINIMUMAMPLITUDE", "Minimum amplitude (dB)", Row::text },
        { SpectralHistogramAnalysisTask::MaximumAmplitude, "MAXIMUMAMPLITUDE", "Maximum amplitude (dB)", Row::text },
        { SpectralHistogramAnalysisTask::Palette, "COLORPALETTE", "Color palette", Row::palette },
    };
    switch (type)
    {
        case wavelet: return waveletRows;
        case spectrum: return spectrumRows;
        case spectralHistogram: return histogramRows;
        case spectrogram:
        default: return spectrogramRows;
    }
}

// The resolutions of a type with their bounds, and its (minimum, maximum)
// pairs with what the reason names.
struct Bounds
{
    std::vector<std::tuple<int, int, int>> counts; // id, lowest, highest
    // These are property ids, not the limits themselves; checkSettings looks up the values behind
    // them.
    int minFrequency, maxFrequency, minAmplitude, maxAmplitude;
};

// Names the settings checkSettings looks at for a type. A setting not listed here, such as the
// block size or the window attenuation, passes through it untouched.
Bounds boundsOf(AnalysisType type)
{
    switch (type)
    {
        case wavelet:
            return { { { WaveletAnalysisTask::HorizontalResolution, 2, AnalysisViewer::maximumColumns },
                       { WaveletAnalysisTask::VerticalResolution, 1, AnalysisViewer::maximumRows } },
                     WaveletAnalysisTask::MinimumFrequency, WaveletAnalysisTask::MaximumFrequency,
                     WaveletAnalysisTask::MinimumAmplitude, WaveletAnalysisTask::MaximumAmplitude };
        case spectrum:
            return { { { SpectrumAnalysisTask::Resolution, 2, AnalysisViewer::maximumBins } },
                     SpectrumAnalysisTask::MinimumFrequency, SpectrumAnalysisTask::MaximumFrequency,
                     SpectrumAnalysisTask::MinimumAmplitude, SpectrumAnalysisTask::MaximumAmplitude };
        case spectralHistogram:
            return { { { SpectralHistogramAnalysisTask::HorizontalResolution, 2, AnalysisViewer::maximumColumns },
                       { SpectralHistogramAnalysisTask::VerticalResolution, 1, AnalysisViewer::maximumRows } },
                     SpectralHistogramAnalysisTask::MinimumFrequency, SpectralHistogramAnalysisTask::MaximumFrequency,
                     SpectralHistogramAnalysisTask::MinimumAmplitude, SpectralHistogramAnalysisTask::MaximumAmplitude };
        case spectrogram:
        default:
            return { { { SpectrogramAnalysisTask::HorizontalResolution, 2, AnalysisViewer::maximumColumns },
                       { SpectrogramAnalysisTask::VerticalResolution, 1, AnalysisViewer::maximumRows } },
                     SpectrogramAnalysisTask::MinimumFrequency, SpectrogramAnalysisTask::MaximumFrequency,
                     SpectrogramAnalysisTask::MinimumAmplitude, SpectrogramAnalysisTask::MaximumAmplitude };
    }
}

// Reads a setting as a double, whichever of the three number types holds it. Anything else gives
// NaN, which checkSettings turns into a refusal because it asks for finite values.
double numberOf(const PropertyContainer& settings, int id)
{
    const Variant v = settings.getVariant(id);
    if (v.isType<float>())
        return double(v.get<float>());
    if (v.isType<double>())
        return v.get<double>();
    if (v.isType<int32_t>())
        return double(v.get<int32_t>());
    return NAN;
}

// Used where settings pass between the viewer and a task. The result is a container of its own, so
// setting a property in one does not change the other, even while they are used on different
// threads.
PropertyContainer detachedCopyOf(const PropertyContainer& source)
{
    PropertyContainer copy;
    for (const auto& [id, value] : source.getValues())
        copy.setProperty(id, detachedCopy(value), false);
    return copy;
}
} // namespace

// The order matters: the widgets come first, because setSize lays them all out; then the task with
// its defaults; then the stored settings on top of them; and last the first run, whose
// notifications use all of these.
AnalysisViewer::AnalysisViewer(std::shared_ptr<audio::AudioClip> clip, const Selection& selection, AnalysisType type,
                               const TimeFormatSettings& format)
    : audioClip(std::move(clip)), analysedSelection(selection), analysisType(type), timeFormat(format)
{
    // A null clip is accepted here and leaves the format at its default values.
    if (audioClip != nullptr)
        clipFormat = audioClip->getAudioFormat();
    // The read-out takes its channel names from these descriptions.
    clipFormat.updateSpeakerDescriptions();

    // With a single worker, queued runs go one after another. That is what lets them share one
    // task: no run's settings are written while another run is computing.
    analysisPool = std::make_unique<ThreadPool>(1);

    timeRuler = std::make_unique<TimeRuler>();
    timeRuler->timeFormat = timeFormat;
    // Added hidden, like the plots and axes below: there is nothing to show on them until
    // showResult has a result.
    addChildComponent(*timeRuler);
    horizontalAxis = std::make_unique<Axis>();
    horizontalAxis->setPlacement(Axis::bottom);
    addChildComponent(*horizontalAxis);

    closeButton = std::make_unique<juce::TextButton>(juce::translate("Close"));
    settingsButton = std::make_unique<juce::TextButton>(juce::translate("Settings..."));
    resetButton = std::make_unique<juce::TextButton>(juce::translate("Reset settings"));
    for (auto* b : { closeButton.get(), settingsButton.get(), resetButton.get() })
    {
        b->addListener(this);
        addAndMakeVisible(*b);
    }

    // Fills either the curve editors or the images, depending on the type, and leaves the other
    // list empty. Axes are made for both kinds. In each filled list the index is the channel
    // number, which the layout and the read-out rely on.
    for (int c = 0; c < numChannels(); ++c)
    {
        juce::Component* plot = nullptr;
        if (analysisType == spectrum)
        {
            channelCurveEditors.push_back(std::make_unique<CurveEditor>());
            plot = channelCurveEditors.back().get();
        }
        else
        {
            channelImages.push_back(std::make_unique<juce::ImageComponent>());
            channelImages.back()->setImagePlacement(juce::RectanglePlacement::stretchToFit);
            plot = channelImages.back().get();
        }
        addChildComponent(*plot);
        plot->setMouseCursor(juce::MouseCursor::CrosshairCursor);
        // Mouse moves over a plot go to the plot, not to its parent, so the viewer listens to each
        // one. The event then carries the plot as its component, which is how mouseMove finds the
        // channel.
        plot->addMouseListener(this, false);
        channelAxes.push_back(std::make_unique<Axis>());
        channelAxes.back()->setPlacement(Axis::left);
        addChildComponent(*channelAxes.back());
    }

    readoutLabel = std::make_unique<juce::Label>();
    addAndMakeVisible(*readoutLabel);
    resizeCorner = std::make_unique<juce::ResizableCornerComponent>(this, &boundsConstrainer);
    addAndMakeVisible(*resizeCorner);
    progressBar = std::make_unique<ProgressStatusBar>();
    progressBar->addListener(this);
    addChildComponent(*progressBar);

    // This calls resized and through it updateLayout, which uses the buttons, axes, plots, label,
    // progress bar and corner without null checks. All of them must exist by now.
    setSize(920, 600);
    // Hidden again means closed (the window that shows it then goes).
    setVisible(true);
    boundsConstrainer.setMinimumSize(640, 400);

    analysisTask = createTask();
    analysisTask->resetSettings();
    // The defaults go in before loading, so the settings are complete even when there is no store
    // to load from.
    settings = detachedCopyOf(*analysisTask);
    saveOrLoadSettings(false);
    // Stored settings that cannot run give way to the defaults.
    if (checkSettings(analysisType, settings).isNotEmpty())
        settings = detachedCopyOf(*analysisTask);
    queueAnalysis();
}

// Ends the work before the widgets and settings it refers to are destroyed: the tasks were given
// this viewer as a plain listener pointer.
AnalysisViewer::~AnalysisViewer()
{
    // Cancelled before the pool is stopped, so a run in progress has already been told to end.
    if (analysisTask != nullptr)
        analysisTask->cancel();
    analysisPool->stop();
    for (auto& image : channelImages)
        image->removeMouseListener(this);
    for (auto& editor : channelCurveEditors)
        editor->removeMouseListener(this);
    // The editor was given a pointer to the settings and this viewer as its listener, so it has to
    // go while both still exist.
    if (settingsEditor != nullptr)
    {
        settingsEditor->setVisible(false);
        settingsEditor.reset();
    }
}

// Makes a new task with default listener wiring but leaves its settings alone; callers run
// resetSettings themselves. The constructor keeps the one that does the work, and the reset button
// makes a second one to read defaults from.
std::shared_ptr<editing::BaseAnalysisTask> AnalysisViewer::createTask() const
{
    // The tasks take a listener they may call non-const methods on, while this method is const.
    auto* listener = const_cast<AnalysisViewer*>(this);
    switch (analysisType)
    {
        case wavelet:
            return std::make_shared<WaveletAnalysisTask>(juce::translate("Calculating wavelet").toStdString(),
                                                         audioClip, analysedSelection, listener);
        case spectrum:
            return std::make_shared<SpectrumAnalysisTask>(juce::translate("Calculating spectrum").toStdString(),
                                                          audioClip, analysedSelection, listener);
        case spectralHistogram:
            return std::make_shared<SpectralHistogramAnalysisTask>(
                juce::translate("Calculating spectral histogram").toStdString(), audioClip, analysedSelection,
                listener);
        case spectrogram:
        default:
            return std::make_shared<SpectrogramAnalysisTask>(juce::translate("Calculating spectrogram").toStdString(),
                                                             audioClip, analysedSelection, listener);
    }
}

// Settings ---------------------------------------------------------------------

std::vector<std::tuple<int, std::string>> AnalysisViewer::getBlockSizeOptions()
{
    std::vector<std::tuple<int, std::string>> options;
    // Gives the seven powers of two from 256 to 16384. Each pairs the number with its text.
    for (int size = 256; size <= 16384; size *= 2)
        options.emplace_back(size, std::to_string(size));
    return options;
}

std::vector<std::tuple<FrequencyScale, std::string>> AnalysisViewer::getFrequencyScaleOptions()
{
    // Each text is tied to its enum value by the number beside it, so the two must be changed
    // together.
    return { { FrequencyScale(0), juce::translate("Mel scale").toStdString() },
             { FrequencyScale(1), juce::translate("Logarithmic").toStdString() },
             { FrequencyScale(2), juce::translate("Linear").toStdString() } };
}

std::vector<std::tuple<graphics::StockPalette, std::string>> AnalysisViewer::getPaletteOptions()
{
    using P = graphics::StockPalette;
    // The list order is free of the enum's numbering: 5 stands second and 7 before 6. Each text is
    // tied to its value in the pair, so moving a pair does not change which palette a text
    // selects.
    return { { P(0), juce::translate("Standard").toStdString() },
             { P(5), juce::translate("Legacy").toStdString() },
             { P(1), juce::translate("Black to green").toStdString() },
             { P(2), juce::translate("Fire").toStdString() },
             { P(3), juce::translate("Traffic light").toStdString() },
             { P(4), juce::translate("Color spectrum").toStdString() },
             { P(7), juce::translate("Black to white").toStdString() },
             { P(6), juce::translate("White to black").toStdString() } };
}

// Each type stores its values in a group of its own. Keys such as BLOCKSIZE occur in several types
// and would otherwise overwrite one another. Like the keys, the group names are not translated.
juce::String AnalysisViewer::getSettingsGroup(AnalysisType type)
{
    switch (type)
    {
        case wavelet: return "WAVELET";
        case spectrum: return "SPECTRUM";
        case spectralHistogram: return "SPECTRALHISTOGRAM";
        case spectrogram:
        default: return "SPECTROGRAM";
    }
}

juce::String AnalysisViewer::getSettingsTitle(AnalysisType type)
{
    switch (type)
    {
        case wavelet: return juce::translate("Wavelet Settings");
        case spectrum: return juce::translate("Spectrum Settings");
        case spectralHistogram: return juce::translate("Spectral Histogram Settings");
        case spectrogram:
        default: return juce::translate("Spectrogram Settings");
    }
}

// Taken from the same table as the dialog, so a setting added there is both shown and stored.
SettingKeyList AnalysisViewer::getSettingKeys(AnalysisType type)
{
    SettingKeyList keys;
    for (const auto& row : rowsOf(type))
        keys.emplace_back(row.id, row.key);
    return keys;
}

// Builds new rows on each call, so the labels follow the language in use when the dialog is
// opened.
std::list<std::shared_ptr<BasePropertyRepresentation>> AnalysisViewer::getSettingsRows(AnalysisType type)
{
    std::list<std::shared_ptr<BasePropertyRepresentation>> rows;
    for (const auto& row : rowsOf(type))
    {
        const std::string label = juce::translate(row.label).toStdString();
        // A new kind of Row needs a case here; without one its setting would still be stored but
        // get no line in the dialog.
        switch (row.row)
        {
            case Row::text:
                rows.push_back(std::make_shared<TextEditorRepresentation>(row.id, label, std::list<std::string>{}));
                break;
            case Row::blockSize:
                rows.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(row.id, label, getBlockSizeOptions()));
                break;
            case Row::scale:
                rows.push_back(std::make_shared<MultipleChoiceRepresentation<FrequencyScale>>(
                    row.id, label, getFrequencyScaleOptions()));
                break;
            case Row::palette:
                rows.push_back(std::make_shared<MultipleChoiceRepresentation<graphics::StockPalette>>(
                    row.id, label, getPaletteOptions()));
                break;
        }
    }
    return rows;
}

// Treats two kinds of error differently. Resolutions out of bounds are corrected in the container,
// while a frequency or amplitude range that cannot work is left as it is and refused with a reason
// for the user. An empty string means the settings can run. The container may have been changed
// even when a reason comes back.
juce::String AnalysisViewer::checkSettings(AnalysisType type, PropertyContainer& values)
{
    const Bounds bounds = boundsOf(type);
    for (const auto& [id, lowest, highest] : bounds.counts)
    {
        // A missing resolution counts as the lowest one allowed. A spectrum resolution of 1, for
        // example, becomes 2, and one above maximumBins becomes maximumBins.
        const int value = values.getProperty<int>(id, lowest);
        const int bounded = std::clamp(value, lowest, highest);
        // A value within bounds is also written back when it is not held as an int, so afterwards
        // the resolutions are ints.
        if (bounded != value || !values.getVariant(id).isType<int>())
            values.setProperty(id, bounded, true);
    }
    const double minF = numberOf(values, bounds.minFrequency), maxF = numberOf(values, bounds.maxFrequency);
    // Equal limits are refused too: 20 to 20000 passes, 20 to 20 does not. A minimum of 0 is
    // accepted here whatever the frequency scale.
    if (!(std::isfinite(minF) && std::isfinite(maxF) && minF >= 0.0 && minF < maxF))
        return juce::translate("The minimum frequency must lie below the maximum frequency.");
    const double minA = numberOf(values, bounds.minAmplitude), maxA = numberOf(values, bounds.maxAmplitude);
    // There is no sign rule for amplitudes, since they are in dB: -120 to 0 passes, 0 to -120 does
    // not.
    if (!(std::isfinite(minA) && std::isfinite(maxA) && minA < maxA))
        return juce::translate("The minimum amplitude must lie below the maximum amplitude.");
    return {};
}

// Loading writes straight into the settings without checking them, so a caller that loads has to
// run checkSettings before using them, as the constructor does.
void AnalysisViewer::saveOrLoadSettings(bool save)
{
    if (userSettings == nullptr)
        return;
    if (save)
        savePropertiesToUserSettings(*userSettings, settings, getSettingsGroup(analysisType),
                                     getSettingKeys(analysisType));
    else
        loadPropertiesFromUserSettings(*userSettings, settings, getSettingsGroup(analysisType),
                                       getSettingKeys(analysisType));
}

void AnalysisViewer::showSettings()
{
    const juce::String title = getSettingsTitle(analysisType);
    // An editor that is still open is hidden before the assignment below destroys it.
    if (settingsEditor != nullptr)
        settingsEditor->setVisible(false);
    // The editor works on the viewer's own settings, not on a copy. A run already queued is not
    // affected, because queueAnalysis gave it a copy.
    settingsEditor = std::make_unique<PropertyEditor>(title, &settings, PropertyEditor::window);
    settingsEditor->addRepresentations(getSettingsRows(analysisType));
    settingsEditor->addListener(this);
    FloatingDesktopWindow::showWindow(settingsEditor.get(), this, title, false);
}

// Checks before saving, so refused settings neither reach the store nor start a run. The previous
// values are not put back: the settings keep what was entered until they are corrected or reset.
void AnalysisViewer::onApply(PropertyPageComponent*, PropertyContainer*)
{
    const juce::String reason = checkSettings(analysisType, settings);
    if (reason.isNotEmpty())
    {
        // The reason shares its label with the cursor read-out, so the next mouse move that
        // updates the read-out replaces it.
        readoutLabel->setText(reason, juce::dontSendNotification);
        return;
    }
    saveOrLoadSettings(true);
    queueAnalysis();
}

// Returns false when the settings were refused and nothing was queued. It checks them itself
// because the constructor and the reset button call it directly. True means the run is queued, not
// that it has finished.
bool AnalysisViewer::queueAnalysis()
{
    const juce::String reason = checkSettings(analysisType, settings);
    if (reason.isNotEmpty())
    {
        readoutLabel->setText(reason, juce::dontSendNotification);
        return false;
    }
    // The job holds the task and the copy by shared pointers and does not capture the viewer; it
    // reaches the viewer only through the task's listener.
    auto task = analysisTask;
    // A snapshot taken now, so later edits in the dialog change the next run and not this one.
    auto copy = std::make_shared<PropertyContainer>(detachedCopyOf(settings));
    // Counts runs ever queued and, unlike runsPending, is not lowered here or when a run ends.
    ++runsQueued;
    // Raised before the job is added, so mouseMove already keeps away from the task when the
    // worker starts to change it.
    ++runsPending;
    // The task's own settings are written only here, on the worker, before
    // the run that reads them.
    analysisPool->add([task, copy]() {
        for (const auto& [id, value] : copy->getValues())
            task->setProperty(id, value, false);
        task->runAndReportExceptions();
    });
    return true;
}

// Task notifications (worker thread) ---------------------------------------

void AnalysisViewer::taskStarted(BaseTask*, const std::string& statusText)
{
    // Converted to a string the message can own, since the reference need not outlive this call
    // while the lambda runs later on another thread.
    const juce::String text = juce::String::fromUTF8(statusText.c_str());
    callAsync([this, text]() {
        progressBar->statusTextLabel.setText(text, juce::dontSendNotification);
        progressBar->progress = 0.0;
        setIdle(false);
    });
}

void AnalysisViewer::taskStatusUpdate(BaseTask*, const std::string& statusText, float percent)
{
    const juce::String text = juce::String::fromUTF8(statusText.c_str());
    callAsync([this, text, percent]() {
        progressBar->statusTextLabel.setText(text, juce::dontSendNotification);
        // The task reports 0 to 100 and the bar takes 0 to 1, so 25 becomes 0.25.
        progressBar->progress = double(percent) / 100.0;
    });
}

void AnalysisViewer::taskCompleted(BaseTask*)
{
    // Both are read here on the worker, before the next queued run can write new settings into the
    // task. The colours therefore belong to the same run as the grid.
    auto result = analysisTask->getResult();
    auto colours = analysisTask->createColorTable();
    callAsync([this, result, colours]() { showResult(result, colours); });
}

// A failed run closes the viewer, as hiding it counts as closing. The error text is not shown
// here.
void AnalysisViewer::taskFailed(BaseTask*, const std::string&)
{
    callAsync([this]() {
        runsPending = std::max(runsPending - 1, 0);
        setVisible(false);
    });
}

void AnalysisViewer::cancelButtonClicked(ProgressStatusBar*)
{
    // Only asks the task to stop; the widgets and runsPending are left as they are here.
    analysisTask->cancel();
}

// Display (message thread) ---------------------------------------------------

void AnalysisViewer::setIdle(bool idle)
{
    // The buttons and the read-out share the bottom strip with the progress bar, so one group is
    // hidden whenever the other is shown.
    for (auto* b : { closeButton.get(), settingsButton.get(), resetButton.get() })
        b->setVisible(idle);
    readoutLabel->setVisible(idle);
    progressBar->setVisible(!idle);
    // Places the children again for the axes visible now. showResult changes their visibility and
    // relies on this call.
    updateLayout();
}

namespace
{
// Table index of one grid value: NaN and values below 0 give the first
// entry, values of 1 and above the last.
inline int indexOf(float v, float scale, float top)
{
    // The scale is the number of entries and top the last index. With 256 entries 0.5 gives 128,
    // while 1.0 gives 256 and is held at 255.
    float f = v * scale;
    // Comparisons keep NaN at index 0.
    f = f > 0.0f ? f : 0.0f;
    // Limited while still a float, because converting a float that does not fit into an int is
    // undefined. Infinity thus ends at the last entry.
    return int(f < top ? f : top);
}

inline uint32_t colourOf(float v, float scale, float top, const uint32_t* table)
{
    return table[indexOf(v, scale, top)];
}

#ifdef VELK_VIEWER_X86
// The grid is column-major and the image row-major. The image is filled in
// strips of 16 columns by blocks of at most 1024 rows: first the block's 16
// column runs (one contiguous run when the block holds every row) become
// 16-bit table indices in a buffer near the first cache level, then each
// image line of the block
// gets its 16 colours by table lookups, two at a time in one 64-bit store
// past the cache (the lines are written whole, so no line is read first).
// While one block is looked up, the next one is fetched into the cache.
constexpr int stripColumns = 16, blockRows = 1024;

// x0 counts columns from the first strip, not from the image's edge, and y0 counts grid rows from
// the bottom of the image. A length of 0 ends the filling.
struct Block
{
    int x0 = 0, y0 = 0, length = 0;
};

// The next block after b in fill order (strip by strip), or length 0.
Block nextBlock(const Block& b, int strips, int rows)
{
    // With 2500 rows a strip is split into blocks of 1024, 1024 and 452 rows, and then the next
    // strip starts at row 0.
    Block n = b;
    n.y0 += b.length;
    if (n.y0 >= rows)
    {
        n.y0 = 0;
        n.x0 += stripColumns;
    }
    n.length = n.x0 < strips * stripColumns ? std::min(blockRows, rows - n.y0) : 0;
    return n;
}

// Indices of n values (clamped as colourOf does) with AVX2 or SSE2.
__attribute__((target("avx2"))) void indicesAvx2(const float* v, int n, float scale, float top, uint16_t* out)
{
    // Works on 16 values a round, as two registers of 8 floats that end up in one register of
    // 16-bit indices.
    const __m256 vScale = _mm256_set1_ps(scale), vTop = _mm256_set1_ps(top), zero = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        // max (f, 0) gives 0 for NaN, as the scalar comparisons do.
        const __m256 a = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(v + i), vScale), zero), vTop);
        const __m256 b = _mm256_min_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_loadu_ps(v + i + 8), vScale), zero), vTop);
        // The unsigned packing keeps indices up to 65535, enough for the largest table allowed. It
        // works on each 128-bit half separately, so the quarters come out as low a, low b, high a,
        // high b.
        const __m256i packed = _mm256_packus_epi32(_mm256_cvttps_epi32(a), _mm256_cvttps_epi32(b));
        // 0xD8 picks the quarters in the order 0, 2, 1, 3, which puts the 16 indices back in the
        // order of the values.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(packed, 0xD8));
    }
    // The values left over when n is not a multiple of 16 go through the scalar version, which
    // gives the same indices.
    for (; i < n; ++i)
        out[i] = uint16_t(indexOf(v[i], scale, top));
}

void indicesSse2(const float* v, int n, float scale, float top, uint16_t* out)
{
    const __m128 vScale = _mm_set1_ps(scale), vTop = _mm_set1_ps(top), zero = _mm_setzero_ps();
    int i = 0;
    // Signed packing is exact: the indices lie below 32768 here.
    for (; i + 8 <= n && top < 32768.0f; i += 8)
    {
        // The operand order carries the NaN rule: this maximum returns its second operand, here
        // zero, when either one is NaN. Swapped, NaN would pass through.
        const __m128 a = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(v + i), vScale), zero), vTop);
        const __m128 b = _mm_min_ps(_mm_max_ps(_mm_mul_ps(_mm_loadu_ps(v + i + 4), vScale), zero), vTop);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(_mm_cvttps_epi32(a), _mm_cvttps_epi32(b)));
    }
    // Takes the last values when n is not a multiple of 8, and all of them when the table has more
    // than 32768 entries, since the loop above does not run then.
    for (; i < n; ++i)
        out[i] = uint16_t(indexOf(v[i], scale, top));
}

// Columns [first, first + 16 strips) of the image; the table has at most
// 65536 entries. Stores past the cache only pay where each strip covers whole
// cache lines of every image line (the caller checks): elsewhere they are
// plain stores.
template <bool streaming>
void fillStrips(const float* grid, int rows, int first, int strips, const uint32_t* table, float scale, float top,
                uint32_t* bottom, std::ptrdiff_t stride)
{
    // The processor is asked once and the answer kept for later images.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    // A column holds one value per row, so skipping whole columns means skipping that many times
    // rows values. From here on block positions count from the first strip.
    grid += std::size_t(first) * std::size_t(rows);
    bottom += first;
    // Takes 32 KiB of stack: 16 columns of 1024 two-byte indices. Column j of a block starts at j
    // * length, so a shorter block is packed more closely.
    alignas(64) uint16_t index[stripColumns * blockRows];
    // With no strips the length is 0 and the loop below is not entered.
    Block block { 0, 0, strips > 0 ? std::min(blockRows, rows) : 0 };
    while (block.length > 0)
    {
        const float* strip = grid + std::size_t(block.x0) * std::size_t(rows) + std::size_t(block.y0);
        const int length = block.length;
        auto indices = [&](const float* v, int n, uint16_t* out) {
            // baselineKernels turns AVX2 off even where the processor has it. Both versions must
            // give the same indices, or images would differ between machines.
            if (avx2 && !AnalysisViewer::baselineKernels)
                indicesAvx2(v, n, scale, top, out);
            else
                indicesSse2(v, n, scale, top, out);
        };
        // When the block holds whole columns, the 16 runs follow each other without a gap and one
        // call does them all. Otherwise the rest of each column lies in between, and they are
        // converted one by one. The buffer's layout is the same either way.
        if (length == rows)
            indices(strip, stripColumns * length, index);
        else
            for (int j = 0; j < stripColumns; ++j)
                indices(strip + std::size_t(j) * std::size_t(rows), length, index + j * length);

        // The next block's cache lines, spread evenly over this block's lines.
        const Block next = nextBlock(block, strips, rows);
        const char* fetch = reinterpret_cast<const char*>(grid + std::size_t(next.x0) * std::size_t(rows) +
                                                          std::size_t(next.y0));
        // Cache lines in one column run of the next block, rounded up: 1024 rows take 64, and 100
        // rows take 7 for their 400 bytes. After the last block this is 0 and nothing is fetched.
        const int piece = (next.length * int(sizeof(float)) + 63) / 64;
        const int fetches = stripColumns * piece;
        int fetchColumn = 0, fetchPiece = 0, due = 0;
        for (int y = 0; y < length; ++y)
        {
            // Spreads the fetches without dividing: due grows by fetches per line and pays out one
            // fetch for each length reached. With 1024 lines and 464 fetches, the first comes on
            // the third line, and exactly 464 have been made after the last.
            for (due += fetches; due >= length; due -= length)
            {
                _mm_prefetch(fetch + std::size_t(fetchColumn) * std::size_t(rows) * sizeof(float) +
                                 64 * std::size_t(fetchPiece),
                             _MM_HINT_T0);
                // Goes down one column run to its end before starting on the next column.
                if (++fetchPiece == piece)
                {
                    fetchPiece = 0;
                    ++fetchColumn;
                }
            }
            // Grid rows count upwards and image lines downwards, hence the minus sign. The stride
            // is in pixels, not bytes.
            uint32_t* line = bottom - std::ptrdiff_t(block.y0 + y) * stride + block.x0;
            const uint16_t* at = index + y;
            if constexpr (streaming)
                for (int j = 0; j < stripColumns; j += 2)
                {
                    // The processor is little-endian, so the low half of the pair lands on the
                    // left pixel and the high half on the one to its right.
                    const uint64_t two = uint64_t(table[at[j * length]]) | uint64_t(table[at[(j + 1) * length]]) << 32;
                    _mm_stream_si64(reinterpret_cast<long long*>(line + j), static_cast<long long>(two));
                }
            else
                for (int j = 0; j < stripColumns; ++j)
                    line[j] = table[at[j * length]];
        }
        block = next;
    }
    // The stores past the cache are seen by every reader from here on.
    if constexpr (streaming)
        _mm_sfence();
}
#endif
} // namespace

// Turns one channel's grid into pixels. Input that does not fit leaves the image as it was, with
// no report to the caller. The strips do the middle of the image and fillPart the columns beside
// them, or all columns where the strips cannot be used.
void AnalysisViewer::fillChannelImage(const AnalysisResult& result, int channel, const std::vector<uint32_t>& colours,
                                      juce::Image& image)
{
    const int columns = result.columns, rows = result.rows;
    // The index at which the next channel would start is also the number of values needed to cover
    // this channel completely.
    if (columns <= 0 || rows <= 0 || channel < 0 || channel >= result.channels || colours.empty() ||
        result.values.size() < result.indexOf(channel + 1, 0, 0))
        return;
    if (image.getWidth() != columns || image.getHeight() != rows)
        return;
    // Opened for writing only, so the old pixels must not be counted on and every one has to be
    // written. Pixels are stored as 32-bit words, which fits the ARGB image createChannelImage
    // makes.
    juce::Image::BitmapData bitmap(image, juce::Image::BitmapData::writeOnly);
    const int n = int(colours.size());
    // Scaling by n and not n - 1 gives each entry an equal share of the range. With 4 entries 0.25
    // gives index 1, 0.99 gives 3, and 1.0 gives 4, which is held at 3.
    const float scale = float(n), top = float(n - 1);
    const uint32_t* table = colours.data();
    const float* grid = result.values.data() + result.indexOf(channel, 0, 0);
    // Converts the line distance from bytes to pixels.
    const std::ptrdiff_t stride = bitmap.lineStride / std::ptrdiff_t(sizeof(uint32_t));
    // Row y of the grid is image line rows - 1 - y.
    uint32_t* bottom = reinterpret_cast<uint32_t*>(bitmap.getLinePointer(rows - 1));
    // Columns [x0, x1) and rows [y0, y1), in tiles of 16 columns by 256 rows
    // (columns are read in order, and the lines being written stay in cache).
    auto fillPart = [&](int x0, int x1, int y0, int y1) {
        constexpr int tileColumns = 16, tileRows = 256;
        for (int tx = x0; tx < x1; tx += tileColumns)
            for (int ty = y0; ty < y1; ty += tileRows)
                for (int x = tx; x < std::min(x1, tx + tileColumns); ++x)
                {
                    const float* column = grid + std::size_t(x) * std::size_t(rows);
                    for (int y = ty; y < std::min(y1, ty + tileRows); ++y)
                        bottom[-std::ptrdiff_t(y) * stride + x] = colourOf(column[y], scale, top, table);
                }
    };
#ifdef VELK_VIEWER_X86
    // The strips need at least one full set of 16 columns and indices that fit in 16 bits. Smaller
    // images and larger tables take the plain path at the end.
    if (n <= 65536 && columns >= stripColumns)
    {
        // Where every line starts at the same place within a cache line, the
        // strips start where the lines' cache lines do.
        const auto address = reinterpret_cast<std::uintptr_t>(bottom);
        // A line distance divisible by 64 means all lines start at the same place in a cache line:
        // 1024 pixels at 4 bytes each give 4096, which qualifies, while 3680 bytes do not.
        const bool streaming = bitmap.lineStride % 64 == 0 && address % sizeof(uint32_t) == 0;
        // The columns before the first cache line boundary. An address 16 bytes past a boundary
        // leaves 48 bytes, so 12 columns; one on a boundary leaves 0.
        const int lead = streaming ? int((64 - address % 64) % 64 / sizeof(uint32_t)) : 0;
        // The lead is at most 15 and there are at least 16 columns, so the difference is positive,
        // though there may be no full strip. With 100 columns and a lead of 12, 5 strips cover
        // columns 12 to 91.
        const int strips = (columns - lead) / stripColumns;
        if (streaming)
            fillStrips<true>(grid, rows, lead, strips, table, scale, top, bottom, stride);
        else
            fillStrips<false>(grid, rows, lead, strips, table, scale, top, bottom, stride);
        // The columns to the left and right of the strips, 0 to 11 and 92 to 99 in the same
        // example.
        fillPart(0, lead, 0, rows);
        fillPart(lead + strips * stripColumns, columns, 0, rows);
        return;
    }
#endif
    fillPart(0, columns, 0, rows);
}

juce::Image AnalysisViewer::createChannelImage(const AnalysisResult& result, int channel,
                                               const std::vector<uint32_t>& colours)
{
    if (result.columns <= 0 || result.rows <= 0)
        return {};
    // Cleared only when there are no colours, since fillChannelImage then writes nothing.
    // Otherwise the fill overwrites the pixels, and clearing them first would be wasted work.
    juce::Image image(juce::Image::ARGB, result.columns, result.rows, colours.empty());
    fillChannelImage(result, channel, colours, image);
    return image;
}

// Draws the curve's grid lines where the axes have their markers. It has to run again after an
// axis changes its range, mapping or size, as showResult and updateLayout do. For the image types
// the list is empty and it returns at once.
void AnalysisViewer::updateCurveGrid(int channel)
{
    if (channel < 0 || channel >= int(channelCurveEditors.size()))
        return;
    auto& editor = *channelCurveEditors[size_t(channel)];
    editor.yGrid = channelAxes[size_t(channel)]->getCurrentMarkerPositions();
    editor.xGrid = horizontalAxis->getCurrentMarkerPositions();
    editor.repaint();
}

// Runs on the message thread when a task has completed. Plots and axes are set and made visible
// first, then setIdle lays the window out, because the layout depends on which axes are visible.
void AnalysisViewer::showResult(std::shared_ptr<AnalysisResult> result, const std::vector<uint32_t>& colours)
{
    // Held at 0, since mouseMove takes any higher count as a run still at work.
    runsPending = std::max(runsPending - 1, 0);
    ++resultsShown;
    analysisResult = std::move(result);
    // Without a result the previous plots stay on display. mouseMove then finds no result and
    // clears the read-out.
    if (analysisResult == nullptr)
    {
        setIdle(true);
        return;
    }
    const bool curves = analysisResult->kind == 0;
    const int channels = numChannels();
    for (int c = 0; c < channels; ++c)
    {
        if (curves && c < int(channelCurveEditors.size()))
        {
            const auto& signal = analysisResult->curve;
            // The result holds all channels in one signal, while each editor is given a signal
            // with a single channel, so the samples are copied out.
            audio::Signal32 one(1, std::max(signal.getNumOfSamples(), 0));
            if (c < signal.getNumOfChannels() && signal.getNumOfSamples() > 0)
                std::copy_n(signal.getReadPointer(c), signal.getNumOfSamples(), one.getWritePointer(0));
            channelCurveEditors[size_t(c)]->setCurve(
                0, Curve(one, juce::Colour(0xFFEEAC18u), juce::Colours::transparentBlack, 1.5f));
            channelCurveEditors[size_t(c)]->setVisible(true);
            channelCurveEditors[size_t(c)]->repaint();
        }
        else if (!curves && c < int(channelImages.size()))
        {
            channelImages[size_t(c)]->setImage(createChannelImage(*analysisResult, c, colours));
            channelImages[size_t(c)]->setVisible(true);
        }
    }

    using DoubleRange = types::Range<double>;
    const auto identity = std::shared_ptr<BaseValueMapping>(std::make_shared<IdentityValueMapping>());
    // Falls back to the identity mapping when the result has none for an axis, so the axes are not
    // given a null mapping.
    auto mappingOf = [&](int id) {
        auto m = analysisResult->getProperty<std::shared_ptr<BaseValueMapping>>(id, nullptr);
        return m != nullptr ? m : identity;
    };
    horizontalAxis->setVisible(analysisResult->getProperty<bool>(AnalysisResult::VerticalIsTime, true));
    horizontalAxis->setTitle(juce::String::fromUTF8(
        analysisResult->getProperty<std::string>(AnalysisResult::HorizontalLabel, std::string()).c_str()));
    // A result without a range is shown as 0 to 1.
    const auto hRange = analysisResult->getProperty<DoubleRange>(AnalysisResult::HorizontalRange, DoubleRange(0.0, 1.0));
    horizontalAxis->setValueMapping(mappingOf(AnalysisResult::HorizontalScale));
    horizontalAxis->setRange(hRange.start, hRange.end);

    const auto vRange = analysisResult->getProperty<DoubleRange>(AnalysisResult::VerticalRange, DoubleRange(0.0, 1.0));
    const juce::String vTitle = juce::String::fromUTF8(
        analysisResult->getProperty<std::string>(AnalysisResult::VerticalLabel, std::string()).c_str());
    for (auto& axis : channelAxes)
    {
        axis->setVisible(true);
        axis->setTitle(vTitle);
        axis->setValueMapping(mappingOf(AnalysisResult::VerticalScale));
        axis->setRange(vRange.start, vRange.end);
    }

    // The ruler is shown unless the result says its horizontal direction is not time.
    timeRuler->setVisible(analysisResult->getProperty<bool>(AnalysisResult::HorizontalIsTime, true));
    // The view range is given in samples, so the ruler needs the clip's rate to turn it into
    // times.
    timeRuler->sampleRate = clipFormat.sampleRate;
    timeRuler->viewRange = analysisResult->getProperty<types::Range<long long>>(AnalysisResult::SelectionRange,
                                                                                 types::Range<long long>(0, 0));
    timeRuler->repaint();

    setIdle(true);
    // Comes last, when the axes have their new ranges and places.
    for (int c = 0; c < int(channelCurveEditors.size()); ++c)
        updateCurveGrid(c);
}

juce::String AnalysisViewer::formatReadout(const juce::String& channelName, const std::string& cursorText,
                                           double sampleRate, const TimeFormatSettings& format)
{
    // The cursor text may hold a sample position between two # signs, which is replaced by a time.
    // At 44100 Hz, "#44100#, -12 dB" has its first part replaced by the time one second in.
    std::string text = cursorText;
    const auto first = text.find('#');
    const auto second = first == std::string::npos ? std::string::npos : text.find('#', first + 1);
    // At least one character has to stand between the signs, so "##" stays as it is, as does a
    // text with a single #.
    if (second != std::string::npos && second > first + 1)
    {
        const long long position = std::atoll(text.substr(first + 1, second - first - 1).c_str());
        // Built again from the parsed number, so a position is replaced only when written in plain
        // form. "#007#" gives "#7#", which is not found, and the text stays unchanged.
        const std::string marked = std::string("#").append(std::to_string(position)).append("#");
        const std::string time = TimeString::format(position, sampleRate, format, false).toStdString();
        // Replaces each further copy of the same position too. The search goes on after the
        // inserted time, so that text is not searched again.
        for (auto at = text.find(marked); at != std::string::npos; at = text.find(marked, at + time.size()))
            text.replace(at, marked.size(), time);
    }
    return channelName + ": " + juce::String::fromUTF8(text.c_str());
}

void AnalysisViewer::mouseMove(const juce::MouseEvent& e)
{
    // From queueing until its result is shown a run reworks the task, which
    // the cursor function reads; the read-out is hidden then anyway.
    if (runsPending > 0)
        return;
    if (analysisResult == nullptr)
    {
        readoutLabel->setText({}, juce::dontSendNotification);
        return;
    }
    const bool curves = analysisResult->kind == 0;
    // One past the last channel stands for no match, as when the mouse is over the viewer itself
    // and not over a plot.
    int channel = numChannels();
    for (int c = 0; c < numChannels(); ++c)
    {
        const juce::Component* plot = curves ? static_cast<juce::Component*>(
                                                   c < int(channelCurveEditors.size()) ? channelCurveEditors[size_t(c)].get() : nullptr)
                                             : (c < int(channelImages.size()) ? channelImages[size_t(c)].get() : nullptr);
        if (plot != nullptr && plot == e.eventComponent)
            channel = c;
    }
    // The size check also protects the divisions below from a plot without width or height.
    if (channel >= numChannels() || e.eventComponent->getWidth() <= 0 || e.eventComponent->getHeight() <= 0)
    {
        readoutLabel->setText({}, juce::dontSendNotification);
        return;
    }
    const float x = e.position.x / float(e.eventComponent->getWidth());
    // Turned round so that 0 is the bottom of the plot, as in the grid: in a plot 200 pixels high,
    // a mouse position of 50 gives 0.75.
    const float y = 1.0f - e.position.y / float(e.eventComponent->getHeight());
    // A result without a value function leaves only the channel name and the colon in the
    // read-out.
    const std::string text = analysisResult->valueText ? analysisResult->valueText(channel, x, y) : std::string();
    const auto& descriptions = clipFormat.speakerDescriptions;
    const juce::String name = channel < int(descriptions.size()) && descriptions[size_t(channel)] != nullptr
                                  ? juce::String::fromUTF8(descriptions[size_t(channel)]->name.c_str())
                                  : juce::String();
    readoutLabel->setText(formatReadout(name, text, clipFormat.sampleRate, timeFormat), juce::dontSendNotification);
}

void AnalysisViewer::buttonClicked(juce::Button* button)
{
    if (button == closeButton.get())
        setVisible(false);
    else if (button == settingsButton.get())
        showSettings();
    else if (button == resetButton.get())
    {
        // Defaults come from a task of the same kind that never runs.
        auto defaults = createTask();
        // createTask gave it this viewer as listener; it is taken off so that reading defaults
        // sends the viewer no notifications.
        defaults->removeListener(this);
        defaults->resetSettings();
        // Overwrites the values one by one in the same container, which an open settings editor
        // still points to.
        for (const auto& [id, value] : defaults->getValues())
            settings.setProperty(id, detachedCopy(value), true);
        // The defaults replace the stored values as well, so the next viewer of this type starts
        // from them.
        saveOrLoadSettings(true);
        queueAnalysis();
    }
}

// Layout and painting -----------------------------------------------------------

void AnalysisViewer::resized()
{
    updateLayout();
}

void AnalysisViewer::updateLayout()
{
    // Works down from a margin of 16: time ruler, channel plots, bottom axis, then a strip for the
    // buttons or the progress bar. Each part takes its height from what is left, so in a small
    // window the later parts shrink. At 920 by 600 with both ruler and axis visible, the plots
    // share 456 pixels.
    const int W = getWidth(), H = getHeight();
    const int iw = std::max(W, 32) - 32;
    int ih = std::max(H, 32) - 32;
    int y = 16;
    if (timeRuler->isVisible())
    {
        // Starts at 80 and ends 16 before the right edge, as the plots do below it, so that times
        // line up with columns.
        const int rh = std::min(24, ih);
        timeRuler->setBounds(80, 16, std::max(W, 96) - 96, rh);
        y = 16 + rh;
        ih -= rh;
    }
    const int bs = std::min(40, ih);
    int rest = ih - bs;
    // The bar lies 8 pixels below the content and the buttons 16, within the same strip. At full
    // height that leaves 32 pixels for the bar and 24 for the buttons.
    progressBar->setBounds(16, y + rest + 8, iw, std::max(bs, 8) - 8);

    const int g = std::min(ih, 16);
    const int yb = y + rest + g, bh = bs - g;
    // The width still free in the strip. Buttons take theirs from the right, close first, then
    // reset and settings, and the read-out gets the rest. In a narrow window the close button is
    // thus the last to be squeezed.
    int r = iw;
    const int closeWidth = std::min(closeButton->getBestWidthForHeight(bh), r);
    closeButton->setBounds(std::max(W, 32) - 16 - closeWidth, yb, closeWidth, bh);
    r -= closeWidth;
    r -= std::min(16, r);
    const int resetWidth = std::min(resetButton->getBestWidthForHeight(bh), r);
    resetButton->setBounds(r - resetWidth + 16, yb, resetWidth, bh);
    r -= resetWidth;
    r -= std::min(8, r);
    const int settingsWidth = std::min(settingsButton->getBestWidthForHeight(bh), r);
    settingsButton->setBounds(r - settingsWidth + 16, yb, settingsWidth, bh);
    r -= settingsWidth;
    readoutLabel->setBounds(16, yb, r, bh);

    if (horizontalAxis->isVisible())
    {
        const int ah = std::min(48, rest);
        rest -= ah;
        // Reaches 16 pixels past the plots on both sides, from 64 to the right edge, just as the
        // channel axes reach 16 above and below their plots.
        horizontalAxis->setBounds(64, y + rest, std::max(W, 96) - 64, std::max(ah, 0));
    }

    const int n = numChannels();
    if (n > 0)
    {
        // Solves rest = n * rowH + 16 * (n - 1) for the row height. With 456 pixels and 2 channels
        // each row gets 220, and 220 + 16 + 220 makes 456 again.
        const int rowH = (rest - 16 * n + 16) / n;
        int left = rest;
        const int axisWidth = std::max(std::min(64, iw), 0);
        for (int c = 0; c < n; ++c)
        {
            const int h = std::min(left, rowH);
            channelAxes[size_t(c)]->setBounds(16, y - 16, axisWidth, std::max(h, -32) + 32);
            // Must ask for the same type as the constructor did, since just one of the two lists
            // has entries.
            juce::Component* plot = analysisType == spectrum ? static_cast<juce::Component*>(channelCurveEditors[size_t(c)].get())
                                                             : channelImages[size_t(c)].get();
            plot->setBounds(16 + std::min(64, iw), y, iw - std::min(64, iw), h);
            // The axis has just been given its size, so its markers may have moved and the grid
            // lines have to follow.
            if (analysisType == spectrum)
                updateCurveGrid(c);
            y += h;
            left -= h;
            const int gap = std::min(16, left);
            y += gap;
            left -= gap;
        }
    }
    // Sits in the outer margin, so it covers neither plots nor buttons.
    resizeCorner->setBounds(W - 16, H - 16, 16, 16);
}

void AnalysisViewer::paint(juce::Graphics& g)
{
    // Under a look and feel that is not a BaseTheme, no background is painted here.
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
}
} // namespace velk
