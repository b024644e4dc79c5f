/*
 * Keeps one map from processor identifier to creator function and serves creation and duplication
 * from it. Classes from other libraries arrive through registerClass into a process-wide store,
 * which the constructor copies from under a lock, so a class registered later reaches only
 * factories made after it. Duplication builds a fresh processor through the same map, then carries
 * over formats, properties, saved state and custom data in that order.
 */
#include "engine/ProcessorFactory.h"

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "core/audio/ProcessorState.h"
#include "core/files/MemoryStream.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ProcessorIdentifiers.h"
#include "dsp/dynamics/RemoveOffset.h"

#include <mutex>
#include <set>

namespace velk::audio
{
namespace
{
constexpr int snapshotGrowthMargin = 1024;

struct Registered
{
    std::mutex lock;
    EngineProcessorFactory::CreatorMap creators;
};

// A function-local static is built on first use, and C++ makes that thread-safe, so registerClass
// works even from static initialisers that run before this unit's own.
Registered& registered()
{
    static Registered instance;
    return instance;
}
} // namespace

void EngineProcessorFactory::registerClass(const velk::UUID& id, Creator creator)
{
    auto& r = registered();
    std::lock_guard<std::mutex> guard(r.lock);
    // A second registration under the same identifier replaces the first.
    r.creators[id] = std::move(creator);
}

template <typename T>
void EngineProcessorFactory::addProcessor()
{
    m_creators[T::m_uuid] = []() -> std::shared_ptr<BaseAudioProcessor> { return std::make_shared<T>(); };
    m_built.insert(T::m_uuid);
}

void EngineProcessorFactory::addUnavailable(const velk::UUID& id)
{
    // The row stays in the map but not in m_built, so createProcessor returns empty and canCreate
    // reports false.
    m_creators[id] = []() -> std::shared_ptr<BaseAudioProcessor> { return {}; };
}

// Order matters: placeholders come first, and the built-in and registered creators then overwrite
// them. The hosted plug-in row does not exist yet when registered classes are merged, so a
// registration under its identifier is ignored, while one for the chain or RemoveOffset replaces
// the built-in creator.
EngineProcessorFactory::EngineProcessorFactory(juce::AudioPluginFormatManager* formatManager,
                                               juce::KnownPluginList* knownList)
{
    // Effect classes register here (addProcessor<Class>()) as they are built;
    // until then their rows create nothing.
    for (const auto& row : processorIdentifierTable)
        if (row.identifier != CompositeAudioProcessor::m_uuid && row.identifier != JuceProcessorWrapper::m_uuid)
            addUnavailable(row.identifier);

    addProcessor<CompositeAudioProcessor>();
    addProcessor<RemoveOffset>();

    {
        auto& r = registered();
        std::lock_guard<std::mutex> guard(r.lock);
        for (const auto& [id, creator] : r.creators)
            if (auto row = m_creators.find(id); row != m_creators.end())
            {
                row->second = creator;
                m_built.insert(id);
            }
    }

    // The creator holds this shared pointer, so every wrapper it makes is given the same plug-in
    // factory. The argument order is the reverse of this constructor's.
    auto pluginFactory = std::make_shared<JuceProcessorFactory>(knownList, formatManager);
    m_creators[JuceProcessorWrapper::m_uuid] = [pluginFactory]() -> std::shared_ptr<BaseAudioProcessor> {
        return std::make_shared<JuceProcessorWrapper>(pluginFactory, std::string());
    };
    m_built.insert(JuceProcessorWrapper::m_uuid);
}

EngineProcessorFactory::~EngineProcessorFactory() = default;

std::shared_ptr<BaseAudioProcessor> EngineProcessorFactory::createProcessor(const velk::UUID& id)
{
    const auto found = m_creators.find(id);
    if (found == m_creators.end())
        return {};
    return found->second();
}

bool EngineProcessorFactory::canCreate(const velk::UUID& id) const
{
    // Known from the registration: making a processor to find out would
    // load its models and files.
    return m_built.count(id) != 0;
}

std::shared_ptr<BaseAudioProcessor>
EngineProcessorFactory::duplicateProcessor(const std::shared_ptr<BaseAudioProcessor>& source)
{
    if (source == nullptr)
        return {};
    const velk::UUID id = source->getUniqueIdentifier();
    auto copy = createProcessor(id);
    if (copy == nullptr)
        return copy;

    copy->setFormat(source->getInputFormat(), source->getOutputFormat());

    // The factory link is set before loadState runs, so it is already in place while the chain's
    // state is restored.
    if (id == CompositeAudioProcessor::m_uuid)
    {
        auto* sourceChain = dynamic_cast<CompositeAudioProcessor*>(source.get());
        auto* copyChain = dynamic_cast<CompositeAudioProcessor*>(copy.get());
        if (sourceChain != nullptr && copyChain != nullptr)
            copyChain->setProcessorFactory(sourceChain->getProcessorFactory());
    }

    // Properties before the state: a property that the copy reacts to must
    // not overwrite values that the state restores.
    for (const auto& [propertyId, value] : source->getValues())
        copy->setProperty(propertyId, value, true);

    auto snapshot = std::make_shared<files::MemoryStream>(snapshotGrowthMargin);
    if (source->saveState(snapshot))
    {
        // Saving leaves the position after the written data, so it goes back to the start before
        // the copy reads. If saveState returns false, the copy keeps its defaults plus the
        // properties set above.
        snapshot->setPosition(0);
        copy->loadState(snapshot);
    }

    // Only processors that also implement BaseCustomData pass this cast; for others both pointers
    // are null and the step is skipped.
    auto* sourceData = dynamic_cast<BaseCustomData*>(source.get());
    auto* copyData = dynamic_cast<BaseCustomData*>(copy.get());
    if (sourceData != nullptr && copyData != nullptr)
    {
        std::vector<ProcessorDataElement> elements;
        sourceData->getCopyDataElements(elements);
        for (auto& element : elements)
            if (element.data != nullptr)
                element.data->setPosition(0);
        copyData->setCustomDataElements(elements);
    }
    return copy;
}
} // namespace velk::audio
