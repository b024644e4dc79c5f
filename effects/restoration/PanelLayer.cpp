/*
 * Paints a panel's background, and the children kept with it, by copying a ready-made picture.
 * paint() compares the panel's present state with the stored key, rebuilds hooks and picture when
 * they differ, has remake() redraw the stale areas and copies the result around the displays. The
 * hooks on the children feed the stale list when a child repaints. They also read the shown flag
 * to decide whether a child still draws itself, so paint() has to settle that flag before the
 * children's turn comes.
 */
#include "effects/restoration/PanelLayer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velk::audio::repairpanel
{
// A component with a cached image set has its painting and its repaint requests sent through that
// image. The hook uses this to leave out a child's own drawing and to hear of its changes; it
// stores no pixels.
struct PanelLayer::Hook : juce::CachedComponentImage
{
    Hook(PanelLayer& l, juce::Component& c, bool isDisplay = false) : layer(l), child(c), display(isDisplay) {}
    void paint(juce::Graphics& g) override
    {
        // In the picture already, unless the panel painted without it.
        if (!layer.shown || (display && !layer.displayShown(&child)))
            child.paintEntireComponent(g, false);
    }
    bool invalidateAll() override
    {
        // Returning true lets the repaint go on to the parent, so the panel is painted again and
        // picks up the change.
        changed(child.getLocalBounds());
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        changed(area);
        return true;
    }
    void releaseResources() override {}

    // An ordinary child reports the exact area in panel coordinates: (2, 3, 10, 10) in a child at
    // (100, 50) becomes (102, 53, 10, 10). A display is flagged as a whole, and paint() decides
    // later where it is drawn.
    void changed(juce::Rectangle<int> area)
    {
        if (!display)
            layer.markStale(area + child.getPosition());
        else if (auto* d = layer.displayOf(&child))
            d->changed = true;
    }

    PanelLayer& layer;
    juce::Component& child;
    const bool display;
};

PanelLayer::PanelLayer(juce::Component& p, std::vector<CurveEditor*> shownLive,
                       std::function<void(juce::Graphics&)> paintBackground)
    : panel(p), displays(std::move(shownLive)), background(std::move(paintBackground))
{
}

PanelLayer::~PanelLayer()
{
    // The hooks refer to this layer, so a child that outlives it must not keep one.
    unhookChildren();
}

void PanelLayer::invalidate()
{
    // A default key has factor 0, while paint() compares keys with a factor of at least 1, so the
    // next comparison fails.
    key = Key();
}

std::vector<juce::Component*> PanelLayer::heldChildren() const
{
    return held;
}

// The places follow the panel's child order, so adding, removing or restacking a child changes the
// key, just as moving or hiding one does.
PanelLayer::Key PanelLayer::currentKey(int factor) const
{
    Key k;
    k.width = panel.getWidth();
    k.height = panel.getHeight();
    k.factor = factor;
    k.look = &panel.getLookAndFeel();
    for (auto* child : panel.getChildren())
        k.places.push_back({child, child->getBounds(), child->isVisible()});
    return k;
}

PanelLayer::Display* PanelLayer::displayOf(const juce::Component* c)
{
    for (auto& d : kept)
        if (d.editor == c)
            return &d;
    return nullptr;
}

bool PanelLayer::displayShown(const juce::Component* c)
{
    const auto* d = displayOf(c);
    return d != nullptr && d->inPicture;
}

void PanelLayer::unhookChildren()
{
    // A stored pointer may be out of date, so it is first looked up by address among the panel's
    // children and used only if found there. The cast then leaves alone an image that other code
    // has set.
    for (auto* child : held)
        if (panel.getIndexOfChildComponent(child) >= 0
            && dynamic_cast<Hook*>(child->getCachedComponentImage()) != nullptr)
            child->setCachedComponentImage(nullptr);
    held.clear();
    for (auto& d : kept)
        if (d.hooked && panel.getIndexOfChildComponent(d.editor) >= 0
            && dynamic_cast<Hook*>(d.editor->getCachedComponentImage()) != nullptr)
            d.editor->setCachedComponentImage(nullptr);
    kept.clear();
}

void PanelLayer::hookChildren()
{
    // Old hooks go first, because a child still carrying one would be turned down below for having
    // a cached image.
    unhookChildren();
    // Held: visible, untransformed, not opaque (so that the panel's own paint
    // always runs beneath them), without a cached image of their own, and
    // overlapping nothing that is painted over the picture.
    std::vector<juce::Component*> candidates, unheld(displays.begin(), displays.end());
    for (auto* child : panel.getChildren())
    {
        const bool display = std::find(unheld.begin(), unheld.end(), child) != unheld.end();
        if (display)
            continue;
        if (child->isVisible() && !child->isTransformed() && !child->isOpaque()
            && child->getCachedComponentImage() == nullptr)
            candidates.push_back(child);
        else if (child->isVisible())
            unheld.push_back(child);
    }
    // Turning one child down can rule out another. Say B overlaps A, A overlaps a display and B is
    // tested first: the first pass keeps B and drops A, the second finds B over the now unheld A
    // and drops it too.
    for (bool changed = true; changed;)
    {
        changed = false;
        for (auto it = candidates.begin(); it != candidates.end();)
        {
            const auto bounds = (*it)->getBounds();
            const bool overlaps = std::any_of(unheld.begin(), unheld.end(), [&](juce::Component* u) {
                return u->isVisible() && u->getBounds().intersects(bounds);
            });
            if (overlaps)
            {
                unheld.push_back(*it);
                it = candidates.erase(it);
                changed = true;
            }
            else
                ++it;
        }
    }
    for (auto* child : candidates)
    {
        child->setCachedComponentImage(new Hook(*this, *child));
        held.push_back(child);
    }
    if (!keepsQuietDisplays)
        return;
    for (auto* display : displays)
        if (display->getParentComponent() == &panel && display->getCachedComponentImage() == nullptr)
        {
            // Starting as changed, a display is painted directly in the first paint and enters the
            // picture at the next one if nothing has repainted it meanwhile.
            kept.push_back({display, true, false, false});
            // Its first repaint (from the hook's arrival) finds it in the list.
            display->setCachedComponentImage(new Hook(*this, *display, true));
            kept.back().hooked = true;
        }
}

void PanelLayer::markStale(juce::Rectangle<int> area)
{
    stale.add(area.getIntersection(panel.getLocalBounds()));
}

void PanelLayer::remake(int factor)
{
    juce::RectangleList<int> areas;
    // The swap empties the stale list before anything is drawn, so an area that a child reports
    // while painting here is kept for the next paint.
    areas.swapWith(stale);
    areas.clipTo(panel.getLocalBounds());
    if (areas.isEmpty() || !opaque)
        return;
    // Painted with alpha, so that any pixel left uncovered shows, then copied
    // into the opaque picture. The scratch picture spans the whole panel: the
    // renderer's gradients depend on where the device origin lies, so that
    // an area painted into a picture of its own bounds may differ.
    const juce::Rectangle<int> whole(picture.getWidth(), picture.getHeight());
    if (scratch.getWidth() != whole.getWidth() || scratch.getHeight() != whole.getHeight())
        scratch = juce::Image(juce::Image::ARGB, whole.getWidth(), whole.getHeight(), true, juce::SoftwareImageType());
    else
    {
        // Old pixels must go, or a spot the background no longer covers would still look opaque
        // from the last making.
        const juce::Image::BitmapData clear(scratch, juce::Image::BitmapData::writeOnly);
        for (const auto& r : areas)
        {
            const auto device = (r * factor).getIntersection(whole);
            for (int y = device.getY(); y < device.getBottom(); ++y)
                std::memset(clear.getPixelPointer(device.getX(), y), 0,
                            static_cast<size_t>(device.getWidth() * clear.pixelStride));
        }
    }
    const juce::Image& made = scratch;
    {
        juce::Graphics g(scratch);
        g.addTransform(juce::AffineTransform::scale(static_cast<float>(factor)));
        g.reduceClipRegion(areas);
        {
            const juce::Graphics::ScopedSaveState kept(g);
            background(g);
        }
        // In the panel's order, as its paint puts them.
        for (auto* child : panel.getChildren())
        {
            if ((std::find(held.begin(), held.end(), child) == held.end() && !displayShown(child))
                || !child->isVisible())
                continue;
            const juce::Graphics::ScopedSaveState kept(g);
            if (!g.reduceClipRegion(child->getBounds()))
                continue;
            g.setOrigin(child->getPosition());
            // Called directly, this goes round the child's hook.
            child->paintEntireComponent(g, false);
        }
    }
    const juce::Image::BitmapData from(made, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData to(picture, juce::Image::BitmapData::readWrite);
    for (const auto& r : areas)
    {
        const auto device = (r * factor).getIntersection(whole);
        for (int y = device.getY(); y < device.getBottom() && opaque; ++y)
        {
            const juce::uint8* p = from.getPixelPointer(device.getX(), y);
            juce::uint8* q = to.getPixelPointer(device.getX(), y);
            for (int x = 0; x < device.getWidth(); ++x, p += from.pixelStride, q += to.pixelStride)
            {
                const auto* pixel = reinterpret_cast<const juce::PixelARGB*>(p);
                // At alpha 255 the stored colour is not scaled by alpha, so dropping the alpha
                // loses nothing. A lower value ends the copying, and paint() then draws directly
                // until a new key starts a fresh picture.
                if (pixel->getAlpha() != 255)
                {
                    opaque = false;
                    break;
                }
                reinterpret_cast<juce::PixelRGB*>(q)->set(*pixel);
            }
        }
    }
}

void PanelLayer::paint(juce::Graphics& g)
{
    // Cleared first, so that the paths which return early leave the children to draw themselves.
    shown = false;
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const int factor = static_cast<int>(std::lround(scale));
    const int w = panel.getWidth(), h = panel.getHeight();
    // A scale of 2.0004 passes as 2, while 1.5 rounds to 2 but lies 0.5 away and is refused.
    const bool wholeScale = enabled && factor >= 1 && factor <= 4
                            && std::abs(scale - static_cast<float>(factor)) <= 1.0e-3f && w >= 1 && h >= 1;
    if (wholeScale)
    {
        auto wanted = currentKey(factor);
        if (!(wanted == key) || !picture.isValid())
        {
            key = std::move(wanted);
            hookChildren();
            picture = juce::Image(juce::Image::RGB, w * factor, h * factor, false, juce::SoftwareImageType());
            // All of it is stale, because the new picture's pixels are not initialised.
            stale = juce::RectangleList<int>(panel.getLocalBounds());
            opaque = true;
        }
        // A display that repainted since the last paint is painted directly
        // over the background; one that did not is made again whole in the
        // picture once and then copied with it.
        for (auto& d : kept)
        {
            // A switch in either direction outdates the display's area: on entering, its pixels
            // have to be added; on leaving, the bare background has to come back.
            const bool quiet = !d.changed && d.editor->isVisible() && !d.editor->isTransformed();
            if (quiet != d.inPicture)
                markStale(d.editor->getBounds());
            d.inPicture = quiet;
            d.changed = false;
        }
    }
    // The displays painted directly paint these pixels over whatever lies beneath.
    juce::RectangleList<int> uncovered(g.getClipBounds());
    auto excludeDisplays = [&] {
        for (auto* display : displays)
            if (display->isVisible() && display->getParentComponent() == &panel && !display->isTransformed()
                && !(shown && displayShown(display)))
            {
                const auto covered = display->getOpaqueArea(scale);
                if (!covered.isEmpty())
                {
                    g.excludeClipRegion(covered + display->getPosition());
                    uncovered.subtract(covered + display->getPosition());
                }
            }
    };
    auto paintDirectly = [&] {
        for (auto& d : kept)
            d.inPicture = false;
        excludeDisplays();
        if (!g.isClipEmpty())
            background(g);
    };
    if (!wholeScale)
    {
        if (!held.empty() || !kept.empty())
            unhookChildren();
        key = Key();
        paintDirectly();
        return;
    }
    if (held.empty() && kept.empty())
    {
        paintDirectly();
        return;
    }
    // Returning before remake() leaves the stale areas listed for a later paint.
    if (g.isClipEmpty())
        return;
    remake(factor);
    if (!opaque)
    {
        paintDirectly();
        return;
    }
    // Has to precede excludeDisplays(), which would otherwise cut the held displays out of the
    // copy although their hooks no longer paint them.
    shown = true;
    excludeDisplays();
    if (g.isClipEmpty())
        return;
    // Piece by piece around the displays: the renderer walks every row of
    // the image it is given, however little of it the clip leaves.
    const auto unit = juce::AffineTransform::scale(1.0f / static_cast<float>(factor));
    uncovered.clipTo(panel.getLocalBounds());
    for (const auto& r : uncovered)
    {
        const juce::Graphics::ScopedSaveState saved(g);
        if (g.reduceClipRegion(r))
            g.drawImageTransformed(picture.getClippedImage(r * factor),
                                   unit.translated(static_cast<float>(r.getX()), static_cast<float>(r.getY())));
    }
}
} // namespace velk::audio::repairpanel
