#include "wizards/BatchWizard.h"

#include "core/Localization.h"
#include "formats/MediaFileFormatManager.h"

#include <cmath>

namespace velk::wizards
{
namespace
{
using localization::translate;

juce::String tr(const std::string& text)
{
    return juce::String::fromUTF8(translate(text).c_str());
}

const juce::Colour treeBackground(0xff16161c), treeLines(0x4cffffff);

// ---------------------------------------------------------------------------
// Source page

class NodeItem : public juce::TreeViewItem
{
public:
    explicit NodeItem(BatchTree::Node& n) : node(n)
    {
        for (auto& child : node.children)
            addSubItem(new NodeItem(*child));
        setOpen(true);
    }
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
};

class SourcePage : public WizardPage, public juce::Button::Listener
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
        view.setName("Tree");
        view.setRootItemVisible(false);
        view.setColour(juce::TreeView::backgroundColourId, treeBackground);
        view.setColour(juce::TreeView::linesColourId, treeLines);
        view.setMultiSelectEnabled(true);
        addAndMakeVisible(view);
        rebuild();
    }
    ~SourcePage() override { view.deleteRootItem(); }

    void rebuild()
    {
        view.deleteRootItem();
        view.setRootItem(new NodeItem(wizard.getTree().getRoot()));
        wizard.updateButtons();
    }
    void resized() override
    {
        importFiles.setBounds(16, 8, 152, 28);
        importFolder.setBounds(168, 8, 152, 28);
        createFolder.setBounds(328, 8, 152, 28);
        removeButton.setBounds(488, 8, 32, 28);
        view.setBounds(16, 48, getWidth() - 32, getHeight() - 64);
    }
    int getNextPageId() override { return BatchWizard::destinationPage; }
    std::set<int> getIdsOfAvailablePages() override
    {
        if (wizard.getTree().hasNoFiles())
            return {};
        return {BatchWizard::destinationPage};
    }
    bool onNextPage() override { return !wizard.getTree().hasNoFiles(); }

