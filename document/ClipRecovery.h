#pragma once

// The crash-recovery record of a clip: everything needed to rebuild the
// document from its temporary files (format, segment lists with the stores
// they use, metadata, anchors), rewritten after every committed change.
//
// Layout, little-endian, no padding:
//   float64 rate, uint16 channels n, n x uint16 speaker ids,
//   the clip's own manager block (TemporarySegmentManager::saveState),
//   n channel blocks: uint32 segment count, then per segment
//     int64 start, int64 end, uint16 source channel, uint16 kind
//     kind 0 (a store with the clip's speakers) and kind 2 (another layout):
//       16-byte manager id, that manager's block where its id first occurs
//       (the clip's own manager counts as written),
//       kind 2 only: uint16 channel count m, m x uint16 speaker ids,
//       uint16 number format, int64 audio offset, int64 envelope offset,
//       int64 length, int64 envelope levels
//     kind 1 (silence or any other source): nothing more,
//   12 x (uint32 length, bytes): string properties 4096 .. 4107,
//   uint16 4109, int32 4111, int32 4112, float32 4113, int32 4114,
//   float32 4115, int32 4116, int32 4117, uint32 length and bytes of
//   property 0, then the anchors (AnchorSupport::saveAnchorState).

#include "core/UUID.h"
#include "document/AudioClip.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velk::audio
{
class ClipRecovery
{
public:
    // The managers met while recovering the records of one start-up: the same
    // id gives one object, whichever record names it first.
    using ManagerMap = std::map<UUID, std::shared_ptr<TemporarySegmentManager>>;

    enum class Status
    {
        Recovered,
        Empty,   // a zero-byte file: a clip that never changed
        Damaged, // not a record, or one cut short
        InUse,   // a live clip holds it
        Missing, // the clip's own temporary files are gone
        Unreadable
    };

    struct Result
    {
        Status status = Status::Unreadable;
        std::shared_ptr<AudioClip> clip;
    };

    // The record of the clip's current state; the segment lists' mutex is
    // held only while this runs.
    static std::vector<uint8_t> serialise(const AudioClip& clip);

    // Rebuilds a clip from record bytes. Managers not yet in the map are
    // loaded and added (also when the record then proves damaged, so that
    // later records still share them), at most 256 per record (more is
    // damage). Another clip's manager whose files are not there is not made:
    // the ranges of its stores read as silence. A record with more channels
    // than a store holds, or a channel whose segment lengths add up beyond a
    // 64-bit count, is damaged. The clip has no recovery record of its own
    // yet.
    // With openFiles false no manager opens (or will delete) the files a
    // record names: for checking records of unknown origin.
    static Result parse(const uint8_t* data, size_t size, ManagerMap& managers, bool openFiles = true);

    // Reads the record file under an exclusive lock (refused while another
    // holder has it), rebuilds the clip, lets it write its own record and
    // then deletes the file that was read. On failure the file stays.
    static Result recover(const std::string& path, ManagerMap& managers);

    // What a record file holds, without opening anything it names or making
    // a clip: Recovered for a whole record, and the paths of the temporary
    // files its managers name. Read under the same lock as recover.
    struct Inspection
    {
        Status status = Status::Unreadable;
        std::vector<std::string> files;
    };
    static Inspection inspect(const std::string& path);

private:
    // Checks a record and, with build, rebuilds its clip; paths collects the
    // files that the record's manager blocks name.
    static Result parseRecord(const uint8_t* data, size_t size, ManagerMap& managers, bool openFiles,
                              std::vector<std::string>* paths, bool build);
};
} // namespace velk::audio
