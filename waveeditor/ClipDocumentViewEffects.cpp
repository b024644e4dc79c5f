// Effects opened from the clip view: the apply window, preview and apply.
#include "waveeditor/ClipDocumentView.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellFiles.h"
#include "captions/speech/TranscribeTask.h"
#include "core/PropertyRepresentations.h"
#include "core/files/FileStream.h"
#include "document/ApplyProcessorTask.h"
#include "document/AudioProcessingReader.h"
#include "document/NoiseAnalysisTask.h"
#include "document/StatisticsTask.h"
#include "document/TransferTasks.h"
#include "dsp/dynamics/LatencyHandler.h"
#include "dsp/dynamics/RandomAccessAudioProcessor.h"
#include "effects/restoration/QuorinProcessor.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/ChainProcessor.h"
#include "engine/ui/PlugInMenus.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/Metadata.h"
#include "meters/AnalysisViewer.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/TimeString.h"
#include "ui/widgets/WidgetSupport.h"

namespace velk
{
namespace
{
using widgets::tr;

// Processor names arrive as UTF-8 bytes in a std::string, so they are converted explicitly. The
// result serves both as message text and as the base of the settings file names.
juce::String nameOf(const audio::BaseAudioProcessor& processor)
{
    return juce::String::fromUTF8(processor.getName().c_str());
}

// Replaces the target with what write puts into a sibling of it, so that a
// crash on the way leaves the old file whole. False when nothing replaced it.
bool replaceFile(const juce::File& target, const std::function<bool(const juce::File&)>& write)
{
    // The sibling is created in the target's own folder, so that folder has to exist first. A
    // folder that is already there counts as success.
    if (!target.getParentDirectory().createDirectory())
        return false;
    // Being in the same folder, the sibling can take the target's place by a move instead of a
    // second copy. Its destructor removes whatever is left of it, so the early return after a
    // failed write leaves no stray file.
    juce::TemporaryFile sibling(target, juce::TemporaryFile::useHiddenFile);
    if (!write(sibling.getFile()))
        return false;
    return sibling.overwriteTargetFileWithTemporary();
}

// One element per persistent property: its name, the id and the value's text.
void addPersistentProperties(juce::XmlElement& parent, PropertyContainer& properties,
                             const std::vector<std::pair<int, std::string>>& list)
{
    for (const auto& [id, name] : list)
    {
        // The property's name becomes the tag itself, so a name listed here has to be a valid XML
        // element name.
        auto* element = parent.createNewChildElement(juce::String::fromUTF8(name.c_str()));
        element->setAttribute("Id", id);
        // A listed id without a value is written with an empty text.
        const auto& values = properties.getValues();
        const auto found = values.find(id);
        element->setAttribute("Value", found != values.end() ? juce::String::fromUTF8(found->second.toString().c_str())
                                                             : juce::String());
    }
}

// Gives null both when the editor holds no playback reader and when the reader it holds does no
// processing. Callers test the result before touching the bypass flag.
audio::AudioProcessingReader* previewReaderOf(ClipEditor& editor)
{
    return dynamic_cast<audio::AudioProcessingReader*>(editor.playbackReader.get());
}

// The main window's chain panel; null, with the failure reported, when the
// program shows none.
DockableChainEditor* chainPanel()
{
    // Three cases end in the same message: no application, an application without a chain panel,
    // and a panel without a chain. A caller that gets a panel can therefore use its chain without
    // a further test.
    auto* app = ClipDocumentView::application();
    auto* panel = app != nullptr ? app->getProcessingChainEditor() : nullptr;
    if (panel == nullptr || panel->chain == nullptr)
    {
        BaseApplication::reportError(tr("There is no processing chain to use."));
        return nullptr;
    }
    return panel;
}

// The name a rendering is proposed under: beside the clip's file, or in the
// working folder when it has none.
juce::File proposedRenderFile(const audio::AudioClip& clip, const juce::String& viewName, const juce::String& extension)
{
    // With an untranslated interface, a clip stored as "Take 1.flac" and the extension ".wav" give
    // "Take 1 - Rendered.wav" in the same folder. A path that no longer names an existing file is
    // treated like no path at all.
    const juce::File source(juce::String::fromUTF8(clip.getProperty(audio::AudioClip::FilePathProperty, std::string()).c_str()));
    const juce::String rendered = tr("Rendered");
    if (source.existsAsFile())
        return source.getSiblingFile(source.getFileNameWithoutExtension() + " - " + rendered + extension);
    // The view's name loses its extension and any characters a file name may not hold. "Take
    // 2.wav" becomes "Take 2 - Rendered.wav", and a name of which nothing remains becomes plain
    // "Rendered.wav".
    const juce::String stem = juce::File::createLegalFileName(juce::File(viewName).getFileNameWithoutExtension());
    return juce::File::getCurrentWorkingDirectory().getChildFile((stem.isEmpty() ? rendered : stem + " - " + rendered)
                                                                 + extension);
}
} // namespace

// Stores the processor's present settings by one of two routes: a hosted plug-in streams its own
// state to a file keyed by its identifier, and a processor with a settings manager writes a preset
// as text, keyed by its name. Returns the written file, or an empty File when writing failed or
// the processor is of neither kind.
juce::File ClipDocumentView::writeLastSettings(audio::BaseAudioProcessor& processor)
{
    const auto folder = BaseApplication::getLastSettingsFolder();
    if (auto* plugIn = dynamic_cast<audio::JuceProcessorWrapper*>(&processor))
    {
        const auto file = shellfiles::lastSettingsFile(
            folder, juce::String::fromUTF8(plugIn->pluginIdentifier.c_str()), ".last");
        // False here stands for a failure at any stage: creating the folder, opening the sibling,
        // saving the state or replacing the target.
        const bool written = replaceFile(file, [&](const juce::File& sibling) {
            auto stream = std::make_shared<files::FileStream>();
            if (!stream->open(files::File(sibling.getFullPathName().toStdString()), files::FileStream::Write,
                              files::FileStream::CreateAlways))
                return false;
            const bool saved = plugIn->saveState(stream);
            // The stream has to be closed before this function returns, because replaceFile then
            // moves the sibling, and a file still open or not fully flushed could fail to move or
            // arrive incomplete.
            stream->close();
            return saved;
        });
        // A state that could not be saved leaves no file: the next window
        // starts from the plug-in's own state.
        if (!written)
            file.deleteFile();
        return written ? file : juce::File();
    }
    auto* manager = dynamic_cast<ProcessorSettingsManager*>(&processor);
    if (manager == nullptr)
        return {};
    const auto file = shellfiles::lastSettingsFile(folder, nameOf(processor), ".last");
    // The text is built under the preset name current on entry. The manager is renamed only once
    // the file is in place, so a failed write leaves its preset name as it was.
    const auto text = ProcessorSettingsManager::presetToText(*manager->createPresetXml(manager->getCurrentPresetName()));
    if (!replaceFile(file, [&](const juce::File& sibling) { return sibling.replaceWithText(text, false, false, "\r\n"); }))
        return {};
    // As an export does, the preset takes the file's name.
    manager->setCurrentPresetName(file.getFileNameWithoutExtension());
    return file;
}

// Stores the panel's own persistent properties, and the processor's beside them, in a ".uilast"
// file separate from the ".last" one. A panel that is no ProcessorUI has nothing to store and
// yields an empty File.
juce::File ClipDocumentView::writePanelSettings(juce::Component* panel, audio::BaseAudioProcessor& processor)
{
    auto* ui = dynamic_cast<audio::ProcessorUI*>(panel);
    if (ui == nullptr)
        return {};
    juce::XmlElement root("UISETTINGS");
    std::vector<std::pair<int, std::string>> list;
    ui->getPersistentProperties(list);
    addPersistentProperties(root, *ui, list);
    // The manager lists which of the processor's properties persist, while their values are read
    // from the processor itself. The child element is left out when that list is empty.
    if (auto* manager = dynamic_cast<ProcessorSettingsManager*>(&processor))
    {
        std::vector<std::pair<int, std::string>> own;
        manager->getPersistentProperties(own);
        if (!own.empty())
            addPersistentProperties(*root.createNewChildElement("PROCESSORPREFERENCES"), processor, own);
    }
    const auto file =
        shellfiles::lastSettingsFile(BaseApplication::getLastSettingsFolder(), nameOf(processor), ".uilast");
    const auto text = root.toString(juce::XmlElement::TextFormat());
    if (!replaceFile(file, [&](const juce::File& sibling) { return sibling.replaceWithText(text, false, false, "\r\n"); }))
        return {};
    return file;
}

// Passes the processor to the clip together with the current selection. False means a null
// processor or a refusal by the clip; previewProcessor reports that refusal as an unsupported
// format, while the showApplyWindow overloads open their window regardless.
bool ClipDocumentView::setProcessorHostInfo(std::shared_ptr<audio::BaseAudioProcessor> processor)
{
    if (processor == nullptr)
        return false;
    const auto own = clip->getAudioFormat();
    const auto& out = processor->getOutputFormat();
    // The comparison is made before the clip's call, which may change the processor's format. A
    // sample rate that is NaN on either side counts as a difference, even when both are NaN.
    const bool differ = std::isnan(own.sampleRate) || std::isnan(out.sampleRate) || own.sampleRate != out.sampleRate
                        || own.speakers != out.speakers;
    // The source is let go before the clip's call, so playback does not keep pulling from it while
    // a processor with a differing format is being set up. With equal formats the connection
    // stays.
    if (differ && audioIO != nullptr)
        audioIO->disconnectSource();
    return clip->setProcessorHostInfo(Selection(editor->getSelection()), processor);
}

void ClipDocumentView::showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor, bool loadLastSettings)
{
    if (processor == nullptr)
        return;
    // A generator is later applied at the cursor and needs no range, so the selection is left
    // alone for it. For other kinds an empty selection grows to the whole clip.
    if (processor->getProcessingInfo().processingType != audio::ProcessingInfo::Generator)
        selectAllIfEmptySelection();
    // Read only after the selection may have been widened, since its start becomes the processing
    // position below. A selection from 1000 to 5000 gives position 1000, and one that was just
    // widened gives 0.
    const Selection selection = editor->getSelection();
    setProcessorHostInfo(processor);
    // Processors of this kind are handed the clip itself as their source, which has to happen
    // before the window opens and can start using them.
    if (auto* randomAccess = dynamic_cast<audio::RandomAccessAudioProcessor*>(processor.get()))
        randomAccess->setSource(clip);
    processor->setProcessingPosition(selection.timeRange.getStart());
    if (auto* app = ClipDocumentView::application())
        app->showApplyWindow(processor, loadLastSettings);
}

