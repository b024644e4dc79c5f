/*
 * Shows a JUCE file dialog for a chooser object that holds the filters and the start path, and
 * puts the confirmed paths into its `results`. show blocks in a modal loop, while showAsync
 * returns and reports through a callback; both give way to showHook when it is set and otherwise
 * need the message thread. ChooserContent builds the dialog's body and works directly on the
 * chooser, so the chooser must outlive the dialog. Confirming runs through accept, which fills
 * `results` and then ends the modal state with 1; cancelling ends it with 0.
 */
#include "workspace/NativeFileChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <memory>

namespace velk::ui
{
// Shared by all choosers. It is asked before the test for the message thread, so with a hook set
// no JUCE message loop is needed, and the hook's return value stands for the user's confirmation.
NativeFileChooser::ShowHook NativeFileChooser::showHook;

NativeFileChooser::NativeFileChooser(std::string title_, const velk::files::File& initialFile_,
                                     const velk::files::FileFilter& filter)
    : title(std::move(title_)), filters{filter}, initialFile(initialFile_)
{
}

// Preselects the first filter that supports the initial file's extension: for /tmp/mix.flac with a
// WAV filter followed by a FLAC one, index 1. Without a match selectedFilterIndex keeps its
// initial value.
NativeFileChooser::NativeFileChooser(std::string title_, const velk::files::File& initialFile_,
                                     std::list<velk::files::FileFilter> filters_)
    : title(std::move(title_)), filters(std::move(filters_)), initialFile(initialFile_)
{
    // Works on the members, since title_ and filters_ have been moved from by now.
    const auto& path = initialFile.getFullPath();
    const auto dot = path.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    int index = 0;
    for (const auto& f : filters)
    {
        if (f.supportsExtension(extension))
        {
            selectedFilterIndex = index;
            break;
        }
        ++index;
    }
}

// Builds the item text of the save dialog's type box, such as "Audio (*.wav;*.aif)". Extensions
// are expected without a dot, as "*." is put before them.
std::string NativeFileChooser::filterTitle(const velk::files::FileFilter& filter)
{
    std::string text = filter.getDescription() + " (";
    bool first = true;
    for (const auto& e : filter.getExtensions())
    {
        if (!first)
            text += ";";
        text += "*." + e;
        first = false;
    }
    return text + ")";
}

// Swaps the extension when the user picks another type: "mix.wav" becomes "mix.flac", and a bare
// "mix" becomes "mix.flac" too. savedName, in contrast, appends and keeps what is there.
std::string NativeFileChooser::nameForFilter(const std::string& name, const velk::files::FileFilter& filter)
{
    if (filter.getExtensions().empty())
        return name;
    const auto dot = name.rfind('.');
    // A dot in first place starts a hidden name and not an extension, so ".take" becomes
    // ".take.flac" instead of losing its name.
    const std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return base + "." + filter.getExtensions().front();
}

// Saving lists files of the selected type, opening lists those of all filters together. An empty
// result makes ExtensionFilter show every file, which is also what a selected index out of range
// leads to when saving.
std::vector<std::string> NativeFileChooser::allowedExtensions(FileChooserMode mode) const
{
    std::vector<std::string> all;
    if (mode == FileChooserMode::saveFile)
    {
        if (selectedFilterIndex >= 0 && selectedFilterIndex < int(filters.size()))
            all = std::next(filters.begin(), selectedFilterIndex)->getExtensions();
        return all;
    }
    for (const auto& f : filters)
        for (const auto& e : f.getExtensions())
            all.push_back(e);
    return all;
}

namespace
{
juce::String fromUtf8(const std::string& text)
{
    // The length is passed along, so the text is not read up to a terminator.
    return juce::String::fromUTF8(text.data(), int(text.size()));
}

// Shows folders and the files with one of the extensions (any case); every
// file when there are none.
class ExtensionFilter : public juce::FileFilter
{
public:
    ExtensionFilter() : juce::FileFilter({}) {}
    // Replaces the earlier list, as selectType calls this again for each new type. Extensions are
    // stored in lower case because `allows` lowers the name's extension before it compares.
    void set(std::vector<std::string> list)
    {
        extensions.clear();
        for (auto& e : list)
            extensions.add(fromUtf8(e).toLowerCase());
    }
    bool allows(const juce::String& fileName) const
    {
        if (extensions.isEmpty())
            return true;
        // The argument is a bare name, so the File is made without the usual demand for an
        // absolute path. "Take.WAV" is looked up as "wav". For "a.tar.gz" that is "gz", the part
        // after the last dot, so a list entry has to be a single part. A name without an extension
        // is looked up as an empty string.
        return extensions.contains(juce::File::createFileWithoutCheckingPath(fileName)
                                       .getFileExtension()
                                       .fromFirstOccurrenceOf(".", false, false)
                                       .toLowerCase());
    }
    bool isFileSuitable(const juce::File& file) const override { return allows(file.getFileName()); }
    // Folders stay visible whatever the type, or there would be no way to walk through them.
    bool isDirectorySuitable(const juce::File&) const override { return true; }

private:
    juce::StringArray extensions;
};

// The body of the dialog. It keeps a reference to the chooser and changes it while open:
// selectedFilterIndex as soon as another type is picked, `results` on confirmation.
class ChooserContent : public juce::Component, private juce::FileBrowserListener
{
public:
    static constexpr int rowHeight = 34, buttonsHeight = 44;
    static constexpr int highlightColourId = 0x2001002; // the theme's highlight

