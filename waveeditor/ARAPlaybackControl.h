#pragma once

// How a clip document view plays through a host's transport instead of the
// application's audio engine: the view's play commands toggle between start
// and stop, its stop command stops. The host edition's main view implements
// it; the stand-alone editor passes none.

namespace velk
{
class ClipDocumentView;

class ARAPlaybackControl
{
public:
    virtual ~ARAPlaybackControl() = default;
    virtual void startARAPlayback(ClipDocumentView* view) = 0;
    virtual void stopARAPlayback(ClipDocumentView* view) = 0;
    virtual bool isPlaying(ClipDocumentView* view) = 0;
};
} // namespace velk
