#pragma once

// The product bundles this build made, by product folder.

#include <juce_core/juce_core.h>

#include <map>
#include <string>

namespace velk::productstest
{
struct Bundles
{
    juce::File vst3, lv2;
};

// VELK_PRODUCT_BUNDLES is "folder|vst3 bundle|lv2 bundle", comma-separated.
inline std::map<std::string, Bundles> builtBundles()
{
    std::map<std::string, Bundles> found;
    for (const auto& row : juce::StringArray::fromTokens(VELK_PRODUCT_BUNDLES, ",", ""))
    {
        const auto parts = juce::StringArray::fromTokens(row, "|", "");
        if (parts.size() == 3)
            found[parts[0].toStdString()] = {juce::File(parts[1]), juce::File(parts[2])};
    }
    return found;
}
} // namespace velk::productstest
