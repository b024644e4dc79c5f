/*
 * Shows one folder as rows read from `shown`, a snapshot of what a background scan found. The
 * parent and browse buttons, the keys, the combo and a double click lead to setCurrentFolder,
 * which points the scan at the new folder and then renews the file-system watch. The rows change
 * later, when the scan's change message reaches changeListenerCallback; that swaps the snapshot
 * and finds the selected and previewed rows again by file name. File-system events take the same
 * way through a refresh of the scan. Previews run beside this: startPlayback and stopPreview keep
 * playingRow, playingFile and the audio engine in step.
 */
#include "workspace/MediaFileBrowser.h"

#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "engine/AudioIO.h"
#include "formats/MediaFileFormatManager.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/IconButton.h"

#include <algorithm>

namespace
{
// fromUTF8 is needed because juce::String's plain char constructor expects ASCII, and translated
// text may hold accents or other scripts.
juce::String tr(const char* text)
{
    return juce::String::fromUTF8(velk::localization::translate(text).c_str());
}

// The values index the four arrays of `tinted`, so they must stay 0 to 3. A fifth picture needs a
// larger array and its own branch in recoloured, where the last branch takes whatever is not
// matched before it.
enum RowIcon
{
    folderPicture = 0,
    audioFilePicture = 1,
    playPicture = 2,
    stopPicture = 3
};

// Width of the strip at a file row's right end that starts and stops a preview.
constexpr int playStripWidth = 32;

bool isRoot(const juce::File& folder)
{
    return folder.getFullPathName() == "/";
}
} // namespace

// The browser hands itself to the directory list as the file filter, so isFileSuitable may run on
// the scan thread while this constructor is still at work. formatManager is set in the initialiser
// list, ahead of that.
MediaFileBrowser::MediaFileBrowser(const velk::files::MediaFileFormatManager* formats, velk::audio::AudioIO* audio)
    : juce::FileFilter(tr("All supported media files")), formatManager(formats), audioIO(audio)
{
    dockName = "Media File Browser";
    setName(tr("Media File Browser"));

    folderIcon = velk::images::create("Folder");
    audioFileIcon = velk::images::create("AudioFile");
    playIcon = velk::images::create("Play");
    stopIcon = velk::images::create("Stop");
    // Just the typeface chosen here reaches the rows: paintListBoxItem sets the height to 18
    // whichever branch ran.
    if (auto* theme = dynamic_cast<velk::BaseTheme*>(&getLookAndFeel()))
        font = theme->getInternationalFont(18.0f, 0);
    else
        font = juce::Font(14.0f);

    parentFolderButton = std::make_unique<velk::IconButton>(juce::String(), juce::String());
    parentFolderButton->setIcon(velk::images::create("ArrowUp"));
    browseButton = std::make_unique<velk::IconButton>(juce::String(), juce::String());
    browseButton->setIcon(velk::images::create("Folder"));
    for (auto* button : {parentFolderButton.get(), browseButton.get()})
    {
        addAndMakeVisible(*button);
        button->addListener(this);
    }
    directoryThread.startThread();

    // The start folder: the last one shown when it is still a folder, else
    // Music, else Documents.
    const juce::String stored = juce::String::fromUTF8(
        velk::editing::properties::_gPropertiesContainer.getProperty<std::string>(lastMediaFolderSettingId, {})
            .c_str());
    juce::File start;
    // The path is tested for being absolute before a juce::File is made of it, as that constructor
    // expects an absolute path.
    if (stored.isNotEmpty() && juce::File::isAbsolutePath(stored) && juce::File(stored).isDirectory())
        start = juce::File(stored);
    else if (getPlaceFolder(3).isDirectory())
        start = getPlaceFolder(3);
    else
        start = getPlaceFolder(1);

    // The snapshot and the change listener are in place before setDirectory starts the first scan,
    // so its change message finds someone to tell.
    directoryList = std::make_unique<velk::MediaDirectoryList>(this, directoryThread);
    shown = directoryList->getContents();
    directoryList->addChangeListener(this);
    directoryList->setDirectory(start);

    fileList = std::make_unique<juce::ListBox>("fileList", this);
    addAndMakeVisible(*fileList);

    folderCombo = std::make_unique<juce::ComboBox>("currentFolderCombo");
    addAndMakeVisible(*folderCombo);
    folderCombo->setEditableText(true);
    folderCombo->setJustificationType(juce::Justification::centredLeft);
    folderCombo->addListener(this);
    // Set without notification, as the listener is already attached and the start folder must not
    // come back through comboBoxChanged.
    folderCombo->setText(start.getFullPathName(), juce::dontSendNotification);

    // Linux has one root.
    roots.add(juce::File("/"));
    // Root i gets the id 4096 + i, so "/" is 4096, and comboBoxChanged subtracts the base again to
    // index `roots`. The place ids further down are the arguments of getPlaceFolder, which is why
    // they do not follow the order of the menu.
    for (int i = 0; i < roots.size(); ++i)
        folderCombo->addItem(roots[i].getFullPathName() + " [" + tr("Hard Drive") + "]", firstRootItemId + i);
    folderCombo->addSeparator();
    folderCombo->addItem(tr("Desktop"), 2);
    folderCombo->addItem(tr("My Documents"), 1);
    folderCombo->addItem(tr("My Music"), 3);
    folderCombo->addItem(tr("My Videos"), 4);
    folderCombo->addItem(tr("My Pictures"), 5);

    addKeyListener(this);
    // The list takes the keys first; the browser sees them before it.
    fileList->addKeyListener(this);
    watcher.addListener(this);
    // `watcher` and `watchedFolders` are filled together: watchShownFolder trusts the array to
    // tell it which folders need no watch of their own. A start folder that does not exist is left
    // out of both, and watchShownFolder then watches a folder above it.
    if (start.exists())
    {
        watcher.addFolder(start);
        watchedFolders.add(start);
    }
    watchShownFolder();
    setSize(600, 400);
}