void ClipDocumentView::showApplyWindow(const juce::String& pluginIdentifier)
{
    auto* app = ClipDocumentView::application();
    if (app == nullptr)
        return;
    // Has to come before setProcessorHostInfo, which reads the editor's selection and would
    // otherwise pass on the empty one.
    selectAllIfEmptySelection();
    auto factory = std::make_shared<audio::JuceProcessorFactory>(&app->knownPlugins, &app->pluginFormats);
    auto wrapper = std::make_shared<audio::JuceProcessorWrapper>(factory, pluginIdentifier.toStdString());
    // An identifier missing from the known list is not added to the recent plug-ins, but the
    // window is still opened for it.
    if (auto type = app->knownPlugins.getTypeForIdentifierString(pluginIdentifier))
        g_recentPlugInsList.addPlugIn(*type);
    setProcessorHostInfo(wrapper);
    app->showApplyWindow(wrapper, true);
}

// Leaves an existing selection and the cursor untouched. Otherwise it selects from 0 to the
// content length, so a length of 48000 gives the range {0, 48000}, and an empty document gives {0,
// 0}.
void ClipDocumentView::selectAllIfEmptySelection()
{
    if (!editor->getSelection().isEmpty())
        return;
    Selection whole;
    whole.hasTimeRange = true;
    whole.timeRange = {0, editor->getContentLength()};
    editor->setSelection(whole);
    editor->setCursorPosition(0, true, true);
}

