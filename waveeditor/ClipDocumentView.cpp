/*
 * Joins a clip editor with its ruler, zoom bars, channel buttons, details panels, progress bar and
 * recording console into one document view. The clip is taken from the editor, and the editor's
 * listener calls drive the refreshes: a content change rebuilds the channel buttons and then lays
 * out, while view, mode and cursor changes update the parts they touch. File work and commands are
 * delegated to two helpers, which reach back into the view through the two nested host classes.
 * The application and its audio engine may both be absent, so the parts that depend on them are
 * created conditionally and tested before use. Construction order matters because layout runs as
 * soon as the view gets its size, and destruction detaches listeners before it deletes what they
 * touch.
 */
#include "waveeditor/ClipDocumentView.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellParts.h"
#include "document/StatisticsTask.h"
#include "dsp/dynamics/RandomAccessAudioProcessor.h"
#include "document/TransferTasks.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "engine/ui/PlugInMenus.h"
#include "meters/StatisticsViewer.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/WidgetSupport.h"
#include "core/PropertyRepresentations.h"
#include "ui/properties/PropertyEditor.h"
#include "waveeditor/AudioFormatDialog.h"
#include "waveeditor/ClipFileProperties.h"

#include <algorithm>
#include <cmath>

namespace velk
{
using widgets::tr;

// May return null; callers in this file test the result before they dereference it.
BaseApplication* ClipDocumentView::application()
{
    return BaseApplication::getInstance();
}

namespace
{
// "Play from Cursor Position", "Play without Filtering", "Play All", "Stop".
constexpr juce::CommandID playCommand = 0x10062;
constexpr juce::CommandID playUnfilteredCommand = 0x10063;
constexpr juce::CommandID playAllCommand = 0x10061;
constexpr juce::CommandID stopCommand = 0x10066;

// Null both when there is no application and when the application has no settings to give, so one
// test on the result covers the two cases.
juce::PropertiesFile* userSettings()
{
    auto* app = ClipDocumentView::application();
    return app != nullptr ? app->getUserSettings() : nullptr;
}

const juce::Colour grey = juce::Colours::grey;

std::unique_ptr<juce::DrawablePath> strokedPath(const juce::Path& path, juce::Colour colour, float thickness)
{
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath(path);
    // A new DrawablePath fills in black, so the fill has to be made transparent for the outline
    // alone to show.
    drawable->setFill(juce::Colours::transparentBlack);
    drawable->setStrokeFill(colour);
    drawable->setStrokeType(juce::PathStrokeType(thickness));
    return drawable;
}

std::unique_ptr<juce::DrawablePath> filledPath(const juce::Path& path, juce::Colour colour)
{
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath(path);
    drawable->setFill(colour);
    // The counterpart of strokedPath: a transparent stroke of zero width keeps the shape at its
    // exact path size.
    drawable->setStrokeFill(juce::Colours::transparentBlack);
    drawable->setStrokeThickness(0.0f);
    return drawable;
}

// A frame of the icon square, so that every picture fills the same box.
std::unique_ptr<juce::DrawableComposite> iconSquare()
{
    auto composite = std::make_unique<juce::DrawableComposite>();
    // A square of side 2.7 centred on the origin. Speaker positions run to 1 in each direction and
    // are drawn as squares reaching 0.3 further, so 1.3 still fits inside the limit of 1.35.
    composite->setBoundingBox(juce::Parallelogram<float>(juce::Rectangle<float>(-1.35f, -1.35f, 2.7f, 2.7f)));
    return composite;
}

std::unique_ptr<juce::Drawable> expandIcon()
{
    auto composite = iconSquare();
    juce::Path up, down;
    up.addTriangle(-0.6f, -0.15f, 0.6f, -0.15f, 0.0f, -0.85f);
    down.addTriangle(-0.6f, 0.15f, 0.6f, 0.15f, 0.0f, 0.85f);
    // release() hands the child over: a DrawableComposite deletes its children when it is
    // destroyed, so a second owner here would delete them twice.
    composite->addAndMakeVisible(filledPath(up, juce::Colour(0xffc3c6cc)).release());
    composite->addAndMakeVisible(filledPath(down, juce::Colour(0xffc3c6cc)).release());
    composite->resetContentAreaAndBoundingBoxToFitChildren();
    // The reset above derives the content area from the two triangles alone, so the full square
    // has to be set after it.
    composite->setContentArea(juce::Rectangle<float>(-1.35f, -1.35f, 2.7f, 2.7f));
    return composite;
}

std::unique_ptr<juce::Drawable> viewSettingsIcon()
{
    // Three sliders with their knobs.
    auto composite = std::make_unique<juce::DrawableComposite>();
    // The lines lie at y = 4, 12 and 20 in a box of 24 units. The knobs sit at x = 7, 15 and 11
    // from top to bottom.
    for (int i = 0; i < 3; ++i)
    {
        const float y = 4.0f + 8.0f * float(i);
        juce::Path line;
        line.startNewSubPath(2.0f, y);
        line.lineTo(22.0f, y);
        composite->addAndMakeVisible(strokedPath(line, juce::Colours::white, 1.6f).release());
        juce::Path knob;
        const float x = i == 1 ? 15.0f : (i == 0 ? 7.0f : 11.0f);
        knob.addEllipse(x - 2.6f, y - 2.6f, 5.2f, 5.2f);
        composite->addAndMakeVisible(filledPath(knob, juce::Colours::white).release());
    }
    composite->setContentArea(juce::Rectangle<float>(0.0f, 0.0f, 24.0f, 24.0f));
    composite->setBoundingBox(juce::Parallelogram<float>(juce::Rectangle<float>(0.0f, 0.0f, 24.0f, 24.0f)));
    return composite;
}

bool isRaised(const audio::SpeakerDescription& d)
{
    // An exact comparison with zero: a speaker at any other height, above or below, counts as
    // raised and gets the side view icon.
    return d.z != 0.0f;
}

juce::String withHost(const char* text, const juce::String& host)
{
    // The text is translated with the placeholder still in it. Filling in the name first would
    // change the lookup key, and no translation would match.
    return tr(text).replace("#HOSTNAME#", host);
}
} // namespace


// What the file operations and the commands reach of the view ---------------------

class ClipDocumentView::FilesHost : public ClipFiles::Host
{
public:
    // The view owns this object, so the reference stays good. The methods read the view's clip and
    // editor at the time of the call, which lets them follow a later setClip.
    explicit FilesHost(ClipDocumentView& v) : view(v) {}

