/*
 * Shows one audio clip in an ARA plug-in editor and keeps it in step with the host's document and
 * transport. A new host selection is resolved to a clip, the region's placement is written into
 * that clip as properties, and the view state stored on its audio modification is put back. Editor
 * callbacks go the other way and save view state on the modification, found by persistent id. To
 * play, a reader is stored in the clip and the host is asked to start. Play-head messages then set
 * the playing flag, which also decides whether a ruler click or a cursor move is what relocates
 * the host.
 */
#include "PlugIns/TessivaARA/ARAMainView.h"

#include "Applications/Tessiva/AboutWindow.h"
#include "Applications/Tessiva/Preferences.h"
#include "PlugIns/TessivaARA/PlayheadPositionBroadcaster.h"
#include "PlugIns/TessivaARA/TessivaARAApplication.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "waveeditor/ClipDocumentView.h"
#include "workspace/CommandToolbar.h"
#include "workspace/NativeFileChooser.h"

#include <cmath>
#include <cstring>

namespace velk::ara
{
namespace
{
using Clip = audio::AudioClip;

constexpr const char* logoSvg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="272" height="28" viewBox="0 0 272 28">
<rect x="0" y="0" width="272" height="28" rx="4" fill="#2b2e36"/>
<rect x="8" y="11" width="3" height="6" fill="#eeac18"/>
<rect x="13" y="6" width="3" height="16" fill="#eeac18"/>
<rect x="18" y="3" width="3" height="22" fill="#eeac18"/>
<rect x="23" y="8" width="3" height="12" fill="#eeac18"/>
<rect x="28" y="12" width="3" height="4" fill="#eeac18"/>
<text x="40" y="20" font-family="sans-serif" font-size="16" font-weight="bold" fill="#ffffff">Tessiva</text>
<text x="118" y="20" font-family="sans-serif" font-size="12" fill="#a8adb8">ARA edition</text>
</svg>)svg";

juce::String shownName(const Clip& clip)
{
    // A clip without the property and a clip with an empty name both end up as the translated
    // "Unknown".
    const auto name = clip.getProperty<std::string>(Clip::ShownNameProperty, std::string());
    return name.empty() ? juce::translate("Unknown") : juce::String::fromUTF8(name.c_str());
}

// The range belongs to the visualizer in use, so it has to be read again after the view mode
// changes.
types::Range<float> verticalRangeOf(ClipEditor& editor)
{
    return editor.getCurrentVisualizer().getVerticalRange();
}
} // namespace

std::unique_ptr<juce::Drawable> ARAMainView::createLogo()
{
    return juce::Drawable::createFromImageData(logoSvg, std::strlen(logoSvg));
}

// With a null view there is no document to listen to and a new, empty clip is shown. The remaining
// widgets and the command wiring are set up either way.
ARAMainView::ARAMainView(EditorView* view)
{
    auto* app = getApp();
    g_playheadPositionBroadcaster.addView(this);
    app->registerView(this);
    editorView = view;
    document = editorView != nullptr ? &editorView->getDocumentController().getDocument() : nullptr;
    // Relies on editorView and document, so both are assigned first.
    listenToDocument(true);

    menuBar = std::make_unique<juce::MenuBarComponent>(this);
    toolbar = std::make_unique<CommandToolbar>(&app->commandManager, &app->commandSet);

    // Both branches give a non-null clip, which is why it can be dereferenced for the name on the
    // next line.
    const auto clip = editorView != nullptr ? getSelectedClip(editorView->getViewSelection())
                                            : std::make_shared<Clip>();
    documentView = std::make_unique<ClipDocumentView>(shownName(*clip), clip, this);
    documentView->setHostedInPlugIn(true);
    // The cast names the listener base whose address gets registered. The destructor removes the
    // listener through the same cast.
    documentView->getEditor().addListener(static_cast<ClipEditor::Listener*>(this));
    documentView->listeners.push_back(this);
    // Ruler clicks have an effect only during playback, see onCursorSet(). While stopped,
    // cursorPositionChanged() moves the host instead.
    documentView->getRuler().onPositionClicked = [this](long long position) { onCursorSet(position); };

    initAutoMenu(&app->commandManager);
    addAndMakeVisible(*menuBar);
    addAndMakeVisible(*toolbar);
    addAndMakeVisible(*documentView);

    app->commandManager.registerAllCommandsForTarget(this);
    // Commands are offered to this view first and reach the document view through
    // getNextCommandTarget().
    app->commandManager.setFirstCommandTarget(this);
    // Kept as a member because the destructor has to remove this same key listener.
    keyMappings = app->commandManager.getKeyMappings();
    addKeyListener(keyMappings);

    // The chain panel is never shown here: its chain is the preview chain.
    chainEditor = std::make_unique<DockableChainEditor>(app->audioIO.get(), &app->pluginFormats, &app->knownPlugins,
                                                        &app->commandManager);
    chainEditor->setName(juce::translate("Processing Chain"));
    documentView->updateCommandStatus();
    chainEditor->setTargetEditor(&documentView->getEditor());
    documentView->setProcessorHostInfo(chainEditor->chain);

    setRootMenuItem(documentView->createMenu());
    toolbar->setToolbarItems(documentView->getToolbarItems());
    toolbar->setLogoButton(createLogo(), {});
}

