#pragma once

#include <QString>

namespace qvm {

// The private folder where the player's windows on the studio link, the
// endpoint of a running copy and (where the installation cannot take it) the
// single-instance lock live, and where studio programs find them. Every
// program on the link follows the same rule, so it lives here alone:
//
//   $XDG_RUNTIME_DIR/qvmirelta-link/                     when that variable is set
//   ${XDG_CACHE_HOME:-$HOME/.cache}/qvmirelta-link/       otherwise
//
// Both lie under folders of the user's own, so no other user can make the
// folder first (a shared /tmp would let anyone take the name). A variable
// that is not an absolute path counts as unset; without a home folder (HOME,
// or the password entry when HOME is unset) there is no folder: empty.
QString DefaultLinkFolderPath();

// Makes `path` (missing parents too, with mode 0700) and checks it: a folder,
// not a link, owned by this user, entered by nobody else, in a parent that no
// other user can rename it out of. Returns the path ending in '/', or empty
// with the reason in `why` (a phrase: "it belongs to another user").
QString PrepareLinkFolder(const QString& path, QString* why);
// The same for the default folder.
QString PrepareLinkFolder(QString* why);

}  // namespace qvm
