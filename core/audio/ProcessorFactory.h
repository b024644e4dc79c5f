#pragma once

// What a processor chain needs of the processor factory: making a new
// processor of a type from its identifier.

#include "core/UUID.h"

#include <memory>

namespace velk::audio
{
class BaseAudioProcessor;

class ProcessorFactory
{
public:
    virtual ~ProcessorFactory() = default;

    // A new processor of the type whose getUniqueIdentifier is `id`; empty
    // when this factory has no creator for it (an effect this build lacks, a
    // plug-in that is not installed). Raises no error.
    virtual std::shared_ptr<BaseAudioProcessor> createProcessor(const velk::UUID& id) = 0;
    // A new processor of the source's kind in the source's state; empty when
    // that cannot be made. Here: createProcessor, the source's formats, then
    // its saved state.
    virtual std::shared_ptr<BaseAudioProcessor> duplicateProcessor(const std::shared_ptr<BaseAudioProcessor>& source);
};
} // namespace velk::audio