MediaFileBrowser::~MediaFileBrowser()
{
    fileList->removeKeyListener(this);
    removeKeyListener(this);
    watcher.removeListener(this);
    // The folder shown, which the combo's text may no longer name (a typed
    // path that does not exist).
    velk::editing::properties::_gPropertiesContainer.setProperty(
        lastMediaFolderSettingId, getCurrentFolder().getFullPathName().toStdString(), true);
    // folderChanged refreshes directoryList, so both sources of that call are silenced before the
    // list goes: `watcher` by removing the listener, this one by deleting it.
    shownFolderWatcher = nullptr;
    // The list goes before the thread that scans for it.
    directoryList->removeChangeListener(this);
    directoryList = nullptr;
    // Waits up to five seconds for the scan in progress. The scan calls the filter methods of this
    // object, so the thread has to end while the object is still whole.
    directoryThread.stopThread(5000);
}

// An id outside 1 to 5 gives an empty File. comboBoxChanged drops an empty path before it touches
// the watches or the list, so an id such as 6 would change nothing.
juce::File MediaFileBrowser::getPlaceFolder(int placeId)
{
    switch (placeId)
    {
    case 1:
        return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    case 2:
        return juce::File::getSpecialLocation(juce::File::userDesktopDirectory);
    case 3:
        return juce::File::getSpecialLocation(juce::File::userMusicDirectory);
    case 4:
        return juce::File::getSpecialLocation(juce::File::userMoviesDirectory);
    case 5:
        return juce::File::getSpecialLocation(juce::File::userPicturesDirectory);
    default:
        return {};
    }
}

// Null is ignored. A listener added twice is told twice, and one removeListener call takes out
// both entries.
void MediaFileBrowser::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.push_back(listener);
}

void MediaFileBrowser::removeListener(Listener* listener)
{
    listeners.remove(listener);
}

// The flag is kept beside the list box's own setting because keyPressed reads it to decide whether
// Ctrl+A selects all.
void MediaFileBrowser::setMultipleSelectionEnabled(bool enabled)
{
    multipleSelectionEnabled = enabled;
    fileList->setMultipleSelectionEnabled(enabled);
}

// Asks the directory list and not `shown`, which may still hold the previous folder until the
// change message arrives. setCurrentFolder relies on this naming the new folder as soon as
// setDirectory has returned.
juce::File MediaFileBrowser::getCurrentFolder() const
{
    return directoryList->getDirectory();
}

bool MediaFileBrowser::isStillLoading() const
{
    return directoryList->isStillLoading();
}

juce::Button& MediaFileBrowser::getParentFolderButton() noexcept
{
    return *parentFolderButton;
}

