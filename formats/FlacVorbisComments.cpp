/*
 * Translates between "NAME=value" comments and metadata properties, using one table of fields for
 * both directions. A reader passes each comment to applyComment, and a writer takes its pairs from
 * getCommentsToWrite. UnsupportedMetadata collects flags for what a writer cannot store and turns
 * them into warnings later.
 */
#include "formats/FlacVorbisComments.h"

#include "core/Localization.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/Metadata.h"

namespace velk::files::vorbis_comments
{
namespace
{
// Only ASCII letters are folded, independent of the locale; all other bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z')
            x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z')
            y = char(y - 'a' + 'A');
        if (x != y)
            return false;
    }
    return true;
}

// Looks for a key in first..last, both included. The values are ordered by key, so one lookup is
// enough: with keys 3 and 40 and the range 10 to 20 it finds 40, which is too large, and gives
// false.
bool hasAnyProperty(const PropertyContainer& properties, int first, int last)
{
    const auto& values = properties.getValues();
    const auto it = values.lower_bound(first);
    return it != values.end() && it->first <= last;
}
} // namespace

const std::array<Field, 9>& getWrittenFields()
{
    using namespace metadata;
    static const std::array<Field, 9> fields{{{"TITLE", Title},
                                              {"ARTIST", Artist},
                                              {"ALBUM", Album},
                                              {"GENRE", Genre},
                                              {"DATE", PublicationDate},
                                              {"COPYRIGHT", Copyright},
                                              {"DESCRIPTION", Description},
                                              {"ISRC", Isrc},
                                              {"TRACKNUMBER", TrackNumber}}};
    return fields;
}

int propertyOfField(std::string_view name)
{
    for (const Field& field : getWrittenFields())
        if (equalsIgnoringCase(name, field.name))
            return field.property;
    // An alias for reading only; writing uses the name in the table.
    if (equalsIgnoringCase(name, "TRACK"))
        return metadata::TrackNumber;
    return -1;
}

bool applyComment(PropertyContainer& target, std::string_view comment)
{
    // Cut before the search for "=", so one that stands behind a zero byte does not count.
    const auto zero = comment.find('\0');
    if (zero != std::string_view::npos)
        comment = comment.substr(0, zero);
    const auto equals = comment.find('=');
    if (equals == std::string_view::npos || equals == 0)
        return false;
    const int property = propertyOfField(comment.substr(0, equals));
    if (property < 0)
        return false;
    // Only the first "=" separates: "TITLE=A=B" stores "A=B", and "TITLE=" stores an empty text.
    // The value is stored as std::string, the type getCommentsToWrite asks for.
    target.setProperty(property, Variant(std::string(comment.substr(equals + 1))), true);
    return true;
}

std::vector<std::pair<std::string, std::string>> getCommentsToWrite(const PropertyContainer& source)
{
    std::vector<std::pair<std::string, std::string>> comments;
    for (const Field& field : getWrittenFields())
        if (source.hasProperty(field.property))
            comments.emplace_back(field.name, source.getProperty<std::string>(field.property));
    return comments;
}

// Flags are only set here, never cleared, so repeated calls add up. The first two tests rely on
// the property numbers of each group lying together between the two named ends.
void UnsupportedMetadata::note(const PropertyContainer& properties, const std::shared_ptr<AnchorSupport>& anchors)
{
    if (hasAnyProperty(properties, metadata::MeterNumerator, metadata::LoopKey))
        m_acid = true;
    if (hasAnyProperty(properties, metadata::Pictures, metadata::PicturesRangeEnd))
        m_pictures = true;
    if (anchors != nullptr && !anchors->getAnchorList().empty())
        m_anchors = true;
}

void UnsupportedMetadata::appendWarnings(std::list<std::string>& warnings)
{
    if (m_acid)
        warnings.push_back(getAcidWarning());
    if (m_pictures)
        warnings.push_back(getPicturesWarning());
    if (m_anchors)
        warnings.push_back(getAnchorsWarning());
    // Cleared so that the next call reports only what has been noted since.
    m_acid = m_pictures = m_anchors = false;
}

std::string UnsupportedMetadata::getAcidWarning()
{
    return BaseAudioEncoder::getAcidWarning();
}

std::string UnsupportedMetadata::getPicturesWarning()
{
    return BaseAudioEncoder::getPicturesWarning();
}

std::string UnsupportedMetadata::getAnchorsWarning()
{
    return localization::translate("Anchors are not supported by the file format. The file was saved without these.");
}
} // namespace velk::files::vorbis_comments