// Detaches from the host's model and the application first, then takes the widgets apart in the
// order their references to one another require.
ARAMainView::~ARAMainView()
{
    g_playheadPositionBroadcaster.removeView(this);
    // The global pointer is tested for null, so the view can also be destroyed when no application
    // object exists.
    if (g_araApp != nullptr)
    {
        // Comes before getMainView() is asked below, so the answer is taken after this view has
        // left the registry.
        g_araApp->unregisterView(this);
        // The commands go to the view that holds the registration now.
        if (g_araApp->commandManager.getFirstCommandTarget(0) == this)
            g_araApp->commandManager.setFirstCommandTarget(g_araApp->getMainView());
    }
    listenToDocument(false);
    documentView->listeners.remove(this);
    documentView->getEditor().removeListener(static_cast<ClipEditor::Listener*>(this));
    removeKeyListener(keyMappings);
    // What the host plays goes back to the clip itself.
    documentView->getClip()->hostPlaybackReader.store(nullptr);
    // A preview reader is built over this chain, so the reader is withdrawn from the clip before
    // the processors are removed.
    emptyPreviewChain();
    // The menu bar uses this object as its model and the items were created by the document view.
    // The menu is cleared while both still exist.
    setRootMenuItem(nullptr);
    menuBar.reset();
    toolbar.reset();
    if (applyWindow != nullptr)
        applyWindow->removeComponentListener(this);
    applyWindow.reset();
    // The chain editor points at the document view's editor, so it lets go before that view is
    // deleted. The document view in turn was given the chain, so it is deleted before the chain
    // editor.
    chainEditor->setTargetEditor(nullptr);
    documentView.reset();
    chainEditor.reset();
}

// Adds or removes this object on the editor view, the document, its region sequences and their
// regions. It covers only what exists at the time of the call; the didAdd and willRemove callbacks
// at the end handle later changes. Without a host document it does nothing.
void ARAMainView::listenToDocument(bool listen)
{
    if (editorView == nullptr || document == nullptr)
        return;
    if (listen)
    {
        editorView->listeners.add(this);
        document->listeners.add(this);
    }
    for (auto& sequence : document->regionSequences)
    {
        if (listen)
            sequence->listeners.add(this);
        else
            sequence->listeners.remove(this);
        for (auto* region : sequence->regions)
            if (listen)
                region->listeners.add(this);
            else
                region->listeners.remove(this);
    }
    // On removal the editor view and document come last, the reverse of the order used when
    // adding.
    if (!listen)
    {
        editorView->listeners.remove(this);
        document->listeners.remove(this);
    }
}

void ARAMainView::resized()
{
    auto area = getLocalBounds();
    // Each bar takes at most what is left. At a height of 50 the menu gets 24, the toolbar the
    // remaining 26 and the document view 0, so no height goes negative.
    const int m = std::min(24, area.getHeight());
    menuBar->setBounds(area.removeFromTop(m));
    const int t = std::min(40, area.getHeight());
    toolbar->setBounds(area.removeFromTop(t));
    documentView->setBounds(area);
}

