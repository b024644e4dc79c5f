#include "multitrack/views/SessionDocumentView.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/SaveAudioChooser.h"
#include "core/Localization.h"
#include "core/PropertyRepresentations.h"
#include "document/AudioClip.h"
#include "document/TransferTasks.h"
#include "dsp/neural/removal/BaseRNAProcessor.h"
#include "engine/ProcessorFactory.h"
#include "multitrack/model/SessionFiles.h"
#include "multitrack/model/SessionTransfers.h"
#include "multitrack/model/TimelineCodec.h"
#include "multitrack/views/SessionAutomation.h"
#include "ui/properties/PropertyEditor.h"
#include "workspace/NativeFileChooser.h"
#include "workspace/base/AbstractMenuItem.h"
#include "workspace/base/CommandSet.h"

#include <filesystem>

namespace velk
{
using localization::translate;
using editing::Timeline;
using editing::TimelineTrack;

namespace
{
// Left column, pane inset and the rows of the timeline column.
constexpr int paneColumn = 290;
constexpr int overviewHeight = 88;
constexpr int rulerHeight = 32;
constexpr int zoomBarHeight = 20;
constexpr int bottomMargin = 16;
constexpr int scrollBarWidth = 16;
BaseApplication* application()
{
    return dynamic_cast<BaseApplication*>(juce::JUCEApplicationBase::getInstance());
}

// The application's clipboard, or one of the views' own without an application.
Clipboard& clipboard()
{
    static Clipboard own;
    auto* app = application();
    return app != nullptr ? app->clipboard : own;
}

const files::MediaFileFormatManager& formatManager()
{
    static files::MediaFileFormatManager own = [] {
        files::MediaFileFormatManager formats;
        formats.registerDefaultFileFormats();
        return formats;
    }();
    auto* app = application();
    return app != nullptr ? app->formats : own;
}

CommandSet* commandTable()
{
    auto* app = application();
    return app != nullptr ? &app->commandSet : SessionDocumentView::standaloneCommands;
}

juce::String text(const std::string& utf8)
{
    return juce::String::fromUTF8(utf8.c_str());
}

juce::String tr(const char* english)
{
    return text(translate(english));
}

std::string pathOf(const juce::File& file)
{
    return file.getFullPathName().toStdString();
}

// The audio save panel: the application's, or without one the same panel
// over this process's formats.
bool chooseAudioFile(juce::File& file, std::shared_ptr<files::BaseMediaFileFormat>& format,
                     const audio::AudioFormat& audioFormat)
{
    if (auto* app = application())
        return app->showSaveAudioFileChooser(file, format, audioFormat, nullptr);
    ui::NativeFileChooser chooser(translate("Save Audio File"), files::File(pathOf(file)),
                                  formatManager().getSaveFileFilterList());
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty())
        return false;
    file = juce::File(text(chooser.results.front()));
    format = SaveAudioChooser::formatOfName(formatManager(), file);
    if (format == nullptr)
        format = SaveAudioChooser::savingFormat(formatManager(), chooser.selectedFilterIndex);
    if (format == nullptr)
    {
        BaseApplication::reportError(tr("No audio file format can save #FILE#.").replace("#FILE#", file.getFileName()));
        return false;
    }
    return true;
}

// The folder the stem models are looked for in: the first that exists of
// the neural effects' model folders, else the first of them.
files::File stemModelFolder()
{
    const auto folders = audio::BaseRNAProcessor::modelFolders();
    for (const auto& folder : folders)
        if (std::error_code error; std::filesystem::is_directory(folder, error))
            return files::File(folder.string());
    return files::File(folders.empty() ? std::string() : folders.front().string());
}
} // namespace

namespace
{
enum EditCommand : int
{
    undoCommand = 0x10011,
    redoCommand = 0x10012,
    cutCommand = 0x10013,
    copyCommand = 0x10014,
    pasteCommand = 0x10015,
    deleteCommand = 0x10018,
    selectAllCommand = 0x10028,
    importCommand = 0x10005,
    exportCommand = 0x10006,
    exportSelectionCommand = 0x100DC,
    importStemsCommand = 0x100B2,
    editClipsCommand = 0x1009A,
    insertTrackCommand = 0x1009C,
    deleteTrackCommand = 0x1009D,
    automationCommand = 0x1009E,
    groupCommand = 0x10098,
    ungroupCommand = 0x10099,
    splitCommand = 0x1009B,
    viewAllCommand = 0x10058,
    zoomInCommand = 0x1005C,
    zoomOutCommand = 0x1005D,
    saveCommand = 0x10008,
    saveAsCommand = 0x10009,
    recordCommand = 0x10060
};
constexpr int separator = -1;

void addEntries(AbstractMenuItem* menu, std::initializer_list<int> ids)
{
    for (const int id : ids)
        if (id == separator)
            menu->addSeparator();
        else
            menu->addCommandItem(id);
}

} // namespace

