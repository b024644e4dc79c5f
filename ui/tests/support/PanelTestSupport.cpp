/*
 * Looks up one LV2 plug-in on first use and keeps the result in a single static host, from which
 * new wrappers and chains are then made. Failures travel back as a null pointer plus a text in
 * `error`, which is left untouched on success. The panel below works on whatever processor it is
 * given: its constructor creates the controls, sizes itself, then attaches header and sliders, and
 * later refreshes write values into the sliders by parameter index.
 */
#include "ui/tests/support/PanelTestSupport.h"

#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ProcessorFactory.h"

namespace velk::uitest
{
namespace
{
// The factories are given pointers to `formats` and `known`, so those two are declared first and
// destroyed last.
struct PluginHost
{
    juce::AudioPluginFormatManager formats;
    juce::KnownPluginList known;
    std::shared_ptr<audio::JuceProcessorFactory> factory;
    // Chains recreate their children through it when a state is restored.
    std::unique_ptr<audio::EngineProcessorFactory> processors;
    // Stays empty when no format finds the plug-in; makeZamComp tests for that.
    std::string zamComp;

    PluginHost()
    {
        audio::hosting::addPlatformFormat(formats, audio::hosting::lv2FormatName);
        factory = std::make_shared<audio::JuceProcessorFactory>(&known, &formats);
        processors = std::make_unique<audio::EngineProcessorFactory>(&formats, &known);
        for (auto* format : formats.getFormats())
        {
            juce::OwnedArray<juce::PluginDescription> types;
            format->findAllTypesForFile(types, "urn:zamaudio:ZamComp");
            if (!types.isEmpty())
            {
                known.addType(*types[0]);
                zamComp = types[0]->createIdentifierString().toStdString();
            }
        }
    }
};

PluginHost& pluginHost()
{
    // Built on the first call, so the plug-in lookup runs once per process and its result, found
    // or not, holds for later calls.
    static PluginHost host;
    return host;
}
} // namespace

std::shared_ptr<audio::BaseAudioProcessor> makeZamComp(std::string& error)
{
    auto& host = pluginHost();
    if (host.zamComp.empty())
    {
        error = "the LV2 plug-in urn:zamaudio:ZamComp (Debian package zam-plugins) is not installed";
        return nullptr;
    }
    auto wrapper = std::make_shared<audio::JuceProcessorWrapper>(host.factory, host.zamComp);
    if (!wrapper->hasInstance())
    {
        error = "ZamComp could not be instantiated";
        return nullptr;
    }
    return wrapper;
}

std::shared_ptr<BoundChain> makeZamCompChain(std::string& error)
{
    auto plugin = makeZamComp(error);
    if (plugin == nullptr)
        return nullptr;
    auto chain = std::make_shared<BoundChain>();
    // The chain gets a plain pointer; the static host keeps ownership.
    chain->setProcessorFactory(pluginHost().processors.get());
    chain->addProcessor(-1, plugin);
    chain->initializePresetHandling(chain.get());
    return chain;
}

ParameterSliderPanel::ParameterSliderPanel(audio::BaseAudioProcessor* processor, int width, int height)
    : audio::ProcessorUI(processor)
{
    auto* p = getProcessor();
    for (int i = 0; i < p->getNumOfParameters(); ++i)
    {
        // Skipped indices leave gaps, so a position in `sliders` is not a parameter index;
        // sliderFor searches by index for that reason.
        if (!p->hasParameter(i))
            continue;
        const auto name = juce::String::fromUTF8(p->getParameterDescription(i).name.c_str());
        auto label = std::make_unique<juce::Label>("label " + juce::String(i), name);
        label->setJustificationType(juce::Justification::centredRight);
        addAndMakeVisible(*label);
        labels.push_back(std::move(label));
        auto slider = std::make_unique<audio::ProcessorParameterSlider>(name);
        slider->setSliderStyle(juce::Slider::LinearHorizontal);
        slider->setTextBoxStyle(juce::Slider::TextBoxRight, false, 90, 22);
        addAndMakeVisible(*slider);
        sliders.push_back(std::move(slider));
    }
    header.setName("header");
    addAndMakeVisible(header);
    const int rows = int(sliders.size());
    // Runs resized(), so the controls must exist by now. With height 0 and three sliders the panel
    // is 16 + 96 + 16 = 128 pixels taller than the header.
    setSize(width, height > 0 ? height : audio::ProcessorHeaderComponent::height + 16 + rows * rowHeight + 16);
    header.attach(this);
    // Counts sliders, not parameters: if only 0 and 2 exist, sliders[1] is attached to parameter
    // 2.
    int s = 0;
    for (int i = 0; i < p->getNumOfParameters(); ++i)
        if (p->hasParameter(i))
            sliders[size_t(s++)]->attach(p, i);
    updateParameterControls();
    // Drops the refresh just made here, so tests count from zero.
    fullRefreshes = 0;
}

ParameterSliderPanel::~ParameterSliderPanel() = default;

audio::ProcessorParameterSlider* ParameterSliderPanel::sliderFor(int index) const
{
    for (const auto& s : sliders)
        if (s->getParameterIndex() == index)
            return s.get();
    return nullptr;
}

void ParameterSliderPanel::updateParameterControls()
{
    ++fullRefreshes;
    // A slider with a negative index has no parameter to read. Setting without notification keeps
    // a refresh from reaching the slider's listeners as an edit.
    for (const auto& s : sliders)
        if (s->getParameterIndex() >= 0)
            s->setValue(getProcessor()->getParameterValue(s->getParameterIndex()), juce::dontSendNotification);
}

void ParameterSliderPanel::updateParameterControl(int index, float value)
{
    // Counted even when no slider shows this index.
    ++singleRefreshes;
    if (auto* s = sliderFor(index))
        s->setValue(value, juce::dontSendNotification);
}

void ParameterSliderPanel::paint(juce::Graphics& g)
{
    paintBackground(g, getWidth(), getHeight());
}

void ParameterSliderPanel::resized()
{
    audio::ProcessorUI::resized();
    header.setBounds(0, 0, getWidth(), audio::ProcessorHeaderComponent::height);
    // A width of 800 gives 220, one of 600 gives 200. At 800 the slider starts at 236 and is 532
    // wide, leaving 32 pixels on the right.
    const int labelWidth = std::min(220, getWidth() / 3);
    int y = audio::ProcessorHeaderComponent::height + 16;
    for (size_t i = 0; i < sliders.size(); ++i, y += rowHeight)
    {
        labels[i]->setBounds(16, y, labelWidth - 8, rowHeight - 4);
        sliders[i]->setBounds(16 + labelWidth, y, getWidth() - labelWidth - 48, rowHeight - 4);
    }
}
} // namespace velk::uitest