juce::Button& MediaFileBrowser::getBrowseButton() noexcept
{
    return *browseButton;
}

// At 600 by 400 the combo ends at 528, the two buttons start at 536 and 568, and the list is 584
// by 352: gaps and margins of 8 throughout.
void MediaFileBrowser::resized()
{
    const int w = getWidth(), h = getHeight();
    parentFolderButton->setBounds(w - 64, 8, 24, 24);
    browseButton->setBounds(w - 32, 8, 24, 24);
    fileList->setBounds(8, 40, w - 16, h - 48);
    folderCombo->setBounds(8, 8, w - 80, 24);
}

bool MediaFileBrowser::isFileSuitable(const juce::File& file) const
{
    // Without a format manager no file is listed, and the browser shows folders alone.
    if (formatManager == nullptr)
        return false;
    // getFileExtension keeps the dot, so "take.wav" gives ".wav" and the manager is asked about
    // "wav". A name without an extension is asked about as an empty string.
    const juce::String extension = file.getFileExtension();
    return formatManager->isExtensionSupported(extension.isEmpty() ? std::string()
                                                                    : extension.substring(1).toStdString());
}

// Keeps hidden folders, on Linux those whose name starts with a dot, out of the rows. One can
// still be opened by typing its path, as comboBoxChanged does not ask this filter.
bool MediaFileBrowser::isDirectorySuitable(const juce::File& folder) const
{
    return !folder.isHidden();
}

// The range check for the row methods: -1, which the list box gives for no selection, comes back
// with `valid` false. isDirectory is what the scan saw, so callers that depend on the present
// state ask the disk again.
MediaFileBrowser::RowEntry MediaFileBrowser::entryAt(int row) const
{
    RowEntry entry;
    if (shown == nullptr || row < 0 || row >= int(shown->entries.size()))
        return entry;
    const auto& e = shown->entries[size_t(row)];
    entry.file = shown->folder.getChildFile(e.name);
    entry.isDirectory = e.isDirectory;
    entry.valid = true;
    return entry;
}

juce::File MediaFileBrowser::getRowFile(int row) const
{
    return entryAt(row).file;
}

int MediaFileBrowser::getNumRows()
{
    return shown == nullptr ? 0 : int(shown->entries.size());
}

// Copies are made on first use and kept. paintListBoxItem asks for two inks, white and black, so a
// picture gets at most two copies. The returned reference stays good when the vector grows,
// because the vector moves the owning pointers and not the drawables.
const juce::Drawable& MediaFileBrowser::recoloured(int icon, juce::Colour colour)
{
    auto& copies = tinted[icon];
    for (auto& t : copies)
        if (t.colour == colour)
            return *t.drawable;
    const juce::Drawable* source = icon == folderPicture      ? folderIcon.get()
                                   : icon == audioFilePicture ? audioFileIcon.get()
                                   : icon == playPicture      ? playIcon.get()
                                                              : stopIcon.get();
    auto copy = source->createCopy();
    // Just the black parts of a picture take the ink; its other colours stay as drawn.
    copy->replaceColour(juce::Colours::black, colour);
    copies.push_back({colour, std::move(copy)});
    return *copies.back().drawable;
}

void MediaFileBrowser::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    juce::Colour ink = juce::Colours::white;
    if (selected)
    {
        g.fillAll(findColour(velk::BaseTheme::highlightColourId));
        ink = juce::Colours::black;
    }
    const RowEntry entry = entryAt(row);
    if (!entry.valid)
        return;

    const bool folder = entry.isDirectory;
    recoloured(folder ? folderPicture : audioFilePicture, ink)
        .drawWithin(g, juce::Rectangle<float>(5.0f, 5.0f, 14.0f, float(std::max(height - 10, 0))),
                    juce::RectanglePlacement::centred, 1.0f);
    // In a row 500 wide and 22 high the picture is 14 square and starts at x 478. That lies inside
    // the strip from 468 to 499 which listBoxItemClicked accepts, so the two must be changed
    // together. Folders have no preview and get no picture.
    if (!folder)
        recoloured(row == playingRow ? stopPicture : playPicture, ink)
            .drawWithin(g, juce::Rectangle<float>(float(width - height), 4.0f, float(height - 8), float(height - 8)),
                        juce::RectanglePlacement::stretchToFit, 1.0f);

    g.setColour(ink);
    g.setFont(font.withHeight(18.0f));
    // The text stops 24 short of the right edge, at 476 in a 500 wide row, just before the play
    // picture. Longer names end in an ellipsis.
    g.drawText(entry.file.getFileName(), 24, 0, std::max(width - 48, 0), height, juce::Justification::centredLeft,
               true);
}