    ChooserContent(NativeFileChooser& c, FileChooserMode m) : chooser(c), mode(m)
    {
        const bool save = mode == FileChooserMode::saveFile;
        // Filled before the browser exists, since the browser starts listing with it at once.
        filter.set(chooser.allowedExtensions(mode));

        juce::File folder;
        // A relative initial directory is ignored, as a juce::File is meant to be built from an
        // absolute path.
        if (isAbsolute(chooser.initialDirectory))
            folder = juce::File(fromUtf8(chooser.initialDirectory));
        juce::File start = folder;
        const std::string fileName = chooser.initialFile.getFileName();
        if (save)
        {
            // Saving tries the initial directory, then the folder of the initial file, then the
            // home folder. With no initial directory and /tmp/mix.wav as the initial file, the
            // dialog opens in /tmp with "mix.wav" in the name box. Opening goes straight from the
            // initial directory to the home folder.
            if (!folder.isDirectory())
            {
                const auto& path = chooser.initialFile.getFullPath();
                const juce::File parent = isAbsolute(path) ? juce::File(fromUtf8(path)).getParentDirectory() : juce::File();
                folder = parent.isDirectory() ? parent : juce::File::getSpecialLocation(juce::File::userHomeDirectory);
            }
            // Given a path that is no folder, the browser shows its parent and puts the last part
            // into the name box.
            start = fileName.empty() ? folder : folder.getChildFile(fromUtf8(fileName));
        }
        else if (!folder.isDirectory())
            start = juce::File::getSpecialLocation(juce::File::userHomeDirectory);

        // Choosing a folder replaces this value instead of adding to it, which takes away the
        // right to pick files. Saving keeps the typed name while the user moves between folders,
        // and accept therefore clears the box itself when a name turns out to be a folder.
        int flags = juce::FileBrowserComponent::canSelectFiles;
        if (mode == FileChooserMode::openFolder)
            flags = juce::FileBrowserComponent::canSelectDirectories | juce::FileBrowserComponent::openMode;
        else if (save)
            flags |= juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::doNotClearFileNameOnRootChange;
        else
        {
            flags |= juce::FileBrowserComponent::openMode;
            if (mode == FileChooserMode::openMultipleFiles || chooser.allowsMultipleSelection)
                flags |= juce::FileBrowserComponent::canSelectMultipleItems;
        }
        // The browser keeps the pointer to the filter and does not own it.
        browser = std::make_unique<juce::FileBrowserComponent>(flags, start, &filter, nullptr);
        browser->setName("fileBrowser");
        browser->setFilenameBoxLabel(save ? "Save as:" : "File:");
        browser->addListener(this);
        addAndMakeVisible(*browser);
        // The display component's type is not a Component, so the cast goes across to the actual
        // list, which is one.
        if (auto* list = dynamic_cast<juce::Component*>(browser->getDisplayComponent()))
        {
            list->setName("fileList");
            // Rows in the theme's text and highlight colours, readable on its dark list.
            auto& lf = getLookAndFeel();
            const auto highlight = lf.isColourSpecified(highlightColourId) ? lf.findColour(highlightColourId)
                                                                          : juce::Colour(0xffeeac18);
            list->setColour(juce::DirectoryContentsDisplayComponent::textColourId, juce::Colour(0xffe6e6e6));
            list->setColour(juce::DirectoryContentsDisplayComponent::highlightColourId, highlight);
            list->setColour(juce::DirectoryContentsDisplayComponent::highlightedTextColourId, juce::Colours::black);
        }
        // FileBrowserComponent gives no access to its name box, so the box is looked up among the
        // children. nameBox stays null when no text editor is found, which is why its users test
        // it.
        for (auto* child : browser->getChildren())
            if (auto* editor = dynamic_cast<juce::TextEditor*>(child))
                nameBox = editor;
        if (nameBox != nullptr)
        {
            nameBox->setName("fileNameBox");
            // JUCE makes the box read-only where several files may be
            // picked; a path typed into it opens as well (see filesToOpen).
            if (mode == FileChooserMode::openFile || mode == FileChooserMode::openMultipleFiles)
                nameBox->setReadOnly(false);
            // Kept so that the browser's own handling of Return still runs for what the new
            // handler does not take.
            auto original = nameBox->onReturnKey;
            nameBox->onReturnKey = [this, original] {
                // A typed path to a file confirms at once; anything else
                // (a folder, a bare name) goes the browser's way.
                const auto text = nameBox->getText();
                // "drums/kick.wav" goes to accept, while "drums/" with such a folder present goes
                // to the browser. An absolute path works as well, because getChildFile returns it
                // as it stands.
                if (text.containsChar('/') && !browser->getRoot().getChildFile(text).isDirectory())
                    accept();
                else if (original)
                    original();
            };
        }

        if (save)
        {
            typeLabel.setText("Save as type:", juce::dontSendNotification);
            typeLabel.setName("fileTypeLabel");
            typeLabel.setBorderSize(juce::BorderSize<int>(1, 0, 1, 2));
            typeLabel.setMinimumHorizontalScale(0.6f);
            addAndMakeVisible(typeLabel);
            typeBox.setName("fileTypeBox");
            // Ids start at 1 because JUCE reserves 0 for no selection. The rest of the code uses
            // the item index, which counts from 0 like selectedFilterIndex.
            int id = 1;
            for (const auto& f : chooser.filters)
                typeBox.addItem(fromUtf8(NativeFileChooser::filterTitle(f)), id++);
            // Set silently and before onChange is assigned, so that opening the dialog does not
            // rename the initial file through selectType.
            if (chooser.selectedFilterIndex >= 0 && chooser.selectedFilterIndex < int(chooser.filters.size()))
                typeBox.setSelectedItemIndex(chooser.selectedFilterIndex, juce::dontSendNotification);
            typeBox.onChange = [this] { selectType(typeBox.getSelectedItemIndex()); };
            addAndMakeVisible(typeBox);
            int i = 0;
            for (auto& extra : chooser.extraButtons)
            {
                auto b = std::make_unique<juce::TextButton>(fromUtf8(std::get<0>(extra)));
                b->setName("extraButton" + juce::String(i++));
                // Points into the chooser's own list of buttons, so that list must not change
                // while the dialog is open.
                auto* action = &std::get<1>(extra);
                b->onClick = [this, action] {
                    // A button may come without an action. The click itself does not close the
                    // dialog.
                    if (*action)
                        (*action)(&chooser, true);
                };
                addAndMakeVisible(*b);
                extraButtons.push_back(std::move(b));
            }
        }

        okButton.setButtonText(save ? "Save" : "Open");
        okButton.setName("okButton");
        okButton.onClick = [this] { accept(); };
        addAndMakeVisible(okButton);
        cancelButton.setButtonText("Cancel");
        cancelButton.setName("cancelButton");
        cancelButton.addShortcut(juce::KeyPress(juce::KeyPress::escapeKey));
        cancelButton.onClick = [this] { finish(0); };
        addAndMakeVisible(cancelButton);
        // Needs the browser and nameBox, so it runs after both are set.
        updateOkButton();

        // The type row takes 400 for label and box and 100 for each extra button. Two buttons need
        // 616 and the width stays 640; three make it 716. setSize comes last because it calls
        // resized, which places the children made above.
        const int rowWidth = 400 + 100 * int(extraButtons.size());
        setSize(std::max(640, rowWidth + 16), 480);
    }

