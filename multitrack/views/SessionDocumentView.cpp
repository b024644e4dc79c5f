/*
 * Shows one multitrack session as a document view and turns keys, menu entries, toolbar buttons,
 * dialogs and dropped files into changes of one shared Timeline. Commands arrive in perform, which
 * acts on the editor or the session and then calls refreshCommands, so that getCommandInfo is
 * asked for names and states again; content changes come back through contentChanged, which
 * rebuilds panes and zoom bar. Imports, exports and stem imports are started with the view as task
 * listener, and the task callbacks queue their work for the message thread, where a shared alive
 * flag is checked before the view is touched. Edits that span several properties or clips run
 * between initChange and commitChange under the session lock. Without an application object,
 * statics of this code stand in for its clipboard, formats, command table and stored settings.
 */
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

#include <cmath>
#include <filesystem>

namespace velk
{
using localization::translate;
using editing::Timeline;
using editing::TimelineTrack;

namespace
{
// The track panes' column, the inset of the track rows and the rows of the
// timeline column.
constexpr int paneColumnWidth = 278;
constexpr int splitterWidth = 4;
constexpr int rowsInset = 8;
constexpr int overviewHeight = 88;
constexpr int rulerHeight = 32;
constexpr int zoomBarHeight = 20;
// Below the last track the rows go on this far (and one splitter).
constexpr int freeRowsBelow = 100;
// May return null, so callers test the result. They then use a static of their own, such as the
// clipboard and format manager below, or skip the step, such as the recent files entry in
// saveSession.
BaseApplication* application()
{
    return BaseApplication::getInstance();
}

// The application's clipboard, or one of the views' own without an application.
Clipboard& clipboard()
{
    // One clipboard for the whole process, made on the first call, so clips copied in one view can
    // be pasted in another even without an application.
    static Clipboard own;
    auto* app = application();
    return app != nullptr ? app->clipboard : own;
}

const files::MediaFileFormatManager& formatManager()
{
    // The lambda registers the formats as part of initialising the static. The manager is
    // therefore filled before the first caller gets it, and the registration runs once, not on
    // each call.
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
    // The result can still be null without an application, because standaloneCommands starts as
    // null. Menus, key handling and getCommandInfo each test for that.
    auto* app = application();
    return app != nullptr ? &app->commandSet : SessionDocumentView::standaloneCommands;
}

juce::String text(const std::string& utf8)
{
    // The bytes are read as UTF-8. Building a juce::String directly from a char pointer expects
    // plain ASCII, so translated texts and paths with other characters have to pass through here.
    // The way back is toStdString, as in pathOf, which gives UTF-8 again.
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

// Three sliders with their knobs at different places, on 96 by 96 units.
std::unique_ptr<juce::Drawable> viewSettingsIcon()
{
    static const char* const svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 96 96\" width=\"96\" height=\"96\">"
        "<rect x=\"6\" y=\"17\" width=\"84\" height=\"6\" rx=\"3\"/><circle cx=\"28\" cy=\"20\" r=\"10\"/>"
        "<rect x=\"6\" y=\"45\" width=\"84\" height=\"6\" rx=\"3\"/><circle cx=\"66\" cy=\"48\" r=\"10\"/>"
        "<rect x=\"6\" y=\"73\" width=\"84\" height=\"6\" rx=\"3\"/><circle cx=\"44\" cy=\"76\" r=\"10\"/>"
        "</svg>";
    // parseXML gives null for text it cannot parse. The test passes that on as a null drawable, so
    // a typing error in the markup costs the icon and does not dereference null.
    const auto xml = juce::parseXML(juce::String(svg));
    return xml != nullptr ? juce::Drawable::createFromSVG(*xml) : nullptr;
}

// The audio save panel: the application's, or without one the same panel
// over this process's formats.
bool chooseAudioFile(juce::File& file, std::shared_ptr<files::BaseMediaFileFormat>& format,
                     const audio::AudioFormat& audioFormat)
{
    if (auto* app = application())
        return app->showSaveAudioFileChooser(file, format, audioFormat, nullptr);
    // The file goes in as the panel's starting point and comes out as the choice. False means that
    // the panel was cancelled or that no format fits; the second case has been reported by then,
    // so the caller just returns. The file has already been overwritten when no format is found.
    ui::NativeFileChooser chooser(translate("Save Audio File"), files::File(pathOf(file)),
                                  formatManager().getSaveFileFilterList());
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty())
        return false;
    file = juce::File(text(chooser.results.front()));
    // The chosen name is asked first, and the filter picked in the panel counts when the name
    // gives no format. Turned round, the filter would overrule an extension the user typed.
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
    // The overload with an error code does not throw. A folder that is absent or cannot be read
    // counts as no directory, and the loop goes on to the next one.
    for (const auto& folder : folders)
        if (std::error_code error; std::filesystem::is_directory(folder, error))
            return files::File(folder.string());
    // front() on an empty list is undefined behaviour, hence the test; with no folders the result
    // is a File with an empty path.
    return files::File(folders.empty() ? std::string() : folders.front().string());
}
} // namespace

namespace
{
// Ids of the shared command table. An id added here also has to go into ownCommands, or it is
// neither registered for this view nor found by its key, and it needs a case in perform. The
// states that depend on the session are set in getCommandInfo. The value 0 must stay unused, as
// commandOfKey returns it for a key without a command.
enum EditCommand : int
{
    undoCommand = 0x10011,
    redoCommand = 0x10012,
    cutCommand = 0x10013,
    copyCommand = 0x10014,
    pasteCommand = 0x10015,
    deleteCommand = 0x10018,
    insertSilenceCommand = 0x1001B,
    regionMarkerCommand = 0x1001D,
    samplerLoopCommand = 0x1001E,
    labelCommand = 0x1001F,
    trackSplitCommand = 0x10020,
    cursorToBeginCommand = 0x10021,
    cursorToEndCommand = 0x10022,
    nextLabelCommand = 0x10025,
    previousLabelCommand = 0x10026,
    deselectAllCommand = 0x10027,
    selectAllCommand = 0x10028,
    selectViewCommand = 0x1002B,
    selectTrackClipsCommand = 0x10033,
    selectClipsBeforeCommand = 0x10034,
    selectClipsAfterCommand = 0x10035,
    importCommand = 0x10005,
    exportCommand = 0x10006,
    exportSelectionCommand = 0x100DC,
    importStemsCommand = 0x100B2,
    editClipsCommand = 0x1009A,
    insertTrackCommand = 0x1009C,
    deleteTrackCommand = 0x1009D,
    automationCommand = 0x1009E,
    sessionPropertiesCommand = 0x1009F,
    groupCommand = 0x10098,
    ungroupCommand = 0x10099,
    splitCommand = 0x1009B,
    noSnapCommand = 0x10094,
    snapQuartersCommand = 0x10095,
    snapEighthsCommand = 0x10096,
    snapSixteenthsCommand = 0x10097,
    viewAllCommand = 0x10058,
    zoomInCommand = 0x1005C,
    zoomOutCommand = 0x1005D,
    recordCommand = 0x10060,
    playAllCommand = 0x10061,
    playCommand = 0x10062,
    playLoopedCommand = 0x10064,
    stopCommand = 0x10066,
    pauseCommand = 0x10067,
    rewindCommand = 0x10068,
    fastForwardCommand = 0x10069,
    cursorLeftCommand = 0x100BA,
    cursorRightCommand = 0x100BB,
    jumpLeftCommand = 0x100BE,
    jumpRightCommand = 0x100BF,
    saveCommand = 0x10008,
    saveAsCommand = 0x10009
};

// The view's commands, in the order the command manager is given them.
constexpr int ownCommands[] = {
    importCommand, exportCommand, saveCommand, saveAsCommand, undoCommand, redoCommand, cutCommand, copyCommand,
    pasteCommand, deleteCommand, insertSilenceCommand, regionMarkerCommand, samplerLoopCommand, labelCommand,
    trackSplitCommand, cursorToBeginCommand, cursorToEndCommand, nextLabelCommand, previousLabelCommand,
    deselectAllCommand, selectAllCommand, selectViewCommand, selectTrackClipsCommand, selectClipsBeforeCommand,
    selectClipsAfterCommand, viewAllCommand, zoomInCommand, zoomOutCommand, recordCommand, playAllCommand,
    playCommand, playLoopedCommand, stopCommand, pauseCommand, rewindCommand, fastForwardCommand, noSnapCommand,
    snapQuartersCommand, snapEighthsCommand, snapSixteenthsCommand, groupCommand, ungroupCommand, editClipsCommand,
    splitCommand, insertTrackCommand, deleteTrackCommand, automationCommand, sessionPropertiesCommand,
    importStemsCommand, cursorLeftCommand, cursorRightCommand, jumpLeftCommand, jumpRightCommand,
    exportSelectionCommand};

// The snap commands with the grid each sets, in beats.
constexpr std::pair<int, double> snapCommands[] = {
    {noSnapCommand, 0.0}, {snapQuartersCommand, 1.0}, {snapEighthsCommand, 0.5}, {snapSixteenthsCommand, 0.25}};

// Keys the view answers without a command table (the galleries without
// one): the commands of the edits, playback and cursor moves.
const std::pair<int, juce::KeyPress> builtInKeys[] = {
    {saveCommand, juce::KeyPress('s', juce::ModifierKeys::commandModifier, 0)},
    {undoCommand, juce::KeyPress('z', juce::ModifierKeys::commandModifier, 0)},
    {redoCommand, juce::KeyPress('y', juce::ModifierKeys::commandModifier, 0)},
    {cutCommand, juce::KeyPress('x', juce::ModifierKeys::commandModifier, 0)},
    {copyCommand, juce::KeyPress('c', juce::ModifierKeys::commandModifier, 0)},
    {pasteCommand, juce::KeyPress('v', juce::ModifierKeys::commandModifier, 0)},
    {deleteCommand, juce::KeyPress(juce::KeyPress::deleteKey)},
    {selectAllCommand, juce::KeyPress('a', juce::ModifierKeys::commandModifier, 0)},
    {groupCommand, juce::KeyPress('g', juce::ModifierKeys::commandModifier, 0)},
    {ungroupCommand, juce::KeyPress('u', juce::ModifierKeys::commandModifier, 0)},
    {editClipsCommand, juce::KeyPress('e', juce::ModifierKeys::commandModifier, 0)},
    {insertTrackCommand, juce::KeyPress('t', juce::ModifierKeys::commandModifier, 0)},
    {insertSilenceCommand,
     juce::KeyPress('s', juce::ModifierKeys::commandModifier | juce::ModifierKeys::shiftModifier, 0)},
    {recordCommand, juce::KeyPress('r', juce::ModifierKeys::commandModifier, 0)},
    {playCommand, juce::KeyPress(juce::KeyPress::spaceKey)},
    {playAllCommand, juce::KeyPress(juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0)},
    {pauseCommand, juce::KeyPress('p')},
    {cursorToBeginCommand, juce::KeyPress(juce::KeyPress::homeKey)},
    {cursorToEndCommand, juce::KeyPress(juce::KeyPress::endKey)},
    {cursorLeftCommand, juce::KeyPress(juce::KeyPress::leftKey)},
    {cursorRightCommand, juce::KeyPress(juce::KeyPress::rightKey)}};

// Marks a gap in the id lists below. It shares their int type with the command ids, so it has to
// differ from each of them.
constexpr int separator = -1;

void addEntries(AbstractMenuItem* menu, std::initializer_list<int> ids)
{
    for (const int id : ids)
        if (id == separator)
            menu->addSeparator();
        else
            menu->addCommandItem(id);
}

// Declared ahead because the destructor and commandOfKey use them, while their bodies stand
// further down in a later block of the same unnamed namespace.
void restoreUndoDescriptions();
juce::ApplicationCommandManager* commandManagerOf();

} // namespace

// A plain pointer that this code neither creates nor deletes. commandTable reads it when there is
// no application, so whoever sets it has to keep the table alive while views exist.
CommandSet* SessionDocumentView::standaloneCommands = nullptr;
// When set, editClip hands the clip and its title to this function and does not ask the
// application for a new editor.
std::function<void(std::shared_ptr<audio::AudioClip>, const juce::String&)> SessionDocumentView::editClipHook;

namespace
{
// The session views that exist, for the clips the wave editor sends back.
std::vector<SessionDocumentView*>& openViews()
{
    // Holds plain pointers: the constructor adds the view and the destructor erases it, so an
    // entry refers to a view that still exists. No lock guards the list, which means views must be
    // created, searched and destroyed on one thread.
    static std::vector<SessionDocumentView*> views;
    return views;
}
} // namespace

// Builds a session with one track from the settings. The values are corrected on the way in: a
// tempo that is not above zero, which includes NaN, becomes 120, and meter values below 1 become
// 1. A request for tempo 0 and meter 0/4 gives 120 and 1/4. No lock or initChange is needed,
// because nobody else holds the session yet.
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

// The order of the steps matters. The editor comes first, since the overview, the ruler and the
// split pane are given a pointer to it. updateSettings writes to both the editor and the ruler,
// and rebuildPanes lays out the children, so it has to wait until the panes, labels and bars are
// in place. The engine may be null, and its users here test for that.
SessionDocumentView::SessionDocumentView(const juce::String& name, std::shared_ptr<Timeline> session,
                                         audio::AudioIO* engine)
    : timeline(std::move(session))
{
    setName(name);
    editor = std::make_unique<MultitrackEditor>(engine, timeline);
    editor->setWantsKeyboardFocus(true);
    editor->addEditorListener(this);
    overview.setName("overview");
    overview.attachEditor(editor.get());
    addAndMakeVisible(overview);
    ruler.setName("ruler");
    ruler.sampleRate = timeline->getAudioFormat().sampleRate;
    ruler.attachEditor(editor.get());
    ruler.onPositionClicked = [this](long long p) { editor->setCursorPosition(p, true, true); };
    updateSettings();
    addAndMakeVisible(ruler);
    zoomBar.setName("zoom bar");
    zoomBar.addListener(this);
    addAndMakeVisible(zoomBar);
    settingsButton.setName("view settings");
    settingsButton.setTooltip(tr("Adjust view settings"));
    settingsButton.setButtonText({});
    settingsButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnTop);
    settingsButton.setIcon(viewSettingsIcon());
    settingsButton.setMarginProportion(0.15f);
    settingsButton.setWantsKeyboardFocus(false);
    settingsButton.onClick = [this] { showViewSettings(); };
    addAndMakeVisible(settingsButton);
    masterPane = std::make_unique<MasterPane>(timeline);
    addAndMakeVisible(*masterPane);
    trackPanes = std::make_unique<TrackPaneContainer>(timeline);
    trackPanes->sessionPlays = [this] {
        return editor != nullptr && editor->getPlaybackState() == audio::PlaybackState::Playing;
    };
    // The panes stand at their tracks' rows, counted from the first row's
    // top (the timeline's frame lies above it).
    trackPanes->rowOfTrack = [this](int i) {
        // Moves the row up by the top of the first row. With row 0 at y = 1 and row i at y = 161,
        // the pane gets y = 160, so pane 0 stands at 0.
        return editor->getTrackRect(i).translated(0, -editor->getTrackRect(0).getY());
    };
    // The panes' column (its splitter inside the first panel's share) and the
    // editor beside it; the splitter is not drawn and cannot be dragged.
    splitPane.setName("track rows");
    splitPane.locked = true;
    splitPane.setColour(SplitPane::splitterColourId, juce::Colours::transparentBlack);
    // The size asked for is 278 + 4 / 2 = 280 pixels: the pane column and half of the splitter.
    // Changing one of the constants moves the editor, and resized follows by reading the editor's
    // x.
    splitPane.insertPanel(-1, trackPanes.get(), ResizeMode::proportional,
                           float(paneColumnWidth + splitterWidth / 2));
    splitPane.insertPanel(-1, editor.get(), ResizeMode::fill, 0.0f);
    viewport.setName("track viewport");
    // False keeps the viewport from deleting the component, which is a member of this view and
    // would otherwise be destroyed twice.
    viewport.setViewedComponent(&splitPane, false);
    // Scrolls vertically only, with a bar that appears when the rows need it. Sideways movement is
    // a change of the editor's time range, driven by the zoom bar, and not a scroll of this
    // viewport.
    viewport.setScrollBarsShown(true, false, false, false);
    addAndMakeVisible(viewport);
    for (auto [label, text] : {std::pair{&volumeLabel, "Vol."}, std::pair{&panLabel, "Pan"}, std::pair{&sendLabel, "Send"}})
    {
        label->setText(juce::String::fromUTF8(translate(text).c_str()), juce::dontSendNotification);
        // The component name stays the English word while the shown text is translated, so a
        // search by name gives the same result in each language.
        label->setName(text);
        label->setFont(12.0f);
        label->setJustificationType(juce::Justification::centred);
        label->setColour(juce::Label::textColourId, juce::Colours::white.withAlpha(0.8f));
        addAndMakeVisible(*label);
    }
    statusBar.setName("status bar");
    statusBar.addListener(this);
    // Added but left hidden. Its visibility is also the state that resized reads to make room and
    // that the task callbacks read to decide whether to update it.
    addChildComponent(statusBar);
    rebuildPanes();
    updateZoomBar();
    setWantsKeyboardFocus(true);
    // The view enters the list and subscribes to the application last, when its children exist and
    // calls from outside find it complete.
    openViews().push_back(this);
    if (auto* app = application())
        app->addChangeListener(this);
}