void MediaFileBrowser::stopPreview()
{
    // Kept aside because the row has to be redrawn after playingRow is cleared: paintListBoxItem
    // picks the stop picture by comparing with that field.
    const int row = playingRow;
    playingRow = -1;
    playingFile = juce::File();
    fileList->repaintRow(row);
    if (audioIO != nullptr)
    {
        audioIO->pause();
        audioIO->disconnectSource();
    }
}

void MediaFileBrowser::listBoxItemClicked(int row, const juce::MouseEvent& e)
{
    // Read and cleared before the strip test, so that a click outside the strip uses the flag up
    // as well.
    const bool moved = selectionMovedByPress;
    selectionMovedByPress = false;
    // Only within the strip: a press that ends a drag elsewhere (one that
    // could not start) arrives here at the point of release.
    const int rowWidth = fileList->getVisibleRowWidth();
    if (e.x < rowWidth - playStripWidth || e.x >= rowWidth || e.y < 0 || e.y >= fileList->getRowHeight())
        return;
    // With a preview running, a click on another row does nothing here: the selection change has
    // already gone to selectedRowsChanged, which does the switching. When it has switched to this
    // row, `moved` is set and keeps the same click from stopping it.
    if (playingRow < 0)
        startPlayback(row);
    else if (row == playingRow && !moved)
        stopPreview();
}

void MediaFileBrowser::openRow(int row)
{
    const RowEntry entry = entryAt(row);
    if (!entry.valid)
        return;
    if (entry.isDirectory)
    {
        setCurrentFolder(entry.file);
        return;
    }
    // A listener may remove itself (or go) while it is told.
    const auto snapshot = listeners;
    juce::WeakReference<MediaFileBrowser> self(this);
    for (auto* listener : snapshot)
    {
        // A listener may delete the browser. The entry and the snapshot are locals and outlive it,
        // but `listeners` does not, so this test comes before the search.
        if (self == nullptr)
            return;
        if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
            listener->fileSelected(entry.file);
    }
}

void MediaFileBrowser::listBoxItemDoubleClicked(int row, const juce::MouseEvent&)
{
    openRow(row);
}

void MediaFileBrowser::returnKeyPressed(int row)
{
    openRow(row);
}

// Lets a running preview follow the selection, for instance with the arrow keys. With no preview
// running, a selection starts none.
void MediaFileBrowser::selectedRowsChanged(int)
{
    if (playingRow < 0)
        return;
    const int before = playingRow;
    // On a folder, or a file with no decoder, startPlayback returns early and the old preview goes
    // on. playingRow is then unchanged, which is how the next test tells a real switch from a
    // refused one.
    startPlayback(fileList->getSelectedRow(0));
    if (playingRow != before && juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown())
    {
        // The click that moved the selection arrives next; it must not stop
        // the preview it has just switched.
        selectionMovedByPress = true;
        // Drops the flag once the present mouse event is done, in case no click used it; left set,
        // it would swallow a later click meant to stop the preview. The weak reference covers a
        // browser deleted in between.
        juce::MessageManager::callAsync([self = juce::WeakReference<MediaFileBrowser>(this)] {
            if (self != nullptr)
                self->selectionMovedByPress = false;
        });
    }
}

// One folder or stale row among the selected ones returns a void var, for which JUCE starts no
// drag at all. Three files and a folder therefore do not drag as three files.
juce::var MediaFileBrowser::getDragSourceDescription(const juce::SparseSet<int>& rows)
{
    juce::Array<juce::var> paths;
    for (int i = 0; i < rows.size(); ++i)
    {
        const RowEntry entry = entryAt(rows[i]);
        if (!entry.valid || entry.isDirectory)
            return {};
        paths.add(entry.file.getFullPathName());
    }
    return paths;
}

void MediaFileBrowser::goToParent()
{
    const juce::File current = getCurrentFolder();
    // The root is its own parent.
    setCurrentFolder(isRoot(current) ? current : current.getParentDirectory());
}

