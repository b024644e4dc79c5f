/*
 * Runs the preferences page that lists speech models from a JSON catalogue and lets the user
 * choose, remove or download them. The constructor reads settings and catalogue into the controls
 * and the models vector, whose index is the table row used throughout; only apply() writes
 * settings back. The installed vector caches which model files exist, and a one-second timer
 * refreshes it, so a finished download shows up without any message from the installer. Deleting
 * and error reports go through ask(), which returns at once and delivers the answer later, so code
 * after a call to it must not count on a reply.
 */
#include "Applications/Tessiva/SpeechRecognitionSettings.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "captions/speech/TranscribeTask.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velk
{
namespace
{
using widgets::tr;
namespace es = editing_settings;

// A catalogue lists a few dozen models; anything far larger is no catalogue.
constexpr juce::int64 maximumCatalogueSize = 1024 * 1024;

enum Columns
{
    markColumn = 1,
    nameColumn = 2,
    actionColumn = 3
};

// A name that stays inside the folder: no separators, no "." or "..", no
// control characters. The empty name (the folder itself) is kept.
bool isPlainFileName(const juce::String& name)
{
    if (name.isEmpty())
        return true;
    if (name == "." || name == ".." || name.containsAnyOf("/\\"))
        return false;
    for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
        if (*p < 0x20 || *p == 0x7F)
            return false;
    return true;
}

// A member that is absent or no string gives an empty text, so a number such as 5 under "name" is
// not turned into "5".
juce::String textMember(const juce::var& object, const char* name)
{
    const juce::var& value = object[name];
    return value.isString() ? value.toString() : juce::String();
}
} // namespace

ASRSettingsComponent::AskHook ASRSettingsComponent::askHook;

class ASRSettingsComponent::ActionButtonComponent : public juce::Component
{
public:
    explicit ActionButtonComponent(ASRSettingsComponent& p) : page(p)
    {
        button.setWantsKeyboardFocus(false);
        button.onClick = [this] { page.runAction(row); };
        addAndMakeVisible(button);
    }

    // The table reuses cells for other rows, so the row is set anew on each refresh and the click
    // handler reads it only when pressed. The text is compared first because this runs about once
    // a second for visible rows, and an unchanged button needs no repaint.
    void bind(int newRow, bool isInstalled)
    {
        row = newRow;
        installed = isInstalled;
        const juce::String text = installed ? tr("Remove") : tr("Download");
        if (button.getButtonText() != text)
        {
            button.setButtonText(text);
            button.repaint();
        }
    }

    void resized() override { button.setBounds(getLocalBounds().reduced(4)); }

    juce::TextButton& getButton() { return button; }

private:
    ASRSettingsComponent& page;
    int row = 0;
    bool installed = false;
    juce::TextButton button;
};

// Works in catalogue order, which becomes the row order. Entries that fail a check are skipped one
// by one, so a bad entry does not cost the others; duplicates are kept as separate rows.
std::vector<ASRSettingsComponent::Model> ASRSettingsComponent::parseCatalogue(const juce::String& json,
                                                                              const juce::File& modelFolder)
{
    std::vector<Model> result;
    juce::var root;
    if (juce::JSON::parse(json, root).failed() || !root.isObject())
        return result;
    const juce::var& list = root["models"];
    if (const auto* entries = list.getArray())
        for (const auto& entry : *entries)
        {
            const juce::String fileName = textMember(entry, "fileName");
            if (!isPlainFileName(fileName))
                continue;
            // JUCE reads a leading "~" as the home folder: only a name that
            // stays a child of the folder is listed.
            const juce::File file = fileName.isEmpty() ? modelFolder : modelFolder.getChildFile(fileName);
            // Comparing parent and name after JUCE has resolved the path catches names that were
            // read as something other than a direct child of the folder.
            if (fileName.isNotEmpty() && (file.getParentDirectory() != modelFolder || file.getFileName() != fileName))
                continue;
            result.push_back({textMember(entry, "name"), fileName, file});
        }
    return result;
}

std::vector<ASRSettingsComponent::Model> ASRSettingsComponent::readCatalogue(const juce::File& modelFolder)
{
    const juce::File catalogue = modelFolder.getChildFile("WhisperModels.json");
    // The size is checked before loading, so an oversized file is never read into memory; exactly
    // 1048576 bytes still passes.
    if (!catalogue.existsAsFile() || catalogue.getSize() > maximumCatalogueSize)
        return {};
    return parseCatalogue(catalogue.loadFileAsString(), modelFolder);
}

// For an entry with an empty file name the file is the model folder itself, which exists but is no
// file, so such a row counts as not installed.
bool ASRSettingsComponent::isInstalled(const Model& model)
{
    return model.file != juce::File() && model.file.existsAsFile();
}

// Each array element becomes one argument of the started program, so a file name with spaces needs
// no quotes: "a b.bin" without an address gives the single argument "-aimodel=a b.bin".
juce::StringArray ASRSettingsComponent::installerArguments(const juce::String& modelFileName,
                                                           const juce::String& address)
{
    juce::StringArray arguments("-aimodel=" + modelFileName);
    if (address.isNotEmpty())
        arguments.add("-adurl=" + address);
    return arguments;
}

juce::File ASRSettingsComponent::defaultInstallationManager()
{
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile)
        .getParentDirectory()
        .getChildFile("velk-installation-manager");
}