// Clearing the alive flag comes first: callbacks still queued hold their own reference to the flag
// and return without touching the view. After that the view withdraws from the shared places,
// which are the command table, the list of views and the application, then cancels the tasks of
// the session, and finally detaches the listeners.
SessionDocumentView::~SessionDocumentView()
{
    *alive = false;
    restoreUndoDescriptions();
    std::erase(openViews(), this);
    if (auto* app = application())
    {
        app->removeChangeListener(this);
        // The manager keeps a plain pointer to its first target, so it must not outlive the view.
        // It is cleared only if it still is this view; a tab that took the focus since then keeps
        // its place.
        if (app->commandManager.getFirstCommandTarget(0) == this)
            app->commandManager.setFirstCommandTarget(nullptr);
    }
    // No task of the session calls back into a view that is gone.
    timeline->cancelAllTasks();
    editor->removeEditorListener(this);
    statusBar.removeListener(this);
    zoomBar.removeListener(this);
    // The overview and the ruler were given the plain editor pointer. Detaching them while the
    // editor exists makes the order in which the members are destroyed irrelevant to them.
    overview.attachEditor(nullptr);
    ruler.attachEditor(nullptr);
}

TrackPane* SessionDocumentView::getTrackPane(int index)
{
    return trackPanes->getPane(index);
}

