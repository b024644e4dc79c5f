#pragma once

// Markers, regions, sampler loops and track splits of a document, and the
// anchor set that holds them.

#include "core/PropertyContainer.h"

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
    TrackSplit = 3   // "Track split"
};

// The display name of an anchor type (translated); empty for other values.
std::string getAnchorTypeName(AnchorType type);

// One anchor. Positions and lengths are in frames; a point anchor has length 0.
class Anchor : public PropertyContainer
{
public:
    enum PropertyIds : int
    {
        Name = 0,     // std::string
        PlayCount = 1 // int, sampler loops
    };

    Anchor(AnchorType type, long long position);
    Anchor(AnchorType type, long long position, long long length);

    static std::shared_ptr<Anchor> create(AnchorType type, long long position);
    static std::shared_ptr<Anchor> create(AnchorType type, long long position, long long length);

    AnchorType getType() const noexcept { return m_type; }
    void setType(AnchorType type) noexcept { m_type = type; }
    long long getPosition() const noexcept { return m_position; }
    void setPosition(long long position) noexcept { m_position = position; }
    long long getLength() const noexcept { return m_length; }
    void setLength(long long length) noexcept { m_length = length; }
    // False for anchors that a file reader made.
    bool getFlag() const noexcept { return m_flag; }
    void setFlag(bool flag) noexcept { m_flag = flag; }

    // Property 0, empty when not set.
    std::string getName() const;
    void setName(const std::string& name);

private:
    AnchorType m_type;
    long long m_position;
    long long m_length;
    bool m_flag = false;
};

// The anchor set of a document, shared with decoders and encoders. The list
// is guarded by a mutex; readers get copies of the list of shared anchors.
class AnchorSupport
{
public:
    AnchorSupport() = default;
    AnchorSupport(const AnchorSupport&) = delete;
    AnchorSupport& operator=(const AnchorSupport&) = delete;

    // Appends at the end; no undo step, no notification. Null is ignored.
    void addAnchor(std::shared_ptr<Anchor> anchor);

    // The anchors whose type is in `types`, in list order (shared, not
    // copied); an empty set gives an empty list.
    std::list<std::shared_ptr<Anchor>> getAnchorList(const std::set<AnchorType>& types) const;
    // Every anchor in list order (shared).
    std::list<std::shared_ptr<Anchor>> getAnchorList() const;

private:
    mutable std::mutex m_mutex;
    std::list<std::shared_ptr<Anchor>> m_anchors;
};
} // namespace velk
