/*
 * Shows one audio CD project as a tab and connects the track table, the layout, the audio engine
 * and the application's command system. A command arrives in perform, which calls the matching
 * method; edits are bracketed by initChange and commitChange on the layout, and the contentChanged
 * callback refreshes the meter, the tab's name and the command states. Engine callbacks are passed
 * to the message thread before they touch the view. A project file is filled in through the
 * Loader: beginLoading, addTrack for each track, endLoading, with getView handing the view over.
 */
#include "multitrack/views/CdProjectView.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "multitrack/views/CdProjectFile.h"
#include "recording/CdDialogs.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"
#include "workspace/base/AbstractMenuItem.h"

#include <algorithm>
#include <filesystem>

namespace velk
{
using widgets::tr;

namespace
{
// The command table's descriptions of Undo and Redo, while a shown tab
// replaces them with the step's name.
juce::String* tableDescriptions()
{
    // Static, so the CD views share one pair of texts, as they share one command table. Entry 0
    // belongs to Undo and entry 1 to Redo; getCommandInfo fills them, and an empty entry means no
    // text has been kept.
    static juce::String descriptions[2];
    return descriptions;
}

// Gives Undo and Redo their table descriptions back.
void restoreDescriptions()
{
    auto* application = getApp();
    if (application == nullptr)
        return;
    // An empty entry is skipped, because writing it back would blank the table's own text.
    for (int i = 0; i < 2; ++i)
        if (auto* description = application->commandSet.findDescription(i == 0 ? 0x10011 : 0x10012);
            description != nullptr && tableDescriptions()[i].isNotEmpty())
            description->description = tableDescriptions()[i];
}

// The application's clipboard, shared with the other tabs; without an
// application one of the CD views' own.
Clipboard& clipboard()
{
    static Clipboard own;
    auto* application = getApp();
    return application != nullptr ? application->clipboard : own;
}

// The CD tracks on the clipboard; none when it holds something else.
editing::AudioCdTrackList clipboardTracks()
{
    // The type is tested before the value is taken, so content of another kind reads as an empty
    // list, which disables Paste and makes paste return early.
    const Variant content = clipboard().getContent();
    return content.isType<editing::AudioCdTrackList>() ? content.get<editing::AudioCdTrackList>()
                                                        : editing::AudioCdTrackList{};
}
} // namespace

namespace
{
// Null without an application. The view keeps this pointer for its lifetime, so the code that
// plays, stops or asks for the state tests it first.
audio::AudioIO* applicationEngine()
{
    auto* application = getApp();
    return application != nullptr ? application->audioIO.get() : nullptr;
}
} // namespace

// The layout belongs to the table and the view jointly, so an edit through either one is seen by
// both. Members are initialised in the order the class declares them: trackTable has to stay
// declared before project, or getLayout would run on a table that doesn't exist yet. The same
// holds for fillFraction and fillMeter, which keeps a reference to it.
CdLayoutDocumentView::CdLayoutDocumentView(const juce::String& name, files::MediaFileFormatManager* formatManager,
                                           audio::AudioIO* io)
    : project(trackTable.getLayout()), formats(formatManager), engine(io != nullptr ? io : applicationEngine())
{
    setName(name);
    addAndMakeVisible(trackTable);
    trackTable.addListener(this);

    mcnLabel.setName("mcnLabel");
    mcnLabel.setText(tr("Media catalog number:"), juce::dontSendNotification);
    mcnEditor.setName("mcnEditor");
    mcnEditor.addListener(this);
    fillMeterLabel.setName("fillMeterLabel");
    fillMeterLabel.setText(tr("Fill meter:"), juce::dontSendNotification);
    fillMeter.setName("fillMeter");
    for (juce::Component* child : std::initializer_list<juce::Component*>{&mcnLabel, &mcnEditor, &fillMeterLabel,
                                                                          &fillMeter})
        addAndMakeVisible(child);
    // Both registrations are undone in the destructor, since the layout and the engine can outlive
    // the view and would otherwise call a deleted listener.
    project->addListener(this);
    if (engine != nullptr)
        engine->addListener(this);
    setSize(1000, 600);
    setWantsKeyboardFocus(true);
    updateCommandStatus();
}

CdLayoutDocumentView::~CdLayoutDocumentView()
{
    // The command manager keeps a plain pointer to its first target.
    if (auto* application = getApp(); application != nullptr
                                      && application->commandManager.getFirstCommandTarget(0) == this)
        application->commandManager.setFirstCommandTarget(nullptr);
    // The command table stays when the tab goes, so a step name from this project must not remain
    // in it.
    restoreDescriptions();
    if (engine != nullptr)
        engine->removeListener(this);
    project->removeListener(this);
    // A SafePointer reads as null once its window has been deleted, and deleting null does
    // nothing, so windows that are already gone need no special case.
    for (auto& panel : panels)
        delete panel.getComponent();
}

void CdLayoutDocumentView::paint(juce::Graphics& g)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
    else
        g.fillRect(getLocalBounds());
}

