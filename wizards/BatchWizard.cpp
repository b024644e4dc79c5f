/*
 * Builds the wizard's three pages, source tree, destination with processing chain, and progress,
 * around one tree, one chain and one BatchProcessor that the pages reach through the wizard. The
 * source page edits the tree and rebuilds its view after a change. The destination page turns its
 * fields into BatchSettings and starts the run as the user moves on, and the progress page polls
 * the processor on a timer. Both earlier pages preview through BatchWizard::play(), which joins
 * file, chain and audio device. View items hold references into the tree, so they must be deleted
 * before the nodes they show.
 */
#include "wizards/BatchWizard.h"
#include "wizards/LogTable.h"

#include "Applications/Tessiva/SaveAudioChooser.h"
#include "core/Localization.h"
#include "document/AudioProcessingReader.h"
#include "engine/AudioIO.h"
#include "engine/ui/ChainEditor.h"
#include "engine/ui/EngineAlerts.h"
#include "formats/MediaFileFormatManager.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/IconButton.h"

#include <cmath>

namespace velk::wizards
{
namespace
{
using localization::translate;

juce::String tr(const std::string& text)
{
    // Converted explicitly, because juce::String's plain char constructor expects ASCII and
    // translated text may hold more.
    return juce::String::fromUTF8(translate(text).c_str());
}

const juce::Colour treeBackground(0xff16161c), treeLines(0x4cffffff);

// ---------------------------------------------------------------------------
// Source page

class NodeItem;

// Told when a folder item asks to be renamed in place or its selection changes.
struct RenameHost
{
    virtual ~RenameHost() = default;
    virtual void openRenameEditor(NodeItem& item) = 0;
    virtual void closeRenameEditor() = 0;
};

// One row of the view. It refers to its node without owning it, so the node must outlive the item.
// The constructor builds the items below it too, so making one for the root makes the whole view,
// with its folders open.
class NodeItem : public juce::TreeViewItem
{
public:
    NodeItem(BatchTree::Node& n, RenameHost& h) : node(n), host(h)
    {
        for (auto& child : node.children)
            addSubItem(new NodeItem(*child, host));
        setOpen(true);
    }
    // Narrower than BatchTree::rename(), which also takes files: in this view a file keeps the
    // name it has on disk.
    bool canBeRenamed() const { return node.folder && node.parent != nullptr; }
    void itemDoubleClicked(const juce::MouseEvent&) override
    {
        if (canBeRenamed())
            host.openRenameEditor(*this);
    }
    // Selecting another row drops an edit in progress without applying it, since Return alone
    // commits a name.
    void itemSelectionChanged(bool) override { host.closeRenameEditor(); }
    bool mightContainSubItems() override { return !node.children.empty(); }
    juce::String getUniqueName() const override { return juce::String::fromUTF8(node.name.c_str()); }
    void paintItem(juce::Graphics& g, int width, int height) override
    {
        if (isSelected())
            g.fillAll(juce::Colour(0xff3a3a4a));
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(15.0f));
        g.drawText(juce::String::fromUTF8(node.name.c_str()), 4, 0, width - 8, height,
                   juce::Justification::centredLeft, true);
    }
    BatchTree::Node& node;
    RenameHost& host;
};

std::unique_ptr<IconButton> iconButton(const juce::String& name, const juce::String& text, const char* icon,
                                       const juce::String& tip = {})
{
    auto button = std::make_unique<IconButton>(text, tip);
    // The component name is set apart from the shown text, which may be translated, so the name is
    // the same in each language.
    button->setName(name);
    button->setIcon(images::create(icon));
    button->setWantsKeyboardFocus(false);
    return button;
}

// The page for gathering sources. Its view is a throwaway picture of the wizard's tree: a change
// goes to the tree first and rebuild() then makes new items. Between the two steps no item may
// refer to a removed node, and `renaming` may not outlive the node it points to.
class SourcePage : public WizardPage,
                   public juce::Button::Listener,
                   private RenameHost,
                   private juce::TextEditor::Listener
{
public:
    explicit SourcePage(BatchWizard& w) : WizardPage(BatchWizard::sourcePage), wizard(w)
    {
        setName("Source");
        for (auto* b : {&importFiles, &importFolder, &createFolder, &removeButton})
        {
            addAndMakeVisible(b);
            b->addListener(this);
        }
        importFiles.setName("Import files");
        importFolder.setName("Import folder");
        createFolder.setName("Create folder");
        removeButton.setName("Delete");
        playButton = iconButton("playButton", ">", "Play");
        pauseButton = iconButton("pauseButton", "||", "Pause");
        playButton->setConnectedEdges(juce::Button::ConnectedOnRight);
        pauseButton->setConnectedEdges(juce::Button::ConnectedOnLeft);
        // Pause starts lit because nothing plays yet; activated() later sets both buttons from the
        // device.
        pauseButton->setToggleState(true, juce::dontSendNotification);
        for (auto* b : {playButton.get(), pauseButton.get()})
        {
            addAndMakeVisible(b);
            b->addListener(this);
        }
        view.setName("Tree");
        view.setRootItemVisible(false);
        view.setColour(juce::TreeView::backgroundColourId, treeBackground);
        view.setColour(juce::TreeView::linesColourId, treeLines);
        view.setMultiSelectEnabled(true);
        addAndMakeVisible(view);
        // This also calls the wizard's updateButtons() while the page is still being constructed,
        // so that method runs before the wizard has its first page.
        rebuild();
    }
    ~SourcePage() override
    {
        // The editor is a child of the view and goes first. TreeView does not own its root item,
        // so it has to be deleted here.
        renameEditor.reset();
        view.deleteRootItem();
    }

    // F2 renames the one selected folder in place; the forward-delete key
    // removes the selection as X does. Keys go on to the parents.
    bool keyPressed(const juce::KeyPress& key) override
    {
        if (key == juce::KeyPress(juce::KeyPress::F2Key) && view.getNumSelectedItems() == 1)
            if (auto* item = dynamic_cast<NodeItem*>(view.getSelectedItem(0)); item != nullptr && item->canBeRenamed())
                openRenameEditor(*item);
        // While a name is being edited the Delete key belongs to the text; without the editor test
        // it could remove the very folder being renamed.
        if (key == juce::KeyPress(juce::KeyPress::deleteKey) && renameEditor == nullptr)
        {
            removeSelected();
            rebuild();
        }
        return false;
    }
    // The selected items leave the tree (the root is never among them).
    void removeSelected()
    {
        auto& tree = wizard.getTree();
        // Collect first: removing a folder removes its selected children too.
        std::vector<BatchTree::Node*> chosen;
        for (int i = 0; i < view.getNumSelectedItems(); ++i)
            if (auto* item = dynamic_cast<NodeItem*>(view.getSelectedItem(i)); item != nullptr && item->node.parent != nullptr)
                chosen.push_back(&item->node);
        if (chosen.empty())
            return;
        // Nodes below another chosen node are left out. With folder A and its file b both
        // selected, removing A already frees b, and a second remove() would touch a freed node.
        std::vector<BatchTree::Node*> outermost;
        for (auto* n : chosen)
        {
            bool inside = false;
            for (auto* p = n->parent; p != nullptr; p = p->parent)
                inside = inside || std::find(chosen.begin(), chosen.end(), p) != chosen.end();
            if (!inside)
                outermost.push_back(n);
        }
        // The items refer to the nodes, so they go first. The view is empty after this, and the
        // caller must call rebuild(), as both callers do. The early return above leaves the view
        // as it was.
        view.deleteRootItem();
        for (auto* n : outermost)
            tree.remove(*n);
    }
    // Puts a text editor over the item's row. An editor that is already open is moved to the new
    // row instead of being made again, and `renaming` remembers which node the text is for.
    void openRenameEditor(NodeItem& item) override
    {
        if (renameEditor == nullptr)
        {
            renameEditor = std::make_unique<juce::TextEditor>("renameEditor");
            renameEditor->setMultiLine(false);
            renameEditor->addListener(this);
            view.addAndMakeVisible(*renameEditor);
        }
        renaming = &item.node;
        // The position is asked for relative to the view's top left corner, not to the scrolled
        // content, because the editor is a child of the view itself. Short names still get 60
        // pixels to type in.
        const auto area = item.getItemPosition(true);
        renameEditor->setBounds(area.getX(), area.getY(), std::max(area.getWidth(), 60), 20);
        // false keeps this from sending a text-changed message.
        renameEditor->setText(juce::String::fromUTF8(item.node.name.c_str()), false);
        renameEditor->grabKeyboardFocus();
        renameEditor->selectAll();
    }
    void closeRenameEditor() override
    {
        // Deleted later: this may run inside the editor's own callback.
        if (renameEditor != nullptr)
        {
            renameEditor->removeListener(this);
            view.removeChildComponent(renameEditor.get());
            // The editor leaves the view now and is deleted when the message loop drops this
            // callback. A shared_ptr holds it because callAsync takes a std::function, whose
            // captures must be copyable; a unique_ptr would not compile.
            juce::MessageManager::callAsync([dropped = std::shared_ptr<juce::TextEditor>(renameEditor.release())] {});
        }
        renaming = nullptr;
    }
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override
    {
        // Node and text are taken before closeRenameEditor(), which clears `renaming` and gives
        // the editor away. On a refused name the editor stays closed and the old name stands.
        auto* node = renaming;
        const std::string name = editor.getText().toStdString();
        closeRenameEditor();
        // A name a sibling has, or one that is no single folder name, is refused.
        if (node != nullptr && wizard.getTree().rename(*node, name))
            rebuild();
    }
    void textEditorEscapeKeyPressed(juce::TextEditor&) override { closeRenameEditor(); }
    juce::TextEditor* getRenameEditor() const noexcept { return renameEditor.get(); }

    void rebuild()
    {
        // The editor goes first, since it lies over a row that is about to vanish and its node may
        // be gone already. The new items are all open and none is selected. The buttons are
        // updated because the tree may have gained its first file or lost its last.
        closeRenameEditor();
        view.deleteRootItem();
        view.setRootItem(new NodeItem(wizard.getTree().getRoot(), *this));
        wizard.updateButtons();
    }
    void resized() override
    {
        importFiles.setBounds(16, 8, 152, 28);
        importFolder.setBounds(168, 8, 152, 28);
        createFolder.setBounds(328, 8, 152, 28);
        removeButton.setBounds(488, 8, 32, 28);
        playButton->setBounds(getWidth() - 80, 8, 32, 28);
        pauseButton->setBounds(getWidth() - 48, 8, 32, 28);
        view.setBounds(16, 48, getWidth() - 32, getHeight() - 64);
    }
    int getNextPageId() override { return BatchWizard::destinationPage; }
    std::set<int> getIdsOfAvailablePages() override
    {
        // Folders without a file leave nothing to convert, so no page can be reached; onNextPage()
        // applies the same test when the user moves on.
        if (wizard.getTree().hasNoFiles())
            return {};
        return {BatchWizard::destinationPage};
    }
    bool onNextPage() override { return !wizard.getTree().hasNoFiles(); }

    // The folder that new nodes go into: the first selected folder, the parent of a selected file,
    // or the root when nothing is selected. A file has a parent, because addFile() puts it below a
    // folder.
    BatchTree::Node& selectedFolder()
    {
        if (auto* item = dynamic_cast<NodeItem*>(view.getSelectedItem(0)))
            return item->node.folder ? item->node : *item->node.parent;
        return wizard.getTree().getRoot();
    }
    void activated() override
    {
        auto* io = wizard.getAudioIO();
        // Playback may have started or stopped on another page, so the buttons follow the device's
        // state and not what was last clicked here.
        const bool playing = io != nullptr && io->getPlaybackState() == audio::PlaybackState::Playing;
        playButton->setToggleState(playing, juce::dontSendNotification);
        pauseButton->setToggleState(!playing, juce::dontSendNotification);
    }
    void buttonClicked(juce::Button* b) override
    {
        // Play and pause return early, because rebuild() would clear the selection they work on.
        // Create and delete fall through to it at the end. The imports return too, as their files
        // arrive later and add() rebuilds then.
        auto& tree = wizard.getTree();
        if (b == playButton.get())
        {
            // A file plays; a folder, or nothing selected, does nothing.
            auto* item = dynamic_cast<NodeItem*>(view.getSelectedItem(0));
            // The buttons change only after play() succeeds; on failure it has shown an alert and
            // they stay as they were.
            if (item != nullptr && !item->node.folder &&
                wizard.play(juce::File(juce::String::fromUTF8(item->node.source.string().c_str()))))
            {
                playButton->setToggleState(true, juce::dontSendNotification);
                pauseButton->setToggleState(false, juce::dontSendNotification);
            }
            return;
        }
        if (b == pauseButton.get())
        {
            if (auto* io = wizard.getAudioIO())
                io->pause();
            playButton->setToggleState(false, juce::dontSendNotification);
            pauseButton->setToggleState(true, juce::dontSendNotification);
            return;
        }
        if (b == &createFolder)
            tree.createFolder(selectedFolder());
        else if (b == &removeButton)
            removeSelected();
        else if (b == &importFiles || b == &importFolder)
        {
            const bool folder = b == &importFolder;
            // Kept in a member because the dialog outlives this call: launchAsync returns at once,
            // and destroying the chooser would end the dialog.
            chooser = std::make_unique<juce::FileChooser>(folder ? tr("Import folder") : tr("Import files"));
            const int flags = juce::FileBrowserComponent::openMode |
                              (folder ? juce::FileBrowserComponent::canSelectDirectories
                                      : juce::FileBrowserComponent::canSelectFiles |
                                            juce::FileBrowserComponent::canSelectMultipleItems);
            // The page may be deleted while the dialog is open. The SafePointer then reads null
            // and the callback does nothing, where a captured `this` would dangle. A cancelled
            // dialog gives an empty result list.
            juce::Component::SafePointer<SourcePage> self(this);
            chooser->launchAsync(flags, [self, folder](const juce::FileChooser& c) {
                if (self == nullptr)
                    return;
                for (const auto& f : c.getResults())
                    self->add(f, folder);
            });
            return;
        }
        rebuild();
    }
    void add(const juce::File& file, bool folder)
    {
        auto& tree = wizard.getTree();
        const auto& formats = wizard.getFormats();
        if (folder)
            tree.importFolder(selectedFolder(), file.getFullPathName().toStdString(), [&formats](const auto& p) {
                // "a.wav" gives ".wav" and is looked up as "wav". A name without an extension, or
                // one ending in a bare dot, is turned down by the size test. This filter applies
                // to folder imports; files picked one by one are added as chosen.
                const std::string ext = p.extension().string();
                return ext.size() > 1 && formats.isExtensionSupported(ext.substr(1));
            });
        else
            tree.addFile(selectedFolder(), file.getFullPathName().toStdString());
        rebuild();
    }

    BatchWizard& wizard;
    juce::TextButton importFiles{tr("Import files")}, importFolder{tr("Import folder")},
        createFolder{tr("Create folder")}, removeButton{"X"};
    std::unique_ptr<IconButton> playButton, pauseButton;
    juce::TreeView view;
    std::unique_ptr<juce::FileChooser> chooser;
    std::unique_ptr<juce::TextEditor> renameEditor;
    BatchTree::Node* renaming = nullptr; // the folder the editor renames
};

// ---------------------------------------------------------------------------
// Destination page

class DestinationPage : public WizardPage,
                        public juce::Button::Listener,
                        public audio::ApplyProcessorComponent::TargetListener
{
public:
    // Sets up the fields with their defaults, then lays the stored settings over them. The chain
    // editor works on the wizard's own chain, the one that play() uses and start() copies, so an
    // edit is heard in the preview and taken into the next run.
    DestinationPage(BatchWizard& w, const juce::File& defaultFolder)
        : WizardPage(BatchWizard::destinationPage), wizard(w),
          chainEditor(w.getPluginFormats(), w.getKnownPlugins(), w.getChain())
    {
        setName("Destination");
        chainEditor.setName("processingChain");
        chainEditor.applyWindowListener = this;
        loadChain = iconButton("loadChainButton", tr("Load"), "OpenFile", tr("Open a processing chain file"));
        saveChain = iconButton("saveChainButton", tr("Save"), "Floppy", tr("Save a processing chain file"));
        previous = iconButton("previousTrackButton", "|<", "FastBackward");
        playButton = iconButton("playButton", ">", "Play");
        pauseButton = iconButton("pauseButton", "||", "Pause");
        next = iconButton("nextTrackButton", ">|", "FastForward");
        options = iconButton("fileOptionsButton", tr("Options..."), "Cog");
        options->setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
        loadChain->setConnectedEdges(juce::Button::ConnectedOnRight | juce::Button::ConnectedOnTop);
        saveChain->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnTop);
        previous->setConnectedEdges(juce::Button::ConnectedOnRight);
        playButton->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        pauseButton->setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
        next->setConnectedEdges(juce::Button::ConnectedOnLeft);
        for (auto* b : {loadChain.get(), saveChain.get(), previous.get(), playButton.get(), pauseButton.get(),
                        next.get(), options.get()})
        {
            addAndMakeVisible(b);
            b->addListener(this);
        }
        previewLabel.setName("currentPreviewFileLabel");
        addAndMakeVisible(chainEditor);
        addAndMakeVisible(previewLabel);

        // Ids start at 1 because a ComboBox reserves 0 for no selection. The list skips formats
        // that cannot save, just as BatchSettings does, so an item's index here is the format
        // index stored and passed to fromStored().
        int id = 1;
        for (const auto& format : wizard.getFormats().getFileFormats())
            if (format->canSave())
                fileFormat.addItem(juce::String::fromUTF8(format->getName().c_str()), id++);
        fileFormat.setSelectedItemIndex(0, juce::dontSendNotification);
        rate.setEditableText(true);
        rate.addItem(tr("Keep"), 1);
        // "Keep" holds id 1, so "8000" gets 2 and each further rate the next number.
        for (const char* r : {"8000", "11025", "16000", "22050", "32000", "44100", "48000", "88200", "96000", "192000"})
            rate.addItem(r, rate.getNumItems() + 1);
        rate.setText("44100", juce::dontSendNotification);
        channels.setEditableText(true);
        channels.addItem(tr("Keep"), 1);
        channels.addItem(tr("1 (mono)"), 2);
        channels.addItem(tr("2 (stereo)"), 3);
        channels.addItem(tr("6 (5.1 surround)"), 4);
        channels.setText(tr("2 (stereo)"), juce::dontSendNotification);
        destination.setText(defaultFolder.getFullPathName(), false);
        // Has to come after the lists are filled, since a stored format is selected by its index.
        // Without a settings file the defaults above stay: first format, 44100 Hz, stereo and the
        // default folder.
        if (auto* stored = wizard.getStoredSettings())
            showStored(*stored, defaultFolder);
        fileFormat.setName("File format");
        rate.setName("Sample rate");
        channels.setName("Channels");
        destination.setName("Destination folder");
        browse.setName("Browse");
        message.setName("Message");
        message.setColour(juce::Label::textColourId, juce::Colour(0xffff6060));
        message.setJustificationType(juce::Justification::centredRight);
        for (auto* heading : {&chainHeading, &formatHeading, &destinationHeading})
            heading->setFont(juce::Font(20.0f));
        for (auto* c : std::initializer_list<juce::Component*>{&fileFormat, &rate, &channels, &destination, &browse,
                                                                &message, &formatLabel, &rateLabel, &channelsLabel,
                                                                &destinationLabel, &chainHeading, &formatHeading,
                                                                &destinationHeading})
            addAndMakeVisible(c);
        for (auto* l : {&formatLabel, &rateLabel, &channelsLabel, &destinationLabel})
            l->setJustificationType(juce::Justification::centredRight);
        browse.addListener(this);
        // There are no preview files yet, so this sets the play and pause buttons and leaves the
        // label empty.
        updateTransport();
    }
    ~DestinationPage() override { chainEditor.closeAllEditors(); }