ASRSettingsComponent::ASRSettingsComponent(PropertyContainer& container, const juce::String& address)
    : installationManager(defaultInstallationManager()), settings(container), advertisingAddress(address)
{
    setName(tr("Speech Recognition Settings"));

    label = std::make_unique<juce::Label>("deviceLabel", tr("Processing device:"));
    addAndMakeVisible(*label);

    deviceBox = std::make_unique<juce::ComboBox>("deviceCombo");
    deviceBox->setTooltip(tr("Select the processing device you want to use for Automatic Speech Recognition"));
    deviceBox->addItem(tr("CPU"), 1);
    deviceBox->addItem(tr("GPU"), 2);
    // A stored device outside the list leaves the box without a choice.
    const int device = settings.getProperty<int>(es::whisperDeviceId, 0);
    // A combo box uses id 0 for "nothing selected", so ids are the stored device plus one: device
    // 1 selects id 2, "GPU". apply() subtracts the one again.
    if (device >= 0 && device <= 1)
        deviceBox->setSelectedId(device + 1, juce::dontSendNotification);
    addAndMakeVisible(*deviceBox);

    table = std::make_unique<juce::TableListBox>("Command", this);
    const int flags = juce::TableHeaderComponent::visible | juce::TableHeaderComponent::resizable
                      | juce::TableHeaderComponent::draggable | juce::TableHeaderComponent::appearsOnColumnMenu;
    // The three numbers are the initial, smallest and largest width: the mark column is fixed at
    // 20, and -1 leaves the other two without an upper limit.
    auto& header = table->getHeader();
    header.addColumn({}, markColumn, 20, 20, 20, flags);
    header.addColumn(tr("Model name"), nameColumn, 400, 100, -1, flags);
    header.addColumn(tr("Action"), actionColumn, 120, 30, -1, flags);
    table->setRowHeight(32);
    addAndMakeVisible(*table);

    modelFolder = editing::TranscribeTask::getDefaultModelFilepath().getParentDirectory();
    const juce::String chosen =
        juce::String::fromUTF8(settings.getProperty<std::string>(es::whisperModelFile, std::string()).c_str());
    models = readCatalogue(modelFolder);
    // Paths are compared without regard to case, and the last match wins. Without a match
    // chosenRow keeps its initial 0, so the mark stands on the first row.
    for (size_t i = 0; i < models.size(); ++i)
        if (models[i].file.getFullPathName().equalsIgnoreCase(chosen))
            chosenRow = int(i);

    optionToggle = std::make_unique<juce::ToggleButton>(tr("Automatically select language-specific model if available"));
    optionToggle->setName("languageToggle");
    optionToggle->setToggleState(settings.getProperty<bool>(es::useGpuWhisper, true), juce::dontSendNotification);
    addAndMakeVisible(*optionToggle);

    // The table was built while models was still empty. The installed states must be filled before
    // updateContent(), since that creates the action cells and they take their button text from
    // them.
    updateInstalled();
    table->updateContent();
    startTimer(1000);
}

