#pragma once

// Labels, region markers, sampler loops, track splits and captions of a
// document, and the anchor set that holds them.

#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "core/UUID.h"
#include "core/files/Streams.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace velk
{
enum class AnchorType : int32_t
{
    Marker = 0,      // shown as "Label"
    Region = 1,      // "Region marker"
    SamplerLoop = 2, // "Sampler loop"
    TrackSplit = 3,  // "Track split"
    Caption = 5      // a timed caption of the captions editor
};

// Which side of a position findAnchor looks at.
enum class SearchMode : int32_t
{
    Previous = 0, // anchors before the position
    Next = 1      // anchors after it
};

// The display name of an anchor type (translated); empty for other values.
std::string getAnchorTypeName(AnchorType type);

// The fixed identifiers of the stored anchor set.
namespace anchors
{
inline constexpr UUID anchorListUuid = UUID::fromBytes(
    { 0xcf, 0x32, 0x77, 0xe1, 0xc6, 0xbe, 0xd5, 0x4e, 0x8b, 0x37, 0x4a, 0x1b, 0xfe, 0x74, 0x7d, 0xd8 });
inline constexpr UUID anchorEntryUuid = UUID::fromBytes(
    { 0x34, 0x15, 0x87, 0x91, 0x3b, 0xbb, 0xe7, 0x44, 0xba, 0x73, 0x82, 0x35, 0xf1, 0xa8, 0x4a, 0x59 });
inline constexpr UUID anchorDescriptionUuid = UUID::fromBytes(
    { 0xbf, 0xd8, 0x57, 0x85, 0x84, 0xe0, 0xe0, 0x46, 0x9a, 0x97, 0x2c, 0x08, 0x3f, 0xe8, 0x8b, 0x25 });
inline constexpr UUID textUuid = UUID::fromBytes(
    { 0x36, 0xad, 0x11, 0x8d, 0x91, 0xa3, 0xf9, 0x4d, 0x92, 0x9a, 0x1f, 0xe8, 0xd8, 0xfd, 0x51, 0x92 });
inline constexpr UUID loopCountUuid = UUID::fromBytes(
    { 0x50, 0xde, 0x56, 0xd5, 0x65, 0x96, 0x91, 0x43, 0x9f, 0xc4, 0x51, 0xd7, 0x5c, 0x8d, 0x9f, 0x7b });
inline constexpr UUID actorUuid = UUID::fromBytes(
    { 0xe3, 0xa4, 0x0e, 0x3b, 0xd3, 0xb3, 0xd8, 0x4d, 0x9c, 0x2b, 0x00, 0x57, 0x5c, 0xf1, 0xa0, 0x29 });
inline constexpr UUID colorUuid = UUID::fromBytes(
    { 0xeb, 0x90, 0x0f, 0xcb, 0x8b, 0xb3, 0x09, 0x4d, 0xaf, 0x5b, 0x71, 0xdd, 0x9b, 0x2e, 0xab, 0xb8 });
inline constexpr UUID captionIdUuid = UUID::fromBytes(
    { 0x5d, 0x37, 0xf5, 0xc7, 0x73, 0xde, 0xba, 0x4b, 0xb8, 0xd9, 0xfe, 0x68, 0xdc, 0x1d, 0x19, 0x7d });

// Payload of the description object: int16 type, int64 position, int64 length.
inline constexpr int descriptionSize = 18;
} // namespace anchors

// One anchor. Positions and lengths are in frames; a point anchor has length 0.
//
// Anchors are shared: the lists a set hands out hold the set's own objects.
// Operations that move anchors replace them by new objects (clone) rather
// than changing the shared ones.
class Anchor : public PropertyContainer
{
public:
    enum PropertyIds : int
    {
        Text = 0,      // std::string
        LoopCount = 1, // int, sampler loops (0 = endless)
        Actor = 2,     // std::string, captions
        Color = 3,     // uint32_t
        CaptionId = 4, // int

        Name = Text,          // the text, as the codecs call it
        PlayCount = LoopCount // the loop count, as the codecs call it
    };

    // The caption flag is set exactly for AnchorType::Caption.
    Anchor(AnchorType type, long long position);
    Anchor(AnchorType type, long long position, long long length);
    // Same type, position, length, caption flag; the properties share their
    // values (as PropertyContainer copies do); no listeners.
    Anchor(const Anchor& other) = default;
    ~Anchor() override = default;

    static std::shared_ptr<Anchor> create(AnchorType type, long long position);
    static std::shared_ptr<Anchor> create(AnchorType type, long long position, long long length);

    // A new anchor with the same type, caption flag and properties, each
    // property value copied (not shared) where it is a number or a string.
    std::shared_ptr<Anchor> clone() const;
    // The same at another position and length.
    std::shared_ptr<Anchor> cloneAt(long long position, long long length) const;

    AnchorType getType() const noexcept { return m_type; }
    void setType(AnchorType type) noexcept { m_type = type; }
    long long getPosition() const noexcept { return m_position; }
    void setPosition(long long position) noexcept { m_position = position; }
    long long getLength() const noexcept { return m_length; }
    void setLength(long long length) noexcept { m_length = length; }
    // position + length (saturating).
    long long getEnd() const noexcept;

    // Set when the anchor is made: true exactly for captions. Captions are
    // the anchors that position lists leave out unless asked.
    bool isCaption() const noexcept { return m_isCaption; }
    bool getFlag() const noexcept { return m_isCaption; }
    void setFlag(bool flag) noexcept { m_isCaption = flag; }

    // Property 0, empty when not set.
    std::string getName() const;
    void setName(const std::string& name);

private:
    AnchorType m_type;
    long long m_position;
    long long m_length;
    bool m_isCaption = false;
};

using AnchorList = std::list<std::shared_ptr<Anchor>>;

// The ordered anchor set of a document (insertion order, never sorted).
// Every operation takes the set's mutex, so background tasks may change it
// while the message thread reads; lists handed out are copies of the list of
// shared anchors. The mutex is not held while anchors of another set are
// read, so copying between two sets (or a set onto itself) cannot deadlock.
class AnchorSupport
{
public:
    AnchorSupport() = default;
    // Deep copies: new Anchor objects with copied properties (undo snapshots
    // must not share anchors with the live document).
    AnchorSupport(const AnchorSupport& other);
    AnchorSupport& operator=(const AnchorSupport& other);
    virtual ~AnchorSupport() = default;

    // Appends that very object; no undo step, no notification. Null is ignored.
    void addAnchor(std::shared_ptr<Anchor> anchor);
    // Removes every entry holding this object; false when there was none.
    bool removeAnchor(const std::shared_ptr<Anchor>& anchor);
    // Removes every anchor whose type is in the set; the others keep their order.
    void clearAnchors(const std::set<AnchorType>& types);
    // Replaces the whole list (the objects given, not copies); null entries are dropped.
    void setAnchorList(const AnchorList& anchors);

    // The anchors whose type is in `types`, in list order (shared, not
    // copied); an empty set gives an empty list.
    AnchorList getAnchorList(const std::set<AnchorType>& types) const;
    // Every anchor in list order (shared).
    AnchorList getAnchorList() const;
    std::size_t getNumOfAnchors() const;

    // For every anchor in order (captions only when includeCaptions): its
    // position, then its end when its length is above 0.
    std::list<long long> getPositionList(bool includeCaptions) const;

    // The nearest anchor strictly before (Previous) or after (Next) the
    // position; the earlier one in the list on equal distances; empty when
    // none qualifies or for another mode.
    std::shared_ptr<Anchor> findAnchor(long long position, SearchMode mode) const;

    // Rebuilds the list from clones after `length` samples were inserted at
    // `position`: anchors at or after it move by length; a region holding the
    // position strictly inside is split in two, the moved second piece listed
    // before the first.
    void updateAnchorsAfterInsert(long long position, long long length);

    // Appends to `to` a clone of every anchor of `from`, moved by offset.
    static void copyAnchors(const AnchorSupport& from, AnchorSupport& to, long long offset);
    // The same for the anchors inside [range.start, range.end] (both ends
    // included): points inside it, regions clipped to it (kept when at least
    // one sample remains), then moved by offset.
    static void copyAnchors(const AnchorSupport& from, AnchorSupport& to, long long offset,
                            const types::Range<long long>& range);

    // Writes the set as a complete object container ("UBRF" and the anchor
    // list) from the stream's position on. False when a write failed.
    bool saveAnchorState(const std::shared_ptr<files::OutputStream>& stream) const;
    // Reads a container written by saveAnchorState from the stream's position
    // on. Without the "UBRF" header the set is left as it was (false).
    // Otherwise the set is replaced by what could be read: no list leaves it
    // empty, a missing entry or description ends the load with the anchors
    // read so far (true in every such case).
    bool loadAnchorState(const std::shared_ptr<files::InputStream>& stream);

private:
    mutable std::mutex m_mutex;
    AnchorList m_anchors;
};
} // namespace velk
