#pragma once

// The plug-in processor of "Molvar 2", with its identity.

#include "PlugIns/products/ProductFactory.h"

namespace velk
{
class MolvarWrapper : public products::IdentityWrapper
{
public:
    explicit MolvarWrapper(std::shared_ptr<audio::BaseAudioProcessor> effect)
        : IdentityWrapper(std::move(effect), "Mendrel 2", "Molvar 2", "MLV2", "2.1.24")
    {
    }
    ~MolvarWrapper() override = default;
};
} // namespace velk
