/*
 * Builds and tears down the plug-in object a host talks to, answers its questions about names and
 * bus layouts, and opens the editor. The constructor prepares shared state first, then the
 * settings file and language, and then creates a host parameter for each parameter the effect has;
 * the destructor detaches from the effect, writes the settings and lets go of the shared theme.
 * Theme and default look are shared between instances by a plain reference count. The speaker
 * mapping here feeds prepareToPlay, which compares formats to decide whether the effect must be
 * set up again.
 */
#include "PlugIns/shell/ProcessorWrapper.h"

#include "PlugIns/shell/EditingCore.h"
#include "PlugIns/shell/ParameterWrapper.h"
#include "PlugIns/shell/ProcessorEditorWrapper.h"
#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/themes/DarkTheme.h"
#include "ui/themes/ModernTheme.h"

#include <cstring>

namespace velk
{
namespace theme
{
std::unique_ptr<BaseTheme> themePtr;
int themeRefCount = 0;
} // namespace theme

namespace
{
// The instance that finds no theme chooses its kind and language; later ones share that object
// whatever their own product name and just raise the count. Each call needs one matching
// releaseTheme.
void acquireTheme(const juce::String& productName)
{
    if (theme::themePtr == nullptr)
    {
        const auto language = editing::properties::_gPropertiesContainer.getProperty<localization::Language>(
            4, localization::English);
        if (productName == "Velk Digital Remix")
            theme::themePtr = std::make_unique<ModernTheme>(language);
        else
            theme::themePtr = std::make_unique<DarkTheme>(language);
    }
    ++theme::themeRefCount;
}

void releaseTheme()
{
    // The count drops before it is tested: with two instances the first release goes from 2 to 1
    // and returns, the second reaches 0 and deletes the theme.
    if (--theme::themeRefCount > 0 || theme::themePtr == nullptr)
        return;
    // JUCE keeps the default look as a bare reference, so it must be taken back before the theme
    // is deleted or components would draw through a dangling object. A default set by someone else
    // is left alone.
    if (&juce::LookAndFeel::getDefaultLookAndFeel() == theme::themePtr.get())
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    theme::themePtr.reset();
}
} // namespace

ProcessorWrapper::ProcessorWrapper(std::shared_ptr<audio::BaseAudioProcessor> p, const juce::String& suite,
                                   const juce::String& product, uint32_t code, const juce::String& version,
                                   int major, const juce::AudioProcessor::BusesProperties& buses)
    : juce::AudioProcessor(buses), productName(product), pluginCode(code), suiteName(suite), versionText(version),
      processor(std::move(p)), millisecondCounter([] { return juce::Time::getMillisecondCounter(); })
{
    editing::properties::initializeEditingCore();
    // With a negative major, "2.5.1" gives 2 and "3", having no dot, gives 3; text that does not
    // start with a number gives 0. An explicit 0 is kept.
    majorVersion = major >= 0 ? major : versionText.upToFirstOccurrenceOf(".", false, false).getIntValue();
    acquireTheme(productName);
    stateLoadTime = 0;
    propertiesFile = createPropertiesFile();
    processor->setProperty(6, std::string(suiteName.toRawUTF8()), true);
    initializeLocalization();
    compensationLatency = 0;
    reportedLatency = 0;
    maximumChannelCount = 64;
    processor->addListener(this, true);
    // Effect indices may have gaps, host parameters do not: if the effect has 0 and 2, the host
    // sees 0 and 1 while parameterMap keeps the keys 0 and 2.
    for (int i = 0; i < processor->getNumOfParameters(); ++i)
        if (processor->hasParameter(i))
        {
            auto* parameter = new ParameterWrapper(processor, i);
            // The framework owns the parameter from here on; parameterMap holds a plain pointer
            // for lookup.
            addParameter(parameter);
            parameterMap[i] = parameter;
        }
    loadProcessorProperties();
}

ProcessorWrapper::~ProcessorWrapper()
{
    // The host parameters keep the processor alive past this destructor: it
    // must not reach this object any more.
    processor->removeListener(this);
    // The language and the saves must come before propertiesFile is reset below.
    propertiesFile->setValue("UI-Language", juce::String(editing::properties::getLanguageCode()));
    saveProcessorProperties();
    saveOwnKeys();
    releaseTheme();
    // This drops the lookup pointers; the parameters themselves are deleted by the base class
    // after this body has run.
    parameterMap.clear();
    latencyQueues.clear();
    propertiesFile.reset();
}

ProcessorWrapper::BusesProperties ProcessorWrapper::stereoBuses()
{
    const auto stereo = juce::AudioChannelSet::stereo();
    return BusesProperties().withInput("Input", stereo, true).withOutput("Output", stereo, true);
}

const juce::String ProcessorWrapper::getName() const
{
    return juce::String(companyName) + " " + productName;
}

juce::String ProcessorWrapper::getShortName() const
{
    return productName;
}

void ProcessorWrapper::updateTrackProperties(const TrackProperties& properties)
{
    // The track name travels as UTF-8 text and the colour as one packed ARGB word, opaque red
    // being 0xFFFF0000.
    processor->setProperty(8, std::string(properties.name.toRawUTF8()), true);
    processor->setProperty(9, uint32_t(properties.colour.getARGB()), true);
}

juce::pointer_sized_int ProcessorWrapper::handleVstManufacturerSpecific(juce::int32, juce::pointer_sized_int,
                                                                        void*, float)
{
    return 0;
}

juce::pointer_sized_int ProcessorWrapper::handleVstPluginCanDo(juce::int32, juce::pointer_sized_int, void* pointer,
                                                               float)
{
    const auto* text = static_cast<const char*>(pointer);
    // One question is answered with 1; other texts and a null pointer give 0.
    return text != nullptr && std::strcmp(text, "wantsChannelCountNotifications") == 0 ? 1 : 0;
}

// Fewer buses than the effect has are accepted, more are not. Channel sets are checked for the
// main buses; further buses are just counted.
bool ProcessorWrapper::isBusesLayoutSupported(const BusesLayout& layout) const
{
    if (layout.inputBuses.size() > processor->getNumInputs() || layout.outputBuses.size() > processor->getNumOutputs())
        return false;
    int limit = maximumChannelCount;
    const auto hostPath = juce::File::getSpecialLocation(juce::File::hostApplicationPath);
    const auto hostName = hostPath.getFileNameWithoutExtension();
    // Hosts matched here by name get two channels in place of maximumChannelCount. The second
    // match also needs "cs" somewhere in the full path, in either case.
    if (hostName.containsIgnoreCase("kalvio") ||
        (hostName.containsIgnoreCase("adobe premiere") && hostPath.getFullPathName().containsIgnoreCase("cs")))
        limit = 2;
    const auto input = layout.getMainInputChannelSet();
    const auto output = layout.getMainOutputChannelSet();
    // A missing or disabled main bus has size 0 and is refused here.
    if (input.size() < 1 || output.size() < 1)
        return false;
    // This compares the sets, not their sizes: two three-channel layouts with different speakers
    // count as a change.
    if (input != output && (hostName.containsIgnoreCase("live") || !processor->allowChannelCountChange()))
        return false;
    if (input.size() > limit || output.size() > limit)
        return false;
    // Discrete channels name no speaker and would all become Undefined in getFormatFromChannelSet.
    return !input.isDiscreteLayout() && !output.isDiscreteLayout();
}

audio::AudioFormat ProcessorWrapper::getFormatFromChannelSet(const juce::AudioChannelSet& set, double sampleRate)
{
    using juce::AudioChannelSet;
    using audio::SpeakerId;
    audio::AudioFormat format;
    format.createDefaultChannelMapping(set.size());
    format.sampleRate = sampleRate;
    const auto types = set.getChannelTypes();
    for (int i = 0; i < format.getNumOfChannels(); ++i)
    {
        SpeakerId speaker = SpeakerId::Undefined;
        // A channel without a type falls to the default case and stays Undefined.
        switch (i < types.size() ? types[i] : AudioChannelSet::unknown)
        {
            case AudioChannelSet::left: speaker = SpeakerId::L; break;
            case AudioChannelSet::right: speaker = SpeakerId::R; break;
            case AudioChannelSet::centre: speaker = SpeakerId::C; break;
            case AudioChannelSet::LFE: speaker = SpeakerId::LFE; break;
            // Plain and rear surrounds share LS and RS, while side surrounds have their own: a 7.1
            // set with rear and side pairs fills LS, RS, SL and SR.
            case AudioChannelSet::leftSurround:
            case AudioChannelSet::leftSurroundRear: speaker = SpeakerId::LS; break;
            case AudioChannelSet::rightSurround:
            case AudioChannelSet::rightSurroundRear: speaker = SpeakerId::RS; break;
            case AudioChannelSet::leftCentre: speaker = SpeakerId::LC; break;
            case AudioChannelSet::rightCentre: speaker = SpeakerId::RC; break;
            case AudioChannelSet::centreSurround: speaker = SpeakerId::S; break;
            case AudioChannelSet::leftSurroundSide: speaker = SpeakerId::SL; break;
            case AudioChannelSet::rightSurroundSide: speaker = SpeakerId::SR; break;
            case AudioChannelSet::topMiddle: speaker = SpeakerId::TM; break;
            case AudioChannelSet::topFrontLeft: speaker = SpeakerId::TFL; break;
            case AudioChannelSet::topFrontCentre: speaker = SpeakerId::TFC; break;
            case AudioChannelSet::topFrontRight: speaker = SpeakerId::TFR; break;
            case AudioChannelSet::topRearLeft: speaker = SpeakerId::TRL; break;
            case AudioChannelSet::topRearCentre: speaker = SpeakerId::TRC; break;
            case AudioChannelSet::topRearRight: speaker = SpeakerId::TRR; break;
            case AudioChannelSet::topSideLeft: speaker = SpeakerId::TSL; break;
            case AudioChannelSet::topSideRight: speaker = SpeakerId::TSR; break;
            default: break;
        }
        format.speakers[size_t(i)] = speaker;
    }
    format.speakerDescriptions.clear();
    format.updateSpeakerDescriptions();
    return format;
}

void ProcessorWrapper::parameterDescriptionChanged(int index)
{
    // A find, because an index without a host parameter has no entry and operator[] would insert a
    // null pointer.
    if (const auto it = parameterMap.find(index); it != parameterMap.end())
        it->second->update();
}

bool ProcessorWrapper::hasEditor() const
{
    return processor->hasUserInterface();
}

juce::AudioProcessorEditor* ProcessorWrapper::createEditor()
{
    // The default look is set before the panel is created, so components that consult it while
    // being built already find the theme.
    if (theme::themePtr != nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel(theme::themePtr.get());
    auto* panel = processor->createUserInterface();
    if (panel == nullptr)
        return nullptr;
    reloadUiProperties(panel);
    return new ProcessorEditorWrapper(panel, this);
}
} // namespace velk
