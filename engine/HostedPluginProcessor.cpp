/*
 * Hosts a third-party audio plug-in behind the engine's own processor interface. A factory
 * resolves an identifier in the list of known plug-ins and creates the instance; the wrapper
 * prepares it, feeds it blocks in pieces it was prepared for, and saves, restores or replaces it.
 * Preparation and state transfer are handed to the message thread and may come back as not done,
 * in which case the earlier setup stays in force. The processing lock keeps a running block apart
 * from preparation and from a change of instance. Callbacks from the instance arrive through a
 * listener, and a program change is only flagged there, for a shared timer to refresh later. The
 * wrapper is also the instance's play head, so processing moves the position that the plug-in
 * reads back.
 */
#include "engine/HostedPluginProcessor.h"

#include "core/Localization.h"
#include "core/Range.h"
#include "core/files/Streams.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginMessageThread.h"
#include "engine/Validation.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>
#include <limits>

namespace velk::audio
{
namespace
{
// Used to create an instance in the constructor, before a format is known; prepareInstance sets
// the real rate later.
constexpr double constructionSampleRate = 48000.0;
// Stands in when loadState has to create an instance and no valid input format has been set yet.
constexpr double fallbackSampleRate = 44100.0;
constexpr int defaultBlockSize = 2048;
// Limit in characters for parameter names and value texts.
constexpr int maxTextLength = 512;
} // namespace

// ---------------------------------------------------------------------------
// JuceProcessorFactory

JuceProcessorFactory::JuceProcessorFactory(juce::KnownPluginList* knownList,
                                           juce::AudioPluginFormatManager* formatManager)
    : m_knownList(knownList), m_formatManager(formatManager)
{
}

// Null when there is no list, the identifier is empty or not valid UTF-8, or the list has no such
// entry. The text is checked first because juce::String::fromUTF8 expects well-formed input.
std::unique_ptr<juce::PluginDescription> JuceProcessorFactory::findDescription(const std::string& identifier) const
{
    if (m_knownList == nullptr || identifier.empty() || !validation::isValidUtf8(identifier))
        return {};
    return m_knownList->getTypeForIdentifierString(juce::String::fromUTF8(identifier.c_str()));
}

// Null when the plug-in is unknown, no format takes it, creation fails, or the message thread did
// not run the call. The first format that matches decides: if it fails to create the instance, the
// formats after it are not tried.
std::unique_ptr<juce::AudioPluginInstance> JuceProcessorFactory::createInstance(const std::string& identifier,
                                                                                double sampleRate,
                                                                                int blockSize) const
{
    auto description = findDescription(identifier);
    if (description == nullptr || m_formatManager == nullptr)
        return {};

    for (auto* format : m_formatManager->getFormats())
    {
        if (format == nullptr || format->getName() != description->pluginFormatName
            || !format->fileMightContainThisPluginType(description->fileOrIdentifier))
            continue;

        std::unique_ptr<juce::AudioPluginInstance> instance;
        // Capturing locals by reference works because the call has either finished or been
        // withdrawn for good when this returns. If withdrawn, the instance is still null, which
        // callers treat like a failed creation.
        hosting::callOnMessageThread([&] {
            juce::String error;
            instance = format->createInstanceFromDescription(*description, sampleRate, blockSize, error);
        });
        return instance;
    }
    return {};
}

// ---------------------------------------------------------------------------
// JuceProcessorWrapper

namespace
{
// The audio processor behind a VST3 instance's component; null for others.
class Vst3ProcessorFinder : public juce::ExtensionsVisitor
{
public:
    // A successful queryInterface adds a reference, which has to be given back here; the pointer
    // kept afterwards is non-owning and valid only while the instance lives.
    void visitVST3Client(const VST3Client& client) override
    {
        auto* component = client.getIComponentPtr();
        Steinberg::Vst::IAudioProcessor* found = nullptr;
        if (component != nullptr &&
            component->queryInterface(Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**>(&found)) ==
                Steinberg::kResultOk &&
            found != nullptr)
        {
            // The instance keeps its own reference for as long as it lives.
            found->release();
            processor = found;
        }
    }

    Steinberg::Vst::IAudioProcessor* processor = nullptr;
};
} // namespace

// Passes the instance's callbacks on to the wrapper: parameter and program changes as well as
// latency. The instance holds a plain pointer to it, so it must be removed as a listener before
// the wrapper goes away or lets the instance go.
class JuceProcessorWrapper::LatencyWatcher : public juce::AudioProcessorListener
{
public:
    explicit LatencyWatcher(JuceProcessorWrapper& owner) : m_owner(owner) {}
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        m_owner.instanceParameterChanged(index, value);
    }
    // One callback can carry both changes, so they are tested independently.
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.latencyChanged)
            m_owner.notifyLatencyChanged();
        if (details.programChanged)
            m_owner.noticeProgramChange();
    }

private:
    JuceProcessorWrapper& m_owner;
};

// Every wrapper, for the message thread to refresh those whose program
// changed. A timer polls one flag while wrappers exist; the audio thread only
// stores flags. Removing a wrapper waits for a refresh of it in progress.
class JuceProcessorWrapper::ProgramRefresher : private juce::Timer
{
public:
    static ProgramRefresher& get()
    {
        // Never destroyed: wrappers may outlive static destruction's order.
        static auto* refresher = new ProgramRefresher();
        return *refresher;
    }