CommandSet* SessionDocumentView::standaloneCommands = nullptr;
std::function<void(std::shared_ptr<audio::AudioClip>, const juce::String&)> SessionDocumentView::editClipHook;

namespace
{
// The session views that exist, for the clips the wave editor sends back.
std::vector<SessionDocumentView*>& openViews()
{
    static std::vector<SessionDocumentView*> views;
    return views;
}
} // namespace

std::shared_ptr<Timeline> SessionDocumentView::createSession(const NewSession& settings)
{
    auto session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(settings.format);
    session->setProperty(Timeline::sessionFilename, settings.sessionFilename.toStdString(), true);
    session->setProperty(Timeline::sessionFolder, settings.folder.getFullPathName().toStdString(), true);
    session->setProperty(Timeline::tempo, settings.tempo > 0.0f ? settings.tempo : 120.0f, true);
    session->setProperty(Timeline::meterNumerator, int32_t(std::max(1, settings.meterNumerator)), true);
    session->setProperty(Timeline::meterDenominator, int32_t(std::max(1, settings.meterDenominator)), true);
    session->setProperty(Timeline::resolution, settings.resolution, true);
    auto track = session->addTrack();
    track->setProperty(TimelineTrack::color, uint32_t(settings.firstTrackColour), true);
    return session;
}

SessionDocumentView::SessionDocumentView(const juce::String& name, std::shared_ptr<Timeline> session,
                                         audio::AudioIO* engine)
    : timeline(std::move(session))
{
    setName(name);
    editor = std::make_unique<MultitrackEditor>(engine, timeline);
    editor->setWantsKeyboardFocus(true);
    editor->addEditorListener(this);
    addAndMakeVisible(*editor);
    overview.setName("overview");
    overview.attachEditor(editor.get());
    addAndMakeVisible(overview);
    ruler.setName("ruler");
    ruler.sampleRate = timeline->getAudioFormat().sampleRate;
    ruler.attachEditor(editor.get());
    ruler.onPositionClicked = [this](long long p) { editor->setCursorPosition(p, true, true); };
    addAndMakeVisible(ruler);
    zoomBar.setName("zoom bar");
    zoomBar.addListener(this);
    addAndMakeVisible(zoomBar);
    settingsButton.setName("view settings");
    settingsButton.onClick = [this] { showViewSettings(); };
    addAndMakeVisible(settingsButton);
    masterPane = std::make_unique<MasterPane>(timeline);
    addAndMakeVisible(*masterPane);
    trackPanes = std::make_unique<TrackPaneContainer>(timeline);
    // The panes stand at their tracks' rows, counted from the first row's
    // top (the timeline's frame lies above it).
    trackPanes->rowOfTrack = [this](int i) {
        return editor->getTrackRect(i).translated(0, -editor->getTrackRect(0).getY());
    };
    addAndMakeVisible(*trackPanes);
    for (auto [label, text] : {std::pair{&volumeLabel, "Vol."}, std::pair{&panLabel, "Pan"}, std::pair{&sendLabel, "Send"}})
    {
        label->setText(juce::String::fromUTF8(translate(text).c_str()), juce::dontSendNotification);
        label->setName(text);
        label->setFont(12.0f);
        label->setJustificationType(juce::Justification::centred);
        label->setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(0.8f));
        addAndMakeVisible(*label);
    }
    statusBar.setName("status bar");
    statusBar.addListener(this);
    addChildComponent(statusBar);
    rebuildPanes();
    updateZoomBar();
    setWantsKeyboardFocus(true);
    openViews().push_back(this);
}

SessionDocumentView::~SessionDocumentView()
{
    *alive = false;
    std::erase(openViews(), this);
    // No task of the session calls back into a view that is gone.
    timeline->cancelAllTasks();
    editor->removeEditorListener(this);
    statusBar.removeListener(this);
    zoomBar.removeListener(this);
    overview.attachEditor(nullptr);
    ruler.attachEditor(nullptr);
}

TrackPane* SessionDocumentView::getTrackPane(int index)
{
    return trackPanes->getPane(index);
}

void SessionDocumentView::rebuildPanes()
{
    trackPanes->update(false);
    masterPane->refresh();
    resized();
}

void SessionDocumentView::paint(juce::Graphics& g)
{
    g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
}

