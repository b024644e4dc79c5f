#include "Applications/Tessiva/RecoveryFiles.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/ShellParts.h"
#include "core/LanguageCode.h"
#include "document/AudioClip.h"
#include "document/ClipRecovery.h"
#include "document/TemporarySegmentManager.h"
#include "ui/widgets/WidgetSupport.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk
{
using widgets::tr;

std::function<RecoveryFiles::Answer()> RecoveryFiles::questionHook;

namespace
{
bool isPlainFileOfUser(const struct stat& st)
{
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

// True while another open description of the file holds its lock (the
// document is open in a running editor).
bool isHeld(const juce::File& file)
{
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return true; // what cannot be looked at is not touched
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd); // lets go of the probe's own lock
    return held;
}

juce::String prefixOf(const std::string& path)
{
    const auto name = juce::String::fromUTF8(std::filesystem::path(path).filename().string().c_str());
    for (const char* prefix : {"audio", "envelope"})
        if (RecoveryFiles::hasAgreedName(name, prefix))
            return prefix;
    return {};
}
} // namespace

bool RecoveryFiles::hasAgreedName(const juce::String& fileName, const juce::String& prefix)
{
    if (!fileName.startsWith(prefix) || !fileName.endsWith(".tmp"))
        return false;
    const auto digits = fileName.substring(prefix.length(), fileName.length() - 4);
    return digits.isNotEmpty() && digits.containsOnly("0123456789");
}

juce::Array<juce::File> RecoveryFiles::findFamily(const juce::File& folder, const juce::String& prefix)
{
    juce::Array<juce::File> found;
    if (!folder.isDirectory())
        return found;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, prefix + "*.tmp", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        struct stat st;
        if (hasAgreedName(file.getFileName(), prefix) && ::lstat(file.getFullPathName().toRawUTF8(), &st) == 0
            && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
            found.add(file);
    }
    found.sort();
    return found;
}

RecoveryFiles::Survey RecoveryFiles::survey(const juce::File& folder)
{
    Survey found;
    for (const auto& record : findFamily(folder, "clip"))
    {
        auto inspection = audio::ClipRecovery::inspect(record.getFullPathName().toStdString());
        if (inspection.status == audio::ClipRecovery::Status::Recovered)
        {
            found.records.add(record);
            for (auto& path : inspection.files)
                if (!path.empty())
                    found.namedFiles.push_back(std::move(path));
        }
        else if (inspection.status == audio::ClipRecovery::Status::Empty)
            found.emptyRecords.add(record);
    }
    for (const auto& copy : findFamily(folder, "session"))
        if (!isHeld(copy))
            (copy.getSize() > 0 ? found.sessions : found.emptySessions).add(copy);
    return found;
}

bool RecoveryFiles::removeUnheld(const juce::File& folder, const std::string& path, const juce::String& prefix)
{
    namespace fs = std::filesystem;
    const fs::path file(path);
    if (!file.is_absolute()
        || !hasAgreedName(juce::String::fromUTF8(file.filename().string().c_str()), prefix))
        return false;
    std::error_code error;
    const auto parent = fs::canonical(file.parent_path(), error);
    if (error)
        return false;
    const auto own = fs::canonical(fs::path(folder.getFullPathName().toStdString()), error);
    if (error || parent != own)
        return false;
    // Opened without following a link and without waiting on a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat opened, named;
    bool removed = false;
    // A holder keeps a lock while it has the file open; the exclusive lock
    // held over the unlink keeps a new holder out until the name is gone.
    if (::fstat(fd, &opened) == 0 && isPlainFileOfUser(opened) && ::lstat(path.c_str(), &named) == 0
        && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        removed = ::unlink(path.c_str()) == 0;
    ::close(fd);
    return removed;
}

void RecoveryFiles::removeLeftovers(const juce::File& folder, const Survey& found, bool withSessions)
{
    if (withSessions)
        for (const auto* copies : {&found.sessions, &found.emptySessions})
            for (const auto& copy : *copies)
                removeUnheld(folder, copy.getFullPathName().toStdString(), "session");
    for (const auto& path : found.namedFiles)
        if (const auto prefix = prefixOf(path); prefix.isNotEmpty())
            removeUnheld(folder, path, prefix);
    for (const char* prefix : {"audio", "envelope"})
        for (const auto& file : findFamily(folder, prefix))
            removeUnheld(folder, file.getFullPathName().toStdString(), prefix);
    for (const auto* records : {&found.records, &found.emptyRecords})
        for (const auto& record : *records)
            removeUnheld(folder, record.getFullPathName().toStdString(), "clip");
}

RecoveryFiles::Answer RecoveryFiles::ask()
{
    if (questionHook)
        return questionHook();
#if JUCE_MODAL_LOOPS_PERMITTED
    juce::AlertWindow box(tr("Crash Recovery"),
                          tr("Unsaved files were discovered. Would you like to recover these files or delete them?"),
                          juce::MessageBoxIconType::QuestionIcon);
    box.addButton(tr("Recover"), int(Answer::recover), juce::KeyPress(juce::KeyPress::returnKey));
    box.addButton(tr("Delete"), int(Answer::remove));
    // Escape and the close box answer 0: everything is kept.
    box.setEscapeKeyCancels(true);
    box.setAlwaysOnTop(true);
    const int result = box.runModalLoop();
    if (result == int(Answer::recover) || result == int(Answer::remove))
        return Answer(result);
#endif
    return Answer::keep;
}

juce::File RecoveryFiles::temporaryFolder()
{
    return juce::File(
        juce::String::fromUTF8(audio::TemporarySegmentManager::getSessionTemporaryFolder().getFullPath().c_str()));
}

void RecoveryFiles::recoverFiles(MainWindowContent& content)
{
    const auto folder = temporaryFolder();
    auto found = survey(folder);
    auto& parts = getShellParts();
    // What no view can hold is kept for a start that can.
    if (!found.sessions.isEmpty() && !parts.recoveredSession.isFilled())
    {
        std::cerr << "Tessiva: " << found.sessions.size() << " multitrack session file(s) kept in \""
                  << folder.getFullPathName() << "\": " << parts.recoveredSession.name << " is not built yet."
                  << std::endl;
        found.sessions.clear();
        found.emptySessions.clear();
    }
    if (!found.records.isEmpty() && !parts.clipViewFromClip.isFilled())
    {
        std::cerr << "Tessiva: unsaved clips kept in \"" << folder.getFullPathName()
                  << "\": " << parts.clipViewFromClip.name << " is not built yet." << std::endl;
        found.records.clear();
        found.emptyRecords.clear();
        found.namedFiles.clear();
    }
    if (found.records.isEmpty() && found.sessions.isEmpty())
        return;
    switch (ask())
    {
    case Answer::keep: return;
    case Answer::remove: removeLeftovers(folder, found, parts.recoveredSession.isFilled()); return;
    case Answer::recover: break;
    }

    // A copy that does not open stays for the next start; one that opens
    // goes once its session has written its own copy.
    for (const auto& copy : found.sessions)
    {
        try
        {
            content.addDocument(parts.recoveredSession(copy));
        }
        catch (const std::exception& e)
        {
            BaseApplication::reportError(juce::String::fromUTF8(e.what()));
        }
    }
    // Sessions that never changed hold nothing to recover.
    for (const auto& copy : found.emptySessions)
        removeUnheld(folder, copy.getFullPathName().toStdString(), "session");

    audio::ClipRecovery::ManagerMap managers;
    // The files that records kept for the next start still name.
    std::set<std::string> keptFiles;
    for (const auto& record : found.records)
    {
        const auto path = record.getFullPathName().toStdString();
        auto result = audio::ClipRecovery::recover(path, managers);
        if (result.status != audio::ClipRecovery::Status::Recovered || result.clip == nullptr)
        {
            for (auto& file : audio::ClipRecovery::inspect(path).files)
                keptFiles.insert(std::move(file));
            continue; // kept for the next start
        }
        auto clip = result.clip;
        clip->markModified();
        juce::String name = tr("Recovered") + juce::String(content.getDocumentTabPane().getNumTabs() + 1);
        const auto source = clip->getProperty<std::string>(audio::AudioClip::FilePathProperty, std::string());
        if (!source.empty())
        {
            const auto stem = std::filesystem::path(source).stem().string();
            if (!stem.empty())
                name = juce::String::fromUTF8(stem.c_str());
        }
        try
        {
            content.addDocument(parts.clipViewFromClip(clip, name));
        }
        catch (const std::exception& e)
        {
            BaseApplication::reportError(juce::String::fromUTF8(e.what()));
        }
    }
    // A manager that no recovered clip uses was loaded for a record that is
    // kept: its files stay for that record. One that recovered clips use
    // and a kept record names too leaves its files when they are done.
    for (auto& [id, manager] : managers)
        if (manager.use_count() == 1)
            manager->releaseFiles();
        else if (keptFiles.count(manager->getAudioPath()) != 0 || keptFiles.count(manager->getEnvelopePath()) != 0)
            manager->keepFilesWhenDone();
    // Clips that never changed hold nothing to recover.
    for (const auto& record : found.emptyRecords)
        removeUnheld(folder, record.getFullPathName().toStdString(), "clip");
}
} // namespace velk
