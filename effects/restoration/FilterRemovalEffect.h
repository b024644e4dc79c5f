#pragma once

// The filter removal effect: the deconvolution algorithm with its identifier,
// presets and two elements of the saved state: "SourceFilter" (only while
// the filter is held) and "TargetFilter" (only while the target is custom).

#include "core/UUID.h"
#include "core/audio/ProcessorState.h"
#include "dsp/neural/Deconvolution.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <string>
#include <vector>

namespace velk::audio
{
class LustrenProcessor : public Deconvolution, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    LustrenProcessor();
    ~LustrenProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    // An element that is not a complete, finite filter keeps the filter.
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;
    // In Learn a copy also takes the filter learnt so far and its frame count.
    void getCopyDataElements(std::vector<ProcessorDataElement>& elements) override;

    // Reads a ".filter" file as the source filter (held from then on) or as
    // the custom target; false with the message to show, nothing changed.
    bool loadFilterFile(const std::string& path, bool asTarget, std::string& message);
    // Writes the source filter (an empty one without a filter) through a
    // temporary file; false with the message to show, an old file kept.
    bool saveFilterFile(const std::string& path, std::string& message);
};
} // namespace velk::audio