void ClipDocumentView::applyProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor> processor)
{
    if (processor == nullptr)
        return;
    // Playback is stopped and the source disconnected before anything else, so the device is not
    // reading the clip while the task changes it.
    if (auto* engine = editor->getAudioIO())
        engine->stopPlayback();
    if (audioIO != nullptr)
        audioIO->disconnectSource();
    // The settings are written before the copy is attempted, so they are kept even when the
    // processor turns out to be unavailable and nothing is applied.
    writeLastSettings(*processor);

    // A local copy: the change made for generators below does not alter what the user sees
    // selected.
    Selection selection = editor->getSelection();
    if (processor->getProcessingInfo().processingType == audio::ProcessingInfo::Generator)
    {
        // The generator gets an empty range at the cursor, even if a stretch of audio is selected.
        // A cursor at 44100 gives {44100, 44100}.
        const long long cursor = editor->getCursorPosition();
        selection.hasTimeRange = true;
        selection.timeRange = {cursor, cursor};
    }
    // The task works on a copy, so the window's processor stays free to change.
    std::shared_ptr<audio::BaseAudioProcessor> copy;
    if (processorFactory != nullptr)
        copy = processorFactory->duplicateProcessor(processor);
    else
        copy = audio::EngineProcessorFactory(nullptr, nullptr).duplicateProcessor(processor);
    // A plug-in copy without its plug-in would pass the audio through.
    if (auto* plugIn = dynamic_cast<audio::JuceProcessorWrapper*>(copy.get()); plugIn != nullptr && !plugIn->hasInstance())
        copy.reset();
    if (copy == nullptr)
    {
        // An unknown kind, or a plug-in that went away since the window opened.
        BaseApplication::reportError(
            tr("#EFFECT# cannot be applied: it is not available.").replace("#EFFECT#", nameOf(*processor)));
        return;
    }
    clip->applyProcessor(selection, copy);
}