void SessionDocumentView::resized()
{
    const int w = getWidth(), h = getHeight();
    masterPane->setBounds(8, 8, paneColumn - 12, 80);
    volumeLabel.setBounds(138, 104, 40, 16);
    panLabel.setBounds(184, 104, 40, 16);
    sendLabel.setBounds(228, 104, 40, 16);
    const int timelineWidth = w - paneColumn;
    overview.setBounds(paneColumn, 0, timelineWidth, overviewHeight);
    ruler.setBounds(paneColumn, overviewHeight, timelineWidth - scrollBarWidth, rulerHeight);
    const int top = overviewHeight + rulerHeight;
    // A shown status bar takes the bottom rows; the timeline ends above it.
    const int statusHeight = statusBar.isVisible() ? std::min(h, 32) : 0;
    statusBar.setBounds(0, h - statusHeight, w, statusHeight);
    const int zoomY = h - statusHeight - bottomMargin - zoomBarHeight;
    editor->setBounds(paneColumn, top, timelineWidth - scrollBarWidth, zoomY - top);
    zoomBar.setBounds(paneColumn, zoomY, timelineWidth - scrollBarWidth - zoomBarHeight, zoomBarHeight);
    settingsButton.setBounds(w - scrollBarWidth - zoomBarHeight, zoomY, zoomBarHeight, zoomBarHeight);
    // Panes follow their tracks and are cut where the timeline ends.
    trackPanes->setBounds(8, top, paneColumn - 12, std::max(0, zoomY - top));
    trackPanes->layoutPanes();
}

void SessionDocumentView::updateZoomBar()
{
    zoomBar.totalRange = {0.0, double(editor->getContentLength())};
    zoomBar.visibleRange = {double(editor->getViewRange().start), double(editor->getViewRange().end)};
    zoomBar.repaint();
}

bool SessionDocumentView::isContentModified()
{
    return timeline->isModified();
}

void SessionDocumentView::showFailure(const std::string& message, const std::string& reason)
{
    juce::String shown = text(message);
    if (!reason.empty())
        shown << "\n\n" << text(reason);
    BaseApplication::reportError(shown);
}

std::unique_ptr<SessionDocumentView> SessionDocumentView::openSession(const juce::File& file, bool checkContent,
                                                                      audio::AudioIO* engine,
                                                                      const std::string& recoveredFrom)
{
    auto* app = application();
    // Chains name their processors; plug-ins only from the known list.
    audio::EngineProcessorFactory factory(app != nullptr ? &app->pluginFormats : nullptr,
                                          app != nullptr ? &app->knownPlugins : nullptr);
    auto opened = editing::session_files::openSession(pathOf(file), &factory, checkContent);
    if (opened.session == nullptr)
    {
        juce::String shown = text(opened.message);
        if (!opened.reason.empty())
            shown << "\n\n" << text(opened.reason);
        BaseApplication::reportError(shown);
        return nullptr;
    }
    if (!recoveredFrom.empty())
    {
        editing::session_files::enableRecovery(*opened.session, recoveredFrom);
        opened.session->markModified();
        // Its own copy at once: the one it came from then goes.
        opened.session->onContentChanged();
    }
    const auto stored = opened.session->getProperty<std::string>(Timeline::sessionFilename, std::string());
    const auto name = stored.empty() ? tr("Untitled.session") : text(stored);
    auto view = std::make_unique<SessionDocumentView>(name, opened.session, engine);
    if (recoveredFrom.empty())
        view->sessionFile = file;
    view->wasModified = view->isContentModified();
    if (const auto leftOut = editing::session_files::leftOutMessage(opened.leftOutClips); !leftOut.empty())
        BaseApplication::reportError(text(leftOut));
    return view;
}

bool SessionDocumentView::saveSession(const juce::File& file)
{
    const auto outcome = editing::session_files::saveSession(*timeline, pathOf(file));
    if (!outcome.ok)
    {
        showFailure(outcome.message, outcome.reason);
        return false;
    }
    sessionFile = file;
    setName(file.getFileName());
    wasModified = false;
    if (documentContainer != nullptr)
        documentContainer->documentNameUpdated();
    if (auto* app = application())
    {
        app->recentFiles.addFile(file);
        app->commandManager.commandStatusChanged();
    }
    return true;
}

bool SessionDocumentView::saveToDefault()
{
    const auto folder = timeline->getProperty<std::string>(Timeline::sessionFolder, std::string());
    auto name = editing::TimelineCodec::plainFileName(
        timeline->getProperty<std::string>(Timeline::sessionFilename, std::string()));
    if (folder.empty() || name.empty() || !std::filesystem::path(folder).is_absolute())
    {
        // A session that has no place yet is given one.
        saveSessionAs();
        return !isContentModified();
    }
    return saveSession(juce::File(text(folder)).getChildFile(text(name)));
}

