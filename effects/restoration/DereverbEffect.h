#pragma once

// The dereverberation effect: the algorithm with its identifier, presets,
// the learnt early-reflections magnitudes kept in the saved state (only while
// they are applied, ER mode 2) and the voice model "MorrinDialogue.rna" with
// a control layer spliced in behind its layer "uconv0", so that the voice
// detection sensitivity steers the model.

#include "core/UUID.h"
#include "core/audio/ProcessorState.h"
#include "dsp/neural/Dereverberation.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <string>
#include <vector>

namespace velk::audio
{
class MorrinProcessor : public Dereverberation, public BaseCustomData, public ProcessorSettingsManager
{
public:
    static const UUID m_uuid;
    static constexpr const char* modelFileName = "MorrinDialogue.rna";
    static constexpr const char* magnitudesElementName = "EarlyReflectionMagnitudes";
    // Stored magnitudes of more channels than this are refused.
    static constexpr int maxChannels = 64;

    // A missing or unreadable model posts the neural effects' warning (once
    // per file) and leaves the effect usable.
    MorrinProcessor();
    ~MorrinProcessor() override;

    UUID getUniqueIdentifier() const override { return m_uuid; }
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    // A magnitude element outside the signal form's bounds, or holding values
    // that are not finite or below 0, keeps the magnitudes there are.
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;

    // Puts a control layer behind "uconv0" of the loaded voice model (nothing
    // when there is no model; an unconnected one without "uconv0").
    void spliceControlLayer();
};
} // namespace velk::audio
