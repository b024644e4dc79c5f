#pragma once

// The plug-in processor of "Taskel 2", with its identity.

#include "PlugIns/products/ProductFactory.h"

namespace velk
{
class TaskelWrapper : public products::IdentityWrapper
{
public:
    explicit TaskelWrapper(std::shared_ptr<audio::BaseAudioProcessor> effect)
        : IdentityWrapper(std::move(effect), "Mendrel 2", "Taskel 2", "TSK2", "2.1.24")
    {
    }
    ~TaskelWrapper() override = default;
};
} // namespace velk
