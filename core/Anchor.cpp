/*
 * Keeps typed marks and spans on a sample timeline, and lists of them that can be edited, copied,
 * searched and stored in a binary container. A span is a position and a length, and sums of the
 * two stop at the 64-bit limits instead of wrapping. One mutex per list guards the list itself,
 * not the anchors in it. Methods that read another list take a snapshot through getAnchorList()
 * first and lock their own target afterwards, so two list locks are never held together. Copying a
 * list clones its anchors, while reading one hands out the shared pointers.
 */
#include "core/Anchor.h"

#include "core/Localization.h"
#include "core/files/MappedStreams.h"
#include "core/files/UBFReader.h"
#include "core/files/UBFWriter.h"

#include <algorithm>
#include <climits>

namespace velk
{
namespace
{
// A value that no longer shares its holder with the source, for the types
// anchors carry; other types stay shared.
Variant copyValue(const Variant& value)
{
    // Each branch unwraps the value and wraps it anew. A property of a type without a branch
    // reaches the last line, and a clone would then share it with its source, so a new property
    // type needs a branch here.
    if (value.isType<std::string>())
        return Variant(value.get<std::string>());
    if (value.isType<int>())
        return Variant(value.get<int>());
    if (value.isType<unsigned int>())
        return Variant(value.get<unsigned int>());
    if (value.isType<long long>())
        return Variant(value.get<long long>());
    if (value.isType<float>())
        return Variant(value.get<float>());
    if (value.isType<double>())
        return Variant(value.get<double>());
    if (value.isType<bool>())
        return Variant(value.get<bool>());
    if (value.isType<short>())
        return Variant(value.get<short>());
    return value;
}

// Adds without wrapping. A sum can overflow only if both operands have the same sign, so the sign
// of b alone tells which limit was passed: LLONG_MAX - 5 plus 10 gives LLONG_MAX.
long long saturatingAdd(long long a, long long b)
{
    long long sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? LLONG_MAX : LLONG_MIN;
    return sum;
}

const files::ubf::PropertyIds& anchorPropertyIds()
{
    // Saving and loading use this same map, so an id added here takes part in both. It is built on
    // first use and then stays unchanged.
    static const files::ubf::PropertyIds ids {
        { Anchor::Text, anchors::textUuid },         { Anchor::LoopCount, anchors::loopCountUuid },
        { Anchor::Actor, anchors::actorUuid },       { Anchor::Color, anchors::colorUuid },
        { Anchor::CaptionId, anchors::captionIdUuid } };
    return ids;
}
} // namespace

std::string getAnchorTypeName(AnchorType type)
{
    // Captions, and any number outside the enum, which a loaded file can contain, fall through to
    // the empty string.
    switch (type)
    {
        case AnchorType::Marker: return localization::translate("Label");
        case AnchorType::Region: return localization::translate("Region marker");
        case AnchorType::SamplerLoop: return localization::translate("Sampler loop");
        case AnchorType::TrackSplit: return localization::translate("Track split");
        case AnchorType::Caption: break;
    }
    return {};
}

// --- Anchor -----------------------------------------------------------------

Anchor::Anchor(AnchorType type, long long position) : Anchor(type, position, 0)
{
}

Anchor::Anchor(AnchorType type, long long position, long long length)
    : m_type(type), m_position(position), m_length(length), m_isCaption(type == AnchorType::Caption)
{
}

std::shared_ptr<Anchor> Anchor::create(AnchorType type, long long position)
{
    return std::make_shared<Anchor>(type, position);
}

std::shared_ptr<Anchor> Anchor::create(AnchorType type, long long position, long long length)
{
    return std::make_shared<Anchor>(type, position, length);
}

std::shared_ptr<Anchor> Anchor::clone() const
{
    return cloneAt(m_position, m_length);
}

// The basis of each copy made in this class: type, caption flag and properties are kept, only the
// span is given by the caller.
std::shared_ptr<Anchor> Anchor::cloneAt(long long position, long long length) const
{
    auto copy = std::make_shared<Anchor>(m_type, position, length);
    // The constructor derives the flag from the type; the source's own flag replaces that here.
    copy->m_isCaption = m_isCaption;
    for (const auto& [id, value] : getValues())
        copy->setProperty(id, copyValue(value), false);
    return copy;
}

long long Anchor::getEnd() const noexcept
{
    // A length that reaches past the 64-bit range gives LLONG_MAX, so the end never wraps to a
    // value before the position.
    return saturatingAdd(m_position, m_length);
}

std::string Anchor::getName() const
{
    return getProperty<std::string>(Name, std::string());
}

void Anchor::setName(const std::string& name)
{
    setProperty(Name, name, true);
}

// --- AnchorSupport ------------------------------------------------------------

AnchorSupport::AnchorSupport(const AnchorSupport& other)
{
    // The other list is locked only while getAnchorList() copies its pointers. This object needs
    // no lock, as no other thread can know it yet.
    for (const auto& anchor : other.getAnchorList())
        m_anchors.push_back(anchor->clone());
}

AnchorSupport& AnchorSupport::operator=(const AnchorSupport& other)
{
    // Self-assignment would only swap the anchors for clones, and pointers that callers hold would
    // no longer be found in the list.
    if (this == &other)
        return *this;
    AnchorList copies;
    // The clones are made before the own lock is taken. With both locks held, a = b on one thread
    // and b = a on another could block each other.
    for (const auto& anchor : other.getAnchorList())
        copies.push_back(anchor->clone());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_anchors = std::move(copies);
    return *this;
}

void AnchorSupport::addAnchor(std::shared_ptr<Anchor> anchor)
{
    // Null is ignored because the other methods dereference each entry without a check.
    if (anchor == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_anchors.push_back(std::move(anchor));
}

bool AnchorSupport::removeAnchor(const std::shared_ptr<Anchor>& anchor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto before = m_anchors.size();
    // Compares pointers, not contents: a clone with the same span and text is not found. If the
    // same pointer was added twice, both entries go, and the changed size tells whether anything
    // was removed.
    m_anchors.remove(anchor);
    return m_anchors.size() != before;
}

void AnchorSupport::clearAnchors(const std::set<AnchorType>& types)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty set of types removes nothing, in line with getAnchorList(), where an empty set
    // returns nothing.
    m_anchors.remove_if([&](const std::shared_ptr<Anchor>& a) { return types.count(a->getType()) != 0; });
}

void AnchorSupport::setAnchorList(const AnchorList& anchors)
{
    AnchorList kept;
    // Nulls are dropped here for the same reason as in addAnchor(). The anchors themselves are not
    // cloned, so the caller's list and this one share them.
    for (const auto& anchor : anchors)
        if (anchor != nullptr)
            kept.push_back(anchor);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_anchors = std::move(kept);
}

AnchorList AnchorSupport::getAnchorList(const std::set<AnchorType>& types) const
{
    AnchorList result;
    if (types.empty())
        return result;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& anchor : m_anchors)
        if (types.count(anchor->getType()) != 0)
            result.push_back(anchor);
    return result;
}