void CdLayoutDocumentView::resized()
{
    // The bottom bar takes up to 40 pixels and the table the rest. At 1000 x 600 the table is 560
    // high and the row inside the bar is 984 x 24; the label, the editor, the gap and the second
    // label use 160 + 200 + 16 + 100 = 476, which leaves 508 for the meter. In a very low view the
    // row's height ends at 0 instead of going negative.
    auto area = getLocalBounds();
    const int bar = std::min(40, area.getHeight());
    trackTable.setBounds(area.removeFromTop(area.getHeight() - bar));
    auto row = area.reduced(8);
    row.setHeight(std::max(bar - 16, 0));
    const auto take = [&row](int width) { return row.removeFromLeft(std::min(width, row.getWidth())); };
    mcnLabel.setBounds(take(160));
    mcnEditor.setBounds(take(200));
    take(16);
    fillMeterLabel.setBounds(take(100));
    fillMeter.setBounds(row);
}

void CdLayoutDocumentView::textEditorTextChanged(juce::TextEditor& editor)
{
    if (&editor == &mcnEditor)
        project->mediaCatalogNumber = editor.getText().toStdString();
}

void CdLayoutDocumentView::contentChanged(editing::AudioCdLayout*)
{
    // Pauses take disc space as well, so they count with the durations. Tracks and pauses of 2220
    // seconds give 2220 / 4440 = 0.5. The fraction isn't capped: 4800 seconds give about 1.08.
    double total = 0.0;
    for (const auto& track : project->getTracks())
        if (track != nullptr)
            total += track->getDurationInSeconds() + track->pause;
    fillFraction = total / discSeconds;
    fillMeter.repaint();
    // Null while the view isn't held by a container. The tab's name is refreshed here because an
    // edit can change whether the project counts as modified.
    if (documentContainer != nullptr)
        documentContainer->documentNameUpdated();
    notifyContentChanged();
    updateCommandStatus();
}

void CdLayoutDocumentView::selectionChanged(editing::AudioCdTrackTable*)
{
    updateCommandStatus();
}

bool CdLayoutDocumentView::isContentModified()
{
    return project->isModified();
}

std::shared_ptr<editing::AudioCdTrack> CdLayoutDocumentView::loadTrack(const juce::File& file,
                                                                      juce::String& error) const
{
    // Only a regular file is opened: a device, a FIFO or a folder is missing.
    std::error_code status;
    // With an error code passed in, the check doesn't throw: a path that can't be examined simply
    // yields false and gets the same message as a missing file.
    if (!std::filesystem::is_regular_file(file.getFullPathName().toStdString(), status))
    {
        error = file.getFileName() + tr(" does not exist.");
        return nullptr;
    }
    auto track = std::make_shared<editing::AudioCdTrack>();
    std::string reason;
    if (!track->load(files::File(file.getFullPathName().toStdString()), formats, reason))
    {
        error = juce::String::fromUTF8(reason.c_str());
        return nullptr;
    }
    return track;
}