// Ends in resized because the number of tracks decides how high the scrolled rows are. Updating
// the panes alone would leave them in the old row layout.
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

// Places the children from fixed heights. The 156 is 88 + 32 above the rows plus 36 for the zoom
// bar's strip. With a height of 600 the rows take 444 pixels from 120 to 564, where the zoom bar
// starts. A shown status bar takes 32 more: the rows end at 532, the zoom bar starts there, and
// the status bar fills 568 to 600. Whoever changes one of these numbers has to change its
// partners.
void SessionDocumentView::resized()
{
    const int w = getWidth(), h = getHeight();
    const int shown = statusBar.isVisible() ? 1 : 0;
    const int top = overviewHeight + rulerHeight;
    // The track rows end above the zoom bar (and a shown status bar).
    viewport.setBounds(rowsInset, top, std::max(0, w - 3 * rowsInset), std::max(0, h - 156 - 32 * shown));
    // Has to run before the editor's x is read below, because sizing the split pane is what places
    // the editor.
    layoutTrackRows();
    masterPane->setBounds(rowsInset, 8, paneColumnWidth, 80);
    volumeLabel.setBounds(paneColumnWidth - 140, 104, 40, 16);
    panLabel.setBounds(paneColumnWidth - 94, 104, 40, 16);
    sendLabel.setBounds(paneColumnWidth - 50, 104, 40, 16);
    // This x counts from the split pane, which starts 8 pixels inside the view. Adding rowsInset
    // turns it into a position in the view, so the overview, ruler and zoom bar begin flush with
    // the editor.
    const int editorX = editor->getX();
    const int x = editorX + rowsInset;
    overview.setBounds(x, 0, std::max(0, w - x), overviewHeight);
    ruler.setBounds(x, overviewHeight, editor->getWidth(), rulerHeight);
    const int bottom = 36 + 32 * shown;
    // The bar starts at editorX + 8 and is w - editorX - 44 wide, so it ends at w - 36, exactly
    // where the settings button begins. The max keeps the width from going negative in a narrow
    // view.
    zoomBar.setBounds(x, h - bottom, std::max(0, w - editorX - 44), zoomBarHeight);
    settingsButton.setBounds(w - 36, h - bottom, zoomBarHeight, zoomBarHeight);
    // A view less than 32 pixels high is all status bar.
    statusBar.setBounds(0, h - std::min(h, 32), w, std::min(h, 32));
}

// Sizes the scrolled component so that the rows fit, or fill the viewport if they are lower. With
// the last track ending at 400 the rows need 400 + 1 + 4 + 100 = 505 pixels: a viewport 444 high
// scrolls, one 700 high gets a component of 700. Without tracks the sum is 1 + 1 + 4 + 100 = 106.
void SessionDocumentView::layoutTrackRows()
{
    // Kept and set again below, since a new size of the viewed component may move the scroll
    // position. Without this, a content change could make the rows jump.
    const auto position = viewport.getViewPosition();
    const int tracks = timeline->getNumTracks();
    const auto last = editor->getTrackRect(tracks - 1);
    // The editor's frame, the tracks, one splitter and the free rows.
    const int rows = (tracks > 0 ? last.getBottom() : 1) + 1 + splitterWidth + freeRowsBelow;
    const int height = std::max(viewport.getHeight(), rows);
    // This first size lets the viewport decide whether it needs its scroll bar. The width that is
    // left is known only then, so the second call cannot be merged into this one: it would use the
    // width of the previous layout.
    splitPane.setSize(viewport.getWidth(), height);
    // Without the room a shown vertical scroll bar takes.
    splitPane.setSize(viewport.getMaximumVisibleWidth(), height);
    viewport.setViewPosition(position);
    // Comes last, because the panes take their places from the editor's track rows through
    // rowOfTrack.
    trackPanes->layoutPanes();
}

// Shows the whole content as the bar's total range and the editor's view as the visible part, both
// in samples. The opposite direction is scrollViewChanged.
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

// Loads a session and wraps it in a view. Null means that loading failed and that the failure has
// been reported. Clips that had to be left out do not stop the opening; they are reported once the
// view exists. A non-empty recoveredFrom marks the file as a recovery copy, in which case
// sessionFile is not set, as the copy's path is not the place the session is saved to.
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
        // Recovery has to be enabled before the change is announced, so that the announcement can
        // already lead to a copy. Marking the session as modified makes the tab count as unsaved
        // from the start.
        editing::session_files::enableRecovery(*opened.session, recoveredFrom);
        opened.session->markModified();
        // Its own copy at once: the one it came from then goes.
        opened.session->onContentChanged();
        opened.session->settleRecovery();
    }
    const auto stored = opened.session->getProperty<std::string>(Timeline::sessionFilename, std::string());
    const auto name = stored.empty() ? tr("Untitled.session") : text(stored);
    auto view = std::make_unique<SessionDocumentView>(name, opened.session, engine);
    if (recoveredFrom.empty())
        view->sessionFile = file;
    // Takes over the state the session was opened with, modified after a recovery. Otherwise the
    // first contentChanged would see a difference that is none and ask the container to update the
    // document's name.
    view->wasModified = view->isContentModified();
    if (const auto leftOut = editing::session_files::leftOutMessage(opened.leftOutClips); !leftOut.empty())
        BaseApplication::reportError(text(leftOut));
    return view;
}

// Both ways of saving end here. A failure is shown and leaves file, name and modified state of the
// view as they were, so the tab goes on showing unsaved work. The name, the recent files and the
// command states are touched after success only.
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