    bool askYesNo(Icon icon, const std::string& title, const std::string& text) override
    {
        const auto t = juce::String::fromUTF8(title.c_str()), m = juce::String::fromUTF8(text.c_str());
        // The hook answers in place of a dialog and is tried first. Its 1 means yes, and any other
        // number means no.
        if (BaseDocumentView::questionHook)
            return BaseDocumentView::questionHook(t, m) == 1;
#if JUCE_MODAL_LOOPS_PERMITTED
        const auto type = icon == Icon::Question  ? juce::MessageBoxIconType::QuestionIcon
                          : icon == Icon::Warning ? juce::MessageBoxIconType::WarningIcon
                                                  : juce::MessageBoxIconType::InfoIcon;
        // With a null callback the box runs modally and returns the answer directly. It is an
        // OK/Cancel box with its buttons relabelled, so closing it without a choice counts as No.
        return juce::AlertWindow::showOkCancelBox(type, t, m, tr("Yes"), tr("No"), &view, nullptr);
#else
        (void)icon;
        // Without modal loops there is no way to wait for an answer, so the question counts as
        // answered with No.
        return false;
#endif
    }
    void reportError(const std::string& text) override
    {
        BaseApplication::reportError(juce::String::fromUTF8(text.c_str()));
    }
    const files::MediaFileFormatManager& getFormatManager() const override
    {
        if (auto* app = application())
            return app->formats;
        // Built once, on the first call that finds no application. It is static because the method
        // returns a reference, which must outlive the call.
        static const files::MediaFileFormatManager fallback = [] {
            files::MediaFileFormatManager formats;
            formats.registerDefaultFileFormats();
            return formats;
        }();
        return fallback;
    }
    bool chooseSaveFile(files::File& file, std::shared_ptr<files::BaseMediaFileFormat>& format,
                        const audio::AudioFormat& audioFormat, PropertyContainer* clipProperties) override
    {
        auto* app = application();
        if (app == nullptr)
            return false;
        // The file passed in is the chooser's suggestion, and it is replaced only when the user
        // accepts. After a false return the caller still has the path it came with.
        juce::File chosen(juce::String::fromUTF8(file.getFullPath().c_str()));
        if (!app->showSaveAudioFileChooser(chosen, format, audioFormat, clipProperties))
            return false;
        file = files::File(chosen.getFullPathName().toStdString());
        return true;
    }
    bool hasCaptionsEditor() const override
    {
        // Both directions have to be present for the editor to count. loadCaptions and
        // saveCaptions call their functions without testing them again, so callers need to ask
        // this first.
        return getShellParts().loadCaptions.isFilled() && getShellParts().saveCaptions.isFilled();
    }
    void loadCaptions(const files::File& file) override
    {
        getShellParts().loadCaptions(*view.clip, juce::File(juce::String::fromUTF8(file.getFullPath().c_str())));
    }
    void saveCaptions(const files::File& file, const types::Range<long long>& range) override
    {
        if (!getShellParts().saveCaptions(*view.clip, juce::File(juce::String::fromUTF8(file.getFullPath().c_str())),
                                          range.start, range.end))
            BaseApplication::reportError(tr("Unable to save to the file #FILE#")
                                             .replace("#FILE#", juce::String::fromUTF8(file.getFileName().c_str())));
    }
    long long getCursorPosition() const override { return view.editor->getCursorPosition(); }
    void applySelection(const Selection& selection, bool spectrogram) override
    {
        // The mode only ever switches towards the spectrogram here; with false the editor stays in
        // the mode it is in.
        if (spectrogram)
            view.editor->setViewMode(ClipEditor::Spectrogram);
        view.editor->setSelection(selection);
    }
    std::string getViewName() const override { return view.getName().toStdString(); }
    void setViewName(const std::string& name) override { view.setName(juce::String::fromUTF8(name.c_str())); }
    void setSourceFile(const files::File& file) override
    {
        view.sourceFile = juce::File(juce::String::fromUTF8(file.getFullPath().c_str()));
    }
    void documentNameUpdated() override
    {
        if (view.documentContainer != nullptr)
            view.documentContainer->documentNameUpdated();
    }
    void updateSettings() override { view.updateSettings(); }
    void addRecentFile(const files::File& file) override
    {
        if (auto* app = application())
            app->recentFiles.addFile(juce::File(juce::String::fromUTF8(file.getFullPath().c_str())));
    }
    std::string getSetting(const std::string& key, const std::string& fallback) const override
    {
        auto* settings = userSettings();
        return settings != nullptr ? settings->getValue(juce::String::fromUTF8(key.c_str()),
                                                        juce::String::fromUTF8(fallback.c_str()))
                                         .toStdString()
                                   : fallback;
    }
    void setSetting(const std::string& key, const std::string& value) override
    {
        // Without a settings file the value is dropped silently, and getSetting goes on returning
        // its fallback.
        if (auto* settings = userSettings())
            settings->setValue(juce::String::fromUTF8(key.c_str()), juce::String::fromUTF8(value.c_str()));
    }
    std::string getApplicationVersion() const override
    {
        // The JUCE application object exists only when the program runs on its own, which is why
        // its version is tried first.
        if (auto* app = juce::JUCEApplicationBase::getInstance())
            return app->getApplicationVersion().toStdString();
        // Inside a host: the edition's own version.
        auto* edition = BaseApplication::getInstance();
        return edition != nullptr ? edition->versionText.toStdString() : std::string();
    }
    void createEditorFromClip(std::shared_ptr<audio::AudioClip> newClip, const std::string& name) override
    {
        if (auto* app = application())
            app->createEditorFromClip(std::move(newClip), juce::String::fromUTF8(name.c_str()));
    }
    bool showSaveRegionsDialog(PropertyContainer& choices) override
    {
        std::vector<std::tuple<int, std::string>> types;
        // The index counts only formats that can save, so a choice is a position among those and
        // not in the manager's full list. With formats A, B and C, of which B cannot save, A is 0
        // and C is 1. Code that reads FileTypeEntry has to count in the same way.
        int index = 0;
        for (const auto& format : getFormatManager().getFileFormats())
            if (format->canSave())
                types.emplace_back(index++, format->getName());
        std::list<std::shared_ptr<BasePropertyRepresentation>> rows;
        rows.push_back(std::make_shared<TextEditorRepresentation>(ClipFiles::TargetFolderEntry,
                                                                  tr("Target folder").toStdString(),
                                                                  std::list<std::string>{}));
        rows.push_back(std::make_shared<TextEditorRepresentation>(ClipFiles::PrefixEntry,
                                                                  tr("File name prefix").toStdString(),
                                                                  std::list<std::string>{}));
        rows.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(ClipFiles::FileTypeEntry,
                                                                           tr("File type").toStdString(), types));
        rows.push_back(std::make_shared<MultipleChoiceRepresentation<int>>(
            ClipFiles::AnchorModeEntry, tr("Markers").toStdString(),
            std::vector<std::tuple<int, std::string>>{{0, tr("Labels and captions").toStdString()},
                                                      {1, tr("Captions").toStdString()},
                                                      {2, tr("Labels").toStdString()},
                                                      {3, tr("None").toStdString()}}));
        // Only the result 1 counts as accepted; any other way of leaving the dialog returns false.
        return PropertyEditor::showModalDialog(tr("Save Regions as Files"), &choices, &view, rows, nullptr) == 1;
    }
    void loadSaveRegionsChoices(PropertyContainer& choices) override
    {
        if (auto* app = application(); app != nullptr && app->getUserSettings() != nullptr)
            app->loadPropertiesFromUserSettings(choices, "SAVEREGIONS", keys());
    }
    void storeSaveRegionsChoices(const PropertyContainer& choices) override
    {
        if (auto* app = application(); app != nullptr && app->getUserSettings() != nullptr)
            app->savePropertiesToUserSettings(choices, "SAVEREGIONS", keys());
    }
    files::File getMusicFolder() const override
    {
        return files::File(
            juce::File::getSpecialLocation(juce::File::userMusicDirectory).getFullPathName().toStdString());
    }
    files::File getWorkingDirectory() const override
    {
        return files::File(juce::File::getCurrentWorkingDirectory().getFullPathName().toStdString());
    }

private:
    // Loading and storing share this one table of property ids and setting names, so a choice is
    // read back under the name it was written with.
    static BaseApplication::PropertyKeys keys()
    {
        BaseApplication::PropertyKeys result;
        for (const auto& [id, key] : ClipFiles::getSaveRegionsSettingKeys())
            result.emplace_back(id, juce::String::fromUTF8(key.c_str()));
        return result;
    }

    ClipDocumentView& view;
};

// Passes commands on to the view. File commands go through view.files at the time of the call and
// not through a stored pointer, because setClip replaces that object.
class ClipDocumentView::CommandsHost : public ClipViewCommands::Host
{
public:
    explicit CommandsHost(ClipDocumentView& v) : view(v) {}

    void saveToDefault() override { view.saveToDefault(); }
    void saveFileAs() override { view.saveFileAs(); }
    void exportTimeRange(types::Range<long long> range) override { view.files->exportTimeRange(range); }
    void showSaveRegionsDialog() override { view.files->showSaveRegionsDialog(); }
    void showFilePropertiesDialog() override { view.showFilePropertiesDialog(); }
    void exportCaptions() override
    {
        // This part is optional in the shell, so an unfilled one is reported to the user instead
        // of called.
        if (getShellParts().exportCaptions.isFilled())
            getShellParts().exportCaptions(view.editor.get());
        else
            BaseApplication::reportError(tr("The caption editor is not built yet."));
    }
    void createClipFromSelection() override { view.files->createClipFromSelection(view.editor->getSelection()); }
    void insertSilence() override { view.insertSilence(); }
    void showAutoEditWindow(int commandId) override { view.showAutoEditWindow(commandId); }
    bool ensureFormatDefined() override { return view.ensureFormatDefined(); }
    void showTrackSplitWindow() override { view.showTrackSplitWindow(); }
    void convertSampleFormat() override { view.convertSampleFormat(); }
    void startPlayback(bool playAll, bool filtering) override { view.startPlayback(playAll, filtering); }
    void showRecordingWindow() override { view.showRecordingWindow(); }
    void sendAudioClipToMaster() override
    {
        if (auto* app = application())
            app->sendAudioClipToMaster(view.clip);
    }
    void minimiseWindowLater() override
    {
        // The checks run when the message arrives, not when the command is given. The window is
        // minimised only for a clip that carries the name of a host other than this product; a
        // clip without a host name, or one of the product's own, leaves the window as it is.
        view.callAsync([&view = view] {
            auto* app = application();
            const auto host = view.clip->getProperty<std::string>(1, std::string());
            if (host.empty() || (app != nullptr && juce::String::fromUTF8(host.c_str()) == app->productName))
                return;
            if (auto* peer = view.getPeer())
                peer->setMinimised(true);
        });
    }
    void showApplyWindow(const juce::String& pluginIdentifier) override { view.showApplyWindow(pluginIdentifier); }
    void showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor) override
    {
        view.showApplyWindow(std::move(processor), true);
    }
    void showProcessingChain() override { view.showProcessingChain(); }
    void renderChainToFile() override { view.renderChainToFile(); }
    void applyChain() override { view.applyChain(); }
    void showAnalysisWindow(int analysisType) override { view.showAnalysisWindow(analysisType); }
    void startStatistics() override { view.startStatistics(); }
    void startNoiseAnalysis(int mode) override { view.startNoiseAnalysis(mode); }
    void transcribe() override { view.transcribe(); }
    void updateCommandBar() override
    {
        if (auto* app = application())
            app->updateCommandBar();
    }
    void reportError(const juce::String& text) override { BaseApplication::reportError(text); }

