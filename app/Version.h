#pragma once

#include <QString>

namespace vesk::halvane {

// The program's version, from the build (the CMake project version): the banner, --version,
// the window title, the About box and the update check all say the same.
inline QString programVersion()
{
    return QStringLiteral(VESK_HALVANE_VERSION);
}

} // namespace vesk::halvane