    // The members, the browser among them, are destroyed after this body, so the listener is
    // removed while both sides still exist.
    ~ChooserContent() override { browser->removeListener(this); }

    void resized() override
    {
        auto area = getLocalBounds().reduced(8);
        auto buttons = area.removeFromBottom(buttonsHeight).withTrimmedTop(8);
        cancelButton.setBounds(buttons.removeFromRight(90));
        buttons.removeFromRight(8);
        okButton.setBounds(buttons.removeFromRight(90));
        // At a height of 480 the browser gets 420 when opening. When saving, the type row and a
        // gap of 4 come off that, which leaves 382.
        if (mode == FileChooserMode::saveFile)
        {
            const auto row = area.removeFromBottom(rowHeight);
            typeLabel.setBounds(row.getX(), row.getY() + 6, 80, 22);
            typeBox.setBounds(row.getX() + 80, row.getY() + 6, 320, 22);
            for (size_t i = 0; i < extraButtons.size(); ++i)
                extraButtons[i]->setBounds(row.getX() + 400 + 100 * int(i), row.getY(), 92, rowHeight);
            area.removeFromBottom(4);
        }
        browser->setBounds(area);
    }

    // Set by ChooserWindow; receives 1 for a confirmed choice and 0 for a cancelled one.
    std::function<void(int)> onFinish;

private:
    // Stricter than JUCE's own test, which also accepts paths that start with "~".
    static bool isAbsolute(const std::string& path) { return !path.empty() && path.front() == '/'; }

