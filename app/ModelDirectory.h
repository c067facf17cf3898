#pragma once

#include <QString>

namespace vesk::halvane {

// The folder the model dialogs start in: "VESK_HALVANE_MODELS" when it names an existing
// file or folder (returned unchanged), else the first existing models folder beside the
// program, in the per-user data folder or in the source checkout, else the home folder.
QString resolveDefaultModelDir();

} // namespace vesk::halvane