    // The settings of the last run, within their bounds: an index outside
    // the saving formats chooses none, a rate not above 0 or a channel count
    // outside 1-12 means keep.
    void showStored(juce::PropertiesFile& stored, const juce::File& defaultFolder)
    {
        // A key that is missing reads as the first format, a kept rate, kept channels or the
        // default folder. With an empty settings file the page thus shows "Keep", not the
        // constructor's 44100 and stereo.
        const auto s = BatchSettings::fromStored(
            wizard.getFormats(), stored.getIntValue(formatKey, 0),
            stored.getDoubleValue(rateKey, -1.0), stored.getIntValue(channelsKey, -1),
            stored.getValue(destinationKey, defaultFolder.getFullPathName()).toStdString());
        const int index = s.storedFormatIndex(wizard.getFormats());
        // Id 0 clears the choice. The user then has to pick a format, because validate() refuses a
        // run without one.
        if (index < 0)
            fileFormat.setSelectedId(0, juce::dontSendNotification);
        else
            fileFormat.setSelectedItemIndex(index, juce::dontSendNotification);
        rate.setText(s.keepSampleRate ? tr("Keep") : juce::String(s.sampleRate, 0), juce::dontSendNotification);
        channels.setText(s.keepChannels ? tr("Keep") : juce::String(s.channels), juce::dontSendNotification);
        // An empty or relative stored folder is ignored and the default folder stays in the field.
        if (juce::File::isAbsolutePath(juce::String(s.destination.string())))
            destination.setText(juce::String(s.destination.string()), false);
    }
    void store(const BatchSettings& s)
    {
        auto* stored = wizard.getStoredSettings();
        if (stored == nullptr)
            return;
        // Called before the run is started, so the choices are kept even when start() refuses
        // them. A refused rate is written as 0.0 and a refused channel count as 0; both read back
        // as keep the next time.
        stored->setValue(destinationKey, juce::String(s.destination.string()));
        stored->setValue(formatKey, s.storedFormatIndex(wizard.getFormats()));
        stored->setValue(rateKey, s.storedSampleRate());
        stored->setValue(channelsKey, s.storedChannels());
    }

