#pragma once

// The plug-in processor of "Brevin 2", with its identity.

#include "PlugIns/products/ProductFactory.h"

namespace velk
{
class BrevinWrapper : public products::IdentityWrapper
{
public:
    explicit BrevinWrapper(std::shared_ptr<audio::BaseAudioProcessor> effect)
        : IdentityWrapper(std::move(effect), "Mendrel 2", "Brevin 2", "BRV2", "2.1.24")
    {
    }
    ~BrevinWrapper() override = default;
};
} // namespace velk