    void add(JuceProcessorWrapper* wrapper)
    {
        // The mutex is recursive because timerCallback holds it while a refresh runs, and a
        // listener reached from there may add or remove wrappers on the same thread.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_wrappers.push_back(wrapper);
        // Asking for the manager without creating it keeps a wrapper built without a message loop
        // from bringing a message manager into being on its own thread.
        if (m_wrappers.size() == 1 && juce::MessageManager::getInstanceWithoutCreating() != nullptr)
            startTimerHz(pollsPerSecond);
    }

    // Once this returns, the timer no longer reaches the wrapper, which is why the destructor
    // calls it before touching the instance.
    void remove(JuceProcessorWrapper* wrapper)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_wrappers.erase(std::remove(m_wrappers.begin(), m_wrappers.end(), wrapper), m_wrappers.end());
        if (m_wrappers.empty())
            stopTimer();
    }

    // One flag serves all wrappers; which of them changed is told by each wrapper's own
    // m_programChanged.
    void markPending() noexcept { m_pending.store(true); }

private:
    // At 30 polls a second a program change is picked up after about 33 ms at most, if the message
    // thread is free.
    static constexpr int pollsPerSecond = 30;

    void timerCallback() override
    {
        // The flag is cleared before the wrappers are walked, so a change marked during the walk
        // is kept for the next poll instead of being lost.
        if (!m_pending.exchange(false))
            return;
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A listener may remove wrappers meanwhile: each is looked up again.
        const auto wrappers = m_wrappers;
        for (auto* wrapper : wrappers)
            if (std::find(m_wrappers.begin(), m_wrappers.end(), wrapper) != m_wrappers.end())
                wrapper->refreshAfterProgramChange();
    }

    std::recursive_mutex m_mutex;
    std::vector<JuceProcessorWrapper*> m_wrappers;
    std::atomic<bool> m_pending{false};
};

// An empty or unknown identifier still gives a usable wrapper, only without an instance: blocks
// pass through it, and loadState can supply a plug-in later.
JuceProcessorWrapper::JuceProcessorWrapper(std::shared_ptr<JuceProcessorFactory> factory,
                                           const std::string& identifier)
    : pluginIdentifier(identifier), m_pluginFactory(std::move(factory)),
      m_latencyWatcher(std::make_unique<LatencyWatcher>(*this))
{
    m_estimatedBlockSize = defaultBlockSize;
    // Registered before the early returns, since a wrapper that starts without a plug-in may get
    // one from loadState and then needs refreshing too.
    ProgramRefresher::get().add(this);
    if (identifier.empty() || m_pluginFactory == nullptr)
        return;

    auto description = m_pluginFactory->findDescription(identifier);
    if (description == nullptr)
        return;
    pluginInstance = m_pluginFactory->createInstance(identifier, constructionSampleRate, defaultBlockSize);
    // Must be set before currentProgramNow is called below, which answers -1 for kinds other than
    // Vst3.
    pluginFormatKind = formatKindFor(description->pluginFormatName);
    if (pluginInstance != nullptr)
    {
        pluginInstance->setPlayHead(this);
        pluginInstance->addListener(m_latencyWatcher.get());
    }
    // The starting program is the baseline: without it the first parameter change would look like
    // a change of program.
    m_lastProgram.store(currentProgramNow());
}

JuceProcessorWrapper::~JuceProcessorWrapper()
{
    // Comes before the lock and the teardown, so that a refresh in progress ends while the
    // instance still exists and no new one can start.
    ProgramRefresher::get().remove(this);
    std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    if (pluginInstance != nullptr)
    {
        // The instance may be deleted later, on the message thread, when this wrapper is already
        // gone, so its pointers back to the wrapper are cleared first.
        pluginInstance->setPlayHead(nullptr);
        pluginInstance->removeListener(m_latencyWatcher.get());
        disposeInstance(std::move(pluginInstance), m_prepared.load());
    }
}

// Takes ownership of the instance and returns without waiting for its deletion. `prepared` says
// whether the instance still has to release its resources before it is deleted.
void JuceProcessorWrapper::disposeInstance(std::unique_ptr<juce::AudioPluginInstance> instance, bool prepared)
{
    if (instance == nullptr)
        return;
    // Deleting an instance blocks on the message thread in some formats, so
    // a worker hands it over instead of waiting.
    auto* raw = instance.release();
    // The pointer is captured raw because std::function needs a copyable callable, which a lambda
    // holding a unique_ptr is not. Ownership is taken up again inside the call.
    const bool posted = hosting::callOnMessageThreadAsync([raw, prepared] {
        std::unique_ptr<juce::AudioPluginInstance> owned(raw);
        if (prepared)
            owned->releaseResources();
    });
    // Without a message loop there is nobody left who could delete it safely;
    // it is left to the process's end.
    (void)posted;
}

// Whole names are compared without regard to case, so "VST3" does not fall into the "vst" branch.
// Names not listed become OtherFormat and get none of the special handling for VST3 or LV2.
int32_t JuceProcessorWrapper::formatKindFor(const juce::String& formatName)
{
    if (formatName.equalsIgnoreCase("vst"))
        return Vst;
    if (formatName.equalsIgnoreCase("vst3"))
        return Vst3;
    if (formatName.equalsIgnoreCase("AudioUnit"))
        return AudioUnit;
    if (formatName.equalsIgnoreCase("LV2"))
        return Lv2;
    return OtherFormat;
}

// JUCE's canonical sets name layouts up to eight channels, for example 6 as 5.1, and give plain
// discrete channels beyond that. The 9 and 10 channel cases are therefore named here as 7.0.2 and
// 7.1.2, so that a plug-in can recognise them.
juce::AudioChannelSet JuceProcessorWrapper::layoutFor(int channels)
{
    if (channels == 9)
        return juce::AudioChannelSet::create7point0point2();
    if (channels == 10)
        return juce::AudioChannelSet::create7point1point2();
    return juce::AudioChannelSet::canonicalChannelSet(channels);
}

