/*
 * Saves and loads noise profiles and provides the panel commands around that. A command given a
 * path acts directly and shows an alert on failure; without one it opens an asynchronous chooser,
 * which later calls the same command again with the chosen path. The byte format is left to the
 * processor's stream methods.
 */
#include "effects/restoration/NoiseProfileFile.h"

#include "core/files/File.h"
#include "core/files/FileStream.h"
#include "core/files/MemoryStream.h"
#include "engine/ui/EngineAlerts.h"

#include <cstdio>
#include <filesystem>

namespace velk::audio::noiseprofile
{
std::vector<std::uint8_t> fileContent(const Zuverozr& processor)
{
    files::MemoryStream out;
    processor.writeHistrogramToStream(out);
    return out.toVector();
}

bool writeFile(const Zuverozr& processor, const std::string& path)
{
    // The whole content is built in memory before the disk is touched.
    const auto content = fileContent(processor);
    // With an error code these calls report failure instead of throwing. A link whose target is
    // missing gives an empty canonical path, so the path is then used as given.
    std::error_code ignored;
    std::string target = path;
    // A link stays a link: the file it names is replaced.
    if (std::filesystem::is_symlink(target, ignored))
        if (const auto named = std::filesystem::canonical(target, ignored); !named.empty())
            target = named.string();
    std::string reason;
    return files::File::writeDurably(target, content.data(), content.size(), reason);
}

bool readFile(Zuverozr& processor, const std::string& path)
{
    std::error_code ignored;
    // Turns away folders, pipes and missing files before opening; a link to a regular file passes.
    if (!std::filesystem::is_regular_file(path, ignored))
        return false;
    files::FileStream in;
    if (!in.open(files::File(path), files::FileStream::Read, files::FileStream::OpenExisting))
        return false;
    return processor.loadHistogramFromStream(in);
}

Commands::Commands(juce::Component& c, Zuverozr& p) : owner(c), processor(p) {}

Commands::~Commands() = default;

void Commands::ask(const char* title, int flags, bool (Commands::*use)(const juce::String&))
{
    // Kept in a member because the dialog outlives this call. Asking again replaces the previous
    // chooser.
    chooser = std::make_unique<juce::FileChooser>(juce::translate(title),
                                                  juce::File::getSpecialLocation(juce::File::userHomeDirectory),
                                                  "*.profile", false);
    // Becomes null once the owner is deleted, so a late answer is dropped. A cancelled dialog
    // returns an empty File and is ignored too.
    juce::Component::SafePointer<juce::Component> alive(&owner);
    chooser->launchAsync(flags | juce::FileBrowserComponent::canSelectFiles,
                         [this, alive, use](const juce::FileChooser& c) {
                             if (alive != nullptr && c.getResult() != juce::File())
                                 (this->*use)(c.getResult().getFullPathName());
                         });
}

bool Commands::loadProfile(const juce::String& path)
{
    if (path.isEmpty())
    {
        ask("Please select the profile file you want to load...", juce::FileBrowserComponent::openMode,
            &Commands::loadProfile);
        // False here means that nothing has been loaded yet, not that loading failed; the later
        // result does not reach this caller.
        return false;
    }
    if (readFile(processor, path.toStdString()))
        return true;
    showWarningAlert(juce::translate("Error occurred"),
                     juce::translate("The file ") + juce::File(path).getFileName()
                         + juce::translate(" does not seem to be a valid noise profile file."));
    return false;
}

bool Commands::saveProfile(const juce::String& path)
{
    if (path.isEmpty())
    {
        // The question about overwriting comes from the chooser, so a call with a path replaces an
        // existing file without asking.
        ask("Please choose a file name for the profile you want to save...",
            juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
            &Commands::saveProfile);
        return false;
    }
    if (writeFile(processor, path.toStdString()))
        return true;
    showWarningAlert(juce::translate("Error occurred"),
                     juce::translate("Unable to write noise profile to ") + juce::File(path).getFileName());
    return false;
}
} // namespace velk::audio::noiseprofile