void ClipDocumentView::previewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor> processor,
                                        bool bypass)
{
    if (processor == nullptr)
        return;
    // The answer is taken first but acted on only after playback has stopped, so a refused
    // processor also ends a preview that was already running.
    const bool accepted = setProcessorHostInfo(processor);
    if (audioIO != nullptr)
        audioIO->stopPlayback();
    if (!accepted)
    {
        // Playing it would sound the clip unprocessed.
        BaseApplication::reportError(
            juce::String(editing::refusedFormatMessage(nameOf(*processor).toStdString())));
        // A window's play button may already be down when its request is refused.
        // previewedProcessor has not been changed at this point, and with playback stopped no
        // window counts as previewing, so the buttons still held down are released.
        releasePreviewButtons();
        return;
    }
    // Remembered before playback starts, so that releasePreviewButtons can tell which window the
    // sound belongs to. Only a weak reference is held, as its use of lock() shows, so this does
    // not keep the processor alive.
    previewedProcessor = processor;
    juce::String error;
    if (!editor->play(BaseEditor::PlayLoop, error, processor, false, true))
        BaseApplication::reportError(error);
    // Taken after play, because the reader belonging to this preview is in the editor only then.
    // The bypass flag lives on that reader, which is why it too is set afterwards.
    previewReader = editor->playbackReader;
    if (auto* reader = previewReaderOf(*editor))
        reader->bypass.store(bypass);
}

// Brings the transport buttons of this view's apply windows back in line with what is really
// sounding. A window whose play button is down keeps it only if its own processor is the one being
// previewed.
void ClipDocumentView::releasePreviewButtons()
{
    const auto reader = previewReader.lock();
    const auto previewed = previewedProcessor.lock();
    // Playing alone is not enough: the device may be playing another source by now. A reader that
    // has been destroyed locks to null and likewise counts as no preview.
    const bool previewing = audioIO != nullptr && reader != nullptr
                            && audioIO->getPlaybackState() == audio::PlaybackState::Playing
                            && audioIO->getSource() == reader;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
    {
        auto* floating = dynamic_cast<FloatingDesktopWindow*>(desktop.getComponent(i));
        auto* window = floating != nullptr ? dynamic_cast<audio::ApplyProcessorComponent*>(floating->getContent())
                                           : nullptr;
        // Floating windows with other content, and apply windows that belong to other views, are
        // passed over.
        if (window == nullptr || window->getTarget() != this)
            continue;
        auto& bar = window->getTransportPanel();
        if (bar.playButton.getToggleState() && !(previewing && window->getProcessor() == previewed))
        {
            // Set without notification, so the buttons' listeners do not take this for a click and
            // start or stop playback in turn.
            bar.playButton.setToggleState(false, juce::dontSendNotification);
            bar.stopButton.setToggleState(true, juce::dontSendNotification);
        }
    }
}