// Commands ------------------------------------------------------------------------

bool ARAMainView::createDynamicItems(AbstractMenuItem* item, const juce::String& name)
{
    // The menu bar exists before the document view does, hence the null check.
    return documentView != nullptr && documentView->createDynamicItems(item, name);
}

juce::ApplicationCommandTarget* ARAMainView::getNextCommandTarget()
{
    return documentView.get();
}

void ARAMainView::getAllCommands(juce::Array<juce::CommandID>& ids)
{
    // Each id listed here has a case in perform(). The document view's own commands are not
    // listed, they are found through the next target.
    ids.addArray({insertFileCommand, preferencesCommand, showHelpCommand, aboutCommand});
}

void ARAMainView::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    // Zero flags clear the disabled and ticked states, so these commands are available whatever
    // the clip view is doing. For an id the command set does not know, the flags are left alone.
    if (getApp()->commandSet.fillCommandInfo(id, info))
        info.flags = 0;
}

bool ARAMainView::perform(const InvocationInfo& info)
{
    auto* app = getApp();
    switch (info.commandID)
    {
    case insertFileCommand:
    {
        // Shared because showAsync() returns before the user has chosen. The callback's copy keeps
        // the chooser and its results alive after perform() has ended.
        auto chooser = std::make_shared<ui::NativeFileChooser>(juce::translate("Insert File").toStdString(),
                                                               files::File(), app->formats.getLoadFileFilterList());
        chooser->allowsMultipleSelection = true;
        if (auto* settings = app->getUserSettings())
            chooser->initialDirectory = settings->getValue("LastAudioOpenFolder").toStdString();
        // Becomes null if the host deletes this view while the dialog is open; the callback then
        // does nothing.
        juce::Component::SafePointer<ARAMainView> self(this);
        // No modal loop inside a host: the files go in once the dialog closes.
        chooser->showAsync(ui::FileChooserMode::openFile, [self, chooser](bool confirmed) {
            if (!confirmed || self == nullptr)
                return;
            auto* application = getApp();
            for (const auto& path : chooser->results)
            {
                // An absolute path passes through getChildFile() unchanged, a relative one is
                // resolved against the working directory.
                const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(
                    juce::String::fromUTF8(path.c_str()));
                self->documentView->loadFile(file, true);
                application->recentFiles.addFile(file);
                // Written once per file, so the folder of the last file is where the next dialog
                // opens.
                if (auto* settings = application->getUserSettings())
                    settings->setValue("LastAudioOpenFolder", file.getParentDirectory().getFullPathName());
            }
        });
        return true;
    }
    case preferencesCommand:
        showPreferences(*app);
        return true;
    case showHelpCommand:
        app->showHelp();
        return true;
    case aboutCommand:
        showAboutWindow(this);
        return true;
    default:
        return false;
    }
}

void ARAMainView::updateCommandbar()
{
    // The command states are refreshed before the toolbar items are fetched, so that the items are
    // built from current states.
    documentView->updateCommandStatus();
    toolbar->setToolbarItems(documentView->getToolbarItems());
}

// The host's play-head -----------------------------------------------------------

HostPlaybackController* ARAMainView::hostPlayback() const
{
    // Can be null even with an editor view, if the host offers no playback control. Callers have
    // to check.
    return editorView != nullptr ? editorView->getDocumentController().getHostInstance().playback : nullptr;
}

long long ARAMainView::timelineOffset() const
{
    // Clip frame = timeline frame + offset. The value is written by refreshPlaybackRegion(); a
    // clip that never went through it reads as 0.
    return documentView->getClip()->getProperty<int64_t>(Clip::HostTimelineOffsetProperty, 0);
}