    void selectType(int index)
    {
        // The box reports -1 when nothing is selected.
        if (index < 0 || index >= int(chooser.filters.size()))
            return;
        const auto& f = *std::next(chooser.filters.begin(), index);
        chooser.selectedFilterIndex = index;
        // The browser already holds this filter, so a change inside it goes unnoticed; setting it
        // again and refreshing make the list follow the new type.
        filter.set(f.getExtensions());
        browser->setFileFilter(&filter);
        browser->refresh();
        if (nameBox != nullptr)
        {
            const auto renamed = NativeFileChooser::nameForFilter(nameBox->getText().toStdString(), f);
            // The second argument makes the box announce the change, as it does for typing.
            nameBox->setText(fromUtf8(renamed), true);
        }
    }

    // The name with the selected type's extension when it has none of them.
    juce::File withTypeExtension(const juce::File& file) const
    {
        // getSiblingFile swaps the name and keeps the folder: /tmp/mix with FLAC selected becomes
        // /tmp/mix.flac.
        return file.getSiblingFile(fromUtf8(chooser.savedName(file.getFileName().toStdString())));
    }

    // Each return ahead of the last two steps leaves the dialog open and `results` untouched, so a
    // refused choice can simply be corrected.
    void accept()
    {
        std::vector<juce::File> chosen;
        if (mode == FileChooserMode::saveFile)
        {
            if (nameBox != nullptr && nameBox->getText().isEmpty())
                return;
            const auto file = browser->getSelectedFile(0);
            // A name that turns out to be a folder is entered instead of saved to, and the box is
            // cleared for the file name still to come.
            if (file.isDirectory())
            {
                browser->setRoot(file);
                if (nameBox != nullptr)
                    nameBox->clear();
                return;
            }
            // Missing folders are not created: "new/mix.wav" does nothing while "new" does not
            // exist.
            if (!file.getParentDirectory().isDirectory())
                return;
            // The extension is added before the test for an existing file, so the question is
            // about the name that will be returned. Typing "mix" with WAV selected asks about
            // mix.wav.
            const auto target = withTypeExtension(file);
            if (target.existsAsFile()
                && !juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, "Replace file?",
                                                       "\"" + target.getFileName()
                                                           + "\" already exists. Do you want to replace it?",
                                                       "Replace", "Cancel", this))
                return;
            chosen.push_back(target);
        }
        else if (mode == FileChooserMode::openFolder)
        {
            // Falls back to the folder being shown when nothing is selected or the selection is
            // not a folder, so this mode has an answer as soon as it opens.
            auto folder = browser->getNumSelectedFiles() > 0 ? browser->getSelectedFile(0) : browser->getRoot();
            if (!folder.isDirectory())
                folder = browser->getRoot();
            chosen.push_back(folder);
        }
        else
        {
            const auto files = filesToOpen();
            for (const auto& file : files)
            {
                // filesToOpen leaves out folders picked in the list, so a folder here comes from
                // the name box; it is entered, not returned.
                if (file.isDirectory() && files.size() == 1)
                {
                    browser->setRoot(file);
                    return;
                }
                if (file.existsAsFile())
                    chosen.push_back(file);
            }
            // Reached with nothing chosen when the named file does not exist.
            if (chosen.empty())
                return;
        }
        // Must come before finish, which ends the modal state and lets the caller go on to read
        // `results`.
        for (const auto& file : chosen)
            chooser.results.push_back(file.getFullPathName().toStdString());
        finish(1);
    }

