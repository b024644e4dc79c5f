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

// Every product folder with its product name, built or not.
inline const std::map<std::string, std::string>& allProducts()
{
    static const std::map<std::string, std::string> names = {
        {"Halvane2", "Ravozaz 2"}, {"Tenorra", "Tenorra"}, {"Tierlo", "Tierlo"},
        {"Parvex", "Parvex"}, {"Zandor", "Zandor Dialogue"}, {"Fendra", "Fendra Dialogue"},
        {"Caspel", "Caspel Dialogue"}, {"Plodra", "Plodra Dialogue"}, {"Pettro", "Pettro"},
        {"SibrelDialogue", "Sibrel Dialogue"}, {"Molvar2", "Molvar 2"}, {"TaskelDialogue", "Taskel Dialogue"},
        {"Quorin2", "Quorin 2"}, {"Taskel2", "Taskel 2"}, {"Doderedo", "Doderedo"},
        {"Brevin2", "Brevin 2"}, {"Spindra", "Spindra"}};
    return names;
}
} // namespace velk::productstest
