#pragma once

// Tierlo's identity in the AAX format. This platform builds no AAX plug-in;
// the values are kept for the builds that do.

#include "PlugIns/products/ProductFactory.h"

#include <cstdint>

namespace velk::products::tierlo
{
inline constexpr const char* aaxEffectId = "com.Velk.Tierlo";
inline constexpr const char* aaxManufacturerName = "Velk Digital";
inline constexpr const char* aaxPackageShortName = "Tierlo";
inline constexpr const char* aaxPackageName = "Velk Digital Tierlo";
inline constexpr uint32_t aaxPackageVersion = 0x10037;
inline constexpr uint32_t aaxManufacturerId = fourLetterCode("VELK");
inline constexpr uint32_t aaxProductId = fourLetterCode("TIRL");
} // namespace velk::products::tierlo
