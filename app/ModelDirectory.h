#pragma once

#include <QString>

namespace vesk::halvane {

// The folder the model dialogs start in: "VESK_HALVANE_MODELS" when it names an existing
// file or folder (returned unchanged), else the first existing models folder beside the
// program, in the per-user data folder or in the source checkout, else the home folder.
QString resolveDefaultModelDir();

// The program's own per-user models folder (in the per-user data folder), whether it
// exists or not.
QString userModelDir();

// Where downloaded models go: the folder "VESK_HALVANE_MODELS" names (the folder of the
// file it names), else the per-user models folder, created when missing, which the load
// dialog then finds. Never the home folder itself.
QString resolveDownloadModelDir();

} // namespace vesk::halvane