// Receives the broadcaster's play-head messages as well as the one stopARAPlayback() posts to this
// view.
void ARAMainView::handleMessage(const juce::Message& message)
{
    const auto* playhead = dynamic_cast<const PlayheadPositionChangedMessage*>(&message);
    if (playhead == nullptr)
        return;
    auto& editor = documentView->getEditor();
    const auto& clip = documentView->getClip();
    // Host frames to clip frames: host seconds at the clip's rate, plus the
    // offset (the two rates may differ).
    long long position = playhead->position + timelineOffset();
    const double clipRate = clip->getAudioFormat().sampleRate;
    const double hostRate = playhead->sampleRate;
    // With the host at 48000 and the clip at 44100, host frame 96000 is 2 seconds and becomes clip
    // frame 88200 before the offset is added. Equal rates stay in whole frames and need no trip
    // through seconds.
    if (hostRate > 0.0 && clipRate > 0.0 && hostRate != clipRate)
        position = secondsToFrames(double(playhead->position) / hostRate, clipRate) + timelineOffset();
    if (playhead->isPlaying != playing)
    {
        // Set before the toolbar is refreshed, because isPlaying() answers from this flag.
        playing = playhead->isPlaying;
        updateCommandbar();
    }
    // The host may be playing outside this clip. The cursor then stays where it is, but the
    // playing state above has already been taken over.
    if (position < 0 || position >= clip->getLength())
        return;
    if (playing)
        editor.handlePlaybackScrolling(position);
    else
        editor.setCursorPosition(position, true, false);
}

// The reverse of the conversion in handleMessage(): clip frame 88200 with an offset of 44100 at
// 44100 Hz asks the host for second 1. Does nothing while stopped.
void ARAMainView::onCursorSet(long long position)
{
    auto* host = hostPlayback();
    const double rate = documentView->getEditor().getAudioFormat().sampleRate;
    if (host != nullptr && playing && rate > 0.0)
        host->requestSetPlaybackPosition(double(position - timelineOffset()) / rate);
}

// Playback through the host ------------------------------------------------------

void ARAMainView::startARAPlayback(ClipDocumentView*)
{
    // The playing flag is not touched here; it changes once the host's play-head message arrives.
    auto* host = hostPlayback();
    if (host == nullptr)
        return;
    auto& editor = documentView->getEditor();
    const auto format = editor.getAudioFormat();
    // An empty clip has nothing to read, so the host's transport is started without a reader.
    if (format.getNumOfChannels() == 0 || !(format.sampleRate > 0.0))
    {
        host->requestStartPlayback();
        return;
    }
    const auto& range = editor.getSelection().timeRange;
    // An empty time selection means playing from the cursor, otherwise from the start of the
    // selection.
    const long long start = range.getStart() == range.getEnd() ? editor.getCursorPosition() : range.getStart();
    auto reader = editor.createAudioPlaybackReader(BaseEditor::PlayFromCursor, nullptr, true, start);
    // Stored before the host is asked to start, so the reader is in place when playback begins.
    documentView->getClip()->hostPlaybackReader.store(reader);
    host->requestStartPlayback();
}

void ARAMainView::stopARAPlayback(ClipDocumentView*)
{
    auto* host = hostPlayback();
    if (host == nullptr)
        return;
    host->requestStopPlayback();
    // The reader goes before the chain is emptied, since a preview reader runs through that chain.
    documentView->getClip()->hostPlaybackReader.store(nullptr);
    emptyPreviewChain();
    // Leaves the playing state where the cursor is (in clip frames).
    auto& editor = documentView->getEditor();
    // handleMessage() adds the offset again, so it is subtracted here: cursor 5000 with offset
    // 2000 is posted as 3000 and arrives as 5000. Posting means the flag changes later, not within
    // this call. The message queue takes ownership of the message.
    postMessage(new PlayheadPositionChangedMessage(editor.getCursorPosition() - timelineOffset(), false,
                                                   editor.getAudioFormat().sampleRate));
}

bool ARAMainView::isPlaying(ClipDocumentView*)
{
    return playing;
}

void ARAMainView::emptyPreviewChain()
{
    // May be called when there is no chain editor or no chain, and then has nothing to do.
    if (chainEditor == nullptr || chainEditor->chain == nullptr)
        return;
    auto& chain = *chainEditor->chain;
    // Removing from the end keeps the remaining indices unchanged.
    while (chain.getNumOfProcessors() > 0)
        chain.removeProcessor(chain.getNumOfProcessors() - 1);
}