// Saves to the folder and name stored in the session, and returns whether the session is saved
// afterwards. The name is passed through plainFileName and the folder has to be absolute, as a
// relative one would depend on the working directory of the process. If a part is unusable, the
// user is asked.
bool SessionDocumentView::saveToDefault()
{
    const auto folder = timeline->getProperty<std::string>(Timeline::sessionFolder, std::string());
    auto name = editing::TimelineCodec::plainFileName(
        timeline->getProperty<std::string>(Timeline::sessionFilename, std::string()));
    if (folder.empty() || name.empty() || !std::filesystem::path(folder).is_absolute())
    {
        // A session that has no place yet is given one.
        saveSessionAs();
        // saveSessionAs returns nothing, and its dialog can be cancelled or the writing can fail.
        // The modified state answers for it: a session with unsaved changes that was not written
        // gives false.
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
    // An import needs a place to go, so the dialog does not open without a focused track or in a
    // session without tracks.
    if (editor->getFocusedTrack() < 0 || timeline->getNumTracks() == 0)
        return;
    ui::NativeFileChooser chooser(translate("Import File"), files::File(), formatManager().getLoadFileFilterList());
    chooser.allowsMultipleSelection = true;
    if (!chooser.show(ui::FileChooserMode::openMultipleFiles, nullptr))
        return;
    // The files line up by themselves: importMediaFile moves the cursor to the end of the new
    // clip, and the next file starts there. If the first clip ends at 44100, the second begins at
    // 44100 on the same track. The first failure ends the loop, so one bad file does not bring a
    // message for each one after it.
    for (const auto& path : chooser.results)
        if (!importMediaFile(juce::File(text(path))))
            break;
}

bool SessionDocumentView::importMediaFile(const juce::File& file)
{
    // The inner max keeps the upper bound at 0 or more, which std::clamp needs for a valid range.
    // In a session of 3 tracks a focus of -1 becomes 0 and one of 5 becomes 2.
    const int track = std::clamp(editor->getFocusedTrack(), 0, std::max(0, timeline->getNumTracks() - 1));
    // The view is passed as the listener, so progress and end arrive in the task callbacks below.
    // The clip is in the result when the call returns, and its end is used as the next cursor
    // position; an empty list means that nothing was started.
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

// Turns a point in the editor into a sample position and a focused track. With 100 samples shown
// over 1000 pixels, a point 19 pixels from the left gives 1.9: rounded it is sample 2, cut off it
// is sample 1. Dragged items use rounding, dropped files the cut.
void SessionDocumentView::placeCursorAndTrackAt(juce::Point<int> p, bool rounded)
{
    const auto& range = editor->getViewRange();
    const auto& bounds = editor->getViewBounds();
    long long at = range.start;
    // A view without width would divide by zero, so the cursor then goes to the start of the shown
    // range.
    if (bounds.getWidth() > 0)
    {
        const double offset = double(range.end - range.start) * double(p.x - bounds.getX()) / double(bounds.getWidth());
        at = range.start + (rounded ? std::llround(offset) : (long long)offset);
    }
    editor->setCursorPosition(at, true, true);
    const int last = timeline->getNumTracks() - 1;
    // Points beside the tracks are clamped to the nearest valid index. The max covers a session
    // without tracks, where last is -1 and the bounds would otherwise be reversed.
    editor->setFocusedTrack(std::clamp(editor->toTrackIndex(p, false), 0, std::max(0, last)));
    editor->repaint();
}

bool SessionDocumentView::isInterestedInFileDrag(const juce::StringArray&)
{
    // Accepts any file while it is still being dragged. Whether it can be imported shows on the
    // drop, when importMediaFile tries it and reports a failure.
    return true;
}

void SessionDocumentView::filesDropped(const juce::StringArray& files, int x, int y)
{
    // The drop arrives in this view's coordinates and the editor lies inside a scrolled viewport,
    // so getLocalPoint is needed to account for the scroll position.
    const auto point = editor->getLocalPoint(this, juce::Point<int>(x, y));
    placeCursorAndTrackAt(point, false);
    // Paths stay as the file system names them: recomposed, a decomposed
    // name would name no file here.
    for (const auto& path : files)
        if (!importMediaFile(juce::File(path)))
            break;
}

juce::Point<int> SessionDocumentView::dragPointInEditor(juce::Point<int> local) const
{
    return editor->getLocalPoint(this, local);
}

bool SessionDocumentView::dragPointOnATrack(juce::Point<int> local) const
{
    // Rows scrolled out of the viewport lie under the bars around it.
    if (!viewport.getBounds().contains(local))
        return false;
    const auto p = dragPointInEditor(local);
    // The comparisons are half open, so a point at x equal to the width is already outside. A
    // negative track index means that the point lies in the editor but on no row.
    return p.x >= 0 && p.y >= 0 && p.x < editor->getWidth() && p.y < editor->getHeight()
           && editor->toTrackIndex(p, false) >= 0;
}

void SessionDocumentView::restoreDragSavedPosition()
{
    // Puts back what itemDragEnter stored. The track is clamped again because the number of tracks
    // may differ from the one at the start of the drag.
    editor->setCursorPosition(dragSavedCursor, true, true);
    editor->setFocusedTrack(std::clamp(dragSavedTrack, 0, std::max(0, timeline->getNumTracks() - 1)));
    editor->repaint();
}

bool SessionDocumentView::isInterestedInDragSource(const SourceDetails& details)
{
    // An array is what itemDropped later reads as a list of paths; drags with another kind of
    // description are refused here and produce no drag calls for this view.
    return details.description.isArray();
}

void SessionDocumentView::itemDragEnter(const SourceDetails&)
{
    // During the drag the real cursor and the focused track show where the item would land. Both
    // are stored here so that the user's own position can come back when the pointer is not on a
    // track.
    dragSavedCursor = editor->getCursorPosition();
    dragSavedTrack = editor->getFocusedTrack();
}

void SessionDocumentView::itemDragMove(const SourceDetails& details)
{
    if (!dragPointOnATrack(details.localPosition))
    {
        restoreDragSavedPosition();
        return;
    }
    const auto point = dragPointInEditor(details.localPosition);
    placeCursorAndTrackAt(point, true);
}

void SessionDocumentView::itemDragExit(const SourceDetails& details)
{
    if (!dragPointOnATrack(details.localPosition))
        restoreDragSavedPosition();
}

void SessionDocumentView::itemDropped(const SourceDetails& details)
{
    if (!dragPointOnATrack(details.localPosition))
        return;
    const auto* paths = details.description.getArray();
    if (paths == nullptr)
        return;
    // At the cursor and on the track the last move left. Only absolute
    // paths name files.
    for (const auto& path : *paths)
    {
        const auto name = path.toString();
        if (!juce::File::isAbsolutePath(name))
            continue;
        // A name that is no absolute path has been passed over above, while a failed import ends
        // the loop. The clips follow one another, because each import leaves the cursor at the end
        // of its clip.
        if (!importMediaFile(juce::File(name)))
            break;
    }
}

// Exports the samples from start up to, but not including, end. An empty or reversed range is
// refused before the save panel opens. The work is done by a task of the session; this method only
// picks the file, stops playback and starts it.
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
    // The result holds a weak reference to the task. An expired one means that no export was
    // started, and the message says why.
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
    // The dialog edits this separate container, so leaving it without confirming changes nothing
    // in the session.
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
    // An unchanged answer leaves the session alone. Going on regardless would mark it as modified
    // and make a saved session look unsaved.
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
    // The index of the stem serves as the property id of its row, which is how the second loop
    // finds the answers again. All stems start as chosen. With four names and the second set to
    // Skip, the list passed on is 0, 2, 3.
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
    // Only an export brings up the status bar. The type is tested here and not in the queued call,
    // because the task pointer need not be valid any more when that call runs.
    if (dynamic_cast<editing::ExportAudioTask*>(task) == nullptr)
        return;
    // The components may be used on the message thread only, so the update is queued. The lambda
    // owns a copy of the text and a share of the alive flag. If the view is deleted before the
    // call runs, the flag is false and no member is read. The other task callbacks follow the same
    // pattern.
    juce::MessageManager::callAsync([this, alive = alive, statusText] {
        if (!*alive)
            return;
        statusBar.statusTextLabel.setText(text(statusText), juce::dontSendNotification);
        statusBar.progress = 0.0;
        statusBar.setVisible(true);
        // The bar's visibility changes the layout: the rows and the zoom bar give up 32 pixels for
        // it.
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
        // The task counts from 0 to 100 and the bar from 0 to 1, so 45 becomes 0.45.
        statusBar.progress = double(percent) / 100.0;
    });
}

void SessionDocumentView::cancelButtonClicked(ProgressStatusBar*)
{
    // The task that runs is the first; it ends by itself and reports.
    timeline->cancelRunningTask();
}

// Common end of tasks that completed and tasks that failed, run on the message thread. The bar is
// hidden only if it was shown, while the clips are refreshed for imports as well, which have no
// bar but may have brought new audio to draw.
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
    // The warnings are copied out while the task pointer is still valid. The queued call takes the
    // strings along and does not refer to the task.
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
            // A set errorHook receives title and warnings as one string in place of the message
            // box. The box itself is asynchronous, so the message thread does not wait for it to
            // be closed.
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

void SessionDocumentView::insertTrack()
{
    const int focused = editor->getFocusedTrack();
    auto track = std::make_shared<TimelineTrack>();
    track->setProperty(TimelineTrack::color, juce::Colour::fromHSV(0.0f, 0.8f, 0.8f, 1.0f).getARGB(), true);
    track->setAudioRenderFormat(timeline->getAudioFormat());
    const int count = timeline->getNumTracks();
    // The new track takes the index of the focused one; without a valid focus it goes to the end.
    // In a session of 3 tracks a focus of 1 inserts at 1, and a focus of -1 inserts at 3.
    timeline->insertTrack(focused >= 0 && focused < count ? focused : count, track, true);
}

// Finds the command of this view that belongs to a key, or 0. With a command manager its key
// mappings alone decide, so a shortcut the user has removed does not come back through the
// built-in table. If two commands share a key, the one that stands first in ownCommands wins.
int SessionDocumentView::commandOfKey(const juce::KeyPress& key)
{
    // A punctuation key such as "+" may need Shift on the keyboard.
    const auto typed = key.getTextCharacter();
    // True for printable ASCII signs other than the space, letters and digits. Where "+" is typed
    // as Shift and "=", the key is also compared as "+" without Shift. Letters are left out, since
    // a shortcut with Shift and a letter is a different one from that letter alone.
    const bool shiftedSign = key.getModifiers().isShiftDown() && typed > 32 && typed < 127
                             && !juce::CharacterFunctions::isLetterOrDigit(typed);
    const juce::KeyPress unshifted(int(typed), key.getModifiers().withoutFlags(juce::ModifierKeys::shiftModifier),
                                   typed);
    // The application's key mappings, with the user's own shortcuts. Other
    // views' commands may share a key, so only the view's own are asked.
    if (auto* manager = commandManagerOf())
    {
        auto* mappings = manager->getKeyMappings();
        for (const int id : ownCommands)
        {
            const auto keys = mappings->getKeyPressesAssignedToCommand(id);
            if (keys.contains(key) || (shiftedSign && keys.contains(unshifted)))
                return id;
        }
        return 0;
    }
    // The built-in keys carry 0 as their text character, which the comparison of juce::KeyPress
    // treats as matching whatever was typed. Key code and modifiers decide.
    for (const auto& [id, wanted] : builtInKeys)
        if (wanted == key)
            return id;
    return 0;
}

bool SessionDocumentView::keyPressed(const juce::KeyPress& key)
{
    if (const int id = commandOfKey(key); id != 0)
    {
        // The state is asked for at the time of the key press, so the command obeys the same rule
        // as its menu entry. Without a command table the flags stay 0 and the command runs. A key
        // whose command is disabled still returns true and does not travel on to the parent
        // components.
        juce::ApplicationCommandInfo info(id);
        getCommandInfo(id, info);
        if ((info.flags & juce::ApplicationCommandInfo::isDisabled) == 0)
            perform(InvocationInfo(id));
        return true;
    }
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    // Fixed keys that come after the mapped ones, so a mapping that uses them has priority: Shift
    // with the command key and Z for redo, a plain Backspace to delete and a plain S to split. The
    // key code can arrive as a capital or a small letter, hence both tests.
    if (mods.isCommandDown() && mods.isShiftDown() && (code == 'Z' || code == 'z'))
        return perform(InvocationInfo(redoCommand)), true;
    if (code == juce::KeyPress::backspaceKey && !mods.isAnyModifierKeyDown())
        return editor->deleteSelectedClips(), true;
    if ((code == 'S' || code == 's') && !mods.isAnyModifierKeyDown())
        return editor->splitClipsAtCursor(), true;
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
    // The container is told only when the session turns from saved to unsaved or back, for example
    // on the first edit after a save, and not on each edit that follows.
    if (modified != wasModified && documentContainer != nullptr)
        documentContainer->documentNameUpdated();
    wasModified = modified;
    // Undo names, the clip commands' states and the toolbar follow.
    refreshCommands();
    notifyContentChanged();
}

void SessionDocumentView::trackDoubleClick(MultitrackEditor*, int, long long)
{
    // The place of the double click is not used here: the import goes to the editor's focused
    // track and cursor.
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
    // A null result means that the audio of the clip could not be opened; the message then names
    // its file. Otherwise the clip is shown in a wave editor, and takeBackClip receives it when it
    // is sent back.
    auto lent = editor->getAudioClipFromTimeline(clip);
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

// Puts edited audio back into the session. Property 4 of the audio clip carries the id of the
// session clip it stands for, as text: it is read when a clip is returned, to find the view, and
// renewed here with the id of the clip that was just made. An empty result leaves the property and
// the cursor unchanged.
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
    // Asks each open view in turn. Null means that the session was closed or that the clip has
    // been removed from it, and the caller has to report that.
    for (auto* view : openViews())
        if (editing::session_transfers::findClip(*view->timeline, id) != nullptr)
            return view;
    return nullptr;
}

void SessionDocumentView::showContextMenu(MultitrackEditor*, const juce::Point<int>& screenPosition)
{
    auto* table = commandTable();
    auto* manager = table != nullptr ? table->getCommandManager() : nullptr;
    // The entries take their names, keys and states from the manager, so without one there is no
    // menu to show.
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
    // The target area of one pixel at the pointer makes the menu open there. The call returns at
    // once, and the chosen command reaches perform through the manager.
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea({screenPosition.x, screenPosition.y, 1, 1}));
}