void SessionDocumentView::saveSessionAs()
{
    const auto folder = timeline->getProperty<std::string>(Timeline::sessionFolder, std::string());
    const auto name = timeline->getProperty<std::string>(Timeline::sessionFilename, std::string());
    ui::NativeFileChooser chooser(translate("Save Multitrack Session File"),
                                  files::File((std::filesystem::path(folder) / name).string()),
                                  files::FileFilter(translate("Multitrack Session File"), "session"));
    chooser.initialDirectory = folder;
    if (chooser.show(ui::FileChooserMode::saveFile, nullptr) && !chooser.results.empty())
        saveSession(juce::File(text(chooser.results.front())));
}

void SessionDocumentView::openImportDialog()
{
    if (editor->getFocusedTrack() < 0 || timeline->getNumTracks() == 0)
        return;
    ui::NativeFileChooser chooser(translate("Import File"), files::File(), formatManager().getLoadFileFilterList());
    chooser.allowsMultipleSelection = true;
    if (!chooser.show(ui::FileChooserMode::openMultipleFiles, nullptr))
        return;
    for (const auto& path : chooser.results)
        if (!importMediaFile(juce::File(text(path))))
            break;
}

bool SessionDocumentView::importMediaFile(const juce::File& file)
{
    const int track = std::clamp(editor->getFocusedTrack(), 0, std::max(0, timeline->getNumTracks() - 1));
    const auto started = editing::session_transfers::importFile(*timeline, formatManager(), pathOf(file), track,
                                                                editor->getCursorPosition(), this);
    if (started.clips.empty())
    {
        BaseApplication::reportError(text(started.message));
        return false;
    }
    editor->setCursorPosition(started.clips.front()->timelineEnd, true, true);
    return true;
}

bool SessionDocumentView::isInterestedInFileDrag(const juce::StringArray&)
{
    return true;
}

void SessionDocumentView::filesDropped(const juce::StringArray& files, int x, int y)
{
    const auto point = editor->getLocalPoint(this, juce::Point<int>(x, y));
    const auto& range = editor->getViewRange();
    const auto& bounds = editor->getViewBounds();
    long long at = range.start;
    if (bounds.getWidth() > 0)
        at = range.start + (long long)((double(range.end - range.start) * double(point.x - bounds.getX()))
                                       / double(bounds.getWidth()));
    editor->setCursorPosition(at, true, true);
    const int last = timeline->getNumTracks() - 1;
    editor->setFocusedTrack(std::clamp(editor->toTrackIndex(point, false), 0, std::max(0, last)));
    editor->repaint();
    // Paths stay as the file system names them: recomposed, a decomposed
    // name would name no file here.
    for (const auto& path : files)
        if (!importMediaFile(juce::File(path)))
            break;
}

void SessionDocumentView::exportAudioFile(long long start, long long end)
{
    if (start >= end)
    {
        BaseApplication::reportError(tr("Unable to export because the time range is empty."));
        return;
    }
    const auto folder = timeline->getProperty<std::string>(Timeline::sessionFolder, std::string());
    juce::File file = folder.empty() ? juce::File() : juce::File(text(folder));
    std::shared_ptr<files::BaseMediaFileFormat> format;
    if (!chooseAudioFile(file, format, timeline->getAudioFormat()) || format == nullptr)
        return;
    // The export runs the chains that playback would run: playback stops.
    if (auto* engine = editor->getAudioIO(); engine != nullptr && editor->ownsPlayback())
        engine->disconnectSource();
    const auto started =
        editing::session_transfers::exportMixdown(*timeline, start, end, *format, pathOf(file), this);
    if (started.task.expired())
    {
        BaseApplication::reportError(text(started.message));
        return;
    }
    if (auto* app = application())
        app->commandManager.commandStatusChanged();
}

void SessionDocumentView::showViewSettings()
{
    PropertyContainer settings;
    const bool before = timeline->getProperty<bool>(Timeline::showClipTitles, false);
    settings.setProperty(Timeline::showClipTitles, before, false);
    const std::list<std::shared_ptr<BasePropertyRepresentation>> rows{
        std::make_shared<MultipleChoiceRepresentation<bool>>(
            Timeline::showClipTitles, translate("Show clip titles"),
            std::vector<std::tuple<bool, std::string>>{{true, translate("Yes")}, {false, translate("No")}})};
    if (PropertyEditor::showModalDialog(tr("View Settings"), &settings, this, rows, nullptr) != 1)
        return;
    const bool after = settings.getProperty<bool>(Timeline::showClipTitles, before);
    if (after != before)
    {
        // Stored with the session: a change without an undo step.
        const std::lock_guard lock(timeline->getSessionLock());
        timeline->initChange(false, translate("Change view settings"));
        timeline->setProperty(Timeline::showClipTitles, after, true);
        timeline->markModified();
        timeline->commitChange();
    }
    editor->repaint();
}

