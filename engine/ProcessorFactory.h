#pragma once

// The engine's processor factory: turns a processor identifier into a new
// processor, and copies a live processor through its saved state for
// background work.
//
// Its creator map holds one row per processor identifier of
// ProcessorIdentifiers.h (all of them, in ascending identifier order). A row
// whose processor class is not part of this build has a creator that returns
// an empty pointer, so the walk order and the positions in it (menus number
// their items by them) do not depend on what is built. The map is filled by
// the constructor (with the classes registered by then) and never changed, so every operation may run on any
// thread without a lock.

#include "core/UUID.h"
#include "core/audio/ProcessorFactory.h"

#include <functional>
#include <map>
#include <set>
#include <memory>

namespace juce
{
class AudioPluginFormatManager;
class KnownPluginList;
} // namespace juce

namespace velk::audio
{
class BaseAudioProcessor;

class EngineProcessorFactory : public ProcessorFactory
{
public:
    using Creator = std::function<std::shared_ptr<BaseAudioProcessor>()>;
    using CreatorMap = std::map<velk::UUID, Creator>;

    // Both framework objects are only passed on to hosted plug-in processors;
    // they must outlive the factory and every such processor. Either may be
    // null (hosted plug-ins then have no instance).
    EngineProcessorFactory(juce::AudioPluginFormatManager* formatManager, juce::KnownPluginList* knownList);
    ~EngineProcessorFactory() override;

    // A new processor of the class registered under the identifier, in its
    // default state; empty for an identifier of no row and for a row whose
    // processor is not built.
    std::shared_ptr<BaseAudioProcessor> createProcessor(const velk::UUID& id) override;

    // A new processor of the source's kind with the source's formats,
    // properties, saved state and custom data (properties first, so that the
    // restored state wins over what a property change may have set). A chain
    // copy shares the source's factory link. Empty when the source is empty
    // or its identifier gives no processor.
    std::shared_ptr<BaseAudioProcessor> duplicateProcessor(const std::shared_ptr<BaseAudioProcessor>& source) override;

    // The creator map in ascending identifier order.
    const CreatorMap& getCreators() const noexcept { return m_creators; }

    // True when the row's processor class is built here (its creator makes
    // processors).
    bool canCreate(const velk::UUID& id) const;

    // Processor classes of the libraries above the engine register their
    // rows once at start (any thread); factories made afterwards create
    // them. An identifier of no row is ignored.
    static void registerClass(const velk::UUID& id, Creator creator);
    template <typename T>
    static void registerClass()
    {
        registerClass(T::m_uuid, [] { return std::make_shared<T>(); });
    }

private:
    template <typename T>
    void addProcessor();
    void addUnavailable(const velk::UUID& id);

    CreatorMap m_creators;
    std::set<velk::UUID> m_built;
};
} // namespace velk::audio
