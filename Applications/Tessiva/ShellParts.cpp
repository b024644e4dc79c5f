/*
 * Holds the process's one set of parts, reports which of them are filled, and draws the
 * placeholder panel for content that is not there yet. Each part is a slot for a function,
 * assigned through the reference getShellParts returns; list reads the same slots without calling
 * them, so it cannot throw NotBuiltYet. PendingPanel stands apart from the slots and needs only
 * its identifier.
 */
#include "Applications/Tessiva/ShellParts.h"

#include "ui/widgets/WidgetSupport.h"

namespace velk
{
using widgets::tr;
std::vector<std::pair<juce::String, bool>> ShellParts::list() const
{
    std::vector<std::pair<juce::String, bool>> parts;
    const auto add = [&parts](const char* name, bool filled, const char* what) {
        // Several parts share one name, so the note in brackets tells them apart: "The wave editor
        // view (open a file)" against "The wave editor view (new recording)".
        parts.emplace_back(juce::String(name) + " (" + what + ")", filled);
    };
    // The list is kept by hand: a part added to ShellParts shows up here only once it has its own
    // line, placed to match the declaration order.
    add(clipViewFromFile.name, clipViewFromFile.isFilled(), "open a file");
    add(clipViewFromClip.name, clipViewFromClip.isFilled(), "open a transferred clip");
    add(clipViewShows.name, clipViewShows.isFilled(), "find a clip's tab");
    add(newRecording.name, newRecording.isFilled(), "new recording");
    add(loadSelectionFile.name, loadSelectionFile.isFilled(), "selection file");
    add(multitrackSession.name, multitrackSession.isFilled(), "open a session");
    add(recoveredSession.name, recoveredSession.isFilled(), "recover a session");
    add(returnClipToSession.name, returnClipToSession.isFilled(), "take a clip back");
    add(newMultitrackSession.name, newMultitrackSession.isFilled(), "new session");
    add(cdProject.name, cdProject.isFilled(), "open a project");
    add(newCdProject.name, newCdProject.isFilled(), "new project");
    add(loadChain.name, loadChain.isFilled(), "chain file");
    add(loadChainState.name, loadChainState.isFilled(), "workspace chain");
    add(applyWindow.name, applyWindow.isFilled(), "window");
    add(pluginManager.name, pluginManager.isFilled(), "window");
    add(cleaningWizard.name, cleaningWizard.isFilled(), "tab");
    add(batchProcessor.name, batchProcessor.isFilled(), "tab");
    add(importCdTracks.name, importCdTracks.isFilled(), "dialog");
    add(openFileDialog.name, openFileDialog.isFilled(), "dialog");
    add(loadWorkspaceDialog.name, loadWorkspaceDialog.isFilled(), "load");
    add(saveWorkspaceDialog.name, saveWorkspaceDialog.isFilled(), "save");
    add(preferences.name, preferences.isFilled(), "dialog");
    add(recoverFiles.name, recoverFiles.isFilled(), "start-up");
    add(help.name, help.isFilled(), "window");
    add(about.name, about.isFilled(), "window");
    add(editHistoryPanel.name, editHistoryPanel.isFilled(), "panel");
    add(updateEditHistory.name, updateEditHistory.isFilled(), "refresh");
    add(editorPanel.name, editorPanel.isFilled(), "panels");
    add(bindEditorPanel.name, bindEditorPanel.isFilled(), "binding");
    add(loadCaptions.name, loadCaptions.isFilled(), "loading");
    add(saveCaptions.name, saveCaptions.isFilled(), "saving");
    add(exportCaptions.name, exportCaptions.isFilled(), "export");
    return parts;
}

ShellParts& getShellParts()
{
    // Built on the first call, and by the language only once even when threads race to it. All
    // callers share this object, so a slot filled by one is filled for the rest.
    static ShellParts parts;
    return parts;
}

PendingPanel::PendingPanel(const juce::String& identifier)
{
    // The dock name keeps the identifier untranslated while the visible name is translated, so the
    // panel's identity does not change with the language.
    dockName = identifier;
    setName(tr(identifier.toRawUTF8()));
    allowedDockPositions = {DockPosition::center, DockPosition::up, DockPosition::left, DockPosition::right,
                            DockPosition::down};
}

void PendingPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff454954));
    g.setColour(juce::Colours::white.withAlpha(0.7f));
    g.setFont(14.0f);
    // getName is translated already, so only the sentence after it goes through tr. The text stays
    // 8 pixels off the edges and may wrap to three lines in a narrow dock.
    g.drawFittedText(getName() + ": " + tr("this panel is not built yet."), getLocalBounds().reduced(8),
                     juce::Justification::centred, 3);
}
} // namespace velk
