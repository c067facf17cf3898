// Never compiled: the source of a made-up target "planted" that links only vesk_common, for
// the test that shows cmake/CheckLayers.cmake names an include of a folder it does not link.
#include "common/SessionKeys.h"
#include "help/HelpBrowser.h"