// Files are decoded before the project is touched, so a failing file leaves no gap, and if none
// loads no change is opened and no empty undo step appears. With index 2 and three files of which
// the second fails, the others land in rows 2 and 3 and the failure is reported afterwards. The
// index isn't checked against the track count here.
bool CdLayoutDocumentView::importAudioFiles(const juce::Array<juce::File>& files, int index)
{
    editing::AudioCdTrackList loaded;
    juce::StringArray errors;
    for (const auto& file : files)
    {
        juce::String error;
        if (auto track = loadTrack(file, error))
            loaded.push_back(std::move(track));
        else
            errors.add(error);
    }
    if (!loaded.empty())
    {
        project->initChange(true, tr("Import audio file(s)").toStdString());
        int at = index < 0 ? int(project->getTracks().size()) : index;
        for (auto& track : loaded)
            project->insertTrack(at++, std::move(track));
        project->commitChange();
    }
    if (!errors.isEmpty())
        BaseApplication::reportError(errors.joinIntoString("\n"));
    return !loaded.empty();
}

// Rows come back in ascending order, which removeRows and the users of rows.front() rely on. Rows
// beyond the project's tracks are dropped, since the table's selection may lag behind the list;
// callers can therefore index getTracks with the result directly.
std::vector<int> CdLayoutDocumentView::selectedRows() const
{
    std::vector<int> rows;
    const auto selection = trackTable.getSelectedRows();
    const int count = int(project->getTracks().size());
    for (int i = 0; i < selection.size(); ++i)
        if (selection[i] >= 0 && selection[i] < count)
            rows.push_back(selection[i]);
    std::sort(rows.begin(), rows.end());
    return rows;
}

void CdLayoutDocumentView::copySelection()
{
    const auto rows = selectedRows();
    if (rows.empty())
        return;
    editing::AudioCdTrackList tracks;
    // Copies the pointer, not the track, so the clipboard entry and the row remain one object.
    for (int r : rows)
        tracks.push_back(project->getTracks()[size_t(r)]);
    clipboard().setContent(Variant(std::move(tracks)));
    // Copying leaves the layout unchanged, so contentChanged can't be counted on to enable Paste;
    // the refresh is asked for here.
    updateCommandStatus();
}

// Expects ascending positions. For rows 1 and 3, removing 3 first leaves row 1 where it was; the
// other way round, the second track would have moved to row 2. An empty list returns before
// initChange, so it leaves no undo step.
void CdLayoutDocumentView::removeRows(const std::vector<int>& rows, const std::string& changeName)
{
    if (rows.empty())
        return;
    project->initChange(true, changeName);
    // Highest first, by position: a track pasted twice keeps its other row.
    for (auto r = rows.rbegin(); r != rows.rend(); ++r)
        project->removeTrackAt(*r);
    project->commitChange();
    // The rows behind the removed ones have moved up, so the old row numbers would now select
    // other tracks.
    trackTable.deselectAllRows();
}

void CdLayoutDocumentView::cutSelection()
{
    // The rows are taken before the copy and reused for the removal, so both act on the same
    // tracks. With nothing selected both steps return early: the clipboard keeps its content and
    // the project stays as it is.
    const auto rows = selectedRows();
    copySelection();
    removeRows(rows, tr("Cut").toStdString());
}

void CdLayoutDocumentView::removeSelection()
{
    removeRows(selectedRows(), tr("Delete").toStdString());
}

bool CdLayoutDocumentView::clipboardHasTracks()
{
    return !clipboardTracks().empty();
}

void CdLayoutDocumentView::paste()
{
    const auto tracks = clipboardTracks();
    if (tracks.empty())
        return;
    const auto rows = selectedRows();
    // With rows 2 and 4 selected and two tracks on the clipboard, the new tracks become rows 2 and
    // 3 and the old row 2 moves to 4. Selected rows are not replaced.
    int at = rows.empty() ? 0 : rows.front();
    project->initChange(true, tr("Paste").toStdString());
    // The clipboard's track objects themselves: one track may stand in two rows.
    for (const auto& track : tracks)
        project->insertTrack(at++, track);
    project->commitChange();
}

bool CdLayoutDocumentView::undo()
{
    return project->undo(1);
}

bool CdLayoutDocumentView::redo()
{
    return project->redo(1);
}

