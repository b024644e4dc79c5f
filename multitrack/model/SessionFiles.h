#pragma once

// Sessions on disk: the session file beside its "Audio Files" and "Peak
// Files" folders, saved whole or not at all, opened from anywhere the
// folder was moved to, and the crash-recovery copy rewritten after every
// change.
//
// Every write goes to a temporary file in the target's folder, is synced and
// only then renamed over the target, so a failed or killed save leaves the
// previous file whole.

#include "core/audio/ProcessorFactory.h"

#include <memory>
#include <string>
#include <vector>

namespace velk::editing
{
class Timeline;

namespace session_files
{
inline constexpr const char* audioFolderName = "Audio Files";
inline constexpr const char* peakFolderName = "Peak Files";

struct Outcome
{
    bool ok = false;
    // The translated message with "#FILE#" replaced; empty on success.
    std::string message;
    // The system's reason, when there is one.
    std::string reason;
};

// Writes the bytes to a hidden temporary file beside the target (a link is
// followed to the file it names), syncs it and renames it over the target;
// the folder is synced too. When lockedDescriptor is given, the new file is
// locked (flock) before it takes the target's name and its descriptor is
// handed over open. False with the reason, and no temporary file left, on
// any failure; `created` tells whether the temporary file could be made.
bool writeDurably(const std::string& target, const std::vector<uint8_t>& bytes, std::string& reason,
                  bool* created = nullptr, int* lockedDescriptor = nullptr);

// Saves the session as the file. In another folder than the session's, its
// content folders are copied there first (refused before anything is
// written when that folder holds either already), then the file is written
// naming the copies, and the session works in the new folder from then on.
// On success the session's change position is marked saved; on failure the
// session, its saved position and the old file are as they were.
Outcome saveSession(Timeline& session, const std::string& file);

struct Opened
{
    std::shared_ptr<Timeline> session;
    std::string message;
    std::string reason;
    // Clips left out for impossible stored ranges; the caller tells the user.
    int leftOutClips = 0;
};

// Opens a session file. With checkContent the folder must hold both content
// folders and becomes the session's folder.
Opened openSession(const std::string& file, audio::ProcessorFactory* factory, bool checkContent);

// The message for clips left out by openSession ("" for none).
std::string leftOutMessage(int count);

// Installs the writer of the crash-recovery copy: the session's recovery file
// is locked at once (so a running editor's copies are never offered) and
// rewritten whole after every change. The change encodes the copy; a thread
// of the writer's own writes it as writeDurably does, the newest copy
// replacing one that still waits (Timeline::settleRecovery waits for it).
// When recoveredFrom names another file, that file is removed once the
// session's own copy has been written.
void enableRecovery(Timeline& session, const std::string& recoveredFrom = {});
} // namespace session_files
} // namespace velk::editing