ASRSettingsComponent::~ASRSettingsComponent()
{
    // timerCallback() uses the table, so the timer ends first. The table then goes while the page
    // is still whole, because it holds the page as its model and its cells hold a reference to it.
    stopTimer();
    table.reset();
}

void ASRSettingsComponent::apply()
{
    // Id 0 means the box shows no choice; the stored device is then left as it was. The row check
    // likewise leaves the stored model alone when the catalogue is empty.
    if (deviceBox->getSelectedId() > 0)
        settings.setProperty(es::whisperDeviceId, deviceBox->getSelectedId() - 1, true);
    settings.setProperty(es::useGpuWhisper, optionToggle->getToggleState(), true);
    if (chosenRow >= 0 && size_t(chosenRow) < models.size())
        settings.setProperty(es::whisperModelFile, models[size_t(chosenRow)].file.getFullPathName().toStdString(),
                             true);
}

void ASRSettingsComponent::resized()
{
    // The strips at the edges are taken first and the table gets the rest. A page of 600 by 400
    // leaves 568 by 368 inside the margin: the label takes 160 and the box 408 of the first line,
    // and the table ends up 280 high.
    auto area = getLocalBounds().reduced(16);
    auto line = area.removeFromTop(24);
    label->setBounds(line.removeFromLeft(std::min(160, line.getWidth())));
    deviceBox->setBounds(line);
    area.removeFromTop(24);
    optionToggle->setBounds(area.removeFromBottom(24));
    area.removeFromBottom(16);
    table->setBounds(area);
}

int ASRSettingsComponent::getNumRows()
{
    return int(models.size());
}

void ASRSettingsComponent::paintRowBackground(juce::Graphics& g, int, int, int, bool selected)
{
    const auto background = table->findColour(juce::ListBox::backgroundColourId);
    g.fillAll(selected ? background.contrasting(0.1f) : background);
}

void ASRSettingsComponent::paintCell(juce::Graphics& g, int row, int column, int width, int height, bool)
{
    if (row < 0 || size_t(row) >= models.size())
        return;
    auto colour = table->findColour(juce::ListBox::textColourId);
    // Rows whose file is not there are drawn at about half opacity. The cached state is used, so
    // painting does not touch the disk.
    if (!installedRow(row))
        colour = colour.withAlpha(juce::uint8(128));
    g.setColour(colour);
    if (column == nameColumn)
    {
        g.drawText(models[size_t(row)].name, 4, 0, std::max(0, width - 8), std::max(0, height),
                   juce::Justification::centredLeft, true);
        return;
    }
    if (row == chosenRow)
    {
        // The dot's diameter is two fifths of the shorter side: in a cell of 20 by 32 the radius
        // is 4 and the circle starts at 6, 12.
        const float r = 0.2f * float(std::min(width, height));
        g.fillEllipse(float(width) / 2.0f - r, float(height) / 2.0f - r, 2.0f * r, 2.0f * r);
    }
}

// The table hands over ownership of the existing component: it must be returned for reuse or
// deleted here, or it would leak. A null one passes through both the cast and the delete without
// effect.
juce::Component* ASRSettingsComponent::refreshComponentForCell(int row, int column, bool, juce::Component* existing)
{
    if (column != actionColumn || row < 0 || size_t(row) >= models.size())
    {
        delete existing;
        return nullptr;
    }
    auto* cell = dynamic_cast<ActionButtonComponent*>(existing);
    if (cell == nullptr)
    {
        delete existing;
        cell = new ActionButtonComponent(*this);
    }
    cell->bind(row, installedRow(row));
    return cell;
}

void ASRSettingsComponent::cellClicked(int row, int, const juce::MouseEvent&)
{
    // The disk is asked here instead of the cache, which can be up to a timer period old. A click
    // in any column chooses the row, but nothing is stored until apply().
    if (row < 0 || size_t(row) >= models.size() || !isInstalled(models[size_t(row)]))
        return;
    updateInstalled();
    chosenRow = row;
    table->repaint();
}

