// Effects opened from the clip view: the apply window, preview and apply.
#include "waveeditor/ClipDocumentView.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/ShellFiles.h"
#include "core/files/FileStream.h"
#include "document/AudioProcessingReader.h"
#include "document/StatisticsTask.h"
#include "dsp/dynamics/RandomAccessAudioProcessor.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/ChainProcessor.h"
#include "engine/ui/PlugInMenus.h"
#include "meters/AnalysisViewer.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/TimeString.h"
#include "ui/widgets/WidgetSupport.h"

namespace velk
{
namespace
{
using widgets::tr;

juce::String nameOf(const audio::BaseAudioProcessor& processor)
{
    return juce::String::fromUTF8(processor.getName().c_str());
}

// Replaces the target with what write puts into a sibling of it, so that a
// crash on the way leaves the old file whole. False when nothing replaced it.
bool replaceFile(const juce::File& target, const std::function<bool(const juce::File&)>& write)
{
    if (!target.getParentDirectory().createDirectory())
        return false;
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
        auto* element = parent.createNewChildElement(juce::String::fromUTF8(name.c_str()));
        element->setAttribute("Id", id);
        // A listed id without a value is written with an empty text.
        const auto& values = properties.getValues();
        const auto found = values.find(id);
        element->setAttribute("Value", found != values.end() ? juce::String::fromUTF8(found->second.toString().c_str())
                                                             : juce::String());
    }
}

audio::AudioProcessingReader* previewReaderOf(ClipEditor& editor)
{
    return dynamic_cast<audio::AudioProcessingReader*>(editor.playbackReader.get());
}
} // namespace

juce::File ClipDocumentView::writeLastSettings(audio::BaseAudioProcessor& processor)
{
    const auto folder = BaseApplication::getLastSettingsFolder();
    if (auto* plugIn = dynamic_cast<audio::JuceProcessorWrapper*>(&processor))
    {
        const auto file = shellfiles::lastSettingsFile(
            folder, juce::String::fromUTF8(plugIn->pluginIdentifier.c_str()), ".last");
        const bool written = replaceFile(file, [&](const juce::File& sibling) {
            auto stream = std::make_shared<files::FileStream>();
            if (!stream->open(files::File(sibling.getFullPathName().toStdString()), files::FileStream::Write,
                              files::FileStream::CreateAlways))
                return false;
            const bool saved = plugIn->saveState(stream);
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
    const auto text = ProcessorSettingsManager::presetToText(*manager->createPresetXml(manager->getCurrentPresetName()));
    if (!replaceFile(file, [&](const juce::File& sibling) { return sibling.replaceWithText(text, false, false, "\r\n"); }))
        return {};
    // As an export does, the preset takes the file's name.
    manager->setCurrentPresetName(file.getFileNameWithoutExtension());
    return file;
}

juce::File ClipDocumentView::writePanelSettings(juce::Component* panel, audio::BaseAudioProcessor& processor)
{
    auto* ui = dynamic_cast<audio::ProcessorUI*>(panel);
    if (ui == nullptr)
        return {};
    juce::XmlElement root("UISETTINGS");
    std::vector<std::pair<int, std::string>> list;
    ui->getPersistentProperties(list);
    addPersistentProperties(root, *ui, list);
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

void ClipDocumentView::setProcessorHostInfo(std::shared_ptr<audio::BaseAudioProcessor> processor)
{
    if (processor == nullptr)
        return;
    const auto own = clip->getAudioFormat();
    const auto& out = processor->getOutputFormat();
    const bool differ = std::isnan(own.sampleRate) || std::isnan(out.sampleRate) || own.sampleRate != out.sampleRate
                        || own.speakers != out.speakers;
    if (differ && audioIO != nullptr)
        audioIO->disconnectSource();
    clip->setProcessorHostInfo(Selection(editor->getSelection()), processor);
}

void ClipDocumentView::showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor, bool loadLastSettings)
{
    if (processor == nullptr)
        return;
    if (processor->getProcessingInfo().processingType != audio::ProcessingInfo::Generator)
        selectAllIfEmptySelection();
    const Selection selection = editor->getSelection();
    setProcessorHostInfo(processor);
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
    selectAllIfEmptySelection();
    auto factory = std::make_shared<audio::JuceProcessorFactory>(&app->knownPlugins, &app->pluginFormats);
    auto wrapper = std::make_shared<audio::JuceProcessorWrapper>(factory, pluginIdentifier.toStdString());
    if (auto type = app->knownPlugins.getTypeForIdentifierString(pluginIdentifier))
        g_recentPlugInsList.addPlugIn(*type);
    setProcessorHostInfo(wrapper);
    app->showApplyWindow(wrapper, true);
}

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
    if (auto* engine = editor->getAudioIO())
        engine->stopPlayback();
    if (audioIO != nullptr)
        audioIO->disconnectSource();
    writeLastSettings(*processor);

    Selection selection = editor->getSelection();
    if (processor->getProcessingInfo().processingType == audio::ProcessingInfo::Generator)
    {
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
    setProcessorHostInfo(processor);
    if (audioIO != nullptr)
        audioIO->stopPlayback();
    juce::String error;
    if (!editor->play(BaseEditor::PlayLoop, error, processor, false, true))
        BaseApplication::reportError(error);
    if (auto* reader = previewReaderOf(*editor))
        reader->bypass.store(bypass);
}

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

void ClipDocumentView::bypassModeChanged(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool bypass)
{
    if (auto* reader = previewReaderOf(*editor))
        reader->bypass.store(bypass);
}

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

void ClipDocumentView::showAnalysisWindow(int analysisType)
{
    static const char* const titles[] = {"Spectrogram Analysis (#SOURCE#, #BEGINTIME#-#ENDTIME#)",
                                         "Wavelet Analysis (#SOURCE#, #BEGINTIME#-#ENDTIME#)",
                                         "Spectrum Analysis (#SOURCE#, #BEGINTIME#-#ENDTIME#)",
                                         "Spectral Histogram Analysis (#SOURCE#, #BEGINTIME#-#ENDTIME#)"};
    if (analysisType < 0 || analysisType > 3)
        return;
    const Selection selection = editor->getSelection();
    const auto& format = editor->readoutTimeFormat;
    const double rate = clip->getAudioFormat().sampleRate;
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
    std::weak_ptr<BaseTask> weak = task;
    juce::Component::SafePointer<ClipDocumentView> self(this);
    task->setPostTaskFunction([self, weak] {
        if (auto finished = weak.lock(); finished != nullptr && self != nullptr)
            self->showStatistics(finished);
    });
    clip->startTask(task);
}

} // namespace velk