private:
    ClipDocumentView& view;
};

// Construction --------------------------------------------------------------------

ClipDocumentView::ClipDocumentView(const juce::String& name, std::shared_ptr<audio::AudioClip> newClip,
                                   ARAPlaybackControl* control)
{
    // Null for a view that plays through its own engine. When it is set, play and stop go to the
    // host's transport in getCommandInfo, perform and startPlayback.
    araControl = control;
    auto* app = ClipDocumentView::application();
    // Built on the application's plug-in formats and plug-in list by address, so it exists only
    // where there is an application.
    if (app != nullptr)
        processorFactory = std::make_unique<audio::EngineProcessorFactory>(&app->pluginFormats, &app->knownPlugins);
    audioIO = app != nullptr ? app->audioIO.get() : nullptr;

    // Comes before the other parts because they are attached to it, and because the clip is read
    // back from it.
    editor = std::make_unique<ClipEditor>(audioIO);
    editor->setName("editor");
    // The keys of the view's commands reach it through the editor, which
    // comes first among its children.
    editor->setWantsKeyboardFocus(true);
    editor->setExplicitFocusOrder(1);
    addAndMakeVisible(*editor);
    if (newClip != nullptr)
    {
        // The view is not yet listening to the editor at this point. Neither call can therefore
        // reach contentChanged or selectionChanged while the ruler, zoom bars and overview they
        // use are still null.
        editor->setContent(newClip);
        Selection whole;
        whole.hasTimeRange = true;
        whole.timeRange = {0, newClip->getLength()};
        editor->setSelection(whole);
    }
    // Read from the editor and not from newClip, which may be null. From here on the view works
    // with whatever clip the editor holds.
    clip = editor->getClip();
    // Created before ClipFiles, which is given a reference to it. The same holds for commandsHost
    // and the commands below.
    filesHost = std::make_unique<FilesHost>(*this);
    files = std::make_unique<ClipFiles>(clip, *filesHost);
    commandsHost = std::make_unique<CommandsHost>(*this);
    // Without an application there are no commands at all, which is why the command methods test
    // the pointer first.
    if (app != nullptr)
    {
        ClipViewCommands::Services services;
        services.commands = &app->commandSet;
        services.clipboard = &app->clipboard;
        services.knownPlugins = &app->knownPlugins;
        services.userSettings = app->getUserSettings();
        // The view is the command target; its perform passes on to this object whatever it does
        // not send to the host's transport.
        services.target = this;
        commands = std::make_unique<ClipViewCommands>(*editor, *commandsHost, services);
    }

    ruler = std::make_unique<TimeRuler>();
    ruler->setName("ruler");
    addAndMakeVisible(*ruler);

    verticalZoomBar = std::make_unique<ZoomScrollBar>(true);
    verticalZoomBar->setName("verticalZoomBar");
    addAndMakeVisible(*verticalZoomBar);

    unitLabel = std::make_unique<juce::Label>();
    unitLabel->setName("unitLabel");
    unitLabel->setJustificationType(juce::Justification::bottomRight);
    unitLabel->setFont(juce::Font(12.0f));
    addAndMakeVisible(*unitLabel);

    // Both panels are handed a plain pointer to this adapter, so it has to be created before them
    // and deleted after them.
    panelEditor = std::make_unique<DetailsPanelEditorAdapter<ClipEditor>>(*editor);
    clipDetails = std::make_unique<ClipDetailsPanel>(panelEditor.get());
    clipDetails->setName("clipDetails");
    addAndMakeVisible(*clipDetails);
    spectralDetails = std::make_unique<SpectralDetailsPanel>(panelEditor.get());
    spectralDetails->setName("spectralDetails");
    // Added without being shown: the panel belongs to the spectrogram, and viewModeChanged decides
    // at the end of the constructor whether it appears.
    addChildComponent(*spectralDetails);

    progressBar = std::make_unique<ProgressStatusBar>();
    progressBar->setName("progressBar");
    addAndMakeVisible(*progressBar);

    overviewBar = std::make_unique<OverviewScrollBar>();
    overviewBar->setName("overview");
    addAndMakeVisible(*overviewBar);

    horizontalZoomBar = std::make_unique<ZoomScrollBar>(false);
    horizontalZoomBar->setName("horizontalZoomBar");
    horizontalZoomBar->minimumScrollStep = 1.0;
    addAndMakeVisible(*horizontalZoomBar);

    viewSettingsButton = std::make_unique<IconButton>("viewSettingsButton", tr("Adjust view settings"));
    viewSettingsButton->addListener(this);
    viewSettingsButton->setIcon(viewSettingsIcon());
    viewSettingsButton->setMarginProportion(0.15f);
    viewSettingsButton->setWantsKeyboardFocus(false);
    addAndMakeVisible(*viewSettingsButton);

    // Setting the size calls resized and so updateLayout at once, which uses the editor, ruler,
    // bars, labels and buttons without testing most of them. A new child that the layout places
    // without a test has to be created above this line.
    setSize(1200, 400);
    setName(name);

    // Registered only now that the children exist, since the callbacks reach for them.
    editor->addListener(static_cast<ClipEditor::Listener*>(this));
    overviewBar->attachEditor(editor.get());

    verticalZoomBar->addListener(this);
    horizontalZoomBar->addListener(this);
    verticalZoomBar->symmetricEdgeDrag = true;
    horizontalZoomBar->zoomAboutVisibleCentre = false;
    horizontalZoomBar->zoomCentre = double(editor->getCursorPosition());

    updateCommandStatus();
    // Hidden before viewModeChanged runs below, because that method keeps the details panels
    // hidden for as long as the bar is visible.
    progressBar->setVisible(false);
    progressBar->addListener(this);

    updateSettings();

    // The recording console records through the engine.
    if (audioIO != nullptr)
    {
        audioIO->addListener(this);
        // The console needs both an engine and a clip. Its later uses therefore test recorder, and
        // a non-null recorder implies a non-null audioIO.
        if (clip != nullptr)
            recorder = std::make_unique<recording::RecorderComponent>(audioIO, userSettings(), clip);
    }
    if (app != nullptr)
        app->addChangeListener(this);

    ruler->attachEditor(editor.get());

    if (auto* settings = userSettings())
    {
        // The three visualizers have different types, so each is cast to the base to give the list
        // one element type. Each keeps its settings under its own key, the same one buttonClicked
        // writes to.
        for (audio::BaseAudioVisualizer* visualizer :
             {static_cast<audio::BaseAudioVisualizer*>(&editor->getWaveformVisualizer()),
              static_cast<audio::BaseAudioVisualizer*>(&editor->getSpectrogramVisualizer()),
              static_cast<audio::BaseAudioVisualizer*>(&editor->getPitchDeviationVisualizer())})
        {
            const auto stored = settings->getValue(juce::String(visualizer->getSettingsKey()));
            // An empty text means nothing was stored yet, and the visualizer then keeps its
            // defaults.
            if (stored.isNotEmpty())
                visualizer->restoreViewSettings(stored.toStdString());
        }
        // With a settings file, a missing entry gives true here and false for the next one.
        // Without a settings file the clip keeps the values it already has.
        clip->smoothSplices = settings->getBoolValue("SpliceTaskel", true);
        clip->zeroCrossingExpansion = settings->getBoolValue("ZeroCrossingExpansion", false);
    }
    // Has to follow the restore above, or the clip would get the visualizer's value from before
    // the stored settings were applied. Without a value it becomes 2048.
    clip->spectralBlockSize = editor->getSpectrogramVisualizer().getIntProperty(1, 2048);

    // The content was set before the view was listening, so both handlers are called by hand to
    // fill in the buttons, axes, ranges and panels for the first time.
    contentChanged(editor.get());
    viewModeChanged(editor.get());
}