void ASRSettingsComponent::timerCallback()
{
    // Asking reaps a download that has ended.
    launched.erase(std::remove_if(launched.begin(), launched.end(), [](const auto& p) { return !p->isRunning(); }),
                   launched.end());
    // The cache comes before updateContent(), which rebinds the visible cells, so a button changes
    // from "Download" to "Remove" in the same tick in which its file is found.
    updateInstalled();
    table->updateContent();
    table->repaint();
}

void ASRSettingsComponent::updateInstalled()
{
    installed.resize(models.size());
    for (size_t i = 0; i < models.size(); ++i)
        installed[i] = isInstalled(models[i]);
}

bool ASRSettingsComponent::installedRow(int row) const
{
    return row >= 0 && size_t(row) < installed.size() && installed[size_t(row)];
}

void ASRSettingsComponent::runAction(int row)
{
    if (row < 0 || size_t(row) >= models.size())
        return;
    // What happens depends on the file's state now, not on the button's text, which may lag
    // behind. The model is copied so that it does not depend on the vector's entry.
    const Model model = models[size_t(row)];
    if (isInstalled(model))
        remove(model);
    else
        download(model);
}

void ASRSettingsComponent::ask(const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
                               std::function<void(int)> answer)
{
    juce::Component::SafePointer<ASRSettingsComponent> alive(this);
    // The box can outlive the page. The answer is dropped once the page is gone, so answer
    // functions may use the page's pointer; a null answer is allowed for plain notices.
    auto guarded = [alive, answer](int index) {
        if (alive != nullptr && answer)
            answer(index);
    };
    if (askHook)
    {
        askHook(title, text, buttons, guarded);
        return;
    }
    auto options = juce::MessageBoxOptions()
                       .withIconType(juce::MessageBoxIconType::WarningIcon)
                       .withTitle(title)
                       .withMessage(text)
                       .withAssociatedComponent(this);
    for (const auto& button : buttons)
        options = options.withButton(button);
    // JUCE numbers the buttons 1, 2, ... with the last one as 0.
    const int count = buttons.size();
    // Turns JUCE's result into an index into buttons. With "Yes" and "No", result 1 gives 0 and
    // result 0 gives 1; a lone "OK" gives 0. As 0 stands for the last button, the declining choice
    // belongs at the end.
    juce::AlertWindow::showAsync(options, [guarded, count](int result) {
        guarded(count <= 1 ? 0 : result == 0 ? count - 1 : result - 1);
    });
}

void ASRSettingsComponent::remove(const Model& model)
{
    ask(tr("Are you sure?"), tr("Are you sure that you want to delete the model file?"),
        juce::StringArray(tr("Yes"), tr("No")), [this, model](int answer) {
            // Index 0 is "Yes". The file is checked again below because time has passed since the
            // question was put.
            if (answer != 0)
                return;
            // Only a file in the model folder is ever deleted.
            if (model.file.getParentDirectory() != modelFolder || !model.file.existsAsFile())
                return;
            if (!model.file.deleteFile())
            {
                // Taken at once, since building the message makes further calls that may overwrite
                // errno.
                const int reason = errno;
                ask(tr("Sorry, an error occurred :("),
                    tr("The model file could not be deleted:") + " " + model.file.getFullPathName() + "\n"
                        + juce::String(std::strerror(reason)),
                    juce::StringArray(tr("OK")), nullptr);
            }
            updateInstalled();
            table->updateContent();
            table->repaint();
        });
}

void ASRSettingsComponent::download(const Model& model)
{
    if (!installationManager.existsAsFile())
    {
        ask(tr("Missing Component"),
            tr("The Velk Digital Installation Manager is not installed on this system. Please reinstall Tessiva."),
            juce::StringArray(tr("OK")), nullptr);
        return;
    }
    juce::StringArray command(installationManager.getFullPathName());
    command.addArray(installerArguments(model.fileName, advertisingAddress));
    auto process = std::make_unique<juce::ChildProcess>();
    // Flags of 0 ask for no output from the child, as the page reads none. The process object is
    // kept so the timer can reap it; success shows only by the model file appearing.
    if (process->start(command, 0))
        launched.push_back(std::move(process));
    else
        ask(tr("Sorry, an error occurred :("),
            tr("Unable to start the installation manager:") + " " + installationManager.getFullPathName(),
            juce::StringArray(tr("OK")), nullptr);
}
} // namespace velk