// The effect window ---------------------------------------------------------------

void ARAMainView::closeApplyWindow()
{
    if (applyWindow == nullptr)
        return;
    // Removed first, so that taking the window down does not call back into
    // componentVisibilityChanged().
    applyWindow->removeComponentListener(this);
    applyWindow.reset();
}

// Takes ownership and keeps one window at a time: the previous one is closed first. Passing null
// only closes it.
void ARAMainView::takeApplyWindow(std::unique_ptr<audio::ApplyProcessorComponent> window)
{
    closeApplyWindow();
    applyWindow = std::move(window);
    if (applyWindow != nullptr)
        applyWindow->addComponentListener(this);
}

void ARAMainView::componentVisibilityChanged(juce::Component& component)
{
    // Only hiding the current effect window matters here; showing it, or an event from another
    // component, is ignored.
    if (&component != applyWindow.get() || component.isVisible())
        return;
    // Hidden: taken out at once, deleted once the callback that hid it is over.
    component.removeComponentListener(this);
    // Shared rather than unique, because callAsync() stores a std::function and that needs a
    // copyable lambda. From here on applyWindow is null, so a new window can be taken before the
    // old one is deleted.
    std::shared_ptr<juce::Component> window(std::move(applyWindow));
    juce::MessageManager::callAsync([window]() mutable { window.reset(); });
}

void ARAMainView::applyProcessor(juce::Component* component, std::shared_ptr<audio::BaseAudioProcessor> processor)
{
    documentView->applyProcessor(component, std::move(processor));
}

// Plays the selection through one processor by way of the hidden chain. Without a host, a
// processor or a usable format it returns before changing anything.
void ARAMainView::previewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor> processor, bool)
{
    auto* host = hostPlayback();
    if (host == nullptr || processor == nullptr)
        return;
    auto& editor = documentView->getEditor();
    const auto format = editor.getAudioFormat();
    if (format.getNumOfChannels() == 0 || !(format.sampleRate > 0.0))
        return;
    // Uses the start of the selection even when the selection is empty, unlike startARAPlayback(),
    // which falls back to the cursor.
    const long long start = editor.getSelection().timeRange.getStart();
    processor->setProcessingPosition(start);
    // Leaves the new processor alone in slot 0, the slot bypassModeChanged() addresses.
    emptyPreviewChain();
    chainEditor->chain->addProcessor(0, processor);
    auto reader = editor.createAudioPlaybackReader(BaseEditor::PlayFromCursor, chainEditor->chain, true, start);
    documentView->getClip()->hostPlaybackReader.store(reader);
    host->requestStartPlayback();
}

// The processor stays in the chain, and is removed when its window closes or another preview or a
// stop empties the chain.
void ARAMainView::stopPreviewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool)
{
    if (auto* host = hostPlayback())
        host->requestStopPlayback();
    // The host's next play is the clip itself, not the effect.
    documentView->getClip()->hostPlaybackReader.store(nullptr);
}

// Does not ask the host to stop. It only withdraws the preview reader and then empties the chain
// behind it.
void ARAMainView::componentClosed(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>)
{
    documentView->getClip()->hostPlaybackReader.store(nullptr);
    emptyPreviewChain();
}

void ARAMainView::bypassModeChanged(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool bypass)
{
    chainEditor->chain->setBypassed(0, bypass);
}

// Reports of the clip view -------------------------------------------------------

void ARAMainView::storeVerticalRange(TessivaARAAudioModification& modification, ClipEditor& editor)
{
    const auto range = verticalRangeOf(editor);
    modification.verticalRangeMin = range.getStart();
    modification.verticalRangeMax = range.getEnd();
}

// Saves what is visible on the modification, so that onNewSelection() can bring it back when the
// clip is selected again. Clips with no matching modification are skipped.
void ARAMainView::viewChanged(ClipEditor* editor)
{
    if (auto* modification = findAudioModification(editor->getClip()))
    {
        modification->visibleRangeStart = editor->getViewRange().start;
        modification->visibleRangeEnd = editor->getViewRange().end;
        storeVerticalRange(*modification, *editor);
    }
}