audio::AudioIO* CdLayoutDocumentView::getEngine() const
{
    return engine;
}

bool CdLayoutDocumentView::togglePlayback()
{
    if (engine == nullptr)
        return false;
    if (engine->getPlaybackState() != audio::PlaybackState::Stopped)
    {
        stopPlayback();
        return false;
    }
    const auto rows = selectedRows();
    if (rows.empty())
        return false;
    // With several rows selected the topmost one plays, because selectedRows is sorted. The
    // reference points into the project's list, so the list must not change before play has been
    // called.
    const auto& track = project->getTracks()[size_t(rows.front())];
    auto reader = track != nullptr ? track->createReader() : nullptr;
    if (reader == nullptr)
        return false;
    // The source has to be connected before play. If that fails nothing has been started, so there
    // is nothing to stop, and the engine's own text is reported.
    if (!engine->connectSource(reader))
    {
        BaseApplication::reportError(juce::String::fromUTF8(engine->getLastError().c_str()));
        return false;
    }
    // Positions count the decoder's samples, also through a converting
    // reader (whose length counts converted ones): the range ends with the file.
    engine->play(0, types::Range<int64_t>(0, track->reader->getNumOfSourceSamples()), false);
    return true;
}

void CdLayoutDocumentView::stopPlayback()
{
    if (engine == nullptr)
        return;
    // Stopping comes first, so the source isn't taken away from an engine that is still playing
    // it.
    engine->stopPlayback();
    engine->disconnectSource();
}

void CdLayoutDocumentView::playbackStateChanged(std::shared_ptr<audio::BaseAudioReader>, audio::PlaybackState)
{
    // Told on the engine's threads; the ticks are refreshed on the message thread.
    juce::Component::SafePointer<CdLayoutDocumentView> self(this);
    // The queued call may run after the tab has been closed; self is null then and nothing
    // happens.
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
            self->updateCommandStatus();
    });
}

bool CdLayoutDocumentView::saveFile(const juce::File& file)
{
    const auto text = cdproject::projectText(project->getTracks());
    // The byte count leaves out the string's terminating zero, so the file ends with the XML text.
    juce::MemoryBlock bytes(text.toRawUTF8(), text.getNumBytesAsUTF8());
    juce::String reason;
    if (!cdproject::writeFileDurably(file, bytes, reason))
    {
        BaseApplication::reportError(tr("Unable to save the file #FILE#: ").replace("#FILE#", file.getFileName())
                                     + reason);
        return false;
    }
    // Reached only after a complete write. A failed save returns above, so the project keeps its
    // modified state and its previous file.
    project->markSaved();
    sourceFile = file;
    // Property 0 holds the project's path; saveFileAs reads it back as the chooser's starting
    // point.
    project->setProperty(0, file.getFullPathName().toStdString(), true);
    if (auto* application = getApp())
        application->recentFiles.addFile(file);
    if (documentContainer != nullptr)
        documentContainer->documentNameUpdated();
    return true;
}

bool CdLayoutDocumentView::saveFileAs()
{
    // The project's stored path; none for a new project.
    const auto initial = project->getProperty<std::string>(0, std::string());
    ui::NativeFileChooser chooser(tr("Save CD Project File").toStdString(), files::File(initial),
                                  files::FileFilter(tr("CD Project Files").toStdString(), "cdp"));
    if (!chooser.show(ui::FileChooserMode::saveFile, nullptr) || chooser.results.empty())
        return false;
    const juce::File target(juce::String::fromUTF8(chooser.results.front().c_str()));
    if (!saveFile(target))
        return false;
    // saveFile leaves the view's name alone, so the name is set here, after the write has
    // succeeded. The container is told again because the notice inside saveFile still went out
    // with the old name.
    setName(target.getFileName());
    if (documentContainer != nullptr)
        documentContainer->documentNameUpdated();
    return true;
}

bool CdLayoutDocumentView::saveToDefault()
{
    // A project that was loaded or already saved is written back without asking; a new one has no
    // file yet and goes through the chooser, so cancelling there also gives false.
    if (sourceFile != juce::File())
        return saveFile(sourceFile);
    return saveFileAs();
}

