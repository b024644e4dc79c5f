#pragma once

// The convolution effect: the convolution algorithm with its identifier,
// presets and the list of impulse-response files kept in the saved state as
// the element "ImpulseResponseFiles" (an int16 count, then per path an int32
// byte length and its UTF-8 bytes, little-endian).

#include "core/UUID.h"
#include "core/audio/ProcessorState.h"
#include "dsp/dynamics/Convolution.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::audio
{
class VavivavuProcessor : public Convolution, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static const UUID m_uuid;
    static constexpr const char* filesElementName = "ImpulseResponseFiles";
    static constexpr int maxPathBytes = 4096;

    VavivavuProcessor();
    ~VavivavuProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    // Every path is kept, also a missing one (its response stays empty); a
    // path that is gone is looked for by name in the working folder. A
    // malformed element is skipped and the list stays.
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;

    // The element's bytes for a list, and the list of an element's bytes
    // (none when the count or a length is out of bounds or runs past the end).
    static std::vector<uint8_t> encodePaths(const std::vector<std::string>& paths);
    static std::optional<std::vector<std::string>> decodePaths(const std::vector<uint8_t>& bytes);
    // The path itself when something is there, else the working folder's
    // entry of its last component when that exists, else the path unchanged.
    static std::string locate(const std::string& path);

    // Stores the path as file k, imports it and rebuilds the filter; false
    // with the import's error text when the file gave no samples. The path
    // stays in the list either way.
    bool importFileAt(int k, const std::string& path, std::string& error);
};
} // namespace velk::audio