    void resized() override
    {
        // The lower rows are placed from the bottom edge and the chain editor takes the height
        // that is left. At H = 600 it spans 36 to 408, where the load and save buttons begin,
        // which is why those two are drawn connected on top.
        const int W = getWidth(), H = getHeight();
        chainHeading.setBounds(16, 8, 200, 24);
        message.setBounds(216, 8, W - 240, 24);
        chainEditor.setBounds(16, 36, W - 40, H - 228);
        loadChain->setBounds(W - 88, H - 192, 32, 28);
        saveChain->setBounds(W - 56, H - 192, 32, 28);
        previous->setBounds(16, H - 184, 32, 28);
        playButton->setBounds(48, H - 184, 32, 28);
        pauseButton->setBounds(80, H - 184, 32, 28);
        next->setBounds(112, H - 184, 32, 28);
        previewLabel.setBounds(152, H - 184, W - 256, 28);
        formatHeading.setBounds(16, H - 146, W - 40, 24);
        formatLabel.setBounds(16, H - 120, 160, 24);
        fileFormat.setBounds(184, H - 120, W - 328, 24);
        options->setBounds(W - 136, H - 122, 120, 28);
        rateLabel.setBounds(16, H - 88, 160, 24);
        rate.setBounds(184, H - 88, 168, 24);
        channelsLabel.setBounds(368, H - 88, 128, 24);
        channels.setBounds(504, H - 88, 152, 24);
        destinationHeading.setBounds(16, H - 58, W - 40, 24);
        destinationLabel.setBounds(16, H - 34, 160, 24);
        destination.setBounds(184, H - 34, W - 328, 24);
        browse.setBounds(W - 136, H - 36, 120, 28);
    }
    int getNextButtonStyle() override { return processStyle; }
    int getNextPageId() override { return BatchWizard::progressPage; }
    int getBackPageId() override { return BatchWizard::sourcePage; }
    std::set<int> getIdsOfAvailablePages() override { return {BatchWizard::sourcePage, BatchWizard::progressPage}; }