juce::Component* CdLayoutDocumentView::openBurnPanel()
{
    // The panel shares ownership of the layout. The window is what gets remembered, so that the
    // destructor can delete it if it is still open when the tab closes; the caller receives the
    // panel inside it.
    auto* panel = new cd::BurnCDComponent(getName(), project);
    auto window = FloatingDesktopWindow::showWindow(panel, this, tr("Burn CD"), true);
    panels.push_back(window.getComponent());
    return panel;
}

juce::Component* CdLayoutDocumentView::openErasePanel()
{
    auto* panel = new cd::EraseCDComponent();
    auto window = FloatingDesktopWindow::showWindow(panel, this, tr("Erase CD-RW"), true);
    panels.push_back(window.getComponent());
    return panel;
}

// Drops -------------------------------------------------------------------------

bool CdLayoutDocumentView::isInterestedInDragSource(const SourceDetails& details)
{
    // The table's own reordering drags are a text, not a list.
    return details.description.isArray();
}

int CdLayoutDocumentView::dropRowAt(juce::Point<int> position)
{
    // The position is relative to the view, so the table's top is subtracted to get a height
    // within the table. itemDragMove takes a result equal to the number of rows as the place
    // behind the last track.
    if (!trackTable.getBounds().contains(position))
        return -1;
    return trackTable.insertionRowAt(position.y - trackTable.getY());
}

void CdLayoutDocumentView::restoreSelectionBeforeDrag()
{
    if (rowBeforeDrag >= 0)
        trackTable.selectRow(rowBeforeDrag);
    else
        trackTable.deselectAllRows();
}

void CdLayoutDocumentView::itemDragEnter(const SourceDetails& details)
{
    const auto rows = selectedRows();
    // Has to be read before itemDragMove, which uses the selection to show the drop position. A
    // single row is remembered: if rows 2 to 4 were selected, a cancelled drag selects row 2.
    rowBeforeDrag = rows.empty() ? -1 : rows.front();
    itemDragMove(details);
}

void CdLayoutDocumentView::itemDragMove(const SourceDetails& details)
{
    const int row = dropRowAt(details.localPosition);
    if (row < 0)
        restoreSelectionBeforeDrag();
    else if (row < trackTable.getNumRows())
        trackTable.selectRow(row);
    else
        trackTable.deselectAllRows(); // behind the last row
}

void CdLayoutDocumentView::itemDragExit(const SourceDetails&)
{
    restoreSelectionBeforeDrag();
}

void CdLayoutDocumentView::itemDropped(const SourceDetails& details)
{
    const int row = dropRowAt(details.localPosition);
    if (row < 0)
    {
        restoreSelectionBeforeDrag();
        return;
    }
    // Entries that aren't absolute paths are skipped, because juce::File expects a full path. If
    // no entry remains, the import loads nothing and leaves the project unchanged.
    juce::Array<juce::File> files;
    if (const auto* paths = details.description.getArray())
        for (const auto& path : *paths)
            if (juce::File::isAbsolutePath(path.toString()))
                files.add(juce::File(path.toString()));
    importAudioFiles(files, row);
}

// Menus and toolbar ----------------------------------------------------------------

namespace
{
// In the lists below, 0 stands for a separator (no command has id 0).
constexpr int separator = 0;

void addEntries(AbstractMenuItem* menu, std::initializer_list<int> ids)
{
    for (const int id : ids)
        if (id == separator)
            menu->addSeparator();
        else
            menu->addCommandItem(id);
}

// Returns the new submenu so that the caller can add to it, as the layout menus do with their
// dynamic items.
AbstractMenuItem* addMenu(AbstractMenuItem* parent, const char* name, std::initializer_list<int> ids = {})
{
    auto* menu = parent->addSubMenu(tr(name));
    addEntries(menu, ids);
    return menu;
}

ToolbarItem toolbarItem(int id, int style = ToolbarItem::iconButton, ToolbarDropDownListener* listener = nullptr)
{
    ToolbarItem item;
    item.commandId = id;
    item.buttonType = style;
    item.dropDownListener = listener;
    return item;
}
} // namespace

