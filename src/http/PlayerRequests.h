#pragma once

#include <functional>

namespace qvm {

// What a command may ask of the player: the three request fields, carried
// out by its next tick. Any thread.
struct PlayerRequests {
    std::function<void()> stop;
    std::function<void()> play;
    std::function<void(int index)> channel;
};

}  // namespace qvm