void SessionDocumentView::cursorPositionChanged(MultitrackEditor*) {}

void SessionDocumentView::scrollViewChanged(ZoomScrollBar*, juce::Range<double> newRange)
{
    // The bar works with doubles and the editor with whole samples; the casts cut the fraction, so
    // 100.7 to 900.2 becomes 100 to 900.
    editor->setViewTimeRange({(long long)newRange.getStart(), (long long)newRange.getEnd()});
}



// Menus, toolbar and commands -------------------------------------------------------

namespace
{
// Returns the new submenu, so that a caller can go on adding to it, as the layout menus do with
// their dynamic items.
AbstractMenuItem* addMenu(AbstractMenuItem* parent, const char* name, std::initializer_list<int> ids = {})
{
    auto* menu = parent->addSubMenu(tr(name));
    addEntries(menu, ids);
    return menu;
}

void addPopupEntries(juce::PopupMenu& menu, juce::ApplicationCommandManager* manager, std::initializer_list<int> ids)
{
    for (const int id : ids)
        if (id == separator)
            menu.addSeparator();
        else if (manager != nullptr)
            menu.addCommandItem(manager, id);
}

juce::ApplicationCommandManager* commandManagerOf()
{
    auto* table = commandTable();
    return table != nullptr ? table->getCommandManager() : nullptr;
}

ToolbarItem toolbarItem(int id, int style = ToolbarItem::iconButton, ToolbarDropDownListener* listener = nullptr)
{
    ToolbarItem item;
    item.commandId = id;
    item.buttonType = style;
    item.dropDownListener = listener;
    return item;
}

// A duration of silence in samples: positive and finite seconds of at
// least one sample; 0 otherwise.
long long silenceSamples(double sampleRate, double seconds)
{
    // Written as a negated comparison because NaN fails each comparison: !(x > 0) is true for NaN
    // and rejects it, while x <= 0 would let it through.
    if (!std::isfinite(seconds) || !(seconds > 0.0) || !(sampleRate > 0.0))
        return 0;
    // Half a second at 44100 gives 22050. A hundred-thousandth of a second gives 0.441, which is
    // cut to 0 and refused below. The upper limit lies under the largest 64-bit integer, about
    // 9.22e18, as converting a larger double is undefined.
    const double samples = std::floor(sampleRate * seconds);
    if (!(samples >= 1.0) || samples > 9.0e18)
        return 0;
    return (long long)samples;
}

// The command table's own descriptions of Undo and Redo, which serve as the
// toolbar's tooltips: while a session tab shows, they name the step.
juce::String tableDescriptions[2];

void restoreUndoDescriptions()
{
    auto* table = commandTable();
    if (table == nullptr)
        return;
    // Index 0 belongs to Undo and index 1 to Redo, as in getCommandInfo, which fills the array. An
    // empty string means that the table's text has not been stored yet, and writing it back would
    // wipe the tooltip.
    for (int i = 0; i < 2; ++i)
        if (auto* description = table->findDescription(i == 0 ? undoCommand : redoCommand);
            description != nullptr && tableDescriptions[i].isNotEmpty())
            description->description = tableDescriptions[i];
}

// The value the user settings file keeps for the insert-silence dialog,
// standing in for it without an application.
double storedSilenceDuration = 10.0;
} // namespace

// Builds the menu tree from command ids and passes it to the caller as a plain pointer that the
// view does not keep. The ids written as numbers are not among ownCommands: such commands go on to
// the workspace through getNextCommandTarget.
AbstractMenuItem* SessionDocumentView::createMenu()
{
    auto* root = new AbstractMenuItem();
    auto* file = root->addSubMenu(tr("File"));
    addMenu(file, "New", {0x10000, 0x10001, 0x10002});
    addEntries(file, {0x10003, separator, importCommand, importStemsCommand, separator, saveCommand, saveAsCommand,
                      exportCommand, exportSelectionCommand, separator, 0x100B5, 0x100B6, separator, 0x1000D,
                      0x1000E, separator});
    file->addHeaderItem(tr("Recent Files"));
    file->addDynamicItem("recent-files");
    addEntries(file, {separator, 0x1000F, 0x100B0, 0x10010});

    auto* edit = root->addSubMenu(tr("Edit"));
    addEntries(edit, {undoCommand, redoCommand, separator, cutCommand, copyCommand, pasteCommand, separator,
                      deleteCommand, separator, regionMarkerCommand, labelCommand});
    addMenu(edit, "Move Cursor to",
            {cursorToBeginCommand, cursorToEndCommand, separator, nextLabelCommand, previousLabelCommand});
    // Select All is the entry that selects every clip.
    addMenu(edit, "Selection",
            {deselectAllCommand, selectAllCommand, selectTrackClipsCommand, selectClipsBeforeCommand,
             selectClipsAfterCommand});
    edit->addSeparator();
    addMenu(edit, "Snap", {noSnapCommand, snapQuartersCommand, snapEighthsCommand, snapSixteenthsCommand});
    addEntries(edit, {separator, 0x1003C});

    auto* view = root->addSubMenu(tr("View"));
    addMenu(view, "Analyzers", {0x10041, 0x10042, 0x10044, 0x10043, 0x10045});
    addEntries(view, {0x1004A, 0x1004B, 0x1004C, 0x1004D, 0x100A8, separator});
    addMenu(view, "Factory Layouts", {0x1004E})->addDynamicItem("factory-layouts");
    addMenu(view, "User Layouts")->addDynamicItem("user-layouts");
    addEntries(view, {0x100A7, 0x100A6, separator, viewAllCommand, separator, zoomInCommand, zoomOutCommand});

    addMenu(root, "Audio",
            {recordCommand, separator, playCommand, playAllCommand, separator, playLoopedCommand, separator,
             stopCommand, pauseCommand});
    addMenu(root, "Clips", {groupCommand, ungroupCommand, separator, splitCommand, separator, editClipsCommand});
    addMenu(root, "Session",
            {insertTrackCommand, deleteTrackCommand, insertSilenceCommand, separator, automationCommand,
             sessionPropertiesCommand});
    addMenu(root, "Plug-Ins", {0x1008B});
    addMenu(root, "Help", {0x10091, separator, 0x10092});
    return root;
}

