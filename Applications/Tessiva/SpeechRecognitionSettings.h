#pragma once

// The "Speech Recognition Settings" page of the preferences: the processing
// device, the model among the catalogue's models (installed ones can be
// chosen and removed, the others downloaded through the installation
// manager), and the automatic choice of a language-specific model. Edits
// settings 17 to 19 of the container it is given, only on apply.

#include "core/PropertyContainer.h"
#include "ui/properties/PropertyEditor.h"

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace velk
{
class ASRSettingsComponent : public PropertyPageComponent, public juce::TableListBoxModel, public juce::Timer
{
public:
    struct Model
    {
        juce::String name;
        juce::String fileName; // as the catalogue gives it
        juce::File file;       // in the model folder; the folder itself for an empty file name
    };

    // The catalogue "WhisperModels.json" of the folder: its "models" array's
    // "name" and "fileName" texts in order. A missing, oversized or malformed
    // catalogue gives no models; entries whose file name is more than a plain
    // name (a folder part, "." or "..") are left out.
    static std::vector<Model> readCatalogue(const juce::File& modelFolder);
    static std::vector<Model> parseCatalogue(const juce::String& json, const juce::File& modelFolder);
    // A file that exists and is no folder.
    static bool isInstalled(const Model& model);
    // The arguments the installation manager is started with: one
    // "-aimodel=<file name>" and, with an address, one "-adurl=<address>".
    static juce::StringArray installerArguments(const juce::String& modelFileName, const juce::String& address);
    // "velk-installation-manager" beside the running program.
    static juce::File defaultInstallationManager();

    // A box with buttons, answered with the index of the pressed one (-1 when
    // it went away); tests answer here instead of JUCE's asynchronous box.
    using AskHook = std::function<void(const juce::String& title, const juce::String& text,
                                       const juce::StringArray& buttons, std::function<void(int)> answer)>;
    static AskHook askHook;

    ASRSettingsComponent(PropertyContainer& settings, const juce::String& advertisingAddress);
    ~ASRSettingsComponent() override;

    void apply() override;
    void resized() override;

    int getNumRows() override;
    void paintRowBackground(juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell(juce::Graphics&, int row, int column, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell(int row, int column, bool selected, juce::Component* existing) override;
    void cellClicked(int row, int column, const juce::MouseEvent&) override;
    void timerCallback() override;

    // The "Action" button of a row: download or remove.
    void runAction(int row);

    const std::vector<Model>& getModels() const { return models; }
    int getChosenRow() const { return chosenRow; }
    juce::TableListBox& getTable() { return *table; }
    juce::ComboBox& getDeviceBox() { return *deviceBox; }
    juce::ToggleButton& getOptionToggle() { return *optionToggle; }
    const juce::File& getModelFolder() const { return modelFolder; }
    // The program started for downloads (tests point it at a stub).
    juce::File installationManager;

private:
    class ActionButtonComponent;

    void ask(const juce::String& title, const juce::String& text, const juce::StringArray& buttons,
             std::function<void(int)> answer);
    void download(const Model& model);
    void remove(const Model& model);
    // The installed state of every row, taken once a refresh for all cells.
    void updateInstalled();
    bool installedRow(int row) const;

    PropertyContainer& settings;
    juce::File modelFolder;
    juce::String advertisingAddress;
    std::vector<Model> models;
    std::vector<bool> installed;
    int chosenRow = 0;
    std::unique_ptr<juce::Label> label;
    std::unique_ptr<juce::ComboBox> deviceBox;
    std::unique_ptr<juce::ToggleButton> optionToggle;
    std::unique_ptr<juce::TableListBox> table;
    // Started downloads, reaped by the timer once they have ended.
    std::vector<std::unique_ptr<juce::ChildProcess>> launched;
};
} // namespace velk