// Ids written as names are this view's own and end in perform. Those written as numbers are
// missing from getAllCommands, so they are passed on to the workspace component through
// getNextCommandTarget. The caller receives the root menu as a plain pointer.
AbstractMenuItem* CdLayoutDocumentView::createMenu()
{
    auto* root = new AbstractMenuItem();
    auto* file = root->addSubMenu(tr("File"));
    addMenu(file, "New", {0x10000, 0x10001, 0x10002});
    addEntries(file, {0x10003, separator, burnCd, eraseCd, separator, save, saveAs, separator, 0x100B5, 0x100B6,
                      separator, 0x1000D, 0x1000E, separator});
    file->addHeaderItem(tr("Recent Files"));
    file->addDynamicItem("recent-files");
    addEntries(file, {separator, 0x1000F, 0x100B0, 0x10010});

    addMenu(root, "Edit",
            {undoCommand, redoCommand, separator, cut, copy, pasteCommand, separator, removeTracks, separator, 0x1003C});

    auto* view = root->addSubMenu(tr("View"));
    addMenu(view, "Analyzers", {0x10041, 0x10042, 0x10044, 0x10043, 0x10045});
    addEntries(view, {0x1004A, 0x1004B, 0x1004C, 0x1004D, 0x100DD, 0x100A8, separator});
    addMenu(view, "Factory Layouts", {0x1004E})->addDynamicItem("factory-layouts");
    addMenu(view, "User Layouts")->addDynamicItem("user-layouts");
    addEntries(view, {0x100A7, 0x100A6});

    addMenu(root, "CD", {importAudioFile, removeTracks, separator, burnCd, eraseCd});
    addMenu(root, "Audio", {play, stop});
    addMenu(root, "Plug-Ins", {0x1008B});
    addMenu(root, "Help", {0x10091, separator, 0x10092});
    return root;
}

std::vector<ToolbarItem> CdLayoutDocumentView::getToolbarItems()
{
    // The first button's drop-down is answered by the workspace component, those of Undo and Redo
    // by this view. The cast gives null if the workspace component is no such listener, and the
    // button is then created without one.
    ToolbarDropDownListener* workspace = nullptr;
    if (auto* application = getApp())
        workspace = dynamic_cast<ToolbarDropDownListener*>(application->getWorkspaceComponent());
    constexpr int dropDown = ToolbarItem::iconButtonWithDropDown;
    const auto gap = toolbarItem(-1, ToolbarItem::separator);
    return {toolbarItem(0x10000, dropDown, workspace),
            toolbarItem(0x10003),
            toolbarItem(save),
            gap,
            toolbarItem(importAudioFile),
            toolbarItem(removeTracks),
            gap,
            toolbarItem(burnCd),
            toolbarItem(eraseCd),
            gap,
            toolbarItem(cut),
            toolbarItem(copy),
            toolbarItem(pasteCommand),
            gap,
            toolbarItem(undoCommand, dropDown, this),
            toolbarItem(redoCommand, dropDown, this),
            gap,
            toolbarItem(play),
            toolbarItem(stop)};
}

void CdLayoutDocumentView::showToolbarDropdown(juce::Button* button, int commandId)
{
    if (commandId != undoCommand && commandId != redoCommand)
        return;
    // The picker runs modally; the view may be closed meanwhile.
    juce::Component::SafePointer<CdLayoutDocumentView> self(this);
    showUndoRedoSelection(button, *project, commandId == undoCommand ? UndoRedoMode::undo : UndoRedoMode::redo);
    // A picked step changes which names Undo and Redo have to show, so the commands are refreshed
    // after the picker closes.
    if (self != nullptr)
        updateCommandStatus();
}

// As the first target this tab gets menu and shortcut commands before the main window does. The
// destructor clears the entry again if it still points here.
void CdLayoutDocumentView::focusGained(FocusChangeType)
{
    if (auto* application = getApp())
        application->commandManager.setFirstCommandTarget(this);
    updateCommandStatus();
}