void SessionDocumentView::importStems()
{
    ui::NativeFileChooser chooser(translate("Import Stems from File"), files::File(),
                                  formatManager().getLoadFileFilterList());
    if (!chooser.show(ui::FileChooserMode::openFile, nullptr) || chooser.results.empty())
        return;
    const auto names = editing::session_transfers::stemNames();
    PropertyContainer choice;
    std::list<std::shared_ptr<BasePropertyRepresentation>> rows;
    rows.push_back(std::make_shared<HeaderRepresentation>(translate("Please Choose the Stems to Import")));
    for (int i = 0; i < int(names.size()); ++i)
    {
        choice.setProperty(i, true, false);
        rows.push_back(std::make_shared<MultipleChoiceRepresentation<bool>>(
            i, names[size_t(i)],
            std::vector<std::tuple<bool, std::string>>{{false, translate("Skip")}, {true, translate("Import")}}));
    }
    if (PropertyEditor::showModalDialog(tr("Import Stems"), &choice, this, rows, nullptr) != 1)
        return;
    std::vector<int32_t> stems;
    for (int i = 0; i < int(names.size()); ++i)
        if (choice.getProperty<bool>(i, false))
            stems.push_back(i);
    if (stems.empty())
    {
        BaseApplication::reportError(tr("No stems selected for import"));
        return;
    }
    const auto started = editing::session_transfers::importStems(
        *timeline, formatManager(), chooser.results.front(), stems, editor->getFocusedTrack(),
        editor->getCursorPosition(), stemModelFolder(), this);
    if (started.clips.empty())
        BaseApplication::reportError(text(started.message));
}

void SessionDocumentView::taskStarted(BaseTask* task, const std::string& statusText)
{
    if (dynamic_cast<editing::ExportAudioTask*>(task) == nullptr)
        return;
    juce::MessageManager::callAsync([this, alive = alive, statusText] {
        if (!*alive)
            return;
        statusBar.statusTextLabel.setText(text(statusText), juce::dontSendNotification);
        statusBar.progress = 0.0;
        statusBar.setVisible(true);
        resized();
        if (auto* app = application())
            app->commandManager.commandStatusChanged();
    });
}

void SessionDocumentView::taskStatusUpdate(BaseTask*, const std::string& statusText, float percent)
{
    juce::MessageManager::callAsync([this, alive = alive, statusText, percent] {
        // Other tasks show in their clips; the bar follows them only while shown.
        if (!*alive || !statusBar.isVisible())
            return;
        statusBar.statusTextLabel.setText(text(statusText), juce::dontSendNotification);
        statusBar.progress = double(percent) / 100.0;
    });
}

void SessionDocumentView::cancelButtonClicked(ProgressStatusBar*)
{
    // The task that runs is the first; it ends by itself and reports.
    timeline->cancelRunningTask();
}

void SessionDocumentView::finishTask()
{
    if (statusBar.isVisible())
    {
        statusBar.setVisible(false);
        resized();
    }
    editor->refreshClipVisualizations();
    if (auto* app = application())
        app->commandManager.commandStatusChanged();
}

void SessionDocumentView::taskCompleted(BaseTask* task)
{
    std::list<std::string> warnings;
    if (auto* exporting = dynamic_cast<editing::ExportAudioTask*>(task))
        exporting->getEncoderWarnings(warnings);
    juce::MessageManager::callAsync([this, alive = alive, warnings] {
        if (!*alive)
            return;
        finishTask();
        if (!warnings.empty())
        {
            juce::StringArray lines;
            for (const auto& w : warnings)
                lines.add(text(w));
            if (BaseApplication::errorHook)
                BaseApplication::errorHook(tr("Encoder Warnings") + ": " + lines.joinIntoString("\n\n"));
            else
                juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, tr("Encoder Warnings"),
                                                       lines.joinIntoString("\n\n"));
        }
    });
}

void SessionDocumentView::taskFailed(BaseTask*, const std::string& message)
{
    juce::MessageManager::callAsync([this, alive = alive, message] {
        if (!*alive)
            return;
        // A cancelled task says nothing.
        if (!message.empty())
            BaseApplication::reportError(text(message));
        finishTask();
    });
}

bool SessionDocumentView::togglePlayback()
{
    // An export resets and runs the chains that playback would run.
    if (timeline->isExporting())
        return false;
    juce::String error;
    if (editor->play(BaseEditor::PlayFromCursor, error))
        return true;
    BaseApplication::reportError(error);
    return false;
}

