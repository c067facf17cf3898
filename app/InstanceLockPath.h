#pragma once

#include <QString>

namespace vesk::halvane {

// Where this user's single-instance lock lives: the user's runtime folder (XDG_RUNTIME_DIR, or
// the private per-user folder Qt falls back to), else a folder named for the user id under the
// temporary folder. A lock shared by every user would let one user's window refuse another's.
QString instanceLockPath();

} // namespace vesk::halvane