ClipDocumentView::~ClipDocumentView()
{
    // The command manager keeps a plain pointer to its first target.
    if (auto* app = application(); app != nullptr && app->commandManager.getFirstCommandTarget(0) == this)
        app->commandManager.setFirstCommandTarget(nullptr);
    // The ruler and the overview are detached while the editor still exists, since both were
    // attached to it by pointer.
    ruler->attachEditor(nullptr);
    if (audioIO != nullptr)
        audioIO->removeListener(this);
    // Hidden first: the recording ends and its floating window lets go.
    if (recorder != nullptr)
        recorder->setVisible(false);
    // Deleted while the engine listener is already gone but the editor and clip, which it works
    // on, are still alive.
    recorder.reset();
    if (auto* app = application())
        app->removeChangeListener(this);
    editor->removeListener(static_cast<ClipEditor::Listener*>(this));
    overviewBar->attachEditor(nullptr);

    // The commands hold on to the editor, and the files object to the clip. Both go before those,
    // while the two host objects they were given are still there.
    commands.reset();
    files.reset();
    overviewBar.reset();
    // The panels leave the editor through their adapter, which needs it.
    clipDetails.reset();
    spectralDetails.reset();
    panelEditor.reset();
    // Deleted only after the commands, overview, panels and adapter that refer to it.
    editor.reset();
    ruler.reset();
    verticalZoomBar.reset();
    horizontalZoomBar.reset();
    viewSettingsButton.reset();
    progressBar.reset();
    clip.reset();
    filePropertiesDialog.reset();
    statisticsViewer.reset();
    sideButtons.clear();
    channelButtons.clear();
    channelAxes.clear();
}

// Settings and layout -------------------------------------------------------------

void ClipDocumentView::becameCurrent()
{
    // The engine has one time format, while each view has its own. updateSettings passes its
    // format on only for the current view, so a view that becomes current has to hand its format
    // over here.
    if (auto* engine = editor->getAudioIO())
        engine->setTimeFormat(editor->readoutTimeFormat);
}

void ClipDocumentView::updateSettings()
{
    // May be null. The time mode then keeps its default, and the block at the end leaves the
    // editor's scroll and zoom behaviour alone.
    const auto editing = BaseApplication::getEditingSettings();
    TimeFormatSettings format;
    if (editing != nullptr)
        format.timeMode = TimeMode(editing->getProperty<int>(editing_settings::timeMode, 0));
    // A file may hold a tempo or meter of 0, which no time text can use.
    const float tempo = clip->getProperty<float>(0x1011, 120.0f);
    // A tempo that is not finite or lies below 1 is replaced: 0, 0.5 and NaN all give 120, while
    // 90 stays 90.
    format.beatsPerMinute = std::isfinite(tempo) && tempo >= 1.0f ? double(tempo) : 120.0;
    // At least one beat per bar, so a stored 0 becomes 1.
    format.beatsPerBar = std::max(1, clip->getProperty<int>(0x100F, 4));
    format.sampleOffset = int64_t(clip->getProperty<unsigned long long>(0x1034, 0ULL));

    // The ruler, the panel and the editor each hold their own format, so a new part that shows
    // times has to be given it here as well.
    ruler->timeFormat = format;
    ruler->repaint();
    clipDetails->timeFormat = format;
    clipDetails->updateSelectionControls();
    clipDetails->updateViewControls();
    editor->readoutTimeFormat = format;
    // The analysers show positions in the current document's format too.
    if (isCurrent())
        if (auto* engine = editor->getAudioIO())
            engine->setTimeFormat(format);

    if (editing != nullptr)
    {
        editor->playbackScrollMode = BaseEditor::PlaybackScrollMode(
            editing->getProperty<int>(editing_settings::playbackScrollMode, BaseEditor::PageJump));
        editor->zoomOnMouseCursor = editing->getProperty<bool>(editing_settings::zoomOnMouseCursor, false);
    }
}

void ClipDocumentView::resized()
{
    updateLayout();
}

void ClipDocumentView::updateLayout()
{
    const int w = getWidth(), h = getHeight();
    // The margins are 80 on the left, 32 on the right, 72 at the top and 104 at the bottom. At
    // 1200 by 400 the editor gets 1088 by 224 and ends at y = 296, which is h - 104, where the
    // horizontal zoom bar begins. The ruler and that bar use the same left edge and width, so that
    // positions line up.
    editor->setBounds(80, 72, w - 112, h - 176);

    const auto format = clip->getAudioFormat();
    const int channels = format.getNumOfChannels();
    // This method also runs on view changes, so the axes are made anew only when the number of
    // channels differs from the number of axes.
    if (channels != channelAxes.size())
    {
        while (!channelAxes.isEmpty())
            channelAxes.removeLast();
        for (int i = 0; i < channels; ++i)
            addAndMakeVisible(channelAxes.add(new Axis()));
    }

    const auto selected = editor->getSelection().getChannelSelection();
    const auto mode = editor->getViewMode();
    const auto& visualizer = editor->getCurrentVisualizer();
    for (int i = 0; i < channels; ++i)
    {
        const auto r = editor->getChannelRect(i);
        auto* axis = channelAxes[i];
        // The axis is 32 pixels taller than the channel.
        axis->setBounds(32, r.getY() + 56, 48, r.getHeight() + 32);
        // Because of those 32 extra pixels, an axis is hidden once its channel is less than 32
        // pixels high.
        axis->setVisible(axis->getHeight() >= 64);
        // Centres the 20 pixel buttons on the axis. For a channel at y = 0 with height 224 the
        // axis runs from 56 to 312 with its middle at 184, and the row is 128 + 46 = 174, so the
        // button's middle is 184 too.
        const int row = r.getY() + (r.getHeight() + 32) / 2 + 46;
        // The array gives null for an index it does not have. That happens when the layout runs
        // before rebuildChannelButtons has made the buttons, as with the first setSize in the
        // constructor.
        if (auto* button = channelButtons[i])
        {
            button->setBounds(8, row, 20, 20);
            button->setToggleState(selected.isChannelSelected(i), juce::dontSendNotification);
        }
        if (auto* side = sideButtons[i])
            side->setBounds(29, row, 12, 20);

        const auto range = visualizer.getVerticalRange();
        if (mode == ClipEditor::Spectrogram)
        {
            // The visualizer gives the mapping as const while the axis takes a non-const pointer.
            // The axis shares the mapping and does not copy it.
            auto mapping = std::const_pointer_cast<BaseValueMapping>(
                editor->getSpectrogramVisualizer().getFrequencyMapping());
            axis->setValueMapping(mapping);
            // The visible range is on the mapped scale, so the inverse turns both of its ends back
            // into the values the axis is labelled with.
            if (mapping != nullptr)
                axis->setRange(mapping->inverse(range.getStart()), mapping->inverse(range.getEnd()));
            axis->setMarkerMode(Axis::automatic);
        }
        else
        {
            axis->setValueMapping(std::make_shared<IdentityValueMapping>());
            axis->setRange(range.getStart(), range.getEnd());
            // Only the waveform gets decibel marks; the remaining mode lets the axis choose its
            // own.
            axis->setMarkerMode(mode == ClipEditor::Waveform ? Axis::decibel : Axis::automatic);
        }
        axis->repaint();
    }

    ruler->setBounds(80, 41, w - 112, 32);
    verticalZoomBar->setBounds(w - 32, 72, 20, h - 176);
    overviewBar->setBounds(0, 0, w, 40);
    horizontalZoomBar->setBounds(80, h - 104, w - 112, 20);
    viewSettingsButton->setBounds(w - 32, h - 104, 20, 20);
    unitLabel->setBounds(0, h - 104, 80, 20);
    if (clipDetails != nullptr)
        clipDetails->setBounds(16, h - 80, 608, 80);
    // Starts 8 pixels after the clip details, which end at 624, and stops 16 before the right
    // edge. At a width of 1200 that leaves 552.
    if (spectralDetails != nullptr)
        spectralDetails->setBounds(632, h - 80, w - 648, 80);
    // Lies over the lower 32 pixels of both details panels, which is why the panels are hidden
    // while a task shows its progress.
    progressBar->setBounds(0, h - 32, w, 32);
}