void SessionDocumentView::insertTrack()
{
    const int focused = editor->getFocusedTrack();
    auto track = std::make_shared<TimelineTrack>();
    track->setProperty(TimelineTrack::color, juce::Colour::fromHSV(0.0f, 0.8f, 0.8f, 1.0f).getARGB(), true);
    track->setAudioRenderFormat(timeline->getAudioFormat());
    const int count = timeline->getNumTracks();
    timeline->insertTrack(focused >= 0 && focused < count ? focused : count, track, true);
}

bool SessionDocumentView::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    if (code == juce::KeyPress::spaceKey && !mods.isAnyModifierKeyDown())
        return togglePlayback(), true;
    if (mods.isCommandDown() && !mods.isShiftDown() && (code == 'S' || code == 's'))
        return saveToDefault(), true;
    if (code == juce::KeyPress::spaceKey && mods.isShiftDown())
    {
        editor->setCursorPosition(0, true, true);
        if (editor->getPlaybackState() == audio::PlaybackState::Stopped)
            togglePlayback();
        return true;
    }
    if ((code == 'P' || code == 'p') && !mods.isAnyModifierKeyDown())
    {
        if (editor->getPlaybackState() == audio::PlaybackState::Playing)
            editor->getAudioIO()->pause();
        return true;
    }
    if (mods.isCommandDown() && !mods.isShiftDown() && (code == 'C' || code == 'c'))
        return editor->copySelectedClips(clipboard()), true;
    if (mods.isCommandDown() && (code == 'X' || code == 'x'))
        return editor->cutSelectedClips(clipboard()), true;
    if (mods.isCommandDown() && (code == 'V' || code == 'v'))
        return editor->pasteClips(clipboard()), true;
    if ((code == 'S' || code == 's') && !mods.isAnyModifierKeyDown())
        return editor->splitClipsAtCursor(), true;
    if (mods.isCommandDown() && (code == 'G' || code == 'g'))
        return editor->groupSelectedClips(), true;
    if (mods.isCommandDown() && (code == 'U' || code == 'u'))
        return editor->ungroupSelectedClips(), true;
    if (code == juce::KeyPress::leftKey && !mods.isAnyModifierKeyDown())
        return editor->moveCursorByPixels(-1), true;
    if (code == juce::KeyPress::rightKey && !mods.isAnyModifierKeyDown())
        return editor->moveCursorByPixels(1), true;
    if (mods.isCommandDown() && (code == 'Y' || code == 'y'))
        return timeline->redo(1), true;
    if (mods.isCommandDown() && (code == 'Z' || code == 'z'))
    {
        if (mods.isShiftDown())
            timeline->redo(1);
        else
            timeline->undo(1);
        return true;
    }
    if (mods.isCommandDown() && (code == 'A' || code == 'a'))
        return editor->selectAllClips(), true;
    if (mods.isCommandDown() && (code == 'E' || code == 'e'))
    {
        for (const auto& clip : editor->getSelectedClips())
            editClip(clip);
        return true;
    }
    if (mods.isCommandDown() && (code == 'R' || code == 'r'))
        return perform(InvocationInfo(recordCommand)), true;
    if (mods.isCommandDown() && (code == 'T' || code == 't'))
        return insertTrack(), true;
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        return editor->deleteSelectedClips(), true;
    if (code == juce::KeyPress::homeKey)
        return editor->setCursorPosition(0, true, true), true;
    if (code == juce::KeyPress::endKey)
        return editor->setCursorPosition(timeline->getLength(), true, true), true;
    return false;
}

void SessionDocumentView::viewChanged(MultitrackEditor*, const BaseViewRange::TimeRange&)
{
    updateZoomBar();
}

void SessionDocumentView::contentChanged(MultitrackEditor*)
{
    rebuildPanes();
    updateZoomBar();
    const bool modified = isContentModified();
    if (modified != wasModified && documentContainer != nullptr)
        documentContainer->documentNameUpdated();
    wasModified = modified;
    if (auto* app = application())
        app->commandManager.commandStatusChanged();
    notifyContentChanged();
}

void SessionDocumentView::trackDoubleClick(MultitrackEditor*, int, long long)
{
    openImportDialog();
}

void SessionDocumentView::clipDoubleClick(MultitrackEditor*, MultitrackEditor::ClipPtr clip)
{
    editClip(clip);
}