bool JuceProcessorWrapper::hasInstance() const
{
    return pluginInstance != nullptr;
}

// Runs inside calls on the message thread. It reads the current values, prepares, then writes back
// those that differ.
void JuceProcessorWrapper::prepareKeepingParameters(juce::AudioPluginInstance& instance, double rate,
                                                    int blockSize)
{
    // Some formats rebuild the plug-in when preparing and restore it from its
    // saved state, which lacks parameter changes not yet processed: the
    // values are put back afterwards.
    const auto& parameters = instance.getParameters();
    std::vector<float> values;
    values.reserve(size_t(parameters.size()));
    for (auto* parameter : parameters)
        values.push_back(parameter->getValue());

    instance.prepareToPlay(rate, blockSize);

    // The list is fetched again because preparing may have rebuilt it, and the loop stops at the
    // shorter length: with five values saved and three parameters afterwards, only the first three
    // are compared.
    const auto& after = instance.getParameters();
    // Values that survived are not set again, which spares the plug-in changes that change
    // nothing.
    for (int i = 0; i < after.size() && size_t(i) < values.size(); ++i)
        if (after[i]->getValue() != values[size_t(i)])
            after[i]->setValue(values[size_t(i)]);
}

// Needs a non-null instance, and the caller must hold the processing lock. On false the prepared
// flag and m_preparedBlockSize stay as they were, so process keeps to the old piece size. Works
// both for a first preparation and for a new block size on a prepared plug-in.
bool JuceProcessorWrapper::prepareInstance()
{
    auto* instance = pluginInstance.get();
    const double rate = m_inputFormat.sampleRate;
    const int blockSize = m_estimatedBlockSize;
    const int inputs = m_inputFormat.getNumOfChannels();
    const int outputs = m_outputFormat.getNumOfChannels();

    const bool wasPrepared = m_prepared.load();
    const bool vst3 = pluginFormatKind == Vst3;
    const bool done = hosting::callOnMessageThread([&] {
        // A prepared plug-in is released first: JUCE takes a prepare whose rate
        // and block size it already holds for a repeat and skips it, so setting
        // the new size below and then preparing would leave the plug-in's buffers
        // at the old size while larger blocks arrive.
        if (wasPrepared)
            instance->releaseResources();
        instance->setRateAndBufferSizeDetails(rate, blockSize);
        auto layout = instance->getBusesLayout();
        // Instruments may have no input bus, so an empty list is left alone. Only the main bus
        // gets the requested channel count; further buses such as side chains keep their layout.
        if (!layout.inputBuses.isEmpty())
            layout.inputBuses.getReference(0) = layoutFor(inputs);
        if (!layout.outputBuses.isEmpty())
            layout.outputBuses.getReference(0) = layoutFor(outputs);
        instance->setBusesLayout(layout); // a layout the plug-in refuses leaves its own
        prepareKeepingParameters(*instance, rate, blockSize);
        if (vst3)
        {
            // The VST3 host reads the latency before activating the plug-in,
            // and a plug-in that sets it on activation tells the host only
            // later, asynchronously: a second prepare reads the value now.
            instance->releaseResources();
            prepareKeepingParameters(*instance, rate, blockSize);
        }
    });
    // -1 means that no block has reported a latency since the last preparation, so
    // getProcessingInfo asks the instance instead of using an outdated number.
    m_blockLatencySeen.store(-1);
    if (!done)
        return false;
    // Looked up once for each instance; replaceInstance sets it back to null, because the pointer
    // belongs to the instance it was taken from.
    if (vst3 && m_vst3Processor == nullptr)
    {
        Vst3ProcessorFinder finder;
        instance->getExtensions(finder);
        m_vst3Processor = finder.processor;
    }

    // Sized here for the larger of the two channel counts, so that process normally finds enough
    // room and does not have to allocate during a block.
    const size_t channels =
        size_t(std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()));
    if (m_channelPointers.size() < channels)
        m_channelPointers.resize(channels);
    // Set only after the plug-in has taken the new size: process cuts blocks by this value, not by
    // the estimate.
    m_preparedBlockSize = blockSize;
    m_prepared.store(true);
    return true;
}

// Returns true when the chain can run with these formats. With a plug-in, both sample rates must
// be equal and the preparation must have run; channel counts may differ, as process adapts them.
bool JuceProcessorWrapper::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);

    // Without a plug-in the input passes unchanged: any format it can pass
    // as it is will do (a chain would otherwise stop giving formats here).
    if (pluginInstance == nullptr)
        return input.getNumOfChannels() > 0 && input.sampleRate > 0.0
               && output.getNumOfChannels() == input.getNumOfChannels() && output.sampleRate == input.sampleRate;

    // Written as !(rate > 0.0) so that a NaN rate is refused too, which a test for rate <= 0.0
    // would let through.
    if (input.getNumOfChannels() == 0 || !(input.sampleRate > 0.0) || m_estimatedBlockSize <= 0)
        return false;

    // The old preparation ends before the rates are compared, so after a refused format the
    // plug-in is not called and process passes the channels through.
    if (m_prepared.load())
    {
        auto* instance = pluginInstance.get();
        hosting::callOnMessageThread([instance] { instance->releaseResources(); });
        m_prepared.store(false);
        m_preparedBlockSize = 0;
    }

    // No sample-rate conversion here.
    if (input.sampleRate != output.sampleRate)
        return false;

    return prepareInstance();
}

