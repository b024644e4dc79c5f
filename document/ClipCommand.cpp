/*
 * Builds the property record that goes with an undoable clip change. create stores the selection
 * and command id and, when there is a processor, has ProcessorStateData read its parameters, state
 * and identity at that moment. Later parameter changes in the processor therefore don't reach the
 * record.
 */
#include "document/ClipCommand.h"

#include "core/audio/BaseAudioProcessor.h"
#include "core/files/MemoryStream.h"

namespace velk::audio
{
ProcessorStateData::ParameterData::ParameterData(const ParameterDescription& description, float v,
                                                 const std::string& text)
    : ParameterDescription(description), value(v), valueText(text)
{
}

ProcessorStateData::ProcessorStateData(const std::shared_ptr<BaseAudioProcessor>& processor)
{
    if (processor == nullptr)
        return;
    const int n = processor->getNumOfParameters();
    // A negative count would turn into a huge size_t, so it is clamped to 0; the loop then adds
    // nothing.
    parameters.reserve(static_cast<size_t>(std::max(n, 0)));
    for (int i = 0; i < n; ++i)
    {
        // Read once, so the stored number and its text describe the same value.
        const float v = processor->getParameterValue(i);
        parameters.emplace_back(processor->getParameterDescription(i), v, processor->formatParameterValue(i, v));
    }
    state = std::make_shared<files::MemoryStream>(1024);
    processor->saveState(state);
    identifier = processor->getUniqueIdentifier();
    name = processor->getName();
}

ProcessorStateData::~ProcessorStateData() = default;

PropertyContainer AudioClipCommandInfo::create(AudioClipCommandId id, const Selection& selection,
                                               const std::shared_ptr<BaseAudioProcessor>& processor)
{
    PropertyContainer record;
    record.setProperty(SelectionProperty, Variant(Selection(selection)), true);
    record.setProperty(CommandProperty, Variant(id), true);
    if (processor != nullptr)
        record.setProperty(ProcessorProperty, Variant(ProcessorStateData(processor)), true);
    return record;
}
} // namespace velk::audio