void ClipDocumentView::updateVerticalScrollbar()
{
    const auto& visualizer = editor->getCurrentVisualizer();
    // A visualizer's range may run downwards. juce::Range raises an end below its start up to the
    // start, so a range from 1 to -1 would become empty if it were passed on unsorted.
    const auto ordered = [](types::Range<float> r) {
        return juce::Range<double>(double(std::min(r.getStart(), r.getEnd())),
                                   double(std::max(r.getStart(), r.getEnd())));
    };
    verticalZoomBar->totalRange = ordered(visualizer.getVerticalViewLimits());
    verticalZoomBar->visibleRange = ordered(visualizer.getVerticalRange());
    verticalZoomBar->homeRange = ordered(visualizer.getVerticalViewDefaultRange());
    verticalZoomBar->repaint();
    unitLabel->setText(juce::String::fromUTF8(visualizer.getVerticalAxisUnit().c_str()), juce::dontSendNotification);
}

void ClipDocumentView::updateHorizontalZoomBar()
{
    // A negative length counts as 0, so that the total range never runs backwards.
    const double length = double(std::max<long long>(0, clip->getLength()));
    const auto view = editor->getViewRange();
    horizontalZoomBar->totalRange = {0.0, length};
    horizontalZoomBar->visibleRange = {double(view.getStart()),
                                       double(std::max(view.getEnd(), view.getStart()))};
    horizontalZoomBar->homeRange = {0.0, length};
    horizontalZoomBar->repaint();
}

// Channel buttons ---------------------------------------------------------------

std::unique_ptr<juce::Drawable> ClipDocumentView::createChannelIcon(const audio::AudioFormat& format, int channel)
{
    // Fills in speakerDescriptions, which the rest of the method reads, so it has to come first
    // even though the format is const here.
    format.updateSpeakerDescriptions();
    auto composite = iconSquare();
    const auto& descriptions = format.speakerDescriptions;
    // A channel without a description gets the empty square and not a null pointer, so callers can
    // use the result without a test.
    if (channel < 0 || size_t(channel) >= descriptions.size())
        return composite;
    const auto& own = *descriptions[size_t(channel)];
    // There are three kinds of picture: a sine wave for the low frequency channel, a side view for
    // raised speakers, and for the others a plan of the floor speakers with this channel
    // highlighted.
    if (own.id == audio::SpeakerId::LFE)
    {
        juce::Path sine;
        for (int i = 0; i <= 48; ++i)
        {
            const float x = -0.9f + 1.8f * float(i) / 48.0f;
            // Screen y grows downwards, so the sign is turned to make the wave rise first. At i =
            // 12 the point is x = -0.45, y = -0.6.
            const float y = -0.6f * std::sin(juce::MathConstants<float>::twoPi * float(i) / 48.0f);
            if (i == 0)
                sine.startNewSubPath(x, y);
            else
                sine.lineTo(x, y);
        }
        composite->addAndMakeVisible(strokedPath(sine, grey, 0.15f).release());
    }
    else if (isRaised(own))
    {
        // Mirrors the side view for speakers on the right. A speaker in the middle, with x = 0, is
        // drawn like one on the left.
        const float flip = own.x > 0.0f ? -1.0f : 1.0f;
        juce::Path side;
        side.startNewSubPath(-1.0f * flip, -1.0f);
        side.lineTo(0.0f, 0.0f);
        side.startNewSubPath(0.0f, 1.0f);
        side.lineTo(0.0f, 0.0f);
        side.lineTo(1.0f * flip, 0.0f);
        composite->addAndMakeVisible(strokedPath(side, grey, 0.1f).release());
        juce::Path box;
        box.addRectangle(0.0f, 0.0f, 0.6f, 0.35f);
        // Shears the box by one unit sideways for each unit down, so that it stands parallel to
        // the slanted line on its side. On the left its top edge runs from -0.3 to 0.3 at y = -0.8
        // and its bottom edge from 0.05 to 0.65 at y = -0.45.
        const auto transform = own.x > 0.0f ? juce::AffineTransform(1.0f, -1.0f, -0.4f, 0.0f, 1.0f, -0.8f)
                                            : juce::AffineTransform(1.0f, 1.0f, -0.3f, 0.0f, 1.0f, -0.8f);
        box.applyTransform(transform);
        composite->addAndMakeVisible(filledPath(box, juce::Colour(highlightColour)).release());
    }
    else
    {
        for (size_t i = 0; i < descriptions.size(); ++i)
        {
            const auto& d = *descriptions[i];
            // Low frequency and raised speakers are left out of the plan. The index still counts
            // them, so it can be compared with channel below.
            if (d.id == audio::SpeakerId::LFE || isRaised(d))
                continue;
            juce::Path square;
            // The y axis is turned over so that a positive y lies at the top. A speaker at (-1, 1)
            // gives the square from (-1.3, -1.3) to (-0.7, -0.7), the upper left corner.
            square.addRectangle(d.x - 0.3f, -0.3f - d.y, 0.6f, 0.6f);
            auto fill = filledPath(square, int(i) == channel ? juce::Colour(highlightColour) : grey);
            fill->setName(int(i) == channel ? "highlighted" : "other");
            composite->addAndMakeVisible(fill.release());
        }
        juce::Path frame;
        frame.addRectangle(-1.0f, -1.0f, 2.0f, 2.0f);
        composite->addAndMakeVisible(strokedPath(frame, grey, 0.1f).release());
    }
    // The same rectangle as the bounding box, so one drawing unit has the same size in each of the
    // three kinds of picture, however much of the square it fills.
    composite->setContentArea(juce::Rectangle<float>(-1.35f, -1.35f, 2.7f, 2.7f));
    return composite;
}

void ClipDocumentView::rebuildChannelButtons()
{
    // Both lists are emptied and refilled together, so an index in either one is the channel
    // number. buttonClicked relies on that.
    channelButtons.clear();
    sideButtons.clear();
    const auto format = clip->getAudioFormat();
    format.updateSpeakerDescriptions();
    for (int i = 0; i < format.getNumOfChannels(); ++i)
    {
        auto* button = channelButtons.add(new juce::DrawableButton({}, juce::DrawableButton::ImageFitted));
        auto icon = createChannelIcon(format, i);
        // DrawableButton makes its own copies of the images, so the icon may go at the end of the
        // loop pass.
        button->setImages(icon.get());
        // A click must not change the state by itself. It follows the selection, which
        // selectionChanged and updateLayout write into it, and a click on the last selected
        // channel changes nothing.
        button->setClickingTogglesState(false);
        button->setTooltip(tr(format.speakerDescriptions[size_t(i)]->name.c_str()));
        button->addListener(this);
        addAndMakeVisible(button);

        auto* side = sideButtons.add(new juce::DrawableButton({}, juce::DrawableButton::ImageFitted));
        auto picture = expandIcon();
        side->setImages(picture.get());
        side->addListener(this);
        addAndMakeVisible(side);
    }
}

// Notifications -----------------------------------------------------------------

void ClipDocumentView::setClip(std::shared_ptr<audio::AudioClip> newClip)
{
    // Setting the clip already shown does nothing. A null clip is passed on, and the view then
    // takes whatever the editor holds afterwards.
    if (newClip != nullptr && newClip == clip)
        return;
    editor->setContent(std::move(newClip));
    clip = editor->getClip();
    // A ClipFiles object is made for one clip, so the new clip needs a new one; the host object is
    // reused. This has to follow the assignment of clip above.
    files = std::make_unique<ClipFiles>(clip, *filesHost);
    updateSettings();
    // Called directly so that the buttons, layout and ranges match the new clip by the time
    // setClip returns.
    contentChanged(editor.get());
}