    // The preview starts again at the first file of the tree as it is now.
    void activated() override
    {
        previewFiles = wizard.getSourceFiles();
        previewIndex = 0;
        updateTransport();
    }

    // Reads the fields into settings. fromStored() brings numbers out of range back to keep, which
    // suits stored values; for typed ones the two tests at the end undo that, so that validate()
    // can refuse them.
    BatchSettings settings() const
    {
        const auto& manager = wizard.getFormats();
        const juce::String rateText = rate.getText().trim();
        // "Keep" is recognised by its translated text, so the list and this comparison must use
        // the same translation key. Text without a leading number reads as 0.
        const double r = rateText == tr("Keep") ? -1.0 : rateText.getDoubleValue();
        const juce::String channelText = channels.getText().trim();
        // getIntValue stops at the first character that is no digit: "6 (5.1 surround)" gives 6
        // and "2 (stereo)" gives 2. The labels, translated ones too, must therefore begin with the
        // count.
        const int c = channelText == tr("Keep") ? -1 : channelText.getIntValue();
        BatchSettings s = BatchSettings::fromStored(manager, fileFormat.getSelectedItemIndex(), r, c,
                                                    destination.getText().toStdString());
        // A typed value that is not valid is refused, not taken as keep.
        if (rateText != tr("Keep") && s.keepSampleRate)
        {
            s.keepSampleRate = false;
            s.sampleRate = 0.0;
        }
        if (channelText != tr("Keep") && s.keepChannels)
        {
            s.keepChannels = false;
            s.channels = 0;
        }
        return s;
    }
    // Starts the run as the user leaves the page. Returning false keeps the page open with the
    // error in red; returning true moves on to the progress page, where a run already under way
    // shows up as well.
    bool onNextPage() override
    {
        // A run going on is shown, not joined by a second one.
        if (wizard.getProcessor().isRunning())
            return true;
        if (auto* io = wizard.getAudioIO())
            io->disconnectSource(); // the preview stops; the run reads the chain's copy
        const auto& chain = wizard.getChain();
        const BatchSettings chosen = settings();
        store(chosen);
        std::string error;
        // An empty chain is passed as null, so start() has nothing to copy and the tasks get no
        // chain at all.
        if (!wizard.getProcessor().start(wizard.getTree(), chosen,
                                         chain->getNumOfProcessors() > 0 ? chain : nullptr, error))
        {
            message.setText(juce::String::fromUTF8(error.c_str()), juce::dontSendNotification);
            return false;
        }
        message.setText({}, juce::dontSendNotification);
        return true;
    }