AnchorList AnchorSupport::getAnchorList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy of the list with shared anchors. Callers can walk it without the lock, but a
    // change to an anchor is seen through the list too. The mutex is not recursive, so this must
    // not be called while m_mutex is held.
    return m_anchors;
}

std::size_t AnchorSupport::getNumOfAnchors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_anchors.size();
}

// Gives the positions in list order, unsorted and with duplicates. A mark at 100 and a span at 200
// of length 50 give 100, 200, 250; a length of zero or less adds no end.
std::list<long long> AnchorSupport::getPositionList(bool includeCaptions) const
{
    std::list<long long> positions;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& anchor : m_anchors)
    {
        if (anchor->isCaption() && !includeCaptions)
            continue;
        positions.push_back(anchor->getPosition());
        if (anchor->getLength() > 0)
            positions.push_back(anchor->getEnd());
    }
    return positions;
}

// Looks for the nearest start strictly before or after the position; an anchor exactly there is
// skipped, so repeated calls move on. Ends of spans do not count. On equal distance the first in
// the list wins, and any other mode returns null.
std::shared_ptr<Anchor> AnchorSupport::findAnchor(long long position, SearchMode mode) const
{
    if (mode != SearchMode::Previous && mode != SearchMode::Next)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Anchor> best;
    unsigned long long bestDistance = 0;
    for (const auto& anchor : m_anchors)
    {
        const long long p = anchor->getPosition();
        const bool candidate = mode == SearchMode::Previous ? p < position : p > position;
        if (!candidate)
            continue;
        // Unsigned difference: exact for any pair of int64 values.
        const unsigned long long distance = mode == SearchMode::Previous
                                                ? (unsigned long long)position - (unsigned long long)p
                                                : (unsigned long long)p - (unsigned long long)position;
        if (best == nullptr || distance < bestDistance)
        {
            best = anchor;
            bestDistance = distance;
        }
    }
    return best;
}