void ClipDocumentView::contentChanged(ClipEditor*)
{
    overviewBar->repaint();
    const auto format = clip->getAudioFormat();
    // A clip whose format is not yet defined may have a rate of 0; the ruler then keeps the rate
    // it had.
    if (format.sampleRate > 0.0)
        ruler->sampleRate = format.sampleRate;
    ruler->repaint();
    ruler->viewRange = editor->getViewRange();
    ruler->repaint();
    // The buttons come before the layout, because the layout gives them their bounds and their
    // toggle state.
    rebuildChannelButtons();
    updateLayout();
    updateVerticalScrollbar();
    updateHorizontalZoomBar();
    if (documentContainer != nullptr)
        documentContainer->documentNameUpdated();
    updateCommandStatus();
    notifyContentChanged();
}

void ClipDocumentView::selectionChanged(ClipEditor*, const Selection& previous, const Selection& current)
{
    const auto channels = editor->getSelection().getChannelSelection();
    for (int i = 0; i < channelButtons.size(); ++i)
        channelButtons[i]->setToggleState(channels.isChannelSelected(i), juce::dontSendNotification);
    // Selections change constantly during a drag, so the commands are refreshed only when a
    // selection appears or disappears.
    if (previous.isEmpty() != current.isEmpty())
        updateCommandStatus();
    updateRecorderPosition();
}

void ClipDocumentView::viewChanged(ClipEditor*)
{
    if (editor == nullptr)
        return;
    updateLayout();
    updateVerticalScrollbar();
    updateHorizontalZoomBar();
}

void ClipDocumentView::cursorPositionChanged(ClipEditor*)
{
    // Moving the cursor makes it the centre for zooming again, in place of the middle of the
    // visible range.
    horizontalZoomBar->zoomAboutVisibleCentre = false;
    horizontalZoomBar->zoomCentre = double(editor->getCursorPosition());
}

void ClipDocumentView::viewModeChanged(ClipEditor*)
{
    updateCommandStatus();
    const auto mode = editor->getViewMode();
    // While a task shows its progress both panels stay hidden, whatever the mode.
    // restorePanelsAfterTask applies the same mode rules once the bar is gone, so a change to the
    // rules has to be made in both places.
    if (spectralDetails != nullptr)
        spectralDetails->setVisible(mode == ClipEditor::Spectrogram && !progressBar->isVisible());
    if (clipDetails != nullptr)
        clipDetails->setVisible(mode != ClipEditor::PitchDeviation && !progressBar->isVisible());
    verticalZoomBar->symmetricEdgeDrag = mode != ClipEditor::Spectrogram;
    updateLayout();
    updateVerticalScrollbar();
}

void ClipDocumentView::toolChanged(ClipEditor*, ClipEditor::ToolType)
{
    updateCommandStatus();
}

void ClipDocumentView::scrollViewChanged(ZoomScrollBar* bar, juce::Range<double> range)
{
    if (bar == verticalZoomBar.get())
    {
        // The bar's range arrives with the lower end first. The handler is then called directly,
        // so that the bar and the axes take over the range the editor really holds.
        editor->setVerticalViewRange({float(range.getStart()), float(range.getEnd())});
        viewChanged(editor.get());
        editor->updateVisualization();
        updateLayout();
    }
    else if (bar == horizontalZoomBar.get())
        editor->setViewTimeRange({(long long)range.getStart(), (long long)range.getEnd()});
}

void ClipDocumentView::restorePanelsAfterTask()
{
    progressBar->setVisible(false);
    const auto mode = editor->getViewMode();
    if (clipDetails != nullptr)
        clipDetails->setVisible(mode != ClipEditor::PitchDeviation);
    if (spectralDetails != nullptr)
        spectralDetails->setVisible(mode == ClipEditor::Spectrogram);
}

void ClipDocumentView::taskStarted(ClipEditor*, const std::shared_ptr<BaseTask>&, const std::string& name)
{
    progressBar->setVisible(true);
    if (clipDetails != nullptr)
        clipDetails->setVisible(false);
    if (spectralDetails != nullptr)
        spectralDetails->setVisible(false);
    progressBar->progress = 0.0;
    progressBar->statusTextLabel.setText(juce::String::fromUTF8(name.c_str()), juce::dontSendNotification);
}

void ClipDocumentView::taskStatusUpdate(ClipEditor*, const std::shared_ptr<BaseTask>&, const std::string& text,
                                        float percent)
{
    // The task reports from 0 to 100 and the bar takes 0 to 1, so 45 becomes 0.45.
    progressBar->progress = double(percent) / 100.0;
    progressBar->statusTextLabel.setText(juce::String::fromUTF8(text.c_str()), juce::dontSendNotification);
}

void ClipDocumentView::taskCompleted(ClipEditor*, const std::shared_ptr<BaseTask>& task)
{
    // Done before the test for a null task, so the panels come back in any case.
    restorePanelsAfterTask();
    // A render made while the task wrote may show part of its audio.
    editor->updateVisualization();
    overviewBar->repaint();
    if (task == nullptr)
        return;
    // The task's own follow-up runs before the selection is read from the clip below, so a
    // selection it stores there is the one that is applied.
    if (auto function = task->getPostTaskFunction())
        function();
    // After a processor was applied, the clip may carry the selection to show as property 2.
    // Without that property the current selection stays.
    if (dynamic_cast<editing::ApplyProcessorTask*>(task.get()) != nullptr && clip->hasProperty(2))
        editor->setSelection(clip->getProperty<Selection>(2, Selection()));
    if (auto* exportTask = dynamic_cast<editing::ExportAudioTask*>(task.get()))
    {
        std::list<std::string> warnings;
        exportTask->getEncoderWarnings(warnings);
        if (!warnings.empty())
        {
            juce::StringArray lines;
            for (const auto& w : warnings)
                lines.add(juce::String::fromUTF8(w.c_str()));
            // The warnings go into one box, separated by empty lines. It is asynchronous, so this
            // handler returns without waiting for the user.
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, tr("Encoder Warnings"),
                                                   lines.joinIntoString("\n\n"));
        }
    }
}

void ClipDocumentView::taskFailed(ClipEditor*, const std::shared_ptr<BaseTask>& task, const std::string& message)
{
    // A failure without a message shows no box, but the panels are still restored and the view may
    // still close.
    if (!message.empty())
    {
        const auto text = juce::String::fromUTF8(message.c_str());
        if (BaseApplication::errorHook)
            BaseApplication::errorHook(text);
        else
        {
            auto* app = juce::JUCEApplicationBase::getInstance();
            const auto title = app != nullptr ? app->getApplicationName() : juce::String("Tessiva");
            juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, title, text);
        }
    }
    restorePanelsAfterTask();
    // Only the import of the view's own file closes it: a failed insert
    // leaves the clip and its edits in place.
    if (dynamic_cast<editing::ImportAudioTask*>(task.get()) == nullptr || !files->shouldCloseOnFailure(task.get()))
        return;
    // Closing may delete the view, and this handler is called from the view's own editor, so the
    // close waits until the call has returned. onCloseRequested must leave the view alive, as
    // documentContainer is read after it.
    callAsync([this] {
        if (onCloseRequested)
            onCloseRequested();
        if (documentContainer != nullptr)
            documentContainer->closeDocument(this);
    });
}

void ClipDocumentView::cancelButtonClicked(ProgressStatusBar*)
{
    const auto running = clip->getRunningTasks();
    // Cancels only the first running task; any others go on and need another click.
    if (!running.empty())
        running.front()->cancel();
}

void ClipDocumentView::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    // The application announces changed settings; a change from any other source only refreshes
    // the commands.
    if (source == application())
        updateSettings();
    else
        updateCommandStatus();
}

void ClipDocumentView::sourceConnectionChanged(std::shared_ptr<audio::BaseAudioReader>)
{
    updateCommandStatus();
}

void ClipDocumentView::playbackStateChanged(std::shared_ptr<audio::BaseAudioReader>, audio::PlaybackState)
{
    updateCommandStatus();
    // Heard on the engine's threads too; the windows are the message thread's.
    callAsync([this] { releasePreviewButtons(); });
}

// Buttons -----------------------------------------------------------------------

