// Chain files: the chain's saved state and nothing else. A save is written
// beside the target and renamed over it only when complete, so a failed
// write keeps the old file.
#include "engine/ui/ChainEditor.h"

#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "core/files/FileStream.h"
#include "core/files/MemoryStream.h"
#include "engine/ui/EditingSettings.h"
#include "engine/ui/EngineAlerts.h"
#include "workspace/NativeFileChooser.h"

#include <cstdio>
#include <filesystem>
#include <sys/stat.h>
#include <memory>
#include <stdexcept>
#include <vector>

namespace velk::audio
{
namespace
{
juce::String tr(const char* text)
{
    return juce::String(localization::translate(text));
}

void reportFailure(const juce::String& message)
{
    showWarningAlert(tr("Sorry, an error occurred :("), message);
}

void setLastChainFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    editing::properties::_gPropertiesContainer.setProperty<std::string>(editing::settings::lastChainFolder, folder,
                                                                         true);
}

const char* const chainFilterDescription = "Processing Chain File";
} // namespace

void ChainEditor::linkFactoryIfMissing()
{
    if (chain != nullptr && chain->getProcessorFactory() == nullptr)
        chain->setProcessorFactory(factory.get());
}

bool ChainEditor::load(const juce::File& file)
{
    closeAllEditors();
    try
    {
        if (chain == nullptr)
            throw std::invalid_argument("Invalid file name");
        auto stream = std::make_shared<files::FileStream>();
        if (!stream->open(files::File(file.getFullPathName().toStdString()), files::FileStream::Read,
                          files::FileStream::OpenExisting))
            throw std::invalid_argument("Invalid file name");
        // Without a factory the chain could make no member.
        linkFactoryIfMissing();
        // A file the chain refuses (also one damaged halfway) leaves the chain
        // as it was: its state before the load is put back.
        auto before = std::make_shared<files::MemoryStream>();
        const bool saved = chain->saveState(before);
        const auto members = [this] {
            std::vector<std::shared_ptr<BaseAudioProcessor>> list;
            for (int i = 0; i < chain->getNumOfProcessors(); ++i)
                list.push_back(chain->getProcessor(i));
            return list;
        };
        const auto membersBefore = members();
        aboutToChange();
        const bool accepted = chain->loadState(stream);
        stream.reset();
        if (!accepted && saved && members() != membersBefore)
        {
            before->setPosition(0);
            chain->loadState(before);
        }
        updateElements();
        if (!accepted)
            throw std::runtime_error(tr("This file is not a processing chain file.").toStdString());
        return true;
    }
    catch (const std::exception& error)
    {
        reportFailure(juce::String(error.what()));
        return false;
    }
}

bool ChainEditor::save(const juce::File& file)
{
    std::string temporary;
    try
    {
        if (chain == nullptr)
            throw std::invalid_argument("Invalid file name");
        auto bytes = std::make_shared<files::MemoryStream>();
        if (!chain->saveState(bytes))
            throw std::runtime_error(tr("The processing chain could not be saved.").toStdString());

        // A link keeps being a link: the file it names is replaced.
        std::string target = file.getFullPathName().toStdString();
        std::error_code ignored;
        if (std::filesystem::is_symlink(target, ignored))
            if (const auto named = std::filesystem::canonical(target, ignored); !named.empty())
                target = named.string();
        const std::filesystem::path targetPath(target);
        const std::string folder = targetPath.parent_path().string();
        std::string prefix(1, '.');
        prefix.append(targetPath.filename().string());
        temporary = files::File::createTemporaryFile(files::File(folder), prefix).getFullPath();
        if (temporary.empty())
            throw std::invalid_argument("Invalid file name");
        files::FileStream out;
        if (!out.open(files::File(temporary), files::FileStream::Write, files::FileStream::CreateAlways))
            throw std::invalid_argument("Invalid file name");
        const long long length = bytes->getLength();
        const bool written = out.write(bytes->getData(), int(length)) == int(length);
        const bool synced = written && out.sync();
        const bool closed = out.close();
        if (!written || !synced || !closed)
            throw std::runtime_error(tr("The file could not be written completely.").toStdString());
        // The temporary file is private; the chain file gets the mode of the
        // file it replaces, or the usual one of a new file.
        if (!files::File::replaceWithTemporary(temporary, target))
            throw std::runtime_error(tr("The file could not be written completely.").toStdString());
        return true;
    }
    catch (const std::exception& error)
    {
        if (!temporary.empty())
            std::remove(temporary.c_str());
        reportFailure(juce::String(error.what()));
        return false;
    }
}

// Asks for a chain file in the last folder and hands it to `use`; moves the
// folder setting only when `use` succeeded. Nothing when the panel is
// cancelled or the editor went while it was open.
static bool askForChainFile(ChainEditor& editor, const juce::String& title, const std::string& filterDescription,
                     ui::FileChooserMode mode, bool (ChainEditor::*use)(const juce::File&))
{
    ui::NativeFileChooser chooser(title.toStdString(), files::File(), files::FileFilter(filterDescription, "chain"));
    chooser.initialDirectory = editing::getLastChainFolder();
    juce::Component::SafePointer<ChainEditor> safe(&editor);
    if (!chooser.show(mode, nullptr) || chooser.results.empty() || safe == nullptr)
        return false;
    const std::string path = chooser.results.front();
    if (!(editor.*use)(juce::File(path)))
        return false;
    setLastChainFolder(path);
    return true;
}

void ChainEditor::showLoadFileChooser()
{
    linkFactoryIfMissing();
    // The open panel's filter keeps its English name in every language.
    askForChainFile(*this, tr("Open Processing Chain File"), chainFilterDescription, ui::FileChooserMode::openFile,
                    &ChainEditor::load);
}

void ChainEditor::showSaveFileChooser()
{
    askForChainFile(*this, tr("Save Processing Chain File"), tr(chainFilterDescription).toStdString(),
                    ui::FileChooserMode::saveFile, &ChainEditor::save);
}
} // namespace velk::audio
