#pragma once

// The dockable "Media File Browser": a combo of places with an editable
// path, buttons to the parent folder and to a folder chooser, and a list of
// the current folder's sub-folders and of the files some format can load.
// A click on a file row's right end previews the file through the audio
// engine; a double click or Return hands it to the listeners; rows drag out
// as a list of paths. The folder shown is kept in the editing settings.

#include "workspace/FileSystemWatcher.h"
#include "workspace/MediaDirectoryList.h"
#include "workspace/base/DockableComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <list>
#include <memory>

namespace velk
{
class IconButton;
namespace files
{
class MediaFileFormatManager;
}
namespace audio
{
class AudioIO;
}
} // namespace velk

class MediaFileBrowser : public velk::DockableComponent,
                         public juce::Button::Listener,
                         public juce::ComboBox::Listener,
                         public juce::ChangeListener,
                         public juce::ListBoxModel,
                         public juce::FileFilter,
                         public FileSystemWatcher::Listener,
                         public juce::KeyListener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void fileSelected(const juce::File& file) = 0;
    };

    // Combo item id of the first file-system root; the places are 1 to 5.
    static constexpr int firstRootItemId = 4096;
    // Editing setting that holds the last folder shown (a UTF-8 path).
    static constexpr int lastMediaFolderSettingId = 2;

    // Neither is owned; audioIO may be null (nothing is previewed then).
    MediaFileBrowser(const velk::files::MediaFileFormatManager* formatManager, velk::audio::AudioIO* audioIO);
    ~MediaFileBrowser() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    void setMultipleSelectionEnabled(bool enabled);

    // The folder shown, and the place the browser would open for a place id
    // of the combo (1 Documents, 2 Desktop, 3 Music, 4 Movies, 5 Pictures).
    juce::File getCurrentFolder() const;
    static juce::File getPlaceFolder(int placeId);
    // The entry a row shows; an empty file outside the list.
    juce::File getRowFile(int row) const;
    // Row of the file being previewed; -1 when none.
    int getPlayingRow() const noexcept { return playingRow; }
    // Whether the list has read its folder to the end.
    bool isStillLoading() const;

    juce::ComboBox& getFolderCombo() noexcept { return *folderCombo; }
    juce::ListBox& getFileList() noexcept { return *fileList; }
    juce::Button& getParentFolderButton() noexcept;
    juce::Button& getBrowseButton() noexcept;

    // Component
    void resized() override;

    // FileFilter (called on the scan thread)
    bool isFileSuitable(const juce::File& file) const override;
    bool isDirectorySuitable(const juce::File& folder) const override;

    // ListBoxModel
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemClicked(int row, const juce::MouseEvent& e) override;
    void listBoxItemDoubleClicked(int row, const juce::MouseEvent& e) override;
    void returnKeyPressed(int row) override;
    void selectedRowsChanged(int lastRowSelected) override;
    juce::var getDragSourceDescription(const juce::SparseSet<int>& rows) override;

    // KeyListener
    using juce::Component::keyPressed;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;

    // ChangeListener (the directory list)
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    // FileSystemWatcher::Listener
    void folderChanged(const juce::File& folder) override;
    // Button::Listener
    void buttonClicked(juce::Button* button) override;
    // ComboBox::Listener
    void comboBoxChanged(juce::ComboBox* combo) override;

    void startPlayback(int row);
    // Pauses the engine and lets go of its source; no row plays afterwards.
    void stopPreview();

private:
    struct RowEntry
    {
        juce::File file;
        bool isDirectory = false;
        bool valid = false;
    };
    RowEntry entryAt(int row) const;
    void openRow(int row);
    void setCurrentFolder(const juce::File& folder);
    void goToParent();
    void watchShownFolder();
    const juce::Drawable& recoloured(int icon, juce::Colour colour);

    int playingRow = -1;
    juce::File playingFile;
    juce::Array<juce::File> roots;
    const velk::files::MediaFileFormatManager* formatManager;
    velk::audio::AudioIO* audioIO;
    std::list<Listener*> listeners;
    juce::Font font;
    juce::TimeSliceThread directoryThread{"Directory-look-up"};
    std::unique_ptr<velk::MediaDirectoryList> directoryList;
    // The list the rows show: the directory list's contents as of the last
    // change message, so that row numbers stay put between two updates.
    std::shared_ptr<const velk::MediaDirectoryList::Contents> shown;
    bool multipleSelectionEnabled = false;
    std::unique_ptr<velk::IconButton> parentFolderButton;
    std::unique_ptr<velk::IconButton> browseButton;
    std::unique_ptr<juce::ListBox> fileList;
    std::unique_ptr<juce::ComboBox> folderCombo;
    std::unique_ptr<juce::Drawable> folderIcon, audioFileIcon, playIcon, stopIcon;
    // Recoloured copies of the four row pictures, by picture and colour.
    struct Tinted
    {
        juce::Colour colour;
        std::unique_ptr<juce::Drawable> drawable;
    };
    std::vector<Tinted> tinted[4];
    FileSystemWatcher watcher;
    // Folders given to `watcher`, and a watch of the folder shown when it is
    // not one of them (sub-folders entered by double click refresh too).
    juce::Array<juce::File> watchedFolders;
    std::unique_ptr<FileSystemWatcher> shownFolderWatcher;
    // The shown folder does not exist (yet): the watch is on the nearest
    // folder above it that does, and moves down once it appears.
    bool watchingAncestor = false;
    // Set while a mouse press moves the selection, so that the click which
    // follows does not stop the preview that the selection just switched.
    bool selectionMovedByPress = false;
    std::unique_ptr<juce::FileChooser> chooser;
    JUCE_DECLARE_WEAK_REFERENCEABLE(MediaFileBrowser)
};
