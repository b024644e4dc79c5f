/*
 * Looks up table rows by identifier and produces their display names.
 */
#include "engine/ProcessorIdentifiers.h"

#include "core/Localization.h"

namespace velk::audio
{
// The result points into the constant table, so it stays valid and must not be freed.
const ProcessorIdentifierRow* findProcessorIdentifierRow(const UUID& identifier)
{
    for (const auto& row : processorIdentifierTable)
        if (row.identifier == identifier)
            return &row;
    return nullptr;
}

std::string getProcessorDisplayName(const ProcessorIdentifierRow& row)
{
    return row.translated ? velk::localization::translate(row.displayName) : std::string(row.displayName);
}
} // namespace velk::audio
