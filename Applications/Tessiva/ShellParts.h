#pragma once

// What the main window reaches of the document kinds, panels and windows that
// are built elsewhere: one small factory per part. Until a factory is filled,
// using it throws NotBuiltYet naming the part, which the caller reports.

#include "Applications/Tessiva/documentview/BaseDocumentView.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velk
{
namespace audio
{
class AudioClip;
class AudioIO;
class BaseAudioProcessor;
}

class BaseEditor;

class MainWindowContent;

class NotBuiltYet : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

template <typename Signature>
class ShellPart;

template <typename Result, typename... Args>
class ShellPart<Result(Args...)>
{
public:
    explicit ShellPart(const char* partName) : name(partName) {}

    Result operator()(Args... args) const
    {
        if (!factory)
            throw NotBuiltYet(std::string(name) + " is not built yet.");
        return factory(std::forward<Args>(args)...);
    }
    bool isFilled() const { return static_cast<bool>(factory); }

    const char* name;
    std::function<Result(Args...)> factory;
};

// A CD project view as the file reader fills it.
class CdProjectTarget
{
public:
    virtual ~CdProjectTarget() = default;
    virtual BaseDocumentView* getView() = 0;
    // Opens the change bracket and empties the track list.
    virtual void beginLoading() = 0;
    // Loads and appends one track; false with the loader's error text.
    virtual bool addTrack(const juce::File& audio, double pauseSeconds, const juce::String& isrc,
                          juce::String& error) = 0;
    // Closes the bracket and records the project file.
    virtual void endLoading(const juce::File& projectFile) = 0;
};

struct ShellParts
{
    // Wave editor views: a view that loaded the file (null: it reported why).
    ShellPart<BaseDocumentView*(const juce::File&)> clipViewFromFile{"The wave editor view"};
    ShellPart<BaseDocumentView*(std::shared_ptr<audio::AudioClip>, const juce::String&)> clipViewFromClip{
        "The wave editor view"};
    // True when the view is a wave editor showing exactly this clip.
    ShellPart<bool(BaseDocumentView*, const audio::AudioClip*)> clipViewShows{"The wave editor view"};
    ShellPart<BaseDocumentView*(int number)> newRecording{"The wave editor view"};
    // Applies a selection file to the active wave editor view, when it is one.
    ShellPart<void(BaseDocumentView* active, const juce::File&)> loadSelectionFile{"The wave editor view"};
    ShellPart<BaseDocumentView*(const juce::File&)> multitrackSession{"The multitrack view"};
    // A session's crash-recovery copy reopened, marked modified (null: it
    // reported why); the copy goes once the session has written its own.
    ShellPart<BaseDocumentView*(const juce::File&)> recoveredSession{"The multitrack view"};
    // A clip lent to the wave editor by an open session, taken back there;
    // false when it could not be (reported).
    ShellPart<bool(std::shared_ptr<audio::AudioClip>)> returnClipToSession{"The multitrack view"};
    ShellPart<BaseDocumentView*(int number)> newMultitrackSession{"The multitrack view"};
    ShellPart<std::unique_ptr<CdProjectTarget>(const juce::String& name)> cdProject{"The CD project view"};
    ShellPart<BaseDocumentView*(int number)> newCdProject{"The CD project view"};
    ShellPart<void(const juce::File&)> loadChain{"The processing chain panel"};
    ShellPart<void(const juce::MemoryBlock&)> loadChainState{"The processing chain panel"};
    // A new apply window for the processor, its panel inside (the caller
    // owns it, shows it and keeps it until it is hidden).
    ShellPart<std::unique_ptr<juce::Component>(std::shared_ptr<audio::BaseAudioProcessor>)> applyWindow{
        "The apply window"};
    ShellPart<void(juce::Component* over)> pluginManager{"The plug-in manager"};
    ShellPart<BaseDocumentView*()> cleaningWizard{"The cleaning wizard"};
    ShellPart<BaseDocumentView*()> batchProcessor{"The batch processor"};
    ShellPart<void()> importCdTracks{"The audio CD import"};
    ShellPart<void(bool insert)> openFileDialog{"The open file dialog"};
    ShellPart<void()> loadWorkspaceDialog{"The workspace dialog"};
    ShellPart<void()> saveWorkspaceDialog{"The workspace dialog"};
    ShellPart<void()> preferences{"The preferences dialog"};
    // The start-up recovery of unsaved documents, before the command line.
    ShellPart<void(MainWindowContent&)> recoverFiles{"The crash recovery"};
    ShellPart<void()> help{"The help"};
    ShellPart<void(juce::Component* over)> about{"The about window"};
    // The "Edit History" panel, and its refresh with the active document view
    // (null when there is none).
    ShellPart<std::unique_ptr<DockableComponent>()> editHistoryPanel{"The edit history panel"};
    ShellPart<void(DockableComponent* panel, BaseDocumentView* active)> updateEditHistory{"The edit history panel"};
    // The "Label List", "Region List" and "Caption Editor" panels by dock
    // name, and their binding to the active view's editor (null: none).
    ShellPart<std::unique_ptr<DockableComponent>(const juce::String& dockName, audio::AudioIO* engine)> editorPanel{
        "The anchor lists and the caption editor"};
    ShellPart<void(DockableComponent* panel, BaseEditor* active)> bindEditorPanel{
        "The anchor lists and the caption editor"};
    // A clip's captions file beside its audio file, and the captions export
    // dialog for a view's editor.
    ShellPart<bool(audio::AudioClip& clip, const juce::File& file)> loadCaptions{"The caption editor"};
    ShellPart<bool(audio::AudioClip& clip, const juce::File& file, long long start, long long end)> saveCaptions{
        "The caption editor"};
    ShellPart<void(BaseEditor* editor)> exportCaptions{"The caption editor"};

    // Every part with whether it is filled, in declaration order.
    std::vector<std::pair<juce::String, bool>> list() const;
};

// The process's parts; tests fill them with views of their own.
ShellParts& getShellParts();

// A dock panel whose real content is built elsewhere: it keeps the place of
// the panel in layouts and the View menu and says plainly that it is missing.
class PendingPanel : public DockableComponent
{
public:
    explicit PendingPanel(const juce::String& identifier);
    void paint(juce::Graphics& g) override;
};
} // namespace velk
