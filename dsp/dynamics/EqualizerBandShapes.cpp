#include "dsp/dynamics/EqualizerBandShapes.h"

namespace velk::audio
{
Magnitudes equalizerBandResponse(const EqualizerBandShapes& shapes, size_t bins, int type, bool soloed, double f0,
                                 double g, double w, double n, double r)
{
    switch (type)
    {
    case 0:
        return soloed ? shapes.lowPass(f0, n, r) : shapes.shelf(g, f0, n, r, false);
    case 1:
        return shapes.band(soloed ? 0 : 1, g, f0, w, n);
    case 2:
        return soloed ? shapes.highPass(f0, n, r) : shapes.shelf(g, f0, n, r, true);
    case 3:
        return soloed ? shapes.lowPass(f0, n, r) : shapes.highPass(f0, n, r);
    case 4:
        return shapes.band(soloed ? 0 : 2, g, f0, w, n);
    case 5:
        return shapes.band(0, g, f0, w, n);
    case 6:
        return soloed ? shapes.highPass(f0, n, r) : shapes.lowPass(f0, n, r);
    case 7:
        return shapes.tilt(g, f0, n);
    default:
        return Magnitudes(bins, 1.0f);
    }
}
} // namespace velk::audio
