#pragma once

namespace vesk::halvane {

// A display that knows which part of it a frame has changed. The DisplayPacer asks such a
// display to repaint that part instead of the whole widget (on the pacer's thread, once a
// frame, after the display asked for a repaint).
class PacedDisplay
{
public:
    virtual ~PacedDisplay() = default;
    virtual void repaintChangedArea() = 0;
};

} // namespace vesk::halvane