    // The audio format a run will write for the first file: the chosen rate
    // and channels, or the first file's own where they are kept (stereo at
    // 48 kHz when it cannot be read).
    audio::AudioFormat outputFormatForOptions() const
    {
        const BatchSettings s = settings();
        // A refused channel count arrives here as 0, so at least one channel is put in. Kept
        // values start as stereo and 48000 Hz and are replaced further down if the first file can
        // be opened.
        audio::AudioFormat result(s.keepChannels ? 2 : std::max(1, s.channels),
                                  s.keepSampleRate ? 48000.0 : s.sampleRate);
        // With both values chosen, the first file has no say in the result and is not opened.
        if (!s.keepChannels && !s.keepSampleRate)
            return result;
        const auto files = wizard.getSourceFiles();
        if (files.empty())
            return result;
        std::string error;
        const auto decoder = wizard.getFormats().createAudioDecoderFromFile(
            files::File(files.front().getFullPathName().toStdString()), error, nullptr);
        if (decoder == nullptr)
            return result;
        const audio::AudioFormat source = decoder->getFormat();
        if (s.keepSampleRate)
            result.sampleRate = source.sampleRate;
        if (s.keepChannels)
            result.createDefaultChannelMapping(source.getNumOfChannels());
        return result;
    }

    void buttonClicked(juce::Button* b) override
    {
        if (b == loadChain.get())
            chainEditor.showLoadFileChooser();
        else if (b == saveChain.get())
            chainEditor.showSaveFileChooser();
        else if (b == options.get())
        {
            // Encoder settings belong to the format, and a run's tasks make
            // their encoders as they start: no change while a run goes on.
            if (wizard.getProcessor().isRunning() || fileFormat.getSelectedItemIndex() < 0)
                return;
            SaveAudioChooser::showOptions(wizard.getFormats(), fileFormat.getSelectedItemIndex(),
                                          outputFormatForOptions(), nullptr, true, this);
        }
        else if (b == playButton.get())
            playCurrent();
        else if (b == pauseButton.get())
        {
            if (auto* io = wizard.getAudioIO())
                io->pause();
        }
        else if (b == previous.get() || b == next.get())
        {
            if (previewFiles.empty())
                return;
            const int size = int(previewFiles.size());
            // Both directions wrap round. With 3 files at index 0, previous gives (3 + 0 - 1) % 3
            // = 2; without the added size the remainder would be -1.
            previewIndex = b == next.get() ? (previewIndex + 1) % size : (size + previewIndex - 1) % size;
            // Stepping while paused only moves the index, and the label follows in
            // updateTransport(); a file that is playing is replaced by the new one at once.
            if (isPlaying())
                playCurrent();
        }
        else if (b == &browse)
        {
            chooser = std::make_unique<juce::FileChooser>(tr("Destination"), juce::File(destination.getText()));
            // The page may be gone when the dialog answers, hence the SafePointer. A cancelled
            // dialog returns an empty File, which leaves the typed folder alone.
            juce::Component::SafePointer<DestinationPage> self(this);
            chooser->launchAsync(juce::FileBrowserComponent::openMode |
                                     juce::FileBrowserComponent::canSelectDirectories,
                                 [self](const juce::FileChooser& c) {
                                     if (self != nullptr && c.getResult() != juce::File())
                                         self->destination.setText(c.getResult().getFullPathName(), false);
                                 });
            return;
        }
        // Reads the button states back from the device, so a failed play() or a click that changed
        // nothing still shows the true state.
        updateTransport();
    }