void ClipDocumentView::buttonClicked(juce::Button* button)
{
    if (button == viewSettingsButton.get())
    {
        // Kept only after OK, in the form the constructor reads back.
        if (editor->showViewSettings())
        {
            if (auto* settings = userSettings())
                for (audio::BaseAudioVisualizer* visualizer :
                     {static_cast<audio::BaseAudioVisualizer*>(&editor->getWaveformVisualizer()),
                      static_cast<audio::BaseAudioVisualizer*>(&editor->getSpectrogramVisualizer()),
                      static_cast<audio::BaseAudioVisualizer*>(&editor->getPitchDeviationVisualizer())})
                    settings->setValue(juce::String(visualizer->getSettingsKey()),
                                       juce::String(visualizer->storeViewSettings()));
            // The clip is given the block size just chosen, in the same way as in the constructor,
            // and only when the dialog was accepted.
            clip->spectralBlockSize = editor->getSpectrogramVisualizer().getIntProperty(1, 2048);
        }
        return;
    }
    if (const int i = channelButtons.indexOf(static_cast<juce::DrawableButton*>(button)); i >= 0)
    {
        // Works on a copy and sets it at the end, so the editor sees one complete change, and its
        // notification then updates the toggle states.
        Selection copy = editor->getSelection();
        auto channels = copy.getChannelSelection();
        if (channels.isChannelSelected(i))
        {
            int count = 0;
            for (int c = 0; c < channelButtons.size(); ++c)
                count += channels.isChannelSelected(c) ? 1 : 0;
            // At least one channel has to stay selected, so a click on the last one does nothing.
            if (count < 2)
                return;
            // The list may be shorter than the number of channels, and channels past its end count
            // as selected, hence the fill with true. With two channels and an empty list, a click
            // on channel 0 gives a list holding one false; channel 1 has no entry and stays
            // selected.
            if (channels.size() < size_t(i) + 1)
                channels.resize(size_t(i) + 1, true);
            channels[size_t(i)] = false;
        }
        else
            channels[size_t(i)] = true;
        copy.setChannelSelection(channels);
        editor->setSelection(copy);
        return;
    }
    if (const int i = sideButtons.indexOf(static_cast<juce::DrawableButton*>(button)); i >= 0)
    {
        // At most one side button is on. A click on the channel already expanded folds it back,
        // with -1 standing for none; a click on another moves the expansion there.
        for (auto* side : sideButtons)
            side->setToggleState(false, juce::dontSendNotification);
        if (editor->expandedChannel == i)
            editor->expandedChannel = -1;
        else
        {
            editor->expandedChannel = i;
            sideButtons[i]->setToggleState(true, juce::dontSendNotification);
        }
        editor->updateVisualization();
        // The expansion changes the channel rectangles, so the editor lays itself out before
        // updateLayout reads them for the axes and buttons.
        editor->resized();
        updateLayout();
    }
}

// Document operations ---------------------------------------------------------

bool ClipDocumentView::queryClose()
{
    // A recording not yet placed into the clip is lost with the view.
    if (recorder != nullptr && recorder->isVisible() && !recorder->queryCanClose())
        return false;
    // Property 1 marks a clip that came from a host. It is offered for rendering there, while
    // other clips take the usual question of the base class.
    if (clip->isModified() && clip->hasProperty(1))
    {
        const auto host = juce::String::fromUTF8(clip->getProperty<std::string>(1, std::string()).c_str());
        const auto message = withHost("The transferred clip was modified. Do you want to render it in #HOSTNAME#?", host);
        // 1 renders and then closes, 2 closes without rendering, and 0 keeps the view open. A hook
        // has to use the same numbers. Without modal loops and without a hook it stays 0, so the
        // view does not close.
        int answer = 0;
        if (BaseDocumentView::questionHook)
            answer = BaseDocumentView::questionHook(tr("You might lose some changes!"), message);
        else
        {
#if JUCE_MODAL_LOOPS_PERMITTED
            const int result = juce::AlertWindow::showYesNoCancelBox(juce::MessageBoxIconType::QuestionIcon,
                                                                     tr("You might lose some changes!"), message);
            answer = result == 1 ? 1 : (result == 2 ? 2 : 0);
#endif
        }
        if (answer == 1)
        {
            // A render that sent nothing keeps the view and its edits.
            auto* app = application();
            return app != nullptr && app->sendAudioClipToMaster(clip);
        }
        return answer == 2;
    }
    return BaseDocumentView::queryClose();
}

bool ClipDocumentView::isContentModified()
{
    return clip->isModified();
}

bool ClipDocumentView::saveToDefault()
{
    // A clip without a path, or one with property 4110 set, cannot simply be written back and goes
    // through the file chooser.
    if (!clip->hasProperty(0) || clip->getProperty<bool>(4110, false))
        return saveFileAs();
    const auto path = juce::String::fromUTF8(clip->getProperty<std::string>(0, std::string()).c_str());
    // Writes the whole clip, from 0 to its length, and marks it as saved. No format object is
    // passed.
    return saveFile(juce::File(path), true, {0, clip->getLength()}, nullptr, true, ClipFiles::getDefaultAnchorKinds());
}

void ClipDocumentView::updateCommandStatus()
{
    if (auto* app = application())
        knownPluginTypes = app->knownPlugins.getTypes();
    if (commands != nullptr)
        commands->updateCommandStatus();
}

// Commands ------------------------------------------------------------------------

juce::ApplicationCommandTarget* ClipDocumentView::getNextCommandTarget()
{
    auto* app = ClipDocumentView::application();
    // Commands the view does not handle go on to the workspace. The chain ends here when the
    // workspace component is missing or is not a command target.
    return app != nullptr ? dynamic_cast<juce::ApplicationCommandTarget*>(app->getWorkspaceComponent()) : nullptr;
}

void ClipDocumentView::getAllCommands(juce::Array<juce::CommandID>& list)
{
    if (commands != nullptr)
        commands->getAllCommands(list);
}

void ClipDocumentView::getCommandInfo(juce::CommandID commandID, juce::ApplicationCommandInfo& result)
{
    if (commands != nullptr)
        commands->getCommandInfo(commandID, result);
    // Playing through a host: play and stop are always there, ticked by the
    // host's state.
    if (araControl != nullptr && (commandID == playCommand || commandID == stopCommand))
    {
        const bool playing = araControl->isPlaying(this);
        // Clears whatever the command object set above, so this has to run after it.
        result.flags &= ~(juce::ApplicationCommandInfo::isDisabled | juce::ApplicationCommandInfo::isTicked);
        // Exactly one of the two is ticked. While the host plays, the comparison holds for the
        // play command; while it is stopped, both sides are false for the stop command.
        if (playing == (commandID == playCommand))
            result.flags |= juce::ApplicationCommandInfo::isTicked;
    }
}

bool ClipDocumentView::perform(const InvocationInfo& info)
{
    // Play and stop go to the host's transport when the view plays through it.
    if (araControl != nullptr)
    {
        if (info.commandID == stopCommand)
        {
            araControl->stopARAPlayback(this);
            return true;
        }
        if (info.commandID == playCommand || info.commandID == playUnfilteredCommand
            || info.commandID == playAllCommand)
        {
            // The arguments have no effect here: with a host's transport startPlayback ignores
            // both, so the three play commands do the same.
            startPlayback(info.commandID == playAllCommand, info.commandID == playCommand);
            return true;
        }
    }
    return commands != nullptr && commands->perform(info);
}

// Playback and processors -------------------------------------------------------

void ClipDocumentView::startPlayback(bool fromStart, bool filtering)
{
    if (araControl != nullptr)
    {
        // Acts as a toggle, so a play command given while the host is playing stops it.
        if (araControl->isPlaying(this))
            araControl->stopARAPlayback(this);
        else
            araControl->startARAPlayback(this);
        return;
    }
    // Playing everything takes precedence over the loop button, which only matters when playback
    // starts from the cursor.
    const auto mode = fromStart ? BaseEditor::PlayAll
                                : (editor->getLoopToggleState() ? BaseEditor::PlayLoop : BaseEditor::PlayFromCursor);
    // Playback goes through the main window's chain while that panel is
    // bound to this view's editor and the chain has members.
    std::shared_ptr<audio::BaseAudioProcessor> chain;
    bool bypassed = false;
    if (auto* app = application())
        if (auto* panel = app->getProcessingChainEditor();
            panel != nullptr && panel->getTargetEditor() == editor.get() && panel->chain->getNumOfProcessors() > 0)
        {
            chain = panel->chain;
            // A switched-off chain is still passed along, with a flag, and not left out.
            bypassed = !panel->getEnableButton().getToggleState();
        }
    juce::String error;
    if (!editor->play(mode, error, chain, bypassed, filtering))
        BaseApplication::reportError(error);
}

