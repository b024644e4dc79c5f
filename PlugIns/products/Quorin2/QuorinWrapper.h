#pragma once

// The plug-in processor of "Quorin 2", with its identity.

#include "PlugIns/products/ProductFactory.h"

namespace velk
{
class QuorinWrapper : public products::IdentityWrapper
{
public:
    explicit QuorinWrapper(std::shared_ptr<audio::BaseAudioProcessor> effect)
        : IdentityWrapper(std::move(effect), "Mendrel 2", "Quorin 2", "QRN2", "2.1.24")
    {
    }
    ~QuorinWrapper() override = default;
};
} // namespace velk