// Makes room for inserted samples. Unmoved anchors are cloned too, so pointers taken before the
// call keep their old spans and no longer match an entry, for example in removeAnchor().
void AnchorSupport::updateAnchorsAfterInsert(long long position, long long length)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AnchorList rebuilt;
    for (const auto& anchor : m_anchors)
    {
        const long long p = anchor->getPosition();
        const long long l = anchor->getLength();
        // An anchor that starts exactly at the insertion moves as a whole; one that ends exactly
        // there falls to the last branch and keeps its span.
        if (p >= position)
            rebuilt.push_back(anchor->cloneAt(saturatingAdd(p, length), l));
        else if (l > 0 && position < anchor->getEnd())
        {
            // Split: the piece after the insertion comes first in the list.
            rebuilt.push_back(anchor->cloneAt(saturatingAdd(position, length), anchor->getEnd() - position));
            rebuilt.push_back(anchor->cloneAt(p, position - p));
        }
        else
            rebuilt.push_back(anchor->clone());
    }
    m_anchors = std::move(rebuilt);
}

void AnchorSupport::copyAnchors(const AnchorSupport& from, AnchorSupport& to, long long offset)
{
    // The clones are complete before the target is locked, so from and to may be the same object:
    // its own anchors are then doubled once.
    AnchorList copies;
    for (const auto& anchor : from.getAnchorList())
        copies.push_back(anchor->cloneAt(saturatingAdd(anchor->getPosition(), offset), anchor->getLength()));
    std::lock_guard<std::mutex> lock(to.m_mutex);
    to.m_anchors.splice(to.m_anchors.end(), copies);
}

void AnchorSupport::copyAnchors(const AnchorSupport& from, AnchorSupport& to, long long offset,
                                const types::Range<long long>& range)
{
    const long long b = range.start;
    const long long e = range.end;
    AnchorList copies;
    for (const auto& anchor : from.getAnchorList())
    {
        const long long p = anchor->getPosition();
        // Point marks have no extent to clip, so they are tested with both borders included. A
        // mark at the range's end is copied, while a span that starts there is not.
        if (anchor->getLength() < 1)
        {
            if (b <= p && p <= e)
                copies.push_back(anchor->cloneAt(saturatingAdd(p, offset), anchor->getLength()));
            continue;
        }
        // Clips the span to the range and then shifts it. For the range 100 to 200 and offset
        // -100, a span from 50 to 150 is cut to 100 to 150 and lands at 0 with length 50. A span
        // outside the range gets an end that is not after its start and is left out.
        const long long start = saturatingAdd(std::max(p, b), offset);
        const long long end = saturatingAdd(std::min(anchor->getEnd(), e), offset);
        if (end > start) // at least one sample (end - start >= 1 without overflow)
            copies.push_back(anchor->cloneAt(start, end - start));
    }
    std::lock_guard<std::mutex> lock(to.m_mutex);
    to.m_anchors.splice(to.m_anchors.end(), copies);
}

