#pragma once

// The record kept with every undoable change of a clip: the command, its
// selection and, for applied effects, a snapshot of the effect.

#include "core/PropertyContainer.h"
#include "core/UUID.h"
#include "core/audio/ProcessorParameter.h"
#include "document/Selection.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{
class MemoryStream;
}

namespace velk::audio
{
class BaseAudioProcessor;

enum class AudioClipCommandId : int32_t
{
    Delete = 0,
    Cut = 1,
    Mute = 2,
    InsertSilence = 3,
    Crop = 4,
    LoopCrossFade = 5,
    Interpolate = 6,
    ApplyProcessor = 7,
    SpectralRetouch = 8
};

// An effect as it was when a change was made: identity, saved state and the
// value of every parameter.
class ProcessorStateData
{
public:
    struct ParameterData : public ParameterDescription
    {
        ParameterData() = default;
        ParameterData(const ParameterDescription& description, float value, const std::string& valueText);

        float value = 0.0f;
        std::string valueText;
    };

    ProcessorStateData() = default;
    // Takes the snapshot now; an empty pointer gives an empty snapshot.
    explicit ProcessorStateData(const std::shared_ptr<BaseAudioProcessor>& processor);
    // Copies share the state stream.
    ProcessorStateData(const ProcessorStateData& other) = default;
    ProcessorStateData& operator=(const ProcessorStateData& other) = default;
    ~ProcessorStateData();

    UUID identifier;
    std::string name;
    std::shared_ptr<files::MemoryStream> state;
    std::vector<ParameterData> parameters;
};

class AudioClipCommandInfo
{
public:
    enum PropertyId
    {
        SelectionProperty = 0,
        CommandProperty = 1,
        ProcessorProperty = 2
    };

    // Property 0 the selection, 1 the id and, with a processor, 2 its
    // snapshot.
    static PropertyContainer create(AudioClipCommandId id, const Selection& selection,
                                    const std::shared_ptr<BaseAudioProcessor>& processor);
};
} // namespace velk::audio
