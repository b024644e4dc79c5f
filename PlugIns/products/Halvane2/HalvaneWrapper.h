#pragma once

// The plug-in processor of "Ravozaz 2", with its identity; it accepts no more than two channels on either side.

#include "PlugIns/products/ProductFactory.h"

namespace velk
{
class HalvaneWrapper : public products::IdentityWrapper
{
public:
    explicit HalvaneWrapper(std::shared_ptr<audio::BaseAudioProcessor> effect)
        : IdentityWrapper(std::move(effect), "Corvane", "Ravozaz 2", "HLV2", "2.2.20", 2)
    {
    }
    ~HalvaneWrapper() override = default;
};
} // namespace velk
