#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellCommands.h"

#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"

namespace velk
{
using widgets::tr;
namespace
{
struct Row
{
    int id;
    const char* name;
    const char* category;
    int key;       // 0: none
    int modifiers; // juce::ModifierKeys flags
    const char* icon;
    const char* description; // null: the name without its dots
};

constexpr int cmd = juce::ModifierKeys::commandModifier;
constexpr int alt = juce::ModifierKeys::altModifier;
constexpr int shift = juce::ModifierKeys::shiftModifier;

// In registration order.
const Row rows[] = {
    {commands::newRecording, "New Recording...", "File", 'n', cmd, "NewFile", "Creates a new empty recording"},
    {commands::newMultitrackSession, "New Multitrack Session...", "File", 'n', cmd | alt, nullptr,
     "Creates a new multitrack session"},
    {commands::newCdProject, "New CD Project...", "File", 0, 0, nullptr, "Creates a new CD project"},
    {commands::open, "Open...", "File", 'o', cmd, "OpenFile", "Opens one or more files"},
    {commands::insertAudioFile, "Insert Audio File...", "File", 0, 0, nullptr,
     "Inserts an audio file at the cursor"},
    {commands::importCdTracks, "Import Tracks from Audio CD...", "File", 0, 0, nullptr,
     "Imports tracks from an audio CD"},
    {commands::save, "Save", "File", 's', cmd, "Floppy", "Saves the current document"},
    {commands::batchProcessor, "Batch Processor...", "File", 0, 0, nullptr, "Opens a new batch processor"},
    {commands::cleaningWizard, "Cleaning Wizard...", "File", 0, 0, nullptr,
     "Opens a new cleaning wizard for guided audio restoration"},
    {commands::close, "Close", "File", 'w', cmd, nullptr, "Closes the current document"},
    {commands::closeAll, "Close All Files", "File", 0, 0, nullptr, "Closes all currently open files"},
    {commands::quit, "Quit", "File", 'q', cmd, nullptr, "Quits the application"},
    {commands::loadWorkspace, "Load Workspace...", "File", 'l', cmd | alt, nullptr,
     "Loads the current workspace state from a file"},
    {commands::saveWorkspace, "Save Workspace...", "File", 's', cmd | alt, nullptr,
     "Saves the current workspace state to file"},
    {commands::showLevelMeter, "Show or Hide Level Meter", "View", 0, 0, nullptr, nullptr},
    {commands::showSpectrumAnalyzer, "Show or Hide Spectrum Analyzer", "View", 0, 0, nullptr, nullptr},
    {commands::showLoudnessMeter, "Show or Hide Loudness Meter", "View", 0, 0, nullptr,
     "Shows or hides the EBU / ITU compliant loudness meter"},
    {commands::showCorrelationMeter, "Show or Hide Phase Correlation Meter", "View", 0, 0, nullptr, nullptr},
    {commands::showTimeDisplay, "Show or Hide Time Display", "View", 0, 0, nullptr, nullptr},
    {commands::showFileBrowser, "Show or Hide File Browser", "View", 0, 0, nullptr, nullptr},
    {commands::showLabelList, "Show or Hide Label List", "View", 0, 0, nullptr, nullptr},
    {commands::showRegionList, "Show or Hide Region List", "View", 0, 0, nullptr, nullptr},
    {commands::showCaptionEditor, "Show or Hide Caption Editor", "View", 0, 0, nullptr, nullptr},
    {commands::focusCaptionEditor, "Set Keyboard Focus to Caption Editor", "View", 'c', 0, nullptr,
     "Switches the keyboard focus to the Caption Editor"},
    {commands::showProcessingChain, "Show or Hide Processing Chain", "View", 0, 0, nullptr, nullptr},
    {commands::showEditHistory, "Show or Hide Edit History", "View", 0, 0, "List",
     "Shows or hides the edit history pane window"},
    {commands::defaultLayout, "Default Layout", "View", 0, 0, nullptr, "Restores the default pane positions"},
    {commands::loadLayout, "Load Layout from File...", "View", 0, 0, nullptr,
     "Loads the pane positions from a previously stored layout file"},
    {commands::saveLayout, "Save Layout to File...", "View", 0, 0, nullptr, "Saves the pane positions to a layout file"},
    {commands::nextDocument, "Move to Next Document Tab", "View", juce::KeyPress::tabKey, alt, nullptr, nullptr},
    {commands::previousDocument, "Move to Previous Document Tab", "View", juce::KeyPress::tabKey, alt | shift, nullptr,
     nullptr},
    {commands::pluginManager, "Plug-in Manager...", "Plug-Ins", 0, 0, nullptr, "Shows the plug-in manager"},
    {commands::preferences, "Preferences...", "Edit", ',', cmd, nullptr,
     "Shows the preferences window where you can customize the application"},
    {commands::showHelp, "Show Help...", "Help", juce::KeyPress::F1Key, 0, nullptr, "Shows the application help"},
    {commands::about, nullptr, "Help", 0, 0, nullptr, "Shows information about the application"},
};
} // namespace

void buildShellCommands(CommandSet& set)
{
    for (const auto& row : rows)
    {
        const auto name = row.name != nullptr ? tr(row.name)
                                              : tr("About") + " " + juce::String("Tessiva") + "...";
        const auto description = row.description != nullptr ? tr(row.description) : name.trimCharactersAtEnd(".");
        auto icon = row.icon != nullptr ? images::create(row.icon) : nullptr;
        auto* entry = row.key != 0 ? new CommandDescription(name, description, tr(row.category),
                                                            juce::KeyPress(row.key, row.modifiers, 0), std::move(icon))
                                   : new CommandDescription(name, description, tr(row.category), std::move(icon));
        set.addCommand(row.id, entry);
    }
}
} // namespace velk
