/*
 * Describes the Transfer plug-in to the host in two stages that report separately. describeEffect
 * fills the new descriptor and stops at its first error, while describeTransfer goes on to the
 * manufacturer, package names and version either way. Both stages register the same list of names.
 * An effect error takes precedence over a package error in the returned result.
 */
#include "PlugIns/Transfer/Source/TransferDescribe.h"

#include "PlugIns/Transfer/Source/TransferHostProcessor.h"
#include "PlugIns/Transfer/Source/TransferUI.h"

#include <iostream>

namespace velk
{
namespace
{
constexpr const char* names[] = {"Transfer to Tessiva", "Transfer", "Vudo"};

audiosuite::Result describeEffect(audiosuite::EffectDescriptor& descriptor, audiosuite::Collection& collection)
{
    using namespace audiosuite;
    auto* properties = descriptor.NewPropertyMap();
    if (properties == nullptr)
        return errorNullObject;
    const std::pair<uint32_t, uint32_t> table[] = {
        {property::manufacturerId, fourCharacters("velk")},
        {property::productId, fourCharacters("xfer")},
        {property::offlineProductId, fourCharacters("xfer")},
        {property::inputLayout, 8},
        {property::outputLayout, 8},
        {property::flag103, 1},
        {property::flag110, 1},
    };
    for (const auto& [id, value] : table)
        if (const auto r = properties->AddProperty(id, int32_t(value)); r != success)
            return r;
    for (const char* name : names)
        if (const auto r = descriptor.AddName(name); r != success)
            return r;
    if (const auto r = descriptor.AddCategory(0); r != success)
        return r;
    if (const auto r = descriptor.AddProcedure(hostProcessorProcedure, &TransferHostProcessor::Create); r != success)
        return r;
    if (const auto r = descriptor.AddProcedure(guiProcedure, &TransferUI::Create); r != success)
        return r;
    if (const auto r = descriptor.SetProperties(properties); r != success)
        return r;
    // Adding to the collection comes last, so an early return above never registers a half-filled
    // descriptor.
    return collection.AddEffect("com.velk.transfer", &descriptor);
}
} // namespace

audiosuite::Result describeTransfer(audiosuite::Collection* collection)
{
    using namespace audiosuite;
    if (collection == nullptr)
        return errorNullObject;
    auto* descriptor = collection->NewDescriptor();
    if (descriptor == nullptr)
        return errorNullObject;
    const Result effect = describeEffect(*descriptor, *collection);
    if (effect != success)
        std::cerr << "Transfer: the effect description failed (" << effect << "); the effect is left out." << std::endl;
    // The package is described whatever became of the effect.
    Result package = collection->SetManufacturerName("Velk Digital");
    // The first package error is kept, but later steps still run: if the second name fails, the
    // third name and the version are still set, and the second name's error is what package holds
    // at the end.
    for (const char* name : names)
        if (const auto r = collection->AddPackageName(name); package == success)
            package = r;
    if (const auto r = collection->SetPackageVersion(1); package == success)
        package = r;
    // A left-out effect is not reported as success.
    return effect != success ? effect : package;
}
} // namespace velk