std::vector<ToolbarItem> SessionDocumentView::getToolbarItems()
{
    ToolbarDropDownListener* workspace = nullptr;
    // The cast gives null if the workspace cannot serve drop-down menus, and the first button then
    // has no listener. The undo, redo and play buttons name this view, which answers them in
    // showToolbarDropdown.
    if (auto* app = application())
        workspace = dynamic_cast<ToolbarDropDownListener*>(app->getWorkspaceComponent());
    constexpr int dropDown = ToolbarItem::iconButtonWithDropDown, repeating = ToolbarItem::repeatingIconButton;
    const auto gap = toolbarItem(-1, ToolbarItem::separator);
    return {toolbarItem(0x10000, dropDown, workspace),
            toolbarItem(0x10003),
            toolbarItem(saveCommand),
            gap,
            toolbarItem(cutCommand),
            toolbarItem(copyCommand),
            toolbarItem(pasteCommand),
            gap,
            toolbarItem(undoCommand, dropDown, this),
            toolbarItem(redoCommand, dropDown, this),
            gap,
            toolbarItem(cursorToBeginCommand),
            toolbarItem(rewindCommand, repeating),
            toolbarItem(playCommand, dropDown, this),
            toolbarItem(playLoopedCommand),
            toolbarItem(stopCommand),
            toolbarItem(pauseCommand),
            toolbarItem(fastForwardCommand, repeating),
            toolbarItem(cursorToEndCommand)};
}

void SessionDocumentView::showToolbarDropdown(juce::Button* button, int commandId)
{
    if (commandId == undoCommand || commandId == redoCommand)
    {
        // The picker runs modally; the view may be closed meanwhile.
        juce::Component::SafePointer<SessionDocumentView> self(this);
        showUndoRedoSelection(button, *timeline, commandId == undoCommand ? UndoRedoMode::undo : UndoRedoMode::redo);
        if (self != nullptr)
            refreshCommands();
        return;
    }
    if (commandId != playCommand)
        return;
    juce::PopupMenu menu;
    addPopupEntries(menu, commandManagerOf(), {playCommand, playAllCommand, separator, playLoopedCommand});
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(button));
}

// Commands that this view does not list are offered to the workspace next. Null, without an
// application, ends the search here.
juce::ApplicationCommandTarget* SessionDocumentView::getNextCommandTarget()
{
    auto* app = application();
    return app != nullptr ? dynamic_cast<juce::ApplicationCommandTarget*>(app->getWorkspaceComponent()) : nullptr;
}

void SessionDocumentView::getAllCommands(juce::Array<juce::CommandID>& commands)
{
    for (const int id : ownCommands)
        commands.add(id);
}

bool SessionDocumentView::clipboardHasClips() const
{
    // The editor pastes session clips; audio of the wave editor it cannot.
    return clipboard().getContent().isType<editing::TimelineClipList>();
}

// Fills in the name and state of a command. For undo and redo it first rewrites the description in
// the shared table, so fillCommandInfo has to come after that to pick up the new name. An id that
// the table does not know leaves the result as it came.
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
            // The first name in the list is put into the text, so a step called "Insert silence"
            // shows as "Undo Insert silence". With an empty list the plain word stays.
            description->name =
                names.empty() ? word
                              : juce::String::fromUTF8(translate(undo ? "Undo #TASK#" : "Redo #TASK#").c_str())
                                    .replace("#TASK#", juce::String::fromUTF8(names.front().c_str()));
            // The table's own text is stored once, before it is first overwritten. The array is
            // shared by the session views, so a second view finds it filled and does not take a
            // step's name for the original.
            auto& original = tableDescriptions[undo ? 0 : 1];
            if (original.isEmpty())
                original = description->description;
            description->description = isShowing() && !names.empty() ? description->name : original;
        }
    if (!table->fillCommandInfo(id, result))
        return;
    const bool selected = !editor->getSelectedClips().empty();
    const auto& range = editor->getSelection().timeRange;
    const auto state = editor->getPlaybackState();
    bool enabled = true, ticked = false;
    switch (id)
    {
    case undoCommand: enabled = !timeline->getUndoNames().empty(); break;
    case redoCommand: enabled = !timeline->getRedoNames().empty(); break;
    case cutCommand:
    case copyCommand:
    case deleteCommand:
    case editClipsCommand:
    case groupCommand:
    case ungroupCommand:
    case splitCommand: enabled = selected; break;
    case pasteCommand: enabled = clipboardHasClips(); break;
    // A session has no sampler loops and no view selection.
    case samplerLoopCommand:
    // They are still registered for this view, so they appear as disabled and are not passed on to
    // the next target.
    case selectViewCommand: enabled = false; break;
    case deleteTrackCommand:
        enabled = editor->getFocusedTrack() >= 0 && editor->getFocusedTrack() < timeline->getNumTracks();
        break;
    case exportSelectionCommand: enabled = range.end > range.start; break;
    case importCommand: enabled = timeline->getNumTracks() > 0; break;
    case playCommand: ticked = state == audio::PlaybackState::Playing; break;
    case playLoopedCommand: ticked = editor->getLoopToggleState(); break;
    // Ticked for each state other than playing and paused, so that one of play, pause and stop
    // shows the current state.
    case stopCommand:
        ticked = state != audio::PlaybackState::Playing && state != audio::PlaybackState::Paused;
        break;
    case pauseCommand: ticked = state == audio::PlaybackState::Paused; break;
    case recordCommand: ticked = editor->isRecordingTake(); break;
    default:
        // The exact comparison works because perform assigns snapGrid from this same table, and
        // values such as 0.25 are represented exactly. The four commands behave like radio
        // buttons: a tick moves to the one whose grid is in use.
        for (const auto& [snap, grid] : snapCommands)
            if (id == snap)
                ticked = editor->snapGrid == grid;
        break;
    }
    result.setActive(enabled);
    result.setTicked(ticked);
}

void SessionDocumentView::visibilityChanged()
{
    // The command table is shared with the other views, which must not go on showing this
    // session's undo steps in their tooltips once the tab is hidden.
    if (!isVisible())
        restoreUndoDescriptions();
}

void SessionDocumentView::focusGained(FocusChangeType)
{
    // From here on menus and toolbar ask this view first. The pointer set here is the one the
    // destructor takes back.
    if (auto* app = application())
        app->commandManager.setFirstCommandTarget(this);
    refreshCommands();
}

void SessionDocumentView::changeListenerCallback(juce::ChangeBroadcaster* source)
{
    if (auto* app = application(); app != nullptr && source == app)
        updateSettings();
}

void SessionDocumentView::refreshCommands()
{
    if (auto* manager = commandManagerOf())
    {
        // Registering again makes the manager read getCommandInfo anew, which is needed because
        // the names of Undo and Redo change with each step. The status message alone would update
        // states but keep the old names.
        manager->registerAllCommandsForTarget(this);
        manager->commandStatusChanged();
    }
}

void SessionDocumentView::startPlayback(BaseEditor::PlaybackMode mode)
{
    // An export resets and runs the chains that playback would run.
    if (timeline->isExporting())
        return;
    juce::String error;
    if (!editor->play(mode, error))
        BaseApplication::reportError(error);
}

// Plays in a loop when the loop toggle is on, otherwise from the cursor. False has two causes: an
// export is running, which gives no message, or the editor could not play, which is reported.
bool SessionDocumentView::togglePlayback()
{
    if (timeline->isExporting())
        return false;
    juce::String error;
    if (editor->play(editor->getLoopToggleState() ? BaseEditor::PlayLoop : BaseEditor::PlayFromCursor, error))
        return true;
    BaseApplication::reportError(error);
    return false;
}

void SessionDocumentView::pauseOrResume()
{
    if (editor->getPlaybackState() == audio::PlaybackState::Playing)
    {
        if (auto* engine = editor->getAudioIO())
            engine->pause();
        return;
    }
    // Resumes a paused session, or starts playing from the cursor.
    startPlayback(BaseEditor::PlayFromCursor);
}