    // The chain editor's preview plays the current file through the whole chain.
    void previewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool) override
    {
        // The processor that asked is ignored: play() runs the file through the complete chain,
        // not through that processor alone.
        playCurrent();
        updateTransport();
    }
    void stopPreviewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool) override
    {
        if (auto* io = wizard.getAudioIO())
            io->pause();
        updateTransport();
    }
    void bypassModeChanged(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor> processor,
                           bool bypass) override
    {
        // The page only passes the request back; the editor that owns the view of the chain
        // applies it.
        chainEditor.setBypassState(processor, bypass);
    }

    bool isPlaying() const
    {
        auto* io = wizard.getAudioIO();
        return io != nullptr && io->getPlaybackState() == audio::PlaybackState::Playing;
    }
    void playCurrent()
    {
        if (!previewFiles.empty())
            wizard.play(previewFiles[size_t(previewIndex) % previewFiles.size()]);
    }
    // Brings the buttons in line with the device and the label in line with previewIndex. With no
    // preview files the label keeps its text, and an index outside the list goes back to the first
    // file.
    void updateTransport()
    {
        const bool playing = isPlaying();
        playButton->setToggleState(playing, juce::dontSendNotification);
        pauseButton->setToggleState(!playing, juce::dontSendNotification);
        if (previewFiles.empty())
            return;
        if (previewIndex < 0 || previewIndex >= int(previewFiles.size()))
            previewIndex = 0;
        previewLabel.setText(tr("Preview file: ") + previewFiles[size_t(previewIndex)].getFullPathName(),
                             juce::dontSendNotification);
    }

    audio::ChainEditor& getChainEditor() { return chainEditor; }

    // showStored() and store() share these keys. Renaming one makes values saved under the old key
    // unreadable, and the field falls back to its default.
    static constexpr const char* destinationKey = "BatchProcessorDestinationFolder";
    static constexpr const char* formatKey = "BatchProcessorFileFilterIndex";
    static constexpr const char* rateKey = "BatchProcessorSampleRate";
    static constexpr const char* channelsKey = "BatchProcessorChannelCount";

    BatchWizard& wizard;
    audio::ChainEditor chainEditor;
    std::unique_ptr<IconButton> loadChain, saveChain, previous, playButton, pauseButton, next, options;
    juce::Label previewLabel;
    std::vector<juce::File> previewFiles;
    int previewIndex = 0;
    juce::ComboBox fileFormat, rate, channels;
    juce::TextEditor destination;
    juce::TextButton browse{tr("Browse...")};
    juce::Label message, formatLabel{{}, tr("File format:")}, rateLabel{{}, tr("Sample rate:")},
        channelsLabel{{}, tr("Channels:")}, destinationLabel{{}, tr("Destination:")},
        chainHeading{{}, tr("Processing Chain")}, formatHeading{{}, tr("Target Format")},
        destinationHeading{{}, tr("Destination")};
    std::unique_ptr<juce::FileChooser> chooser;
};

