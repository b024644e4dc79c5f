/*
 * Stores the user's cache folder path as property 0 of the shared container, or reports the error
 * and leaves the property unset.
 */
#include "PlugIns/shell/EditingCore.h"

#include "core/LanguageCode.h"
#include "core/files/File.h"

#include <iostream>
#include <system_error>

namespace velk::editing::properties
{
EditingCoreInit::EditingCoreInit()
{
    std::error_code error;
    const auto folder = files::File::getSystemFolder(files::File::UserCacheFolder, error);
    if (error)
    {
        std::cerr << "No cache folder: " << error.message() << std::endl;
        return;
    }
    _gPropertiesContainer.setProperty(0, folder.getFullPath(), true);
}

void initializeEditingCore()
{
    // The static is built by the first call alone; simultaneous first callers wait until its
    // constructor returns.
    static const EditingCoreInit once;
}
} // namespace velk::editing::properties