void SessionDocumentView::moveCursorTo(long long position)
{
    editor->setCursorPosition(position, true, true);
}

// The number of samples one pixel stands for, so the cursor moves visibly at each zoom. With
// 441000 samples over 1000 pixels a step is 441, and the jump commands move 20 steps, 8820
// samples. Zoomed in to 500 samples over 1000 pixels the division gives 0, and the max keeps the
// cursor moving by 1.
long long SessionDocumentView::cursorStep() const
{
    const auto& range = editor->getViewRange();
    const int width = editor->getViewBounds().getWidth();
    return width > 0 ? std::max(1LL, (range.end - range.start) / width) : 1LL;
}

void SessionDocumentView::addAnchorAtCursor(AnchorType type)
{
    timeline->addAnchor(Anchor::create(type, editor->getCursorPosition()));
}

void SessionDocumentView::addRegionMarker()
{
    const auto& selection = editor->getSelection();
    // A region is created from start and length, not start and end: a selection from 1000 to 5000
    // gives a region at 1000 with a length of 4000. Without a time range it is placed at the
    // cursor with no length given.
    if (selection.hasTimeRange)
        timeline->addAnchor(Anchor::create(AnchorType::Region, selection.timeRange.start,
                                           selection.timeRange.end - selection.timeRange.start));
    else
        addAnchorAtCursor(AnchorType::Region);
}

void SessionDocumentView::moveToAnchor(SearchMode mode)
{
    const auto anchor = timeline->findAnchor(editor->getCursorPosition(), mode);
    // No anchor lies in that direction; the cursor and the view stay where they are.
    if (anchor == nullptr)
        return;
    editor->centerViewAround(anchor->getPosition());
    moveCursorTo(anchor->getPosition());
}

void SessionDocumentView::selectClipsWhere(const std::function<bool(const editing::TimelineClip&)>& test)
{
    std::vector<MultitrackEditor::ClipPtr> chosen;
    {
        // The lock is held while the track and clip lists are read and released before the editor
        // is told. The shared pointers in chosen keep the clips alive in between.
        const std::lock_guard lock(timeline->getSessionLock());
        for (const auto& track : timeline->getTracks())
            for (const auto& clip : track->clips)
                if (test(*clip))
                    chosen.push_back(clip);
    }
    editor->setSelectedClips(chosen);
}

// Carries out one command and returns whether this view handled it. Commands without a case fall
// to the default branch, which knows the snap commands and returns false for the rest. Handled
// commands end in refreshCommands, as nearly each of them can change a name, a tick or an enabled
// state.
bool SessionDocumentView::perform(const InvocationInfo& info)
{
    const long long cursor = editor->getCursorPosition();
    switch (info.commandID)
    {
    case undoCommand:
        timeline->undo(1);
        rebuildPanes();
        break;
    case redoCommand:
        timeline->redo(1);
        rebuildPanes();
        break;
    case cutCommand: editor->cutSelectedClips(clipboard()); break;
    case copyCommand: editor->copySelectedClips(clipboard()); break;
    case pasteCommand: editor->pasteClips(clipboard()); break;
    case deleteCommand: editor->deleteSelectedClips(); break;
    case insertSilenceCommand: showInsertSilenceDialog(); break;
    case regionMarkerCommand: addRegionMarker(); break;
    case labelCommand: addAnchorAtCursor(AnchorType::Marker); break;
    case trackSplitCommand: addAnchorAtCursor(AnchorType::TrackSplit); break;
    case cursorToBeginCommand: moveCursorTo(0); break;
    case cursorToEndCommand: moveCursorTo(timeline->getLength()); break;
    case nextLabelCommand: moveToAnchor(SearchMode::Next); break;
    case previousLabelCommand: moveToAnchor(SearchMode::Previous); break;
    case deselectAllCommand:
        editor->setSelection(Selection());
        editor->setSelectedClips({});
        break;
    case selectAllCommand: editor->selectAllClips(); break;
    case selectTrackClipsCommand:
    {
        const int track = editor->getFocusedTrack();
        selectClipsWhere([track](const editing::TimelineClip& c) { return c.trackIndex == track; });
        break;
    }
    // The two selections divide the clips at the cursor. A clip that ends exactly at the cursor
    // counts as before, one that starts there counts as after, and a clip that crosses the cursor
    // is in neither.
    case selectClipsBeforeCommand:
        selectClipsWhere([cursor](const editing::TimelineClip& c) { return c.timelineEnd <= cursor; });
        break;
    case selectClipsAfterCommand:
        selectClipsWhere([cursor](const editing::TimelineClip& c) { return c.timelineStart >= cursor; });
        break;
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
    case sessionPropertiesCommand: showSessionProperties(); break;
    case groupCommand: editor->groupSelectedClips(); break;
    case ungroupCommand: editor->ungroupSelectedClips(); break;
    case splitCommand: editor->splitClipsAtCursor(); break;
    case viewAllCommand: editor->setViewTimeRange({0, editor->getContentLength()}); break;
    case zoomInCommand: editor->zoomHorizontally(cursor, 0.5f); break;
    case zoomOutCommand: editor->zoomHorizontally(cursor, 2.0f); break;
    case playAllCommand: startPlayback(BaseEditor::PlayAll); break;
    case playCommand: togglePlayback(); break;
    // Flips the toggle without starting playback; togglePlayback reads it on the next start.
    case playLoopedCommand: editor->setLoopToggleState(!editor->getLoopToggleState()); break;
    case stopCommand:
        // Stops the engine first and the take after it. Calling stopRecord without a condition is
        // fine, as it returns at once when no take is being recorded.
        if (auto* engine = editor->getAudioIO())
            engine->stopPlayback();
        // After a preview the engine's stop reaches only the preview.
        editor->stopRecord();
        break;
    case pauseCommand: pauseOrResume(); break;
    case rewindCommand:
    case fastForwardCommand:
    {
        const double rate = timeline->getAudioFormat().sampleRate;
        // A fifth of a second per call: at 44100 the step is -8820 or 8820 samples. The result is
        // held between 0 and the content length, and the inner max keeps that range valid. The
        // toolbar buttons are of the repeating kind, so holding one goes on winding.
        const auto step = (long long)(rate / (info.commandID == rewindCommand ? -5.0 : 5.0));
        moveCursorTo(std::clamp(cursor + step, 0LL, std::max(0LL, editor->getContentLength())));
        break;
    }
    case cursorLeftCommand: moveCursorTo(std::max(0LL, cursor - cursorStep())); break;
    case cursorRightCommand: moveCursorTo(cursor + cursorStep()); break;
    case jumpLeftCommand: moveCursorTo(std::max(0LL, cursor - 20 * cursorStep())); break;
    case jumpRightCommand: moveCursorTo(cursor + 20 * cursorStep()); break;
    case saveCommand: saveToDefault(); break;
    case saveAsCommand: saveSessionAs(); break;
    case recordCommand:
        // startRecord makes its own checks: it ignores a null track, a track that is not in the
        // session and a call while a take is running.
        if (const int track = editor->getFocusedTrack(); track >= 0)
            editor->startRecord(timeline->getTrackAtIndex(track));
        break;
    default:
    {
        bool snapped = false;
        for (const auto& [snap, grid] : snapCommands)
            if (info.commandID == snap)
            {
                editor->snapGrid = grid;
                snapped = true;
            }
        // Returning false tells the manager that the command was not carried out here, and the
        // refresh below is skipped because nothing changed.
        if (!snapped)
            return false;
        break;
    }
    }
    refreshCommands();
    return true;
}

// Dialogs ---------------------------------------------------------------------------

double SessionDocumentView::lastInsertSilenceDuration()
{
    // The settings file is used if there is one, with 10 seconds as the default. Otherwise the
    // static value lasts until the process ends. showInsertSilenceDialog writes to the same place
    // by the same test.
    if (auto* app = application(); app != nullptr && app->getUserSettings() != nullptr)
        return app->getUserSettings()->getDoubleValue("LastInsertSilenceDuration", 10.0);
    return storedSilenceDuration;
}

void SessionDocumentView::showInsertSilenceDialog()
{
    PropertyContainer values;
    values.setProperty(0, float(lastInsertSilenceDuration()), false);
    const std::list<std::shared_ptr<BasePropertyRepresentation>> rows{
        std::make_shared<TextEditorRepresentation>(0, translate("Duration (s)"), std::list<std::string>{})};
    if (PropertyEditor::showModalDialog(tr("Insert Silence"), &values, this, rows, nullptr) != 1)
        return;
    const double seconds = double(values.getProperty<float>(0, 0.0f));
    // A refused duration is not stored, so the dialog offers the last good value the next time.
    if (!insertSilence(*timeline, editor->getCursorPosition(), seconds))
    {
        BaseApplication::reportError(tr("The duration of the silence must be a positive number of seconds."));
        return;
    }
    if (auto* app = application(); app != nullptr && app->getUserSettings() != nullptr)
        app->getUserSettings()->setValue("LastInsertSilenceDuration", seconds);
    else
        storedSilenceDuration = seconds;
}