    BatchTree::Node& selectedFolder()
    {
        if (auto* item = dynamic_cast<NodeItem*>(view.getSelectedItem(0)))
            return item->node.folder ? item->node : *item->node.parent;
        return wizard.getTree().getRoot();
    }
    void buttonClicked(juce::Button* b) override
    {
        auto& tree = wizard.getTree();
        if (b == &createFolder)
            tree.createFolder(selectedFolder());
        else if (b == &removeButton)
        {
            // Collect first: removing a folder removes its selected children too.
            std::vector<BatchTree::Node*> chosen;
            for (int i = 0; i < view.getNumSelectedItems(); ++i)
                if (auto* item = dynamic_cast<NodeItem*>(view.getSelectedItem(i)))
                    chosen.push_back(&item->node);
            std::vector<BatchTree::Node*> outermost;
            for (auto* n : chosen)
            {
                bool inside = false;
                for (auto* p = n->parent; p != nullptr; p = p->parent)
                    inside = inside || std::find(chosen.begin(), chosen.end(), p) != chosen.end();
                if (!inside)
                    outermost.push_back(n);
            }
            view.deleteRootItem();
            for (auto* n : outermost)
                tree.remove(*n);
        }
        else if (b == &importFiles || b == &importFolder)
        {
            const bool folder = b == &importFolder;
            chooser = std::make_unique<juce::FileChooser>(folder ? tr("Import folder") : tr("Import files"));
            const int flags = juce::FileBrowserComponent::openMode |
                              (folder ? juce::FileBrowserComponent::canSelectDirectories
                                      : juce::FileBrowserComponent::canSelectFiles |
                                            juce::FileBrowserComponent::canSelectMultipleItems);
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
    juce::TreeView view;
    std::unique_ptr<juce::FileChooser> chooser;
};

// ---------------------------------------------------------------------------
// Destination page

class DestinationPage : public WizardPage, public juce::Button::Listener
{
public:
    DestinationPage(BatchWizard& w, const juce::File& defaultFolder)
        : WizardPage(BatchWizard::destinationPage), wizard(w)
    {
        setName("Destination");
        int id = 1;
        for (const auto& format : wizard.getFormats().getFileFormats())
            if (format->canSave())
                fileFormat.addItem(juce::String::fromUTF8(format->getName().c_str()), id++);
        fileFormat.setSelectedItemIndex(0, juce::dontSendNotification);
        rate.setEditableText(true);
        rate.addItem(tr("Keep"), 1);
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
        fileFormat.setName("File format");
        rate.setName("Sample rate");
        channels.setName("Channels");
        destination.setName("Destination folder");
        browse.setName("Browse");
        message.setName("Message");
        message.setColour(juce::Label::textColourId, juce::Colour(0xffff6060));
        for (auto* c : std::initializer_list<juce::Component*>{&fileFormat, &rate, &channels, &destination, &browse,
                                                                &message, &formatLabel, &rateLabel, &channelsLabel,
                                                                &destinationLabel})
            addAndMakeVisible(c);
        for (auto* l : {&formatLabel, &rateLabel, &channelsLabel, &destinationLabel})
            l->setJustificationType(juce::Justification::centredRight);
        browse.addListener(this);
    }
    void resized() override
    {
        const int W = getWidth(), H = getHeight();
        message.setBounds(16, 36, W - 40, 24);
        formatLabel.setBounds(16, H - 120, 160, 24);
        fileFormat.setBounds(184, H - 120, W - 328, 24);
        rateLabel.setBounds(16, H - 88, 160, 24);
        rate.setBounds(184, H - 88, 168, 24);
        channelsLabel.setBounds(368, H - 88, 128, 24);
        channels.setBounds(504, H - 88, 152, 24);
        destinationLabel.setBounds(16, H - 34, 160, 24);
        destination.setBounds(184, H - 34, W - 328, 24);
        browse.setBounds(W - 136, H - 36, 120, 28);
    }
    int getNextButtonStyle() override { return processStyle; }
    int getNextPageId() override { return BatchWizard::progressPage; }
    int getBackPageId() override { return BatchWizard::sourcePage; }
    std::set<int> getIdsOfAvailablePages() override { return {BatchWizard::sourcePage, BatchWizard::progressPage}; }

    BatchSettings settings() const
    {
        const auto& manager = wizard.getFormats();
        const juce::String rateText = rate.getText().trim();
        const double r = rateText == tr("Keep") ? -1.0 : rateText.getDoubleValue();
        const juce::String channelText = channels.getText().trim();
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
    bool onNextPage() override
    {
        // A run going on is shown, not joined by a second one.
        if (wizard.getProcessor().isRunning())
            return true;
        std::string error;
        if (!wizard.getProcessor().start(wizard.getTree(), settings(), nullptr, error))
        {
            message.setText(juce::String::fromUTF8(error.c_str()), juce::dontSendNotification);
            return false;
        }
        message.setText({}, juce::dontSendNotification);
        return true;
    }
    void buttonClicked(juce::Button*) override
    {
        chooser = std::make_unique<juce::FileChooser>(tr("Destination"), juce::File(destination.getText()));
        juce::Component::SafePointer<DestinationPage> self(this);
        chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                             [self](const juce::FileChooser& c) {
                                 if (self != nullptr && c.getResult() != juce::File())
                                     self->destination.setText(c.getResult().getFullPathName(), false);
                             });
    }

    BatchWizard& wizard;
    juce::ComboBox fileFormat, rate, channels;
    juce::TextEditor destination;
    juce::TextButton browse{tr("Browse...")};
    juce::Label message, formatLabel{{}, tr("File format:")}, rateLabel{{}, tr("Sample rate:")},
        channelsLabel{{}, tr("Channels:")}, destinationLabel{{}, tr("Destination:")};
    std::unique_ptr<juce::FileChooser> chooser;
};

// ---------------------------------------------------------------------------
// Progress page

class LogTable : public juce::TableListBoxModel
{
public:
    explicit LogTable(const BatchLog& l) : log(l) {}
    int getNumRows() override { return int(log.size()); }
    void paintRowBackground(juce::Graphics& g, int row, int, int, bool selected) override
    {
        g.fillAll(selected ? juce::Colour(0xff3a3a4a) : (row % 2 ? juce::Colour(0xff1c1c22) : juce::Colour(0xff202028)));
    }
    void paintCell(juce::Graphics& g, int row, int column, int width, int height, bool) override
    {
        const auto entry = log.get(size_t(row));
        if (!entry)
            return; // a row past the end draws nothing
        if (column == 1)
        {
            const juce::Colour colour = entry->type == BatchLog::Type::Error     ? juce::Colour(0xffff0000)
                                        : entry->type == BatchLog::Type::Warning ? juce::Colour(0xffffa500)
                                                                                 : juce::Colour(0xff4682b4);
            const float d = float(std::min(width, height)) - 8.0f;
            g.setColour(colour);
            g.fillEllipse((float(width) - d) / 2.0f, (float(height) - d) / 2.0f, d, d);
            return;
        }
        g.setColour(juce::Colours::white);
        g.setFont(juce::Font(14.0f));
        const std::string& text = column == 2 ? entry->source : entry->message;
        g.drawText(juce::String::fromUTF8(text.c_str()), 4, 0, width - 8, height, juce::Justification::centredLeft, true);
    }

private:
    const BatchLog& log;
};

class ProgressPage : public WizardPage, private juce::Timer
{
public:
    explicit ProgressPage(BatchWizard& w) : WizardPage(BatchWizard::progressPage), wizard(w), model(w.getProcessor().getLog())
    {
        setName("Progress");
        table.setName("Log");
        bar.setName("Progress bar");
        current.setName("Current file");
        table.setModel(&model);
        table.getHeader().addColumn(tr("Type"), 1, 48, 48, 48, juce::TableHeaderComponent::notResizable);
        table.getHeader().addColumn(tr("File"), 2, 240);
        table.getHeader().addColumn(tr("Message"), 3, 520);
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
        refresh();
        startTimer(100);
    }
    void deactivated() override { stopTimer(); }
    int getNextButtonStyle() override { return finishStyle; }
    int getBackPageId() override { return BatchWizard::destinationPage; }
    std::set<int> getIdsOfAvailablePages() override { return {BatchWizard::destinationPage}; }

    void refresh()
    {
        auto& processor = wizard.getProcessor();
        progress = processor.getProgress();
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
    LogTable model;
    juce::TableListBox table;
    double progress = 0.0;
    juce::ProgressBar bar{progress};
    juce::Label current, currentLabel{{}, tr("Current file:")};
};
} // namespace

BatchWizard::BatchWizard(const files::MediaFileFormatManager& formatManager,
                         std::unique_ptr<audio::ProcessorFactory> processorFactory, const juce::File& defaultDestination)
    : formats(formatManager), factory(std::move(processorFactory)), processor(formatManager, *factory)
{
    setName("Batch Processor");
    addWizardPage(new SourcePage(*this), true);
    addWizardPage(new DestinationPage(*this, defaultDestination), true);
    addWizardPage(new ProgressPage(*this), true);
    updateButtons();
}

BatchWizard::~BatchWizard()
{
    processor.cancel();
    processor.waitForEnd(30000);
    pages.clear(); // the pages read the processor's log
}

void BatchWizard::treeChanged()
{
    if (auto* page = dynamic_cast<SourcePage*>(findPage(sourcePage)))
        page->rebuild();
}

bool BatchWizard::queryClose()
{
    if (processor.isRunning())
    {
        processor.cancel();
        return true;
    }
    if (processor.getLog().size() == 0)
        return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, tr("Batch Processor"),
                                                  tr("No files have been processed. Close the batch processor?"),
                                                  {}, {}, this, nullptr);
    return true;
}
} // namespace velk::wizards
