#include "core/Anchor.h"

#include "core/Localization.h"

namespace velk
{
std::string getAnchorTypeName(AnchorType type)
{
    switch (type)
    {
        case AnchorType::Marker: return localization::translate("Label");
        case AnchorType::Region: return localization::translate("Region marker");
        case AnchorType::SamplerLoop: return localization::translate("Sampler loop");
        case AnchorType::TrackSplit: return localization::translate("Track split");
    }
    return {};
}

Anchor::Anchor(AnchorType type, long long position) : Anchor(type, position, 0)
{
}

Anchor::Anchor(AnchorType type, long long position, long long length)
    : m_type(type), m_position(position), m_length(length)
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

std::string Anchor::getName() const
{
    return getProperty<std::string>(Name, std::string());
}

void Anchor::setName(const std::string& name)
{
    setProperty(Name, name, true);
}

void AnchorSupport::addAnchor(std::shared_ptr<Anchor> anchor)
{
    if (anchor == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_anchors.push_back(std::move(anchor));
}

std::list<std::shared_ptr<Anchor>> AnchorSupport::getAnchorList(const std::set<AnchorType>& types) const
{
    std::list<std::shared_ptr<Anchor>> result;
    if (types.empty())
        return result;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& anchor : m_anchors)
        if (types.count(anchor->getType()) != 0)
            result.push_back(anchor);
    return result;
}

std::list<std::shared_ptr<Anchor>> AnchorSupport::getAnchorList() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_anchors;
}
} // namespace velk