void SessionDocumentView::editClip(const MultitrackEditor::ClipPtr& clip)
{
    if (clip == nullptr)
        return;
    auto lent = editing::session_transfers::audioClipOf(*clip, *timeline);
    if (lent == nullptr)
    {
        BaseApplication::reportError(tr("Unable to open #FILE#")
                                         .replace("#FILE#", text(clip->mediaSource->getAudioFile().getFullPath())));
        return;
    }
    const auto title = clip->getProperty<std::string>(editing::TimelineClip::title, std::string());
    const auto name = title.empty() ? tr("Transferred clip") : text(title);
    if (editClipHook)
        editClipHook(lent, name);
    else if (auto* app = application())
        app->createEditorFromClip(lent, name);
}

bool SessionDocumentView::takeBackClip(const std::shared_ptr<audio::AudioClip>& edited)
{
    const auto started = editing::session_transfers::returnEditedClip(*timeline, edited, this);
    if (started.clips.empty())
    {
        BaseApplication::reportError(text(started.message));
        return false;
    }
    // Sent again, the edited audio replaces the clip it became.
    edited->setProperty(4, started.clips.front()->clipId.toString(), false);
    editor->setCursorPosition(started.clips.front()->timelineStart, true, true);
    return true;
}

SessionDocumentView* SessionDocumentView::findViewOfClip(const UUID& id)
{
    for (auto* view : openViews())
        if (editing::session_transfers::findClip(*view->timeline, id) != nullptr)
            return view;
    return nullptr;
}

void SessionDocumentView::showContextMenu(MultitrackEditor*, const juce::Point<int>& screenPosition)
{
    auto* table = commandTable();
    auto* manager = table != nullptr ? table->getCommandManager() : nullptr;
    if (manager == nullptr)
        return;
    // The entries show the commands' names, keys and states now.
    manager->commandStatusChanged();
    juce::PopupMenu menu;
    const std::initializer_list<int> entries{editClipsCommand, importCommand,   separator,     insertTrackCommand,
                                             deleteTrackCommand, automationCommand, separator, cutCommand,
                                             copyCommand,      pasteCommand,    separator,     groupCommand,
                                             ungroupCommand,   splitCommand,    separator,     viewAllCommand,
                                             zoomInCommand,    zoomOutCommand};
    for (const int id : entries)
        if (id == separator)
            menu.addSeparator();
        else
            menu.addCommandItem(manager, id);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({screenPosition.x, screenPosition.y, 1, 1}));
}

void SessionDocumentView::cursorPositionChanged(MultitrackEditor*) {}

void SessionDocumentView::scrollViewChanged(ZoomScrollBar*, juce::Range<double> newRange)
{
    editor->setViewTimeRange({(long long)newRange.getStart(), (long long)newRange.getEnd()});
}



AbstractMenuItem* SessionDocumentView::createMenu()
{
    auto* root = new AbstractMenuItem();
    auto* file = root->addSubMenu(juce::String::fromUTF8(translate("File").c_str()));
    addEntries(file->addSubMenu(juce::String::fromUTF8(translate("New").c_str())), {0x10000, 0x10001, 0x10002});
    addEntries(file, {0x10003, separator, importCommand, exportCommand, exportSelectionCommand, importStemsCommand,
                      separator, saveCommand, saveAsCommand, separator, 0x1000F, 0x10010});
    auto* edit = root->addSubMenu(juce::String::fromUTF8(translate("Edit").c_str()));
    addEntries(edit, {undoCommand, redoCommand, separator, cutCommand, copyCommand, pasteCommand, deleteCommand,
                      separator, selectAllCommand});
    return root;
}

juce::ApplicationCommandTarget* SessionDocumentView::getNextCommandTarget()
{
    auto* app = application();
    return app != nullptr ? dynamic_cast<juce::ApplicationCommandTarget*>(app->getWorkspaceComponent()) : nullptr;
}

void SessionDocumentView::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    commands.addArray({undoCommand, redoCommand, cutCommand, copyCommand, pasteCommand, deleteCommand,
                       selectAllCommand, importCommand, exportCommand, exportSelectionCommand, importStemsCommand,
                       saveCommand, saveAsCommand, editClipsCommand, insertTrackCommand, deleteTrackCommand,
                       automationCommand, groupCommand, ungroupCommand, splitCommand, viewAllCommand, zoomInCommand,
                       zoomOutCommand, recordCommand});
}

