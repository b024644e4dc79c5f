/*
 * Supplies the numbered names of new documents and connects the shell's dialog entries to the
 * functions that show the dialogs. The factories installed here look up the main window when they
 * run, not when they are installed, so installation can come before the window exists. Where a
 * dialog needs a part built elsewhere, such as the session view, it goes through one shared set of
 * parts.
 */
#include "Applications/Tessiva/NewDocuments.h"
#include "engine/ui/ApplyProcessorComponent.h"

#include "Applications/Tessiva/AboutWindow.h"
#include "Applications/Tessiva/CDTrackImport.h"
#include "Applications/Tessiva/FileOpenDialog.h"
#include "Applications/Tessiva/NewSessionDialog.h"
#include "Applications/Tessiva/PlugInManagerWindow.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/WorkspaceWriter.h"
#include "ui/widgets/WidgetSupport.h"

namespace velk
{
// Only the word is translated; the number is appended as plain digits, so ("Session", 3) gives the
// translation of "Session" followed by " 3".
juce::String documentName(const char* word, int number)
{
    return widgets::tr(word) + " " + juce::String(number);
}

// Pairs each part's name with whether it has been filled. The suffix in brackets tells apart parts
// that share a name, such as the two of the wave editor view.
std::vector<std::pair<juce::String, bool>> DocumentParts::list() const
{
    return {{juce::String(sessionView.name) + " (new session)", sessionView.isFilled()},
            {juce::String(isWaveEditor.name) + " (open dialog's current tab)", isWaveEditor.isFilled()},
            {juce::String(insertFile.name) + " (insert a file)", insertFile.isFilled()},
            {juce::String(chainState.name) + " (workspace chain)", chainState.isFilled()},
            {juce::String(extractCdTracks.name) + " (extract)", extractCdTracks.isFilled()},
            {juce::String(playCdTrack.name) + " (play and pause)", playCdTrack.isFilled()}};
}

DocumentParts& getDocumentParts()
{
    // Built on the first call and shared by every caller, so a part filled once is seen by all the
    // dialogs.
    static DocumentParts parts;
    return parts;
}

namespace
{
// Returns a reference, so callers need no null check; with no application or no main window it
// throws instead.
MainWindowContent& content()
{
    auto* application = getApp();
    auto* window = application != nullptr ? application->getMainWindowContent() : nullptr;
    if (window == nullptr)
        throw std::logic_error("The dialogs need the main window");
    return *window;
}
} // namespace

void installShellDialogs(ShellParts& parts)
{
    parts.newMultitrackSession.factory = [](int number) -> BaseDocumentView* {
        // A cancelled dialog yields no session, and the factory then returns null without calling
        // the session view part.
        const auto session = NewSessionDialog::run(number, &content());
        return session ? getDocumentParts().sessionView(*session) : nullptr;
    };
    parts.openFileDialog.factory = [](bool insert) { showFileOpenDialog(content(), insert); };
    parts.saveWorkspaceDialog.factory = [] { saveWorkspaceAs(content()); };
    parts.loadWorkspaceDialog.factory = [] { showLoadWorkspaceDialog(content()); };
    parts.importCdTracks.factory = [] { showCdTrackImportDialog(content()); };
    parts.about.factory = [](juce::Component* over) { showAboutWindow(over); };
    parts.pluginManager.factory = [](juce::Component* over) {
        // The manager receives its own list of the views open at this moment. The window around
        // the returned panel is then registered to close with the content at the latest.
        const auto views = content().getDocumentTabPane().getDocumentViews();
        if (auto* panel = showPlugInManager(over, {views.begin(), views.end()}))
            content().closeWithContent(panel->getParentComponent());
    };
    parts.applyWindow.factory = [](std::shared_ptr<audio::BaseAudioProcessor> processor)
        -> std::unique_ptr<juce::Component> {
        // Null means there is no window to show: either no processor was given or it has no
        // interface of its own.
        if (processor == nullptr || !processor->hasUserInterface())
            return nullptr;
        auto window = std::make_unique<audio::ApplyProcessorComponent>(processor, true);
        // The cast gives null when no view is active or the active view cannot be a target, so the
        // window is then made with a null target.
        window->setTarget(dynamic_cast<audio::ApplyProcessorComponent::TargetListener*>(content().getActiveView()));
        return window;
    };
}
} // namespace velk