// The size is stored even when no format is set yet, and setFormat uses it later. With a usable
// format the plug-in is prepared again at once, under the same equal-rate condition as in
// setFormat. A size of zero or less leaves the current preparation alone.
void JuceProcessorWrapper::setEstimatedBlockSize(int samples)
{
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    m_estimatedBlockSize = samples;
    if (m_inputFormat.getNumOfChannels() > 0 && m_inputFormat.sampleRate > 0.0 && samples > 0
        && m_inputFormat.sampleRate == m_outputFormat.sampleRate)
    {
        std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        if (pluginInstance != nullptr)
            prepareInstance();
    }
}

ProcessingInfo JuceProcessorWrapper::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingType = ProcessingInfo::Effect;
    info.blockLatency = 0;
    auto* instance = pluginInstance.get();
    const int seen = m_blockLatencySeen.load();
    // The latency seen by the last block wins over the host's own figure, which can lag behind for
    // VST3. With -1 seen and 512 reported by the instance the result is 512; with 0 seen it is 0.
    // Negative figures count as 0.
    info.outputLatency = instance == nullptr ? 0 : std::max(0, seen >= 0 ? seen : instance->getLatencySamples());
    info.lengthRatio = 1.0;
    info.generatedLength = 0;
    return info;
}

// Hosted parameters are normalised in JUCE, so the range is the same whatever the index.
void JuceProcessorWrapper::getParameterRange(int, float& minimum, float& maximum) const
{
    minimum = 0.0f;
    maximum = 1.0f;
}

// 0 also stands for a missing plug-in or an index out of range; hasParameter tells these cases
// apart.
float JuceProcessorWrapper::getParameterValue(int index) const
{
    auto* instance = pluginInstance.get();
    if (instance == nullptr)
        return 0.0f;
    const auto& parameters = instance->getParameters();
    return juce::isPositiveAndBelow(index, parameters.size()) ? parameters[index]->getValue() : 0.0f;
}

bool JuceProcessorWrapper::hasParameter(int index) const
{
    auto* instance = pluginInstance.get();
    return instance != nullptr && juce::isPositiveAndBelow(index, instance->getParameters().size());
}

void JuceProcessorWrapper::resetParameterValue(int index)
{
    // The check comes first because an invalid index yields a blank description, whose default
    // value must not be sent as a change.
    if (hasParameter(index))
        setParameterValueAndNotifyAsGesture(index, getParameterDescription(index).defaultValue);
}

// The instance gets the value through setValue, which does not call its listeners. Listeners of
// the wrapper are told here instead, with the real sender and only when `notify` is set. A missing
// plug-in or an index out of range is ignored.
void JuceProcessorWrapper::setParameterValue(int index, float value, const void* sender, bool notify)
{
    auto* instance = pluginInstance.get();
    if (instance == nullptr)
        return;
    const auto& parameters = instance->getParameters();
    if (!juce::isPositiveAndBelow(index, parameters.size()))
        return;
    parameters[index]->setValue(value);
    if (notify)
        notifyParameterChanged(index, value, sender);
    // The parameter just set may be the one that selects the program.
    noticeProgramChange();
}

// -1 means that there is no program to follow, and noticeProgramChange then does nothing. This
// limits the refresh to VST3 instances.
int JuceProcessorWrapper::currentProgramNow() const
{
    auto* instance = pluginInstance.get();
    if (instance == nullptr || pluginFormatKind != Vst3)
        return -1;
    // The VST3 host reads its cached program parameter.
    return instance->getCurrentProgram();
}

void JuceProcessorWrapper::noticeProgramChange()
{
    const int program = currentProgramNow();
    // The exchange compares and stores in one step, so of two threads seeing the same new program
    // only one goes on. With 3 stored and 5 current, the first call stores 5 and marks the change;
    // the next finds 5 and returns.
    if (program < 0 || m_lastProgram.exchange(program) == program)
        return;
    // The wrapper's own flag goes first: a poll that takes the shared mark then finds it set. In
    // the other order the poll could clear the mark and skip this wrapper.
    m_programChanged.store(true);
    ProgramRefresher::get().markPending();
}

// While refreshAfterProgramChange puts the state back, reported values go on to the wrapper's
// listeners. At other times a report from the plug-in is used only to check for a new program.
void JuceProcessorWrapper::instanceParameterChanged(int index, float value)
{
    if (m_forwardInstanceChanges.load())
        notifyParameterChanged(index, value, nullptr);
    else
        noticeProgramChange();
}

// Called from the refresher's timer, so already on the message thread, and it talks to the
// instance directly.
void JuceProcessorWrapper::refreshAfterProgramChange()
{
    if (!m_programChanged.exchange(false))
        return;
    auto* instance = pluginInstance.get();
    if (instance == nullptr)
        return;
    // Reading the state first hands the host's pending parameter changes
    // (the program among them) to the plug-in.
    juce::MemoryBlock state;
    instance->getStateInformation(state);
    // setStateInformation takes its size as an int, and an empty state is not handed back to the
    // plug-in.
    if (state.getSize() == 0 || state.getSize() > size_t(std::numeric_limits<int>::max()))
        return;
    // Giving the plug-in its own state back makes the host take over the values that came with the
    // program; the flag is up just for this call, so the changes it reports reach the listeners.
    m_forwardInstanceChanges.store(true);
    instance->setStateInformation(state.getData(), int(state.getSize()));
    m_forwardInstanceChanges.store(false);
    // Takes the program as it is after the restore as the new baseline; otherwise changes reported
    // later could flag the same program again and start another refresh.
    m_lastProgram.store(currentProgramNow());
}

