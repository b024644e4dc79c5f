// Effects opened from the clip view: the apply window, preview and apply.
#include "waveeditor/ClipDocumentView.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "dsp/dynamics/RandomAccessAudioProcessor.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ui/PlugInMenus.h"

namespace velk
{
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

void ClipDocumentView::applyProcessor(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor)
{
    audio::ApplyProcessorComponent::TargetListener::applyProcessor(panel, processor);
}

void ClipDocumentView::previewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor> processor, bool)
{
    setProcessorHostInfo(processor);
}

void ClipDocumentView::stopPreviewProcessor(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool) {}

void ClipDocumentView::bypassModeChanged(juce::Component*, std::shared_ptr<audio::BaseAudioProcessor>, bool) {}

void ClipDocumentView::componentClosed(juce::Component* panel, std::shared_ptr<audio::BaseAudioProcessor> processor)
{
    audio::ApplyProcessorComponent::TargetListener::componentClosed(panel, processor);
}

} // namespace velk