// The vertical range is saved along with the mode, as the visualizer may have changed with it.
void ARAMainView::viewModeChanged(ClipEditor* editor)
{
    if (auto* modification = findAudioModification(editor->getClip()))
    {
        modification->viewMode = editor->getViewMode();
        storeVerticalRange(*modification, *editor);
    }
}

void ARAMainView::selectionChanged(ClipEditor* editor, const Selection&, const Selection& current)
{
    if (auto* modification = findAudioModification(editor->getClip()))
        modification->setSelection(current);
}

void ARAMainView::toolChanged(ClipEditor* editor, ClipEditor::ToolType tool)
{
    if (auto* modification = findAudioModification(editor->getClip()))
        modification->tool = tool;
}

// The counterpart of onCursorSet() for a stopped transport. The check on playing keeps cursor
// moves during playback from relocating the host.
void ARAMainView::cursorPositionChanged(ClipEditor* editor)
{
    auto* host = hostPlayback();
    const double rate = editor->getAudioFormat().sampleRate;
    if (host != nullptr && !playing && rate > 0.0)
        host->requestSetPlaybackPosition(double(editor->getCursorPosition() - timelineOffset()) / rate);
}

void ARAMainView::contentChanged(ClipEditor*)
{
    // Only a clip that has been modified is reported; merely showing another clip tells the host
    // nothing.
    const auto& clip = documentView->getEditor().getClip();
    if (editorView == nullptr || clip == nullptr || !clip->isModified())
        return;
    const auto id = clip->getProperty<std::string>(Clip::HostModificationIdProperty, std::string());
    auto& controller = editorView->getDocumentController();
    // Looks only at the selected regions and matches them by id, as the selection may include
    // regions of other modifications.
    for (auto* region : editorView->getViewSelection().getEffectivePlaybackRegions())
    {
        auto& modification = region->getAudioModification();
        if (modification.getPersistentId() != id)
            continue;
        // The modification is reported first, then all regions that play it, including those
        // outside the selection, because they sound different too.
        controller.notifyAudioModificationContentChanged(modification, samplesChangedScope, true);
        for (auto* each : modification.getPlaybackRegions())
            controller.notifyPlaybackRegionContentChanged(*each, samplesChangedScope, true);
    }
}

void ARAMainView::onContentChanged(BaseDocumentView*)
{
    if (editorView != nullptr)
        editorView->getDocumentController().notifyDocumentDataChanged();
}

// The host's model ----------------------------------------------------------------

std::shared_ptr<audio::AudioClip> ARAMainView::getSelectedClip(const ViewSelection& selection)
{
    // Only the first region of the selection counts. If there is none, or it has no clip, a new
    // empty clip is returned, so the result is never null.
    const auto regions = selection.getEffectivePlaybackRegions();
    if (regions.empty())
        return std::make_shared<Clip>();
    auto* modification = dynamic_cast<TessivaARAAudioModification*>(&regions.front()->getAudioModification());
    if (modification == nullptr || modification->clip == nullptr)
        return std::make_shared<Clip>();
    // Several regions can play the same clip at different places, so the offset and bounds are
    // rewritten for the region just selected.
    refreshPlaybackRegion(*regions.front());
    return modification->clip;
}

// Matches by persistent id rather than by pointer and stops at the first region found. The result
// is null without a document, without a match, or if the modification is of another type.
TessivaARAAudioModification* ARAMainView::findAudioModification(const std::shared_ptr<audio::AudioClip>& clip) const
{
    if (clip == nullptr || document == nullptr)
        return nullptr;
    const auto id = clip->getProperty<std::string>(Clip::HostModificationIdProperty, std::string());
    for (const auto& sequence : document->regionSequences)
        for (auto* region : sequence->regions)
            if (region->getAudioModification().getPersistentId() == id)
                return dynamic_cast<TessivaARAAudioModification*>(&region->getAudioModification());
    return nullptr;
}