int JuceProcessorWrapper::getNumOfParameters() const
{
    auto* instance = pluginInstance.get();
    return instance != nullptr ? instance->getParameters().size() : 0;
}

// Without a plug-in or for an index out of range the description comes back as constructed.
// isValid is set to true only on the full path.
ParameterDescription JuceProcessorWrapper::getParameterDescription(int index) const
{
    ParameterDescription description;
    auto* instance = pluginInstance.get();
    if (instance == nullptr)
        return description;
    const auto& parameters = instance->getParameters();
    if (!juce::isPositiveAndBelow(index, parameters.size()))
        return description;

    auto* parameter = parameters[index];
    description.name = parameter->getName(maxTextLength).toStdString();
    description.unit = parameter->getLabel().toStdString();
    // The framework's LV2 host names no units: they come from the plug-in's
    // description, by the port symbol of the parameter ("sym:<symbol>").
    if (description.unit.empty() && pluginFormatKind == Lv2)
        if (auto* hosted = dynamic_cast<juce::AudioPluginInstance::HostedParameter*>(parameter))
            if (const juce::String id = hosted->getParameterID(); id.startsWith("sym:"))
                description.unit = hosting::lv2PortUnit(instance->getPluginDescription().fileOrIdentifier.toStdString(),
                                                        id.substring(4).toStdString());
    description.minValue = 0.0f;
    description.maxValue = 1.0f;
    description.defaultValue = parameter->getDefaultValue();
    description.numDecimalPlaces = 2;
    description.scale = ProcessorParameter::Linear;
    description.isDiscrete = parameter->isDiscrete();
    description.isValid = true;
    description.isMetaParameter = parameter->isMetaParameter();
    description.isAutomatable = parameter->isAutomatable();
    return description;
}

// Empty when there is no such parameter or the message thread did not take the call. The value is
// passed on in its normalised form, without clamping.
std::string JuceProcessorWrapper::formatParameterValue(int index, float value) const
{
    auto* instance = pluginInstance.get();
    if (instance == nullptr)
        return {};
    const auto& parameters = instance->getParameters();
    if (!juce::isPositiveAndBelow(index, parameters.size()))
        return {};
    // Some formats ask the plug-in for the text on the message thread.
    juce::String text;
    auto* parameter = parameters[index];
    if (!hosting::callOnMessageThread([&] { text = parameter->getText(value, maxTextLength); }))
        return {};
    // The length given to getText is a request that a plug-in may not keep to; this cut enforces
    // it.
    return text.substring(0, maxTextLength).toStdString();
}

// `value` is written only on success, so a caller can keep its old value on false.
bool JuceProcessorWrapper::parseParameterValue(int index, const std::string& text, float& value) const
{
    auto* instance = pluginInstance.get();
    if (instance == nullptr)
        return false;
    const auto& parameters = instance->getParameters();
    if (!juce::isPositiveAndBelow(index, parameters.size()))
        return false;
    float parsed = 0.0f;
    auto* parameter = parameters[index];
    const juce::String typed = juce::String::fromUTF8(text.c_str()).trim();
    if (!hosting::callOnMessageThread([&] { parsed = parameter->getValueForText(typed); }))
        return false;
    // Has to come before the clamp: std::clamp returns NaN unchanged and would turn infinity into
    // a plausible 1.0.
    if (!std::isfinite(parsed))
        return false;
    // A plug-in may answer outside the normalised range: 1.5 becomes 1.0.
    value = std::clamp(parsed, 0.0f, 1.0f);
    return true;
}

// Clears the plug-in's history and puts the transport back to the start of the time range, or to 0
// when none is set. The position is reset even without a plug-in.
void JuceProcessorWrapper::reset()
{
    if (pluginInstance != nullptr)
    {
        std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        // The instance is tested again because it may have been replaced while this thread waited
        // for the lock.
        if (m_prepared.load() && pluginInstance != nullptr)
        {
            auto* instance = pluginInstance.get();
            const int blockSize = m_estimatedBlockSize;
            // When the message thread does not take the call in time, the
            // plug-in stays prepared for the block size it had: process keeps
            // handing it pieces of that size, never longer ones.
            if (hosting::callOnMessageThread([instance, blockSize] {
                    prepareKeepingParameters(*instance, instance->getSampleRate(), blockSize);
                    // Preparing with unchanged settings may keep the plug-in's
                    // history; reset clears it.
                    instance->reset();
                }))
                m_preparedBlockSize = blockSize;
        }
    }

    const auto range = getProperty<velk::types::Range<long long>>(timeRangeProperty, velk::types::Range<long long>());
    // Under the processing lock: blocks advance the position by a load and a
    // store, which a store between the two would be lost to.
    std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    m_transportPosition.store(hasProperty(timeRangeProperty) ? range.start : 0);
}

// The release store pairs with the load in getPosition, which may run on another thread without
// the lock.
void JuceProcessorWrapper::advanceTransport(int samples)
{
    // Only holders of the processing lock write the position: a load and a
    // store spare each piece a locked addition.
    m_transportPosition.store(m_transportPosition.load(std::memory_order_relaxed) + samples,
                              std::memory_order_release);
}