// ---------------------------------------------------------------------------
// Progress page

class ProgressPage : public WizardPage, private juce::Timer
{
public:
    // Shows a run by polling. The table model refers to the processor's log, so the page must be
    // destroyed before the processor, which the wizard's destructor sees to.
    explicit ProgressPage(BatchWizard& w) : WizardPage(BatchWizard::progressPage), wizard(w), model(w.getProcessor().getLog())
    {
        setName("Progress");
        table.setName("Log");
        bar.setName("Progress bar");
        current.setName("Current file");
        table.setModel(&model);
        LogTable::addColumns(table, tr("Type"), tr("File"), tr("Message"));
        table.setColour(juce::ListBox::backgroundColourId, treeBackground);
        addAndMakeVisible(table);
        addAndMakeVisible(bar);
        addAndMakeVisible(current);
        addAndMakeVisible(currentLabel);
        currentLabel.setJustificationType(juce::Justification::centredRight);
    }
    void resized() override
    {
        const int w = getWidth(), h = getHeight();
        table.setBounds(16, 32, w - 32, h - 144);
        currentLabel.setBounds(16, h - 96, 160, 24);
        bar.setBounds(184, h - 96, w - 200, 24);
        current.setBounds(184, h - 64, w - 200, 24);
    }
    void activated() override
    {
        // Shows the present state at once instead of after the first tick. The timer starts even
        // if the run is already over; the tick 100 ms later then stops it.
        refresh();
        startTimer(100);
    }
    // Leaving the page stops the polling, not the run; coming back through activated() picks up
    // wherever the run has got to.
    void deactivated() override { stopTimer(); }
    int getNextButtonStyle() override { return finishStyle; }
    int getBackPageId() override { return BatchWizard::destinationPage; }
    std::set<int> getIdsOfAvailablePages() override { return {BatchWizard::destinationPage}; }

    // Runs on the message thread, from the timer or from activated(). Workers only fill the log
    // and counters, so the components are not touched from a pool thread.
    void refresh()
    {
        auto& processor = wizard.getProcessor();
        // The bar holds a reference to this member and redraws itself from it, so writing the
        // value is enough.
        progress = processor.getProgress();
        // updateContent() makes the table ask the model for its row count again; the repaint also
        // redraws rows already shown.
        table.updateContent();
        table.repaint();
        current.setText(juce::String::fromUTF8(processor.getCurrentFile().c_str()), juce::dontSendNotification);
        if (!processor.isRunning())
        {
            progress = 0.0; // the indicator ends empty
            stopTimer();
        }
    }

private:
    void timerCallback() override { refresh(); }

