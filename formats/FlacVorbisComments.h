#pragma once

// Vorbis comments ("NAME=value", UTF-8) as FLAC, Ogg Vorbis and Ogg Opus files
// carry them, mapped to and from the metadata properties; and the warnings of
// the writers of those formats about metadata they cannot store.

#include "core/Anchor.h"
#include "core/PropertyContainer.h"

#include <array>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk::files::vorbis_comments
{
struct Field
{
    const char* name; // upper case, as written
    int property;     // metadata::MetadataProperties
};

// The fields that are written, in the order they are written.
const std::array<Field, 9>& getWrittenFields();

// The property a field name stands for (ASCII case ignored; TRACK and
// TRACKNUMBER both give the track number); -1 for any other name.
int propertyOfField(std::string_view name);

// Applies one comment: the name is what comes before the first "=", the value
// everything after it, unchanged, up to a zero byte. A comment without "=",
// with an empty name or with a name of no field is skipped (false). A match is
// stored with notification, so a later comment of a name replaces an earlier.
bool applyComment(PropertyContainer& target, std::string_view comment);

// The (field name, value) pairs of the properties present, in writing order.
// A present property that is no std::string throws the Variant type error.
std::vector<std::pair<std::string, std::string>> getCommentsToWrite(const PropertyContainer& source);

// What a FLAC, Ogg Vorbis or Ogg Opus writer had to leave out: ACID and sampler
// values, pictures and anchors. Noted while the encoder still holds its
// properties, reported by getWarnings after the encoder was closed.
class UnsupportedMetadata
{
public:
    // Remembers which of the three kinds the properties and anchors hold.
    void note(const PropertyContainer& properties, const std::shared_ptr<AnchorSupport>& anchors);
    // Appends one translated warning per kind noted, then forgets them.
    void appendWarnings(std::list<std::string>& warnings);

    static std::string getAcidWarning();
    static std::string getPicturesWarning();
    static std::string getAnchorsWarning();

private:
    bool m_acid = false;
    bool m_pictures = false;
    bool m_anchors = false;
};
} // namespace velk::files::vorbis_comments