// Playback stops in every case, but the source is disconnected only when the window is being left
// or the processor is a generator. For another effect whose window stays open, stopping keeps the
// connection. A null processor counts as no generator.
void ClipDocumentView::stopPreviewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor> processor,
                                            bool leaving)
{
    if (auto* engine = editor->getAudioIO())
        engine->stopPlayback();
    const bool generator =
        processor != nullptr && processor->getProcessingInfo().processingType == audio::ProcessingInfo::Generator;
    if (!leaving && !generator)
        return;
    if (audioIO != nullptr)
        audioIO->disconnectSource();
}

// Changes the running preview at once through its reader. Without such a reader nothing happens
// here, and the next preview receives its bypass state as an argument of previewProcessor.
void ClipDocumentView::bypassModeChanged(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool bypass)
{
    if (auto* reader = previewReaderOf(*editor))
        reader->bypass.store(bypass);
}

// The panel's settings are stored while panel and processor are both still at hand. Passing true
// for leaving then forces the disconnect whatever the kind of processor, and this also happens
// when the processor is null.
void ClipDocumentView::componentClosed(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor)
{
    if (processor != nullptr)
        writePanelSettings(panel, *processor);
    stopPreviewProcessor(panel, processor, true);
}

// Analysis and statistics windows, the chain effect ------------------------------

void ClipDocumentView::showProcessingChain()
{
    auto* app = application();
    if (app == nullptr)
        return;
    showApplyWindow(std::make_shared<audio::ChainProcessor>(&app->pluginFormats, &app->knownPlugins), true);
}

// Prefers the view's own factory and falls back on the panel's. If neither exists the copy stays
// null and is reported like a failed duplication, so callers only need to return on null.
std::shared_ptr<audio::BaseAudioProcessor> ClipDocumentView::copyChain(DockableChainEditor& panel)
{
    std::shared_ptr<audio::BaseAudioProcessor> copy;
    if (processorFactory != nullptr)
        copy = processorFactory->duplicateProcessor(panel.chain);
    else if (panel.factory != nullptr)
        copy = panel.factory->duplicateProcessor(panel.chain);
    if (copy == nullptr)
        BaseApplication::reportError(tr("The processing chain could not be copied."));
    return copy;
}

