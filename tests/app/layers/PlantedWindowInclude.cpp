// Never compiled: a made-up window source for the test that shows
// cmake/CheckWindowIncludes.cmake names an engine header a window includes, and lets value
// types, widgets and the chain pass.
#include "app/SignalChain.h"
#include "common/EMFReading.h"
#include "sdr/SweepEngine.h"
#include "sdr/SweepProfile.h"
#include "widgets/DisplayPacer.h"
