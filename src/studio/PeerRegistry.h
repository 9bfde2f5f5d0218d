#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "studio/LinkWindows.h"

namespace qvm {

// The peers of a window on the link, sorted by handle (HandleLess). Peers
// come only through Hello, which queues the sender until the next scan
// verifies it against the folder's windows and finds it answering; they
// leave through Goodbye, or when a scan finds their window gone, replaced by
// another class, or no longer answering.
//
// Not thread-safe: the link (TWinMSG) owns it on the link's thread. The
// callbacks of a scan may call back into it (a peer found is sent to at once,
// and a send serves the Hello and Goodbye that arrive meanwhile).
class PeerRegistry {
  public:
    using Alive = std::function<bool(std::uint32_t handle)>;
    using Event = std::function<void(const PeerWindow& peer)>;

    // `own`: the window's own handle, which never becomes its peer.
    explicit PeerRegistry(std::uint32_t own = 0) : m_own(own) {}

    const std::vector<PeerWindow>& peers() const { return m_peers; }
    // Whether a scan has anything to do: someone announced, or a peer to watch.
    bool watching() const { return !m_pending.empty() || !m_peers.empty(); }

    // A Hello's sender, queued for the next scan; false when it was not
    // queued (the window's own handle, or a peer already).
    bool announce(std::uint32_t handle);
    // A Goodbye's sender leaves; `lost` hears of it when it was a peer.
    void leave(std::uint32_t handle, const Event& lost);
    // Verifies what was announced and checks every peer against `windows`
    // (the folder's listing, sorted by HandleLess); `alive` tells whether a
    // window answers.
    void scan(const std::vector<PeerWindow>& windows, const Alive& alive, const Event& found,
              const Event& lost);

  private:
    std::uint32_t m_own;
    std::vector<PeerWindow> m_peers;    // sorted by handle
    std::vector<PeerWindow> m_pending;  // announced, not yet verified
};

}  // namespace qvm