// Called for keys pressed in the browser and in its list. Returning true ends the handling of the
// key; false lets it go on, to the list box for example.
bool MediaFileBrowser::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto modifiers = key.getModifiers();
    const int r = fileList->getSelectedRow(0);
    if (modifiers.isCommandDown())
    {
        if (multipleSelectionEnabled && juce::CharacterFunctions::toUpperCase(juce::juce_wchar(key.getKeyCode())) == 'A')
        {
            juce::SparseSet<int> all;
            if (getNumRows() > 0)
                all.addRange({0, getNumRows()});
            // Without notification, or selectedRowsChanged would move a running preview to the
            // first row.
            fileList->setSelectedRows(all, juce::dontSendNotification);
            return true;
        }
        return false;
    }
    // Arrows with Shift and the like are left to the list box, which uses them to extend the
    // selection.
    if (modifiers.isAnyModifierKeyDown())
        return false;
    if (key.getKeyCode() == juce::KeyPress::leftKey)
    {
        goToParent();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::rightKey)
    {
        const RowEntry entry = entryAt(r);
        // The disk is asked again because the folder may have gone since the scan.
        if (entry.valid && entry.isDirectory && entry.file.isDirectory())
        {
            setCurrentFolder(entry.file);
            return true;
        }
        return false;
    }
    if (key.getKeyCode() == juce::KeyPress::spaceKey)
    {
        // The first test matters when nothing plays and nothing is selected: both values are then
        // -1, and equality alone would disconnect the engine's source. startPlayback(-1) simply
        // returns.
        if (playingRow >= 0 && r == playingRow)
            stopPreview();
        else
            startPlayback(r);
        return true;
    }
    return false;
}

void MediaFileBrowser::changeListenerCallback(juce::ChangeBroadcaster*)
{
    auto next = directoryList->getContents();
    // Within one folder the selected rows and the previewed row follow their
    // files into the new list.
    const bool sameFolder = shown != nullptr && shown->folder == next->folder;
    std::vector<juce::String> selectedNames;
    const auto selected = fileList->getSelectedRows();
    if (sameFolder)
        for (int i = 0; i < selected.size(); ++i)
            if (const int row = selected[i]; row >= 0 && row < getNumRows())
                selectedNames.push_back(shown->entries[size_t(row)].name);
    shown = std::move(next);

    juce::SparseSet<int> reselected;
    // Compared by folder and not through sameFolder: the previewed file is looked for whenever the
    // new list shows the folder it lies in.
    const juce::String playingName = playingFile.getParentDirectory() == shown->folder ? playingFile.getFileName()
                                                                                        : juce::String();
    playingRow = -1;
    if (!selectedNames.empty() || playingName.isNotEmpty())
    {
        // binary_search below needs the names in order.
        std::sort(selectedNames.begin(), selectedNames.end());
        for (int row = 0; row < getNumRows(); ++row)
        {
            const juce::String& name = shown->entries[size_t(row)].name;
            if (std::binary_search(selectedNames.begin(), selectedNames.end(), name))
                reselected.addRange({row, row + 1});
            if (name == playingName)
                playingRow = row;
        }
    }
    // Row and file are cleared together, so that playingFile does not name a file that no row
    // shows as playing.
    if (playingRow < 0)
        playingFile = juce::File();

    folderCombo->setText(shown->folder.getFullPathName(), juce::dontSendNotification);
    // The list box must learn the new row count first, since setSelectedRows drops rows beyond the
    // count it knows. The selection is then restored silently, or it would count as a user's
    // choice and start a preview.
    fileList->updateContent();
    fileList->setSelectedRows(reselected, juce::dontSendNotification);
    fileList->repaint();
}

// The folder reported is not looked at, as refreshing the shown one serves every watch. The watch
// itself is chosen again just while it sits on an ancestor, since the change may be the missing
// folder appearing.
void MediaFileBrowser::folderChanged(const juce::File&)
{
    directoryList->refresh();
    fileList->repaint();
    if (watchingAncestor)
        watchShownFolder();
}

void MediaFileBrowser::setCurrentFolder(const juce::File& folder)
{
    // The list moves first because watchShownFolder asks it for the current folder.
    directoryList->setDirectory(folder);
    watchShownFolder();
}