// Runs through the checks and the file dialog first and starts the export task only at the end.
// Each failed step reports its reason and returns, while a cancelled dialog returns silently. The
// clip's audio is only read.
void ClipDocumentView::renderChainToFile()
{
    const auto audioFormat = clip->getAudioFormat();
    // A NaN rate fails the comparison and so counts as undefined. An empty clip is refused only if
    // its format is undefined as well; one with a defined format passes this test.
    const bool defined = audioFormat.getNumOfChannels() > 0 && audioFormat.sampleRate > 0.0;
    if (!defined && clip->getLength() == 0)
    {
        BaseApplication::reportError(tr("Unable to render empty clip"));
        return;
    }
    auto* app = application();
    auto* panel = chainPanel();
    if (app == nullptr || panel == nullptr)
        return;

    const juce::String extension = app->getUserSettings() != nullptr
                                       ? app->getUserSettings()->getValue("LastAudioExtension", ".wav")
                                       : juce::String(".wav");
    // Goes into the chooser as the proposal and comes back as the user's choice. The format starts
    // out null and has to be filled in there, so a null format ends the rendering as a cancel
    // does.
    juce::File file = proposedRenderFile(*clip, getName(), extension);
    std::shared_ptr<files::BaseMediaFileFormat> format;
    if (!app->showSaveAudioFileChooser(file, format, audioFormat, clip.get()) || format == nullptr)
        return;
    std::string message;
    // Checked before the encoder exists, so an unsupported format is reported without a file
    // having been created.
    if (!format->checkAudioFormat(audioFormat, message))
    {
        BaseApplication::reportError(juce::String::fromUTF8(message.c_str()));
        return;
    }
    auto encoder = format->createAudioEncoder();
    if (encoder == nullptr)
    {
        BaseApplication::reportError(tr("Unable to create #FORMATNAME# encoder")
                                         .replace("#FORMATNAME#", juce::String::fromUTF8(format->getName().c_str())));
        return;
    }
    // The clip's tags and the encoder settings chosen in the panel, as a
    // save writes them.
    for (const auto& [id, value] : clip->getValues())
        if (id >= files::metadata::FirstMetadataProperty
            && id <= files::metadata::LastMetadataProperty && !encoder->hasProperty(id))
            encoder->setProperty(id, value, false);
    // Comes after the tags have been copied, so the encoder has them when it starts the file. The
    // hasProperty test above lets a value the encoder already holds win over the clip's.
    if (!encoder->createFile(files::File(file.getFullPathName().toStdString()), audioFormat))
    {
        BaseApplication::reportError(tr("Unable to encode the file #FILE#").replace("#FILE#", file.getFileName()));
        return;
    }

    const Selection selection = editor->getSelection();
    // A range from 1000 to 5000 is rendered as it stands, while {3000, 3000} becomes the whole
    // clip. Only this local range changes; the editor's selection is not widened.
    types::Range<long long> range = selection.timeRange;
    if (range.start == range.end)
        range = {0, clip->getLength()};
    // The panel's switch does not matter: its copy is rendered as it is.
    auto copy = copyChain(*panel);
    if (copy == nullptr)
        return;
    auto aligned = std::make_shared<audio::LatencyHandler>(copy);
    // Input and output use the same format because the encoder's file was created for the clip's
    // format, and the processed audio has to match it.
    if (!aligned->setFormat(audioFormat, audioFormat))
    {
        BaseApplication::reportError(tr("The processing chain cannot process this clip's format."));
        return;
    }
    // The export task pulls from the processing reader, which pulls from the clip's reader and
    // passes the audio through the wrapped chain copy. Shared ownership keeps them alive after
    // this function returns.
    auto reader = clip->createAudioReader(0);
    auto processed = std::make_shared<audio::AudioProcessingReader>(reader, aligned);
    const auto status = tr("Rendering chain to #FILE#").replace("#FILE#", file.getFileName());
    clip->startTask(std::make_shared<editing::ExportAudioTask>(status.toStdString(), encoder, processed, range.start,
                                                               range.end));
    // The chosen extension is remembered as soon as the task has been handed over, without waiting
    // for its outcome.
    if (app->getUserSettings() != nullptr)
        app->getUserSettings()->setValue("LastAudioExtension", file.getFileExtension());
}

// Applies a copy of the panel's chain straight to the selection, without a window. An empty
// selection is not widened to the whole clip here; the call simply does nothing.
void ClipDocumentView::applyChain()
{
    const Selection selection = editor->getSelection();
    if (selection.isEmpty())
        return;
    auto* panel = chainPanel();
    if (panel == nullptr)
        return;
    if (audioIO != nullptr)
        audioIO->disconnectSource();
    auto copy = copyChain(*panel);
    if (copy == nullptr)
        return;
    clip->applyProcessor(selection, copy);
    // The applied audio is not to be processed again on playback.
    if (auto* reader = previewReaderOf(*editor))
        reader->bypass.store(true);
    // Reached only after the clip has been given the copy. When copying fails, the reader's flag
    // and the panel's switch both stay as they were.
    panel->setBypassState(true);
}

void ClipDocumentView::showAnalysisWindow(int analysisType)
{
    static const char* const titles[] = {"Spectrogram Analysis (#SOURCE#, #BEGINTIME#-#ENDTIME#)",
                                         "Wavelet Analysis (#SOURCE#, #BEGINTIME#-#ENDTIME#)",
                                         "Spectrum Analysis (#SOURCE#, #BEGINTIME#-#ENDTIME#)",
                                         "Spectral Histogram Analysis (#SOURCE#, #BEGINTIME#-#ENDTIME#)"};
    // The type serves both as index into the four titles and as the AnalysisType value, so the
    // titles have to stay in the order of that enum. Values outside 0 to 3 are ignored.
    if (analysisType < 0 || analysisType > 3)
        return;
    const Selection selection = editor->getSelection();
    const auto& format = editor->readoutTimeFormat;
    const double rate = clip->getAudioFormat().sampleRate;
    // Translation comes before the replacements, because the lookup needs the text with its
    // placeholders intact. The times use the editor's current readout format.
    const juce::String title = tr(titles[analysisType])
                                   .replace("#SOURCE#", getName())
                                   .replace("#BEGINTIME#", TimeString::format(selection.timeRange.start, rate, format, false))
                                   .replace("#ENDTIME#", TimeString::format(selection.timeRange.end, rate, format, false));
    lastAnalysisTitle = title;
    auto* viewer = new AnalysisViewer(clip, selection, AnalysisType(analysisType), format);
    FloatingDesktopWindow::showWindow(viewer, this, title, true);
}

