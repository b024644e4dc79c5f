/*
 * Plugs the marker, region and caption panels into the shell by filling its factories: one makes a
 * panel from its dock name, one binds a panel to the active editor, and the others pass loading,
 * saving and exporting of captions on to the captions code. The caption editor made last is
 * remembered weakly, so that the export factory can reuse it.
 */
#include "captions/CaptionParts.h"

#include "captions/AnchorListEditor.h"
#include "captions/CaptionFiles.h"
#include "captions/CaptionsEditor.h"
#include "ui/widgets/WidgetSupport.h"

namespace velk
{
namespace
{
// The main window's caption editor, for the clip views' export command.
juce::Component::SafePointer<CaptionsEditor>& sharedCaptionsEditor()
{
    // A SafePointer turns null when its component is deleted, so the export below takes its other
    // path once the panel is gone.
    static juce::Component::SafePointer<CaptionsEditor> editor;
    return editor;
}
} // namespace

void installCaptionParts(ShellParts& parts)
{
    parts.editorPanel.factory = [](const juce::String& dockName,
                                   audio::AudioIO* engine) -> std::unique_ptr<DockableComponent> {
        using widgets::tr;
        if (dockName == "Label List")
            return std::make_unique<AnchorListEditor>(dockName, tr("Label List"),
                                                      std::set{AnchorType::Marker, AnchorType::TrackSplit});
        if (dockName == "Region List")
            return std::make_unique<AnchorListEditor>(dockName, tr("Region List"),
                                                      std::set{AnchorType::Region, AnchorType::SamplerLoop});
        if (dockName == "Caption Editor")
        {
            auto editor = std::make_unique<CaptionsEditor>(engine);
            sharedCaptionsEditor() = editor.get();
            return editor;
        }
        return std::make_unique<PendingPanel>(dockName);
    };
    parts.bindEditorPanel.factory = [](DockableComponent* panel, BaseEditor* active) {
        if (auto* list = dynamic_cast<AnchorListEditor*>(panel))
            list->attach(active);
        else if (auto* captions = dynamic_cast<CaptionsEditor*>(panel))
            captions->attach(active);
    };
    parts.loadCaptions.factory = [](audio::AudioClip& clip, const juce::File& file) {
        return captions::loadCaptionsFile(clip, file);
    };
    parts.saveCaptions.factory = [](audio::AudioClip& clip, const juce::File& file, long long start, long long end) {
        // An empty range, start equal to end, writes all captions.
        return captions::saveCaptionsFile(clip, file, {start, end});
    };
    parts.exportCaptions.factory = [](BaseEditor* editor) {
        if (auto* shared = sharedCaptionsEditor().getComponent())
        {
            // attach() rebuilds rows and actors, so it is left out when the panel already follows
            // this view.
            if (shared->getAttachedEditor() != editor)
                shared->attach(editor);
            shared->showExportDialog();
            return;
        }
        // No panel of the main window: a passing one bound to the view.
        CaptionsEditor passing(nullptr);
        passing.attach(editor);
        passing.showExportDialog();
        // Lets go of the view before the local panel is destroyed.
        passing.attach(nullptr);
    };
}
} // namespace velk