// Copies the input to a working buffer, lets the plug-in work on it in place piece by piece, then
// fits the result to the output's channel count. The input signal itself is not written to.
Signal32 JuceProcessorWrapper::process(const Signal32& input, bool bypass)
{
    if (pluginInstance == nullptr || input.getNumOfChannels() == 0)
        return input;

    std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    auto* instance = pluginInstance.get();
    // The test above ran without the lock; loadState may have swapped the instance since.
    if (instance == nullptr)
        return input;

    const int inputChannels = input.getNumOfChannels();
    const int length = input.getNumOfSamples();
    // JUCE plug-ins read and write the same buffer, so it needs room for whichever side has more
    // channels.
    const int channels = std::max(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    if (channels <= 0)
        return input;

    // More than one owner means that someone still holds the block returned earlier, and writing
    // here would change audio already handed out. Only then is new memory taken; otherwise the
    // buffer is reused.
    if (m_working.getData() == nullptr || m_working.getData().use_count() > 1)
        m_working = Signal32(channels, length);
    else
        m_working.setSize(channels, length);
    Signal32& working = m_working;
    // Missing input channels are filled by repeating the ones there are: mono feeds both sides of
    // a stereo plug-in, and stereo into four channels gives 0, 1, 0, 1.
    for (int c = 0; c < channels; ++c)
        if (length > 0)
            std::memcpy(working.getWritePointer(c), input.getReadPointer(c % inputChannels),
                        sizeof(float) * size_t(length));

    if (m_channelPointers.size() < size_t(channels))
        m_channelPointers.resize(size_t(channels));

    // An unprepared plug-in is not called; its channels pass as they are. So
    // does a bypassed plug-in without latency: the framework's bypass of a
    // plug-in with a bypass port of its own still processes (LV2) or fades.
    const bool passThrough = bypass && getProcessingInfo().outputLatency == 0;
    // A piece of 0 means that the plug-in is not called: the loop is skipped and the position
    // moves on by the whole block instead.
    const int piece = m_prepared.load() && m_preparedBlockSize > 0 && !passThrough ? m_preparedBlockSize : 0;
    for (int offset = 0; piece > 0 && offset < length; offset += piece)
    {
        // The plug-in never gets more samples than it was prepared for: 5000 samples at a prepared
        // size of 2048 go in as 2048, 2048 and 904.
        const int count = std::min(piece, length - offset);
        for (int c = 0; c < channels; ++c)
            m_channelPointers[size_t(c)] = working.getWritePointer(c) + offset;
        // The buffer refers to the channel pointers without copying, so the plug-in writes
        // straight into the working signal.
        juce::AudioBuffer<float> buffer(m_channelPointers.data(), channels, count);
        // Cleared for each piece, as events a plug-in leaves in the buffer would otherwise come
        // back to it as input.
        m_midi.clear();
        if (bypass)
            instance->processBlockBypassed(buffer, m_midi);
        else
            instance->processBlock(buffer, m_midi);
        // Moved on after each piece, so a plug-in that asks for the position sees the start of the
        // piece it is processing: 0, 2048 and 4096 in a block of 5000 that starts at 0.
        advanceTransport(count);
    }
    if (piece == 0)
        advanceTransport(length);
    // The latency that holds for this block's output, for consumers that
    // compensate it block by block.
    if (piece > 0 && m_vst3Processor != nullptr)
    {
        const auto latency = static_cast<Steinberg::Vst::IAudioProcessor*>(m_vst3Processor)->getLatencySamples();
        // The plug-in reports an unsigned 32-bit number; capping it at INT_MAX keeps the
        // conversion from turning negative, since negative values here mean "not seen yet".
        const int now = int(std::min<Steinberg::uint32>(latency, INT_MAX));
        // Only holders of the processing lock write it: a plain load, and a
        // store only when it changed, spare the block an exchange.
        const int before = m_blockLatencySeen.load(std::memory_order_relaxed);
        if (before != now)
        {
            m_blockLatencySeen.store(now);
            // The first block after a preparation only records the value. Going from -1 to 64 is
            // silent; a later change from 64 to 128 is announced.
            if (before >= 0)
                notifyLatencyChanged();
        }
    }

    // Without an output format the block keeps the input's channel count.
    const int outputChannels =
        m_outputFormat.getNumOfChannels() > 0 ? m_outputFormat.getNumOfChannels() : inputChannels;
    // The working buffer itself is returned and may stay shared with the caller, which the owner
    // count at the start of the next block detects.
    if (channels == outputChannels)
        return working;

    if (m_output.getData() == nullptr || m_output.getData().use_count() > 1)
        m_output = Signal32(outputChannels, length);
    else
        m_output.setSize(outputChannels, length);
    Signal32& output = m_output;
    // Channels the plug-in does not have come from the input, and those the input lacks too are
    // silent. With a stereo plug-in and four output channels, channels 2 and 3 carry the input if
    // it has four channels and silence if it has two.
    for (int c = 0; c < outputChannels && length > 0; ++c)
    {
        float* destination = output.getWritePointer(c);
        if (c < channels)
            std::memcpy(destination, working.getReadPointer(c), sizeof(float) * size_t(length));
        else if (c < inputChannels)
            std::memcpy(destination, input.getReadPointer(c), sizeof(float) * size_t(length));
        else
            std::fill(destination, destination + length, 0.0f);
    }
    return output;
}

// Writes the identifier's length and bytes, the state's size and bytes, then the parameter block,
// in the order loadState reads them. False when there is nothing to write or a step fails; what
// was written before the failure stays in the stream.
bool JuceProcessorWrapper::saveState(std::shared_ptr<files::OutputStream> stream)
{
    if (stream == nullptr)
        return false;
    auto* instance = pluginInstance.get();
    if (instance == nullptr)
    {
        // Without the plug-in, the state kept by loadState is written out again, so saving where
        // the plug-in is missing does not lose its settings. It is copied under the lock, and the
        // stream is written without holding it.
        std::vector<uint8_t> kept;
        std::string identifier;
        {
            std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
            if (!m_hasKeptState)
                return false;
            kept = m_keptState;
            identifier = pluginIdentifier;
        }
        // Lengths are stored as 32-bit signed numbers, so larger data is refused rather than cut.
        if (identifier.size() > size_t(INT32_MAX) || kept.size() > size_t(INT32_MAX))
            return false;
        const auto identifierLength = int32_t(identifier.size());
        const auto keptSize = int32_t(kept.size());
        std::vector<float> keptParameters;
        {
            std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
            keptParameters = m_keptParameters;
        }
        return stream->writeValue(identifierLength) && stream->writeFully(identifier.data(), identifierLength)
               && stream->writeValue(keptSize) && (keptSize == 0 || stream->writeFully(kept.data(), keptSize))
               && (keptParameters.empty() || writeParameterBlock(*stream, keptParameters));
    }

    juce::MemoryBlock state;
    if (!hosting::callOnMessageThread([&] { instance->getStateInformation(state); }))
        return false;
    if (pluginIdentifier.size() > size_t(INT32_MAX) || state.getSize() > size_t(INT32_MAX))
        return false;

    const int32_t identifierLength = int32_t(pluginIdentifier.size());
    const int32_t stateSize = int32_t(state.getSize());
    std::vector<float> values;
    // The values are stored beside the plug-in's state because that state can lack changes the
    // plug-in has not processed yet.
    for (int i = 0; i < getNumOfParameters(); ++i)
        values.push_back(getParameterValue(i));
    return stream->writeValue(identifierLength) && stream->writeFully(pluginIdentifier.data(), identifierLength)
           && stream->writeValue(stateSize) && stream->writeFully(state.getData(), stateSize)
           && writeParameterBlock(*stream, values);
}

// Layout: the marker, a 32-bit count, then that many floats. The marker lets readParameterBlock
// tell the block from other data that follows the state.
bool JuceProcessorWrapper::writeParameterBlock(files::OutputStream& stream, const std::vector<float>& values)
{
    if (!stream.writeValue(parameterBlockMarker) || !stream.writeValue(int32_t(values.size())))
        return false;
    for (float v : values)
        if (!stream.writeValue(v))
            return false;
    return true;
}

// An empty result means that there is no usable block here, and the stream is then back where it
// was, so state saved without one still loads.
std::vector<float> JuceProcessorWrapper::readParameterBlock(files::InputStream& stream)
{
    std::vector<float> values;
    const long long start = stream.getPosition();
    uint64_t marker = 0;
    int32_t count = 0;
    // 12 bytes are the 8 of the marker and the 4 of the count. The count is checked against what
    // is left before memory is reserved for it, in 64 bits so that the product cannot overflow: a
    // count of 3 needs 12 more bytes.
    if (stream.getRemaining() < 12 || !stream.readValue(marker) || marker != parameterBlockMarker ||
        !stream.readValue(count) || count < 0 || (long long)count * 4 > stream.getRemaining())
    {
        stream.setPosition(start); // not ours: leave it to the caller
        return values;
    }
    values.resize(size_t(count));
    for (float& v : values)
        stream.readValue(v);
    return values;
}

// The caller must hold the processing lock and have set pluginFormatKind for the new instance,
// since currentProgramNow depends on it. `next` may be null, which leaves the wrapper without a
// plug-in.
void JuceProcessorWrapper::replaceInstance(std::unique_ptr<juce::AudioPluginInstance> next)
{
    auto previous = std::move(pluginInstance);
    // What is known about the old instance is cleared before the new one is in place, so process
    // does not call an unprepared plug-in or use a processor pointer into the old one.
    const bool wasPrepared = m_prepared.exchange(false);
    m_preparedBlockSize = 0;
    m_vst3Processor = nullptr;
    m_blockLatencySeen.store(-1);
    if (previous != nullptr)
    {
        previous->setPlayHead(nullptr);
        previous->removeListener(m_latencyWatcher.get());
    }
    pluginInstance = std::move(next);
    if (pluginInstance != nullptr)
    {
        pluginInstance->setPlayHead(this);
        pluginInstance->addListener(m_latencyWatcher.get());
    }
    // A change flagged by the old instance must not trigger a refresh of the new one.
    m_programChanged.store(false);
    m_lastProgram.store(currentProgramNow());
    disposeInstance(std::move(previous), wasPrepared);
    notifyLatencyChanged();
}

// True only when a plug-in is present and has taken its state. On false the identifier and the
// instance may already have changed: an unknown plug-in leaves the wrapper empty, with the state
// kept for saving.
bool JuceProcessorWrapper::loadState(std::shared_ptr<files::InputStream> stream)
{
    if (stream == nullptr)
        return false;

    // readString refuses a negative length and one beyond the stream's end;
    // identifiers are UTF-8 text.
    std::string identifier;
    if (!stream->readString(identifier) || !validation::isValidUtf8(identifier))
        return false;
    // Stored even if the plug-in turns out to be missing, so saveState can write it again with the
    // kept state.
    pluginIdentifier = identifier;

    auto* current = pluginInstance.get();
    // An instance of the same plug-in is kept and just gets the new state, which saves creating it
    // again.
    const bool keep =
        current != nullptr
        && current->getPluginDescription().matchesIdentifierString(juce::String::fromUTF8(identifier.c_str()));
    if (!keep)
    {
        const double rate = m_inputFormat.getNumOfChannels() > 0 && m_inputFormat.sampleRate > 0.0
                                ? m_inputFormat.sampleRate
                                : fallbackSampleRate;
        const int blockSize = m_estimatedBlockSize > 0 ? m_estimatedBlockSize : defaultBlockSize;
        std::unique_ptr<juce::AudioPluginInstance> next;
        int32_t kind = OtherFormat;
        if (m_pluginFactory != nullptr)
        {
            if (auto description = m_pluginFactory->findDescription(identifier))
            {
                kind = formatKindFor(description->pluginFormatName);
                // Created before the lock is taken, so blocks can go on with the old plug-in while
                // the new one loads.
                next = m_pluginFactory->createInstance(identifier, rate, blockSize);
            }
        }
        std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        pluginFormatKind = kind;
        replaceInstance(std::move(next));
    }

    int32_t stateSize = 0;
    std::vector<uint8_t> state;
    // A negative size is refused before it is used as a length. If this fails, the parameter block
    // is not looked for, as the stream's position no longer marks its start.
    const bool stateRead = stream->readValue(stateSize) && stateSize >= 0 && stream->readBytes(state, stateSize);

    std::vector<float> values;
    if (stateRead)
        values = readParameterBlock(*stream);

    auto* instance = pluginInstance.get();
    {
        std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        m_hasKeptState = instance == nullptr && stateRead;
        // The bytes are moved away only when there is no instance; with one, `state` must stay
        // whole for setStateInformation below.
        m_keptState = m_hasKeptState ? std::move(state) : std::vector<uint8_t>();
        m_keptParameters = m_hasKeptState ? values : std::vector<float>();
    }
    if (instance == nullptr || !stateRead)
        return false;

    if (!hosting::callOnMessageThread([&] { instance->setStateInformation(state.data(), stateSize); }))
        return false;

    // Prepares the plug-in again now that it has its state. The result does not decide the load:
    // when no format has been set yet it is false, although the state is in place.
    setFormat(m_inputFormat, m_outputFormat);
    // The plug-in may have more or fewer parameters than when the state was saved; only those both
    // sides have are set.
    const int count = std::min(int(values.size()), getNumOfParameters());
    // Goes after the preparation, so the saved values have the last word over the state. The calls
    // are silent, as notifySettingsChanged tells listeners once for the whole load.
    for (int i = 0; i < count; ++i)
        setParameterValue(i, values[size_t(i)], nullptr, false);
    // The loaded state brought its own program and values.
    m_programChanged.store(false);
    m_lastProgram.store(currentProgramNow());
    notifySettingsChanged();
    return true;
}

// Returns a copy taken under the lock. It is empty unless the last load found no plug-in for a
// state it could read.
std::vector<uint8_t> JuceProcessorWrapper::getKeptPluginState() const
{
    std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    return m_keptState;
}

std::string JuceProcessorWrapper::getName() const
{
    auto* instance = pluginInstance.get();
    if (instance == nullptr)
        return velk::localization::translate("Unavailable Plug-in");
    // The framework's LV2 host hands its names over one character per byte.
    if (pluginFormatKind == Lv2)
        return hosting::lv2TextAsUtf8(instance->getName()).toStdString();
    return instance->getName().toStdString();
}

juce::Component* JuceProcessorWrapper::createUserInterface()
{
    auto* instance = pluginInstance.get();
    if (instance == nullptr)
    {
        auto* label = new juce::Label("errorLabel", juce::String::fromUTF8(
                                                        velk::localization::translate("Plug-in not found").c_str()));
        label->setColour(juce::Label::backgroundColourId, juce::Colour(0xff16161cu));
        label->setColour(juce::Label::textColourId, juce::Colours::red);
        label->setFont(juce::Font(20.0f));
        label->setJustificationType(juce::Justification::centred);
        label->setSize(400, 200);
        return label;
    }
    // createEditorIfNeeded returns the editor already open, if there is one, so a second call may
    // give the same component again. A plug-in without an editor gets JUCE's generic one, built
    // from its parameters.
    if (instance->hasEditor())
        return instance->createEditorIfNeeded();
    return new juce::GenericAudioProcessorEditor(*instance);
}

// Called by the plug-in through the play head, typically from within processBlock. It reads the
// atomic position and takes no lock itself.
juce::Optional<juce::AudioPlayHead::PositionInfo> JuceProcessorWrapper::getPosition() const
{
    juce::AudioPlayHead::PositionInfo info;
    const int64_t position = m_transportPosition.load();
    info.setTimeInSamples(position);
    const double rate = m_inputFormat.sampleRate;
    // Position 96000 at 48000 Hz gives 2.0 s; without a valid rate the time is 0 rather than a
    // division by zero.
    info.setTimeInSeconds(rate > 0.0 ? double(position) / rate : 0.0);
    // Tempo and time signature are filled in only when their properties exist, so a plug-in can
    // tell "unknown" from a real value. The signature needs both of its numbers.
    if (hasProperty(tempoProperty))
        info.setBpm(double(getProperty<float>(tempoProperty, 0.0f)));
    if (hasProperty(timeSignatureNumeratorProperty) && hasProperty(timeSignatureDenominatorProperty))
    {
        juce::AudioPlayHead::TimeSignature signature;
        signature.numerator = getProperty<int>(timeSignatureNumeratorProperty, 4);
        signature.denominator = getProperty<int>(timeSignatureDenominatorProperty, 4);
        info.setTimeSignature(signature);
    }
    // Playing is reported for as long as the plug-in is prepared; there is no separate transport
    // state here.
    info.setIsPlaying(m_prepared.load());
    info.setIsRecording(false);
    info.setIsLooping(false);
    return info;
}
} // namespace velk::audio
