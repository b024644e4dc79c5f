/*
 * Connects the shell to the wave editor by storing lambdas in the factory slots of ShellParts, so
 * the shell can open, compare and refresh clip views through base class pointers. The effects are
 * registered first, then the slots are filled. Lambdas that are handed a view or panel find its
 * real type with dynamic_cast, which also covers null.
 */
#include "waveeditor/ClipViewParts.h"

#include "effects/creative/CreativeEffects.h"
#include "effects/dynamics/DynamicsEffects.h"
#include "effects/restoration/RestorationEffects.h"
#include "ui/widgets/WidgetSupport.h"
#include "waveeditor/ClipDocumentView.h"
#include "waveeditor/EditHistoryComponent.h"

namespace velk
{
void registerBuiltInEffects()
{
    audio::registerRestorationEffects();
    audio::registerDynamicsEffects();
    audio::registerCreativeEffects();
}

void installClipViewParts(ShellParts& parts)
{
    // The built-in effects, once for the program, before any factory is made
    // (the chain editor's too).
    registerBuiltInEffects();
    parts.clipViewFromFile.factory = [](const juce::File& file) -> BaseDocumentView* {
        auto view = std::make_unique<ClipDocumentView>(file.getFileName(), nullptr);
        // On failure the unique_ptr destroys the new view and the caller gets null; on success
        // release() hands over a raw pointer.
        if (!view->loadFile(file, false))
            return nullptr;
        return view.release();
    };
    parts.clipViewFromClip.factory = [](std::shared_ptr<audio::AudioClip> clip,
                                        const juce::String& name) -> BaseDocumentView* {
        return new ClipDocumentView(name, std::move(clip));
    };
    parts.clipViewShows.factory = [](BaseDocumentView* view, const audio::AudioClip* clip) {
        auto* clipView = dynamic_cast<ClipDocumentView*>(view);
        // Compares addresses, so two clips with equal content do not match; a null clip matches no
        // view, even one without a clip.
        return clipView != nullptr && clip != nullptr && clipView->getClip().get() == clip;
    };
    parts.newRecording.factory = [](int number) -> BaseDocumentView* {
        return new ClipDocumentView(widgets::tr("Recording") + " " + juce::String(number),
                                    std::make_shared<audio::AudioClip>());
    };
    parts.editHistoryPanel.factory = []() -> std::unique_ptr<DockableComponent> {
        return std::make_unique<EditHistoryComponent>();
    };
    parts.updateEditHistory.factory = [](DockableComponent* panel, BaseDocumentView* active) {
        if (auto* history = dynamic_cast<EditHistoryComponent*>(panel))
        {
            auto* clipView = dynamic_cast<ClipDocumentView*>(active);
            // A null view, or one of another kind, empties the panel instead of leaving the
            // previous clip's history in it.
            history->setClipEditor(clipView != nullptr ? &clipView->getEditor() : nullptr);
        }
    };
    parts.loadSelectionFile.factory = [](BaseDocumentView* active, const juce::File& file) {
        if (auto* clipView = dynamic_cast<ClipDocumentView*>(active))
            clipView->loadFile(file, false);
    };
}
} // namespace velk