    void finish(int result)
    {
        if (onFinish)
            onFinish(result);
    }

    void updateOkButton()
    {
        if (mode == FileChooserMode::openFolder)
        {
            okButton.setEnabled(true);
            return;
        }
        // With an empty name box the browser's selected file is the shown folder itself, so this
        // comparison disables Save until a name is there.
        if (mode == FileChooserMode::saveFile)
            okButton.setEnabled(browser->getSelectedFile(0) != browser->getRoot());
        else
        {
            // The first file decides for the whole selection. A typed folder leaves the button
            // disabled, though Return in the box still enters it.
            const auto files = filesToOpen();
            okButton.setEnabled(!files.empty() && files.front().existsAsFile());
        }
    }

    // The files picked in the list while the name box shows their names (as
    // the browser writes them there), else the file the box names, relative
    // to the shown folder or as an absolute path.
    std::vector<juce::File> filesToOpen() const
    {
        std::vector<juce::File> files;
        juce::StringArray names;
        if (auto* list = browser->getDisplayComponent())
            for (int i = 0; i < list->getNumSelectedFiles(); ++i)
            {
                const auto file = list->getSelectedFile(i);
                // Skipped for files and names alike, so that the joined names match the text the
                // browser writes for the files.
                if (file.isDirectory())
                    continue;
                files.push_back(file);
                names.add(file.getRelativePathFrom(browser->getRoot()));
            }
        const auto text = nameBox != nullptr ? nameBox->getText() : juce::String();
        // With a.wav and b.wav picked, the box reads "a.wav, b.wav" and both are returned. Once
        // the user changes it to "c.wav" the texts differ, and the typed file wins over the
        // selection.
        if (text.isEmpty() || (!files.empty() && text == names.joinIntoString(", ")))
            return files;
        return { browser->getRoot().getChildFile(text) };
    }

    void selectionChanged() override { updateOkButton(); }
    void fileClicked(const juce::File&, const juce::MouseEvent&) override {}
    // The browser enters a double-clicked folder by itself and reports files here, so this
    // confirms the choice at once.
    void fileDoubleClicked(const juce::File&) override { accept(); }
    void browserRootChanged(const juce::File&) override { updateOkButton(); }