// Other tabs use the same command table, so a hidden tab gives the descriptions back; when it is
// shown again, the refresh puts its own step names in.
void CdLayoutDocumentView::visibilityChanged()
{
    if (isVisible())
        updateCommandStatus();
    else
        restoreDescriptions();
}

// Commands ---------------------------------------------------------------------

void CdLayoutDocumentView::importWithPanel()
{
    // Without a format manager the chooser simply gets an empty filter list.
    ui::NativeFileChooser chooser(tr("Import File").toStdString(), files::File(),
                                  formats != nullptr ? formats->getLoadFileFilterList()
                                                     : std::list<files::FileFilter>{});
    if (!chooser.show(ui::FileChooserMode::openFile, nullptr))
        return;
    juce::Array<juce::File> files;
    for (const auto& path : chooser.results)
        files.add(juce::File(juce::String::fromUTF8(path.c_str())));
    importAudioFiles(files, -1);
}

// Where a command goes when this view doesn't handle it. Null ends the chain, which happens
// without an application or when the workspace component is no command target.
juce::ApplicationCommandTarget* CdLayoutDocumentView::getNextCommandTarget()
{
    auto* application = getApp();
    return application != nullptr ? dynamic_cast<juce::ApplicationCommandTarget*>(application->getWorkspaceComponent())
                                  : nullptr;
}

// Keep this list in step with the switch in perform: an id that is listed here but not handled
// there would be offered by the manager and then turned down.
void CdLayoutDocumentView::getAllCommands(juce::Array<juce::CommandID>& list)
{
    list.addArray({save, saveAs, importAudioFile, undoCommand, redoCommand, cut, copy, pasteCommand, removeTracks, play,
                   stop, burnCd, eraseCd});
}

// Called by the command manager for each listed command. It first writes the current step into the
// shared table for Undo and Redo, then copies the table's entry into the result, and last sets the
// enabled and ticked states from the project, the selection, the clipboard and the engine. The
// table has to be updated before it is copied, or the result would carry the previous step's name.
void CdLayoutDocumentView::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& result)
{
    auto* application = getApp();
    auto* description = application != nullptr ? application->commandSet.findDescription(id) : nullptr;
    if (description != nullptr && (id == undoCommand || id == redoCommand))
    {
        // Undo and Redo name the step they act on.
        const bool isUndo = id == undoCommand;
        // The front name is the step that would be undone or redone next: after a cut, "Undo
        // #TASK#" becomes "Undo Cut". With an empty history the plain word is used.
        const auto names = isUndo ? project->getUndoNames() : project->getRedoNames();
        description->name = names.empty() ? tr(isUndo ? "Undo" : "Redo")
                                          : tr(isUndo ? "Undo #TASK#" : "Redo #TASK#")
                                                .replace("#TASK#", juce::String::fromUTF8(names.front().c_str()));
        // The toolbar's tooltip is the description: while the tab is shown it
        // names the step too, and the table's own text comes back after.
        auto& original = tableDescriptions()[isUndo ? 0 : 1];
        // Kept just once, before the first replacement. On later calls the table may already hold
        // a text such as "Undo Cut", and storing that would lose the original.
        if (original.isEmpty())
            original = description->description;
        description->description = isShowing() && !names.empty() ? description->name : original;
    }
    // A command the table can't describe still needs a name, so it gets its number in hexadecimal:
    // save would appear as "10008".
    if (application == nullptr || !application->commandSet.fillCommandInfo(id, result))
        result.setInfo(juce::String::toHexString(id), {}, "CD", 0);
    const bool anySelected = !selectedRows().empty();
    bool enabled = true;
    // Ids without a case, such as stop, save and the import, stay enabled whatever the project
    // holds. Play depends on the selection even while something is playing; stop is the command
    // that works without one.
    switch (id)
    {
        case undoCommand: enabled = !project->getUndoNames().empty(); break;
        case redoCommand: enabled = !project->getRedoNames().empty(); break;
        case cut:
        case copy:
        case removeTracks:
        case play: enabled = anySelected; break;
        case pasteCommand: enabled = clipboardHasTracks(); break;
        case burnCd: enabled = !project->getTracks().empty(); break;
        default: break;
    }
    result.setActive(enabled);
    // Without an engine the state counts as stopped. A paused engine ticks neither Play nor Stop.
    const auto state = engine != nullptr ? engine->getPlaybackState() : audio::PlaybackState::Stopped;
    if (id == play)
        result.setTicked(state == audio::PlaybackState::Playing);
    else if (id == stop)
        result.setTicked(state == audio::PlaybackState::Stopped);
}