// Opens a gap at the position on all tracks as one change. Clips that end at or before it stay,
// clips that start at or after it move back by the length, and a clip across it is split. With
// position 1000 and length 500, a clip from 600 to 1400 becomes one from 600 to 1000 and one from
// 1500 to 1900. False means that the duration gave no valid length, and the session is untouched.
bool SessionDocumentView::insertSilence(Timeline& session, long long position, double seconds)
{
    const long long length = silenceSamples(session.getAudioFormat().sampleRate, seconds);
    if (length <= 0)
        return false;
    const std::lock_guard lock(session.getSessionLock());
    session.initChange(true, translate("Insert silence"));
    for (const auto& track : session.getTracks())
    {
        // The track's own list changes on the way.
        const auto clips = track->clips;
        for (const auto& clip : clips)
        {
            const int64_t start = clip->timelineStart, end = clip->timelineEnd;
            if (end <= position)
                continue;
            if (start >= position)
            {
                session.setClipBounds(clip, start + length, end + length);
                continue;
            }
            // Copied before the original is shortened and loses its end fade, because the second
            // part needs the full end position and keeps that fade.
            auto rest = std::make_shared<editing::TimelineClip>(*clip, false);
            const int64_t range = clip->sourceEnd - clip->sourceStart;
            // The source range can repeat within a clip, so the offset wraps round. With a range
            // of 300, an offset of 50 and a cut 400 samples into the clip, 450 % 300 gives 150.
            // Adding the range and taking the remainder again makes a negative result positive:
            // -150 becomes 150. An empty range gives 0, as a remainder by zero is undefined.
            rest->sourceOffset = range > 0 ? ((clip->sourceOffset + position - start) % range + range) % range : 0;
            rest->setProperty(editing::TimelineClip::startFadeLength, int64_t(0), true);
            rest->timelineStart = position + length;
            rest->timelineEnd = end + length;
            // The end fade goes with the second part and the start fade stays with the first, so
            // the two new edges beside the gap have no fade of their own.
            clip->setProperty(editing::TimelineClip::endFadeLength, int64_t(0), true);
            session.setClipBounds(clip, start, position);
            // The loop runs over the copied list and does not meet this new clip. In the track's
            // live list it would start after the position and be moved a second time, from 1500 to
            // 2000 in a case with length 500.
            session.insertClip(rest, false);
        }
    }
    session.commitChange();
    return true;
}

void SessionDocumentView::showSessionProperties()
{
    // The dialog works on copies of the three values, so applySessionProperties can check them
    // together before one of them reaches the session.
    PropertyContainer values;
    values.setProperty(Timeline::meterNumerator, timeline->getProperty<int32_t>(Timeline::meterNumerator, 4), false);
    values.setProperty(Timeline::meterDenominator, timeline->getProperty<int32_t>(Timeline::meterDenominator, 4),
                       false);
    values.setProperty(Timeline::tempo, timeline->getProperty<float>(Timeline::tempo, 120.0f), false);
    const std::list<std::shared_ptr<BasePropertyRepresentation>> rows{
        std::make_shared<TextEditorRepresentation>(Timeline::meterNumerator, translate("Meter numerator"),
                                                   std::list<std::string>{}),
        std::make_shared<TextEditorRepresentation>(Timeline::meterDenominator, translate("Meter denominator"),
                                                   std::list<std::string>{}),
        std::make_shared<TextEditorRepresentation>(Timeline::tempo, translate("Tempo (BPM)"), std::list<std::string>{})};
    // The values are applied only when the dialog was confirmed, and the error appears only when
    // they were refused. After a cancel the right side is not evaluated.
    if (PropertyEditor::showModalDialog(tr("Session Properties"), &values, this, rows, nullptr) == 1
        && !applySessionProperties(*timeline, values))
        BaseApplication::reportError(
            tr("The tempo must be a positive number and the meter values must be at least 1."));
    updateSettings();
    editor->repaint();
}

// Checks the values first and returns false with the session unchanged if one is unusable, so
// there is no half applied change. Equal values return true without a change, which keeps a
// session unmodified when the dialog is confirmed as it was.
bool SessionDocumentView::applySessionProperties(Timeline& session, const PropertyContainer& values)
{
    const auto numerator = values.getProperty<int32_t>(Timeline::meterNumerator, 4);
    const auto denominator = values.getProperty<int32_t>(Timeline::meterDenominator, 4);
    const auto tempo = values.getProperty<float>(Timeline::tempo, 120.0f);
    // isfinite rejects infinity and NaN, and the negated comparison rejects zero and negative
    // tempos. The meter values are whole numbers, so a lower bound is enough for them.
    if (numerator < 1 || denominator < 1 || !std::isfinite(tempo) || !(tempo > 0.0f))
        return false;
    const std::lock_guard lock(session.getSessionLock());
    if (numerator == session.getProperty<int32_t>(Timeline::meterNumerator, 4)
        && denominator == session.getProperty<int32_t>(Timeline::meterDenominator, 4)
        && tempo == session.getProperty<float>(Timeline::tempo, 120.0f))
        return true;
    // Stored with the session: a change without an undo step.
    session.initChange(false, translate("Change session properties"));
    session.setProperty(Timeline::meterNumerator, numerator, true);
    session.setProperty(Timeline::meterDenominator, denominator, true);
    session.setProperty(Timeline::tempo, tempo, true);
    session.markModified();
    session.commitChange();
    return true;
}

void SessionDocumentView::updateSettings()
{
    // Rebuilds the time format from the user's settings and the session's tempo and meter. Without
    // editing settings the time mode and the editor's options keep the values they have.
    TimeFormatSettings format;
    if (const auto editing = BaseApplication::getEditingSettings())
    {
        format.timeMode = TimeMode(editing->getProperty<int>(editing_settings::timeMode, 0));
        editor->playbackScrollMode = BaseEditor::PlaybackScrollMode(
            editing->getProperty<int>(editing_settings::playbackScrollMode, BaseEditor::PageJump));
        editor->zoomOnMouseCursor = editing->getProperty<bool>(editing_settings::zoomOnMouseCursor, false);
    }
    // A session file may hold a tempo or meter no time text can use.
    const float tempo = timeline->getProperty<float>(Timeline::tempo, 120.0f);
    // The values are corrected for display and not written back: a stored tempo of 0 counts as 120
    // beats per minute here, and a meter numerator of 0 as 1.
    format.beatsPerMinute = std::isfinite(tempo) && tempo > 0.0f ? double(tempo) : 120.0;
    format.beatsPerBar = std::max(1, timeline->getProperty<int32_t>(Timeline::meterNumerator, 4));
    format.sampleOffset = 0;
    ruler.timeFormat = format;
    ruler.repaint();
    // The analysers show positions in the current document's format too.
    if (isCurrent())
        if (auto* engine = editor->getAudioIO())
            engine->setTimeFormat(format);
}

void SessionDocumentView::becameCurrent()
{
    // The engine holds one time format for whichever document is in front. updateSettings passes
    // it on only for the current view, so a view that comes to the front later has to hand over
    // its own here.
    if (auto* engine = editor->getAudioIO())
        engine->setTimeFormat(ruler.timeFormat);
}

// Connects the program's shared slots to this view: one for a new session, one for a session file,
// one for a clip that is sent back and one for a recovery copy. The engine is looked up at the
// time of the call, so it may be null and may differ from call to call.
void installSessionViewParts(DocumentParts& parts)
{
    parts.sessionView.factory = [](const NewSession& settings) -> BaseDocumentView* {
        auto* app = application();
        return new SessionDocumentView(settings.viewName, SessionDocumentView::createSession(settings),
                                       app != nullptr ? app->audioIO.get() : nullptr);
    };
    getShellParts().multitrackSession.factory = [](const juce::File& file) -> BaseDocumentView* {
        auto* app = application();
        // release passes the ownership to the caller as a plain pointer. If opening failed, the
        // empty unique_ptr gives null, which is how the caller learns of it.
        return SessionDocumentView::openSession(file, true, app != nullptr ? app->audioIO.get() : nullptr).release();
    };
    getShellParts().returnClipToSession.factory = [](std::shared_ptr<audio::AudioClip> clip) {
        // The id comes from property 4, which is empty for a clip that was not taken from a
        // session. The parsed result is tested before use, so such a clip ends in the message
        // below, as does one whose session has been closed.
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
        // The copy serves as the file to read and as the recoveredFrom path, which is what makes
        // openSession treat the session as recovered and unsaved. The content check, on for files
        // opened by the user, is off here.
        return SessionDocumentView::openSession(copy, false, app != nullptr ? app->audioIO.get() : nullptr,
                                                pathOf(copy))
            .release();
    };
}
} // namespace velk