    NativeFileChooser& chooser;
    FileChooserMode mode;
    // Declared before the browser and so destroyed after it, because the browser holds a pointer
    // to it.
    ExtensionFilter filter;
    std::unique_ptr<juce::FileBrowserComponent> browser;
    juce::TextEditor* nameBox = nullptr; // the browser's
    juce::Label typeLabel;
    juce::ComboBox typeBox;
    std::vector<std::unique_ptr<juce::TextButton>> extraButtons;
    juce::TextButton okButton, cancelButton;
};

// The frame around a ChooserContent that it does not own. The content must outlive the window;
// show and showAsync each arrange that in their own way.
class ChooserWindow : public juce::DialogWindow
{
public:
    ChooserWindow(const juce::String& name, ChooserContent& content)
        : juce::DialogWindow(name,
                             juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId),
                             true, true)
    {
        setUsingNativeTitleBar(false);
        setContentNonOwned(&content, true);
        setResizable(true, false);
        // The content's starting width is the minimum, so the extra buttons of the type row cannot
        // be cut off.
        setResizeLimits(content.getWidth(), 320, 4000, 4000);
        // The handler captures this window, so the content's buttons may be used just as long as
        // the window exists.
        content.onFinish = [this](int result) { exitModalState(result); };
    }
    // Closing the window counts as cancelling.
    void closeButtonPressed() override { exitModalState(0); }
};
} // namespace

// Returns true just for a confirmed choice. A call away from the message thread, or with no
// message manager, gives false like a cancelled dialog.
bool NativeFileChooser::show(FileChooserMode mode, void*)
{
    if (showHook)
        return showHook(*this, mode);
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || !messages->isThisTheMessageThread())
        return false;

    juce::String name = fromUtf8(title);
    if (name.isEmpty())
        name = mode == FileChooserMode::saveFile ? "Save" : "Open";
    // Declared before the window so that it is destroyed after it.
    ChooserContent content(*this, mode);
    ChooserWindow window(name, content);
    window.centreWithSize(window.getWidth(), window.getHeight());
    window.setVisible(true);
    window.toFront(true);
    // Runs a nested message loop, so timers and other messages are still handled before this
    // returns. The value is the one given to exitModalState.
    return window.runModalLoop() == 1;
}

// `done` may be empty. With a hook, or away from the message thread, it runs before this method
// returns; otherwise it runs when the dialog is dismissed.
void NativeFileChooser::showAsync(FileChooserMode mode, std::function<void(bool)> done)
{
    if (showHook)
    {
        const bool confirmed = showHook(*this, mode);
        if (done)
            done(confirmed);
        return;
    }
    auto* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (messages == nullptr || !messages->isThisTheMessageThread())
    {
        if (done)
            done(false);
        return;
    }
    juce::String name = fromUtf8(title);
    if (name.isEmpty())
        name = mode == FileChooserMode::saveFile ? "Save" : "Open";
    // Shared so that the modal callback can hold it. The content refers to this chooser, which
    // therefore has to stay alive after showAsync has returned, until `done` has been called.
    auto content = std::make_shared<ChooserContent>(*this, mode);
    auto* window = new ChooserWindow(name, *content);
    window->centreWithSize(window->getWidth(), window->getHeight());
    window->setVisible(true);
    window->toFront(true);
    // The window goes when it is dismissed; the content after it.
    window->enterModalState(true, juce::ModalCallbackFunction::create([content, done](int result) {
                                if (done)
                                    done(result == 1);
                            }),
                            true);
}

// An extension from any filter is kept, not just one of the selected type. With WAV and FLAC
// filters and FLAC selected, "mix.wav" and "mix.WAV" stay, "mix" becomes "mix.flac" and "take.2"
// becomes "take.2.flac".
std::string NativeFileChooser::savedName(const std::string& typed) const
{
    for (const auto& f : filters)
    {
        ExtensionFilter one;
        one.set(f.getExtensions());
        // Filters without extensions are passed over: ExtensionFilter lets every name through for
        // an empty list, so one of them would keep all names as typed.
        if (!f.getExtensions().empty() && one.allows(fromUtf8(typed)))
            return typed;
    }
    // With no valid selection there is no extension to add, and the name is returned unchanged.
    if (selectedFilterIndex < 0 || selectedFilterIndex >= int(filters.size()))
        return typed;
    const auto& selected = *std::next(filters.begin(), selectedFilterIndex);
    if (selected.getExtensions().empty())
        return typed;
    return typed + "." + selected.getExtensions().front();
}

} // namespace velk::ui
