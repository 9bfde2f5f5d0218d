#pragma once

#include <functional>

namespace qvm {

class PlayerApp;

// The program as the installed binary runs it: one copy per installation,
// the start language, the player, the event loop. `started` runs once the
// player has started, before the event loop; harnesses that run the real
// program with something of their own beside it hook in there.
int RunPlayer(int argc, char** argv, const std::function<void(PlayerApp&)>& started = {});

}  // namespace qvm