bool AnchorSupport::saveAnchorState(const std::shared_ptr<files::OutputStream>& stream) const
{
    if (stream == nullptr)
        return false;
    // Works on a snapshot, so the list is not locked during the writing.
    const AnchorList anchors = getAnchorList();
    files::UbfWriter writer(stream);
    writer.writeHeader();
    writer.enterObjectList(anchors::anchorListUuid);
    for (const auto& anchor : anchors)
    {
        writer.enterObjectList(anchors::anchorEntryUuid);
        // Fixed little-endian layout: type in bytes 0 and 1, position from byte 2, length from
        // byte 10. loadAnchorState() reads the same offsets, so both must change together.
        uint8_t description[anchors::descriptionSize];
        files::detail::toLittleEndian<int16_t>(int16_t(anchor->getType()), description);
        files::detail::toLittleEndian<int64_t>(anchor->getPosition(), description + 2);
        files::detail::toLittleEndian<int64_t>(anchor->getLength(), description + 10);
        writer.writeSingleObject(anchors::anchorDescriptionUuid, description, anchors::descriptionSize);
        writer.writeProperties(anchor.get(), anchorPropertyIds());
        writer.exitObjectList();
    }
    writer.exitObjectList();
    // Failures are not checked per entry, only once here, so a false result can leave a partly
    // written container in the stream.
    return !writer.hasFailed();
}

bool AnchorSupport::loadAnchorState(const std::shared_ptr<files::InputStream>& stream)
{
    if (stream == nullptr)
        return false;
    // The container may start anywhere in the stream (a recovery file holds
    // it after other records): read it through a window from here to the end.
    std::shared_ptr<files::InputStream> source = stream;
    const long long start = stream->getPosition();
    if (start != 0)
        source = std::make_shared<files::MappedInputStream>(stream, start, stream->getLength());
    files::UbfReader reader(source);
    // Up to here m_anchors is untouched: a null stream or a bad header returns false and keeps the
    // present anchors.
    if (!reader.hasValidHeader())
        return false;

    AnchorList loaded;
    const int count = reader.enterObjectList(anchors::anchorListUuid, true);
    for (int i = 0; i < count; ++i)
    {
        if (reader.enterObjectList(anchors::anchorEntryUuid, false) < 1)
        {
            reader.exitObjectList();
            break;
        }
        const long long size = reader.seekToObject(anchors::anchorDescriptionUuid, true);
        uint8_t description[anchors::descriptionSize];
        // A missing or short description ends the reading. The entries before it are kept and the
        // call still returns true.
        if (size < anchors::descriptionSize || !reader.getStream()->readFully(description, anchors::descriptionSize))
        {
            reader.exitObjectList();
            break;
        }
        // The 16-bit value is widened with its sign, so a negative type number comes back as it
        // was saved.
        const auto type = static_cast<AnchorType>(int32_t(files::detail::fromLittleEndian<int16_t>(description)));
        const long long position = files::detail::fromLittleEndian<int64_t>(description + 2);
        const long long length = files::detail::fromLittleEndian<int64_t>(description + 10);
        auto anchor = std::make_shared<Anchor>(type, position, length);
        // Defaults come before readProperties(), so a property absent from the entry still has a
        // value of the right type.
        anchor->setProperty(Anchor::Text, std::string(), false);
        anchor->setProperty(Anchor::LoopCount, int(0), false);
        anchor->setProperty(Anchor::Actor, std::string(), false);
        anchor->setProperty(Anchor::Color, uint32_t(0), false);
        anchor->setProperty(Anchor::CaptionId, int(0), false);
        reader.readProperties(anchor.get(), anchorPropertyIds());
        reader.exitObjectList();
        loaded.push_back(std::move(anchor));
    }
    reader.exitObjectList();

    std::lock_guard<std::mutex> lock(m_mutex);
    // The old list is replaced in one step after the reading, so other threads see either the old
    // anchors or the loaded ones, never a mixture.
    m_anchors = std::move(loaded);
    return true;
}
} // namespace velk