void MediaFileBrowser::watchShownFolder()
{
    const juce::File folder = getCurrentFolder();
    watchingAncestor = false;
    // Being in the array is not enough: a watched folder that has been deleted needs a watch above
    // it to notice its return.
    if (watchedFolders.contains(folder) && folder.isDirectory())
    {
        shownFolderWatcher = nullptr;
        return;
    }
    juce::File watched = folder;
    // With /media/usb/takes shown and just /media present, the climb stops at /media. Once
    // /media/usb appears, folderChanged runs this again and the watch moves down to it. The second
    // test ends the loop at the root, which is its own parent.
    while (!watched.isDirectory() && watched.getParentDirectory() != watched)
        watched = watched.getParentDirectory();
    watchingAncestor = watched != folder;
    shownFolderWatcher = std::make_unique<FileSystemWatcher>();
    shownFolderWatcher->addListener(this);
    shownFolderWatcher->addFolder(watched);
}

void MediaFileBrowser::buttonClicked(juce::Button* button)
{
    if (button == parentFolderButton.get())
        goToParent();
    else if (button == browseButton.get())
    {
        // Held in a member because launchAsync returns at once and the chooser has to live until
        // its callback. The last argument asks for JUCE's own dialog instead of the system's.
        chooser = std::make_unique<juce::FileChooser>(tr("Please choose a folder"), getCurrentFolder(), "*", false);
        chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [self = juce::WeakReference<MediaFileBrowser>(this)](const juce::FileChooser& c) {
                                 if (self == nullptr)
                                     return;
                                 const juce::File chosen = c.getResult();
                                 // A cancelled dialog gives an empty File, and the folder stays as
                                 // it is.
                                 if (chosen != juce::File() && chosen.isDirectory())
                                     self->setCurrentFolder(chosen);
                             });
    }
}

void MediaFileBrowser::comboBoxChanged(juce::ComboBox*)
{
    // Id 0 means typed text that matches no item. Typed paths may start with "~", which JUCE
    // counts as absolute and expands.
    const int id = folderCombo->getSelectedId();
    juce::File path;
    if (id > 0 && id < firstRootItemId)
        path = getPlaceFolder(id);
    else if (id == 0)
    {
        const juce::String typed = folderCombo->getText().trim();
        if (typed.isNotEmpty() && juce::File::isAbsolutePath(typed))
            path = juce::File(typed);
    }
    else if (id - firstRootItemId < roots.size())
        path = roots[id - firstRootItemId];

    if (path == juce::File() || !path.exists())
        return; // the combo keeps what the user typed
    watcher.addFolder(path);
    watchedFolders.add(path);
    folderCombo->setText(path.getFullPathName(), juce::dontSendNotification);
    // An existing file may be typed too. It is watched, but the list stays on its folder.
    if (path.isDirectory())
        setCurrentFolder(path);
    else
        watchShownFolder();
}

// The early returns before the engine is touched leave a running preview alone. The decoder is
// made ahead of the pause for that reason: a file that cannot be decoded does not interrupt the
// one playing.
void MediaFileBrowser::startPlayback(int row)
{
    const RowEntry entry = entryAt(row);
    if (!entry.valid || audioIO == nullptr || formatManager == nullptr)
        return;
    // Asks the disk and not the entry, which holds what the scan saw.
    if (entry.file.isDirectory())
        return;
    std::string error;
    auto decoder = formatManager->createAudioDecoderFromFile(
        velk::files::File(entry.file.getFullPathName().toStdString()), error, nullptr);
    if (decoder == nullptr)
        return;
    // A running preview is paused first: the engine ignores play while it
    // plays, and would go on with the old range.
    if (audioIO->getPlaybackState() == velk::audio::PlaybackState::Playing)
        audioIO->pause();
    const long long length = decoder->getNumOfSourceSamples();
    if (!audioIO->connectSource(decoder))
        return;
    audioIO->play(0, velk::types::Range<int64_t>(0, length), false);
    const int before = playingRow;
    playingRow = row;
    // Stored beside the row because changeListenerCallback needs the name to find the row again
    // after a rescan.
    playingFile = entry.file;
    // Both rows are redrawn: the old one goes back to the play picture, the new one gets the stop
    // picture.
    fileList->repaintRow(before);
    fileList->repaintRow(row);
}