void SessionDocumentView::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    auto* table = commandTable();
    if (table == nullptr)
        return;
    if (id == undoCommand || id == redoCommand)
        if (auto* description = table->findDescription(id))
        {
            const bool undo = id == undoCommand;
            const auto names = undo ? timeline->getUndoNames() : timeline->getRedoNames();
            const auto word = juce::String::fromUTF8(translate(undo ? "Undo" : "Redo").c_str());
            description->name =
                names.empty() ? word
                              : juce::String::fromUTF8(translate(undo ? "Undo #TASK#" : "Redo #TASK#").c_str())
                                    .replace("#TASK#", juce::String::fromUTF8(names.front().c_str()));
        }
    table->fillCommandInfo(id, result);
    const bool selected = !editor->getSelectedClips().empty();
    const auto& range = editor->getSelection().timeRange;
    bool enabled = true;
    if (id == undoCommand)
        enabled = !timeline->getUndoNames().empty();
    else if (id == redoCommand)
        enabled = !timeline->getRedoNames().empty();
    else if (id == cutCommand || id == copyCommand || id == deleteCommand || id == editClipsCommand
             || id == groupCommand || id == ungroupCommand)
        enabled = selected;
    else if (id == deleteTrackCommand)
        enabled = editor->getFocusedTrack() >= 0 && editor->getFocusedTrack() < timeline->getNumTracks();
    else if (id == exportSelectionCommand)
        enabled = range.end > range.start;
    else if (id == importCommand)
        enabled = timeline->getNumTracks() > 0;
    result.setActive(enabled);
}

bool SessionDocumentView::perform(const InvocationInfo& info)
{
    switch (info.commandID)
    {
    case undoCommand: timeline->undo(1); break;
    case redoCommand: timeline->redo(1); break;
    case cutCommand: editor->cutSelectedClips(clipboard()); break;
    case copyCommand: editor->copySelectedClips(clipboard()); break;
    case pasteCommand: editor->pasteClips(clipboard()); break;
    case deleteCommand: editor->deleteSelectedClips(); break;
    case selectAllCommand: editor->selectAllClips(); break;
    case importCommand: openImportDialog(); break;
    case exportCommand: exportAudioFile(0, editing::session_transfers::wholeExportEnd(*timeline)); break;
    case exportSelectionCommand:
        exportAudioFile(editor->getSelection().timeRange.start, editor->getSelection().timeRange.end);
        break;
    case importStemsCommand: importStems(); break;
    case editClipsCommand:
        for (const auto& clip : editor->getSelectedClips())
            editClip(clip);
        break;
    case insertTrackCommand: insertTrack(); break;
    case deleteTrackCommand:
        if (const int track = editor->getFocusedTrack(); track >= 0 && track < timeline->getNumTracks())
            timeline->removeTrackAtIndex(track, true);
        break;
    case automationCommand: openAutomationCurveChooser(*this, timeline, editor->getFocusedTrack()); break;
    case groupCommand: editor->groupSelectedClips(); break;
    case ungroupCommand: editor->ungroupSelectedClips(); break;
    case splitCommand: editor->splitClipsAtCursor(); break;
    case viewAllCommand: editor->setViewTimeRange({0, editor->getContentLength()}); break;
    case zoomInCommand: editor->zoomHorizontally(editor->getCursorPosition(), 0.5f); break;
    case zoomOutCommand: editor->zoomHorizontally(editor->getCursorPosition(), 2.0f); break;
    case saveCommand: saveToDefault(); break;
    case saveAsCommand: saveSessionAs(); break;
    case recordCommand:
        if (const int track = editor->getFocusedTrack(); track >= 0)
            editor->startRecord(timeline->getTrackAtIndex(track));
        break;
    default: return false;
    }
    return true;
}

void installSessionViewParts(DocumentParts& parts)
{
    parts.sessionView.factory = [](const NewSession& settings) -> BaseDocumentView* {
        auto* app = application();
        return new SessionDocumentView(settings.viewName, SessionDocumentView::createSession(settings),
                                       app != nullptr ? app->audioIO.get() : nullptr);
    };
    getShellParts().multitrackSession.factory = [](const juce::File& file) -> BaseDocumentView* {
        auto* app = application();
        return SessionDocumentView::openSession(file, true, app != nullptr ? app->audioIO.get() : nullptr).release();
    };
    getShellParts().returnClipToSession.factory = [](std::shared_ptr<audio::AudioClip> clip) {
        const auto id = UUID::fromString(clip->getProperty<std::string>(4, std::string()));
        auto* view = id ? SessionDocumentView::findViewOfClip(*id) : nullptr;
        if (view == nullptr)
        {
            BaseApplication::reportError(tr("The clip is no longer in an open multitrack session."));
            return false;
        }
        return view->takeBackClip(clip);
    };
    getShellParts().recoveredSession.factory = [](const juce::File& copy) -> BaseDocumentView* {
        auto* app = application();
        return SessionDocumentView::openSession(copy, false, app != nullptr ? app->audioIO.get() : nullptr,
                                                pathOf(copy))
            .release();
    };
}
} // namespace velk