    BatchWizard& wizard;
    // Declared before the table, which keeps a bare pointer to it: members are destroyed in
    // reverse order, so the table goes first.
    LogTable model;
    juce::TableListBox table;
    // Must stay ahead of `bar`, which binds a reference to it when constructed.
    double progress = 0.0;
    juce::ProgressBar bar{progress};
    juce::Label current, currentLabel{{}, tr("Current file:")};
};
} // namespace

// `processor` binds to *factory, so the class must declare `factory` ahead of it: members are
// initialised in order of declaration, not in the order written here. The pages come last because
// their constructors already ask the wizard for its formats, chain, processor and tree.
BatchWizard::BatchWizard(const files::MediaFileFormatManager& formatManager,
                         std::unique_ptr<audio::ProcessorFactory> processorFactory, const juce::File& defaultDestination,
                         audio::AudioIO* io, juce::AudioPluginFormatManager* plugins, juce::KnownPluginList* known,
                         juce::PropertiesFile* stored)
    : formats(formatManager), factory(std::move(processorFactory)), audioIO(io), pluginFormats(plugins),
      knownPlugins(known), storedSettings(stored), chain(std::make_shared<audio::CompositeAudioProcessor>()),
      processor(formatManager, *factory)
{
    chain->setProcessorFactory(factory.get());
    setName("Batch Processor");
    addWizardPage(new SourcePage(*this), true);
    addWizardPage(new DestinationPage(*this, defaultDestination), true);
    addWizardPage(new ProgressPage(*this), true);
    updateButtons();
}

BatchWizard::~BatchWizard()
{
    // The device is shared with the caller, so it is disconnected only if this wizard's preview is
    // what was last connected to it.
    if (audioIO != nullptr && previewing)
        audioIO->disconnectSource();
    processor.cancel();
    // Gives cancelled tasks up to 30 seconds to end. The result is not looked at, because the
    // processor's own destructor stops the pool in any case.
    processor.waitForEnd(30000);
    pages.clear(); // the pages read the processor's log
}

std::vector<juce::File> BatchWizard::getSourceFiles() const
{
    std::vector<juce::File> files;
    // A std::function, since the lambda has to call itself by name. Going depth first through
    // sorted children gives the order of the tree on screen, which is also the order in which
    // start() queues the files.
    std::function<void(const BatchTree::Node&)> walk = [&](const BatchTree::Node& node) {
        for (const auto& child : node.children)
            if (child->folder)
                walk(*child);
            else
                files.emplace_back(juce::String::fromUTF8(child->source.string().c_str()));
    };
    walk(tree.getRoot());
    return files;
}

bool BatchWizard::play(const juce::File& file)
{
    const auto fail = [](const juce::String& text) {
        audio::showWarningAlert(tr("Sorry, an error occurred :("), text);
        return false;
    };
    if (audioIO == nullptr)
        return fail(tr("The audio device is not available."));
    // The old source is taken off first, because its reader runs through the same chain whose
    // format is changed below. `previewing` stays false until a new source is connected, so a
    // failure on the way leaves nothing for the destructor to disconnect.
    audioIO->disconnectSource();
    previewing = false;
    std::string error;
    auto decoder = formats.createAudioDecoderFromFile(files::File(file.getFullPathName().toStdString()), error, nullptr);
    if (decoder == nullptr)
        return fail(juce::String::fromUTF8(error.c_str()));
    // No conversion: the preview plays at the file's own rate and layout.
    const audio::AudioFormat format = decoder->getFormat();
    // Input and output format are the same here, unlike in a run. A chain that refuses the file's
    // format ends the preview with an alert.
    if (!chain->setFormat(format, format))
        return fail(tr("Processing chain doesn't accept target format."));
    const long long length = decoder->getNumOfSourceSamples();
    auto reader = std::make_shared<audio::AudioProcessingReader>(decoder, chain);
    if (!audioIO->connectSource(reader))
        return fail(tr("The audio device could not play the file."));
    previewing = true;
    audioIO->play(0, types::Range<int64_t>(0, length), false);
    return true;
}

// For changes made to the tree from outside the source page, whose items would otherwise refer to
// old nodes or miss new ones. Without that page the call does nothing.
void BatchWizard::treeChanged()
{
    if (auto* page = dynamic_cast<SourcePage*>(findPage(sourcePage)))
        page->rebuild();
}

bool BatchWizard::queryClose()
{
    // Closing during a run cancels it and does not wait; the wait for the tasks is in the
    // destructor.
    if (processor.isRunning())
    {
        processor.cancel();
        return true;
    }
    // An ended run leaves at least its summary line in the log, so an empty log means that none
    // has taken place. With no callback given, the box runs modally in builds that allow modal
    // loops, and OK returns true.
    if (processor.getLog().size() == 0)
        return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, tr("Batch Processor"),
                                                  tr("No files have been processed. Close the batch processor?"),
                                                  {}, {}, this, nullptr);
    return true;
}
} // namespace velk::wizards
