#pragma once

// Start-up of the shared editing properties in a plug-in file: property 0
// gets the user's cache folder before the first plug-in processor is made.

namespace velk::editing::properties
{
class EditingCoreInit
{
public:
    // Sets property 0 (with notification) to the cache folder; when the
    // folder cannot be had, property 0 stays empty and the reason goes once
    // to standard error.
    EditingCoreInit();
};

// Runs EditingCoreInit once per plug-in file (on first use, after every
// static object of the file exists).
void initializeEditingCore();
} // namespace velk::editing::properties