// Writes where the region sits into its clip, for timelineOffset() and the reporting methods to
// read back.
void ARAMainView::refreshPlaybackRegion(PlaybackRegion& region)
{
    auto* modification = dynamic_cast<TessivaARAAudioModification*>(&region.getAudioModification());
    if (modification == nullptr || modification->clip == nullptr)
        return;
    auto& clip = *modification->clip;
    const double sourceRate = modification->getAudioSource().getSampleRate();
    const double clipRate = clip.getAudioFormat().sampleRate;
    const auto& p = region.getProperties();
    const long long a = secondsToFrames(p.startInModificationTime, sourceRate);
    // With both rates at 44100, a region that starts 2 s into the modification and 5 s into the
    // timeline gives a = 88200 and b = 220500. The offset is -132300, so timeline frame 220500
    // maps to clip frame 88200.
    const long long b = secondsToFrames(p.startInPlaybackTime, clipRate);
    // The four properties are set between initChange() and commitChange(), as one change.
    clip.initChange(false, "Region");
    clip.setProperty(Clip::HostModificationIdProperty, modification->getPersistentId(), true);
    clip.setProperty(Clip::HostTimelineOffsetProperty, int64_t(a - b), true);
    clip.setProperty(Clip::HostRegionStartProperty, int64_t(a), true);
    // The end is converted from the summed seconds, so it is rounded once instead of adding two
    // rounded values.
    clip.setProperty(Clip::HostRegionEndProperty,
                     int64_t(secondsToFrames(p.startInModificationTime + p.durationInModificationTime, sourceRate)),
                     true);
    clip.commitChange();
}

void ARAMainView::onNewSelection(const ViewSelection& selection)
{
    auto clip = getSelectedClip(selection);
    auto& editor = documentView->getEditor();
    // Nothing to restore for the same clip, but getSelectedClip() has already updated its region
    // properties, so the offset fits the new selection.
    if (clip == editor.getClip())
        return;
    if (clip != documentView->getClip())
    {
        documentView->setClip(clip);
        documentView->setName(shownName(*clip));
    }
    auto* modification = findAudioModification(clip);
    if (modification != nullptr)
    {
        // Read first: the steps below report back and rewrite them.
        const BaseViewRange::TimeRange visible{modification->visibleRangeStart, modification->visibleRangeEnd};
        // viewChanged() stores the time range and the vertical range together. A report from
        // setViewTimeRange() would therefore overwrite the saved vertical range before it had been
        // applied.
        const types::Range<float> vertical{modification->verticalRangeMin, modification->verticalRangeMax};
        const int viewMode = modification->viewMode;
        const Selection stored = modification->selection;
        const int tool = modification->tool;
        editor.setViewTimeRange(visible);
        // Set before the vertical range, which belongs to the visualizer of the current mode.
        editor.setViewMode(ClipEditor::ViewMode(viewMode));
        editor.setVerticalViewRange(vertical);
        editor.setSelection(stored);
        editor.setToolType(ClipEditor::ToolType(tool));
    }
    updateCommandbar();
}

void ARAMainView::didAddRegionSequenceToDocument(Document*, RegionSequence* sequence)
{
    sequence->listeners.add(this);
}

void ARAMainView::willRemoveRegionSequenceFromDocument(Document*, RegionSequence* sequence)
{
    // Called while the sequence still exists, which is the last chance to detach from it.
    sequence->listeners.remove(this);
}

void ARAMainView::didAddPlaybackRegionToRegionSequence(RegionSequence*, PlaybackRegion* region)
{
    region->listeners.add(this);
}

void ARAMainView::willRemovePlaybackRegionFromRegionSequence(RegionSequence*, PlaybackRegion* region)
{
    region->listeners.remove(this);
}

void ARAMainView::didUpdatePlaybackRegionProperties(PlaybackRegion* region)
{
    // Moving a region on the timeline changes its offset. In the example above, a move from 5 s to
    // 6 s turns -132300 into -176400.
    refreshPlaybackRegion(*region);
}
} // namespace velk::ara