void ClipDocumentView::showRecordingWindow()
{
    // Without an engine there is no console, and one that is already open is left as it is.
    if (recorder == nullptr || recorder->isVisible())
        return;
    // Recording needs a channel count and a sample rate. If the user cancels the format dialog,
    // the window does not open.
    if (!ensureFormatDefined())
        return;
    // Has to precede updateRecorderPosition, which does nothing as long as the console's host is
    // another editor.
    recorder->host = editor.get();
    // Another view's console may be recording into the engine's count.
    if (!audioIO->isArmed())
        audioIO->setRecordedSampleCount(0);
    updateRecorderPosition();
    FloatingDesktopWindow::showWindow(recorder.get(), this, tr("Record"), false);
}

void ClipDocumentView::updateRecorderPosition()
{
    // The position follows the cursor only while the engine is idle. During a recording the insert
    // position and the range stay as they were, even when the user clicks elsewhere.
    if (recorder == nullptr || recorder->host != editor.get()
        || audioIO->getRecordingState() != audio::RecordingState::Idle)
        return;
    recorder->insertPosition = editor->getCursorPosition();
    const auto range = editor->getSelection().timeRange;
    recorder->selectionRange = {range.start, range.end};
}

void ClipDocumentView::showStatistics(std::shared_ptr<BaseTask> task)
{
    auto* statistics = dynamic_cast<editing::StatisticsTask*>(task.get());
    // Any other kind of task, or a null one, is ignored.
    if (statistics == nullptr)
        return;
    // The assignment deletes the viewer of an earlier run, so a view has at most one.
    statisticsViewer = std::make_unique<StatisticsViewer>(clip->getAudioFormat(), statistics, editor.get());
    FloatingDesktopWindow::showWindow(statisticsViewer.get(), this, getName() + " - " + tr("Statistics"), false);
}

// Format -----------------------------------------------------------------------

bool ClipDocumentView::ensureFormatDefined()
{
    const auto current = clip->getAudioFormat();
    // Both a channel and a rate above 0 are needed. A clip that already has them is left alone and
    // no question is asked.
    if (current.getNumOfChannels() >= 1 && current.sampleRate > 0.0)
        return true;
    const auto format = audioformatdialog::askForFormat(this, userSettings());
    if (!format)
        return false;
    clip->setFormat(*format);
    editor->repaint();
    return true;
}

// Files ------------------------------------------------------------------------

bool ClipDocumentView::loadFile(const juce::File& file, bool insert)
{
    // The path as it came, UTF-8, without any normalisation.
    return files->loadFile(files::File(file.getFullPathName().toStdString()), insert);
}

bool ClipDocumentView::saveFile(const juce::File& file, bool markSaved, types::Range<long long> range,
                                std::shared_ptr<files::BaseMediaFileFormat> format, bool showWarnings,
                                const std::set<AnchorType>& anchorKinds)
{
    return files->saveFile(files::File(file.getFullPathName().toStdString()), markSaved, range, format, showWarnings,
                           anchorKinds);
}

bool ClipDocumentView::saveFileAs()
{
    return files->saveFileAs();
}

void ClipDocumentView::propertyEditorApply(TabbedPropertyEditor* dialog)
{
    // The file properties dialog: a changed field of a metadata group marks
    // the group present, and the clip counts as modified until it is saved.
    if (dialog == nullptr)
        return;
    // The properties dialog's values reach the clip only where the user
    // changed them.
    std::set<int> ids = dialog->changedPropertyIds;
    if (dialog == filePropertiesDialog.get() && filePropertiesSession != nullptr)
    {
        // The session writes the edited values to the clip and returns the ids that changed. They
        // are added to the dialog's own set so that both agree.
        ids = filePropertiesSession->writeBack();
        dialog->changedPropertyIds.insert(ids.begin(), ids.end());
    }
    // The set is sorted, so its last element is the highest id. If even that one is negative,
    // there is nothing for the clip: {-3, -1} stops here, while {-1, 5} goes on.
    if (ids.empty() || *ids.rbegin() < 0)
        return;
    const auto anyIn = [&ids](int from, int to) {
        return std::any_of(ids.begin(), ids.end(), [=](int id) { return id >= from && id <= to; });
    };
    // In each of the three ranges the first id is the flag that marks the group as present, and
    // both ends are included. A change to 0x1040, for example, sets 0x1035. The ranges do not
    // overlap, so one id touches one group only.
    if (anyIn(0x1035, 0x1055))
        clip->setProperty(0x1035, true, true);
    if (anyIn(0x102E, 0x1034))
        clip->setProperty(0x102E, true, true);
    if (anyIn(0x1056, 0x105D))
        clip->setProperty(0x1056, true, true);
    clip->markModified();
    if (documentContainer != nullptr)
        documentContainer->documentNameUpdated();
    // Tempo, beats per bar and sample offset are clip properties too, so the time displays have to
    // be refreshed after an edit.
    updateSettings();
}

// Drag and drop ----------------------------------------------------------------

bool ClipDocumentView::dropLiesInEditor(juce::Point<int> position) const
{
    // The drag position and these bounds are both relative to the view, so they can be compared
    // directly.
    return editor->getBoundsInParent().contains(position);
}

bool ClipDocumentView::isInterestedInDragSource(const SourceDetails& details)
{
    // The drag has to carry an array, whose entries itemDropped reads as file paths.
    return details.description.isArray();
}

void ClipDocumentView::itemDragEnter(const SourceDetails& details)
{
    // The cursor previews the drop position during the drag, so its old place is kept to be
    // restored when the drag leaves the editor.
    savedCursorPosition = editor->getCursorPosition();
    lastDragPosition = details.localPosition;
}

void ClipDocumentView::itemDragMove(const SourceDetails& details)
{
    lastDragPosition = details.localPosition;
    if (dropLiesInEditor(details.localPosition))
    {
        const auto bounds = editor->getBoundsInParent();
        const auto view = editor->getViewRange();
        const double offset = double(details.localPosition.x - bounds.getX()) / double(std::max(1, bounds.getWidth()));
        // Maps the horizontal position onto the visible range. With the editor at x = 80 and 1088
        // wide, a drag at x = 352 is a quarter of the way along, which gives 2000 in a view from
        // 1000 to 5000. The division uses a width of at least 1, so an editor without width cannot
        // divide by zero.
        const long long position = view.getStart() + (long long)std::llround(double(view.getLength()) * offset);
        editor->setCursorPosition(position, true, true);
    }
    else
        editor->setCursorPosition(savedCursorPosition, true, true);
}

void ClipDocumentView::itemDragExit(const SourceDetails&)
{
    // The cursor goes back only if the drag was last seen outside the editor. If it was last seen
    // over the editor, the cursor stays where the drag put it.
    if (!dropLiesInEditor(lastDragPosition))
        editor->setCursorPosition(savedCursorPosition, true, true);
}

void ClipDocumentView::itemDropped(const SourceDetails& details)
{
    if (!dropLiesInEditor(details.localPosition) || !details.description.isArray())
        return;
    juce::StringArray paths;
    for (const auto& value : *details.description.getArray())
        paths.add(value.toString());
    // The files are inserted in sorted order, not in the order of the drag. The sort is
    // case-sensitive, so "B.wav" comes before "a.wav".
    paths.sort(false);
    for (const auto& path : paths)
        loadFile(juce::File(path), true);
}

// Component ---------------------------------------------------------------------

void ClipDocumentView::mouseDown(const juce::MouseEvent& e)
{
    // A click on the view's own area gives the keys to the editor, through which the view's
    // commands receive them.
    if (e.mods.isLeftButtonDown())
        editor->grabKeyboardFocus();
}

void ClipDocumentView::visibilityChanged()
{
    updateCommandStatus();
    if (isVisible())
    {
        editor->editorActivated();
        // A tab that comes to the front gives its keys to the editor.
        callAsync([this] {
            // Tested when the message arrives, since the tab may have been hidden again by then.
            // The argument true includes child components, so a focused child of the editor keeps
            // its focus.
            if (isShowing() && !editor->hasKeyboardFocus(true))
                editor->grabKeyboardFocus();
        });
    }
}

void ClipDocumentView::paint(juce::Graphics& g)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
    else
        g.fillRect(getLocalBounds());
}

void ClipDocumentView::focusGained(FocusChangeType)
{
    // The command manager keeps this pointer until another target replaces it, so the destructor
    // clears it if it is still this view.
    if (auto* app = application())
        app->commandManager.setFirstCommandTarget(this);
    updateCommandStatus();
}
} // namespace velk