// False lets the command go on to the next target. The results of the actions are not passed on: a
// cancelled chooser or a failed save still counts as handled, so nobody else tries the command.
bool CdLayoutDocumentView::perform(const InvocationInfo& info)
{
    switch (info.commandID)
    {
        case importAudioFile: importWithPanel(); break;
        case save: saveToDefault(); break;
        case saveAs: saveFileAs(); break;
        case undoCommand: undo(); break;
        case redoCommand: redo(); break;
        case cut: cutSelection(); break;
        case copy: copySelection(); break;
        case pasteCommand: paste(); break;
        case removeTracks: removeSelection(); break;
        case burnCd: openBurnPanel(); break;
        case eraseCd: openErasePanel(); break;
        case play: togglePlayback(); break;
        case stop: stopPlayback(); break;
        default: return false;
    }
    updateCommandStatus();
    return true;
}

void CdLayoutDocumentView::updateCommandStatus()
{
    auto* application = getApp();
    if (application == nullptr)
        return;
    // Registering again makes the manager ask getCommandInfo for each command, which renews names
    // and descriptions as well as states; the second call then has menus and buttons updated.
    application->commandManager.registerAllCommandsForTarget(this);
    application->commandManager.commandStatusChanged();
}

// Loading ----------------------------------------------------------------------

void CdLayoutDocumentView::Loader::beginLoading()
{
    // owned is null once getView has released the view, so the loading calls must come before it.
    // The change opened here stays open across the addTrack calls until endLoading commits it.
    // Tracks are removed from the back, with the count read anew each round, so no position
    // shifts.
    auto& project = *owned->project;
    project.initChange(false, {});
    while (!project.getTracks().empty())
        project.removeTrackAt(int(project.getTracks().size()) - 1);
}

bool CdLayoutDocumentView::Loader::addTrack(const juce::File& audio, double pauseSeconds, const juce::String& isrc,
                                            juce::String& error)
{
    // On failure error holds the reason and the project gets no track; those added earlier stay,
    // and the caller decides whether to go on.
    auto track = owned->loadTrack(audio, error);
    if (track == nullptr)
        return false;
    // Set before the track joins the project, so the layout receives it complete.
    track->pause = pauseSeconds;
    track->isrc = isrc.toStdString();
    owned->project->addTrack(std::move(track));
    return true;
}

void CdLayoutDocumentView::Loader::endLoading(const juce::File& projectFile)
{
    auto& project = *owned->project;
    // Closes the change from beginLoading. markSaved follows the commit and the new path, so that
    // a freshly loaded project starts out as unmodified. With sourceFile set, Save later writes to
    // this file without asking.
    project.commitChange();
    project.mediaCatalogNumber.clear();
    project.setProperty(0, projectFile.getFullPathName().toStdString(), true);
    project.markSaved();
    owned->sourceFile = projectFile;
}

// Both factories capture the format manager as a plain pointer and pass it to each view, so it has
// to outlive the factories and their views. A new project is handed out as a raw view named by
// number, such as "CD Project 3"; an opened one comes wrapped in a Loader, which deletes the view
// if getView is never called.
void installCdProjectParts(ShellParts& parts, files::MediaFileFormatManager* formats)
{
    parts.newCdProject.factory = [formats](int number) -> BaseDocumentView* {
        return new CdLayoutDocumentView(tr("CD Project") + " " + juce::String(number), formats);
    };
    parts.cdProject.factory = [formats](const juce::String& name) -> std::unique_ptr<CdProjectTarget> {
        return std::make_unique<CdLayoutDocumentView::Loader>(std::make_unique<CdLayoutDocumentView>(name, formats));
    };
}
} // namespace velk