void ClipDocumentView::startStatistics()
{
    auto task = std::make_shared<editing::StatisticsTask>(clip, editor->getSelection());
    // The function is stored in the task itself, so a strong pointer captured in it would form a
    // cycle and the task would never be freed.
    std::weak_ptr<BaseTask> weak = task;
    // Becomes null when the view is deleted, so a task that finishes after its document was closed
    // does nothing.
    juce::Component::SafePointer<ClipDocumentView> self(this);
    task->setPostTaskFunction([self, weak] {
        if (auto finished = weak.lock(); finished != nullptr && self != nullptr)
            self->showStatistics(finished);
    });
    clip->startTask(task);
}

void ClipDocumentView::startNoiseAnalysis(int mode)
{
    using Task = editing::NoiseAnalysisTask;
    auto task = std::make_shared<Task>(clip, editor->getSelection(), Task::NoiseAnalysisMode(mode));
    std::weak_ptr<Task> weak = task;
    juce::Component::SafePointer<ClipDocumentView> self(this);
    task->setPostTaskFunction([self, weak] {
        // The lock keeps the task alive for the whole callback, which still has to read its
        // histogram.
        auto finished = weak.lock();
        if (finished == nullptr || self == nullptr)
            return;
        auto reduction = std::make_shared<audio::QuorinProcessor>();
        const auto& format = self->clip->getAudioFormat();
        // The reduction is given the clip's format as it is when the analysis finishes, before its
        // parameters and the measured histogram are set.
        reduction->setFormat(format, format);
        reduction->setParameterValue(audio::Zuverozr::NoiseProfileModeIndex, 1.0f, nullptr, true);
        reduction->setParameterValue(audio::Zuverozr::MidSideIndex, 1.0f, nullptr, true);
        reduction->setNoiseHistogram(finished->getNoiseHistogram());
        // The last-used settings would replace the new profile.
        self->showApplyWindow(reduction, false);
    });
    clip->startTask(task);
}

void ClipDocumentView::transcribe()
{
    auto* settings = application() != nullptr ? application()->getUserSettings() : nullptr;
    PropertyContainer choice;
    // Property 0 links the three steps: it is preset with the last used language or "en", edited
    // by the dialog row with the same id, and read back after the dialog closes.
    choice.setProperty(0, (settings != nullptr ? settings->getValue("LastLanguageCode", "en") : juce::String("en"))
                              .toStdString(),
                       false);
    auto languages = editing::WhisperCppEngine().getLanguages();
    // The engine's pairs hold code and name; sorting by the second puts the list in the order of
    // the names the user reads, not of the codes.
    std::sort(languages.begin(), languages.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::tuple<std::string, std::string>> choices;
    for (const auto& [code, name] : languages)
        choices.emplace_back(code, name);
    const std::list<std::shared_ptr<BasePropertyRepresentation>> rows = {
        std::make_shared<MultipleChoiceRepresentation<std::string>>(0, tr("Language").toStdString(), choices)};
    // Any result but 1 leaves before the selection, the stored language or the clip has been
    // touched.
    if (PropertyEditor::showModalDialog(tr("Add Captions Automatically"), &choice, this, rows, nullptr) != 1)
        return;
    // Widened only after the dialog was confirmed, and before the task is built, because the task
    // takes the editor's selection as its range.
    selectAllIfEmptySelection();
    const auto language = choice.getProperty<std::string>(0, "en");
    if (settings != nullptr)
        settings->setValue("LastLanguageCode", juce::String::fromUTF8(language.c_str()));
    clip->startTask(std::make_shared<editing::TranscribeTask>(clip, language, editor->getSelection(),
                                                              editing::TranscribeOperation::createCaptions, nullptr,
                                                              BaseApplication::getEditingSettings()));
}

} // namespace velk
