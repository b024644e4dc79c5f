/*
 * Returns the version text as a string literal, which lives as long as the program and must not be
 * freed.
 */
#include "core/Version.h"

namespace velk
{
const char* libraryVersion() { return "7.0.0"; }
}
