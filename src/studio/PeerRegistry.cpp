#include "studio/PeerRegistry.h"

#include <algorithm>

namespace qvm {

bool PeerRegistry::announce(std::uint32_t handle) {
    // The sender's handle is only what the packet says: a Hello in the
    // window's own name would make it count and feed itself.
    if (handle == m_own) {
        return false;
    }
    const bool known = std::any_of(m_peers.begin(), m_peers.end(),
                                   [handle](const PeerWindow& p) { return p.Handle == handle; });
    if (known) {
        return false;
    }
    m_pending.push_back({handle, {}});
    return true;
}

void PeerRegistry::leave(std::uint32_t handle, const Event& lost) {
    for (std::size_t i = 0; i < m_peers.size();) {
        if (m_peers[i].Handle != handle) {
            ++i;
            continue;
        }
        const PeerWindow gone = m_peers[i];
        m_peers.erase(m_peers.begin() + static_cast<std::ptrdiff_t>(i));
        lost(gone);
    }
}

void PeerRegistry::scan(const std::vector<PeerWindow>& windows, const Alive& alive,
                        const Event& found, const Event& lost) {
    const auto find = [&windows](std::uint32_t handle) -> const PeerWindow* {
        const auto it = std::lower_bound(
            windows.begin(), windows.end(), handle,
            [](const PeerWindow& w, std::uint32_t h) { return HandleLess(w.Handle, h); });
        return it != windows.end() && it->Handle == handle ? &*it : nullptr;
    };
    // Announced windows, in the order they said Hello, taken all at once: a
    // peer that floods Hello between two scans costs one pass, not a shift
    // of the whole list for each. What is announced meanwhile waits for the
    // next scan.
    std::vector<PeerWindow> pending;
    pending.swap(m_pending);
    for (PeerWindow& taken : pending) {
        const bool known = std::any_of(m_peers.begin(), m_peers.end(), [&](const PeerWindow& p) {
            return p.Handle == taken.Handle;
        });
        const PeerWindow* window = find(taken.Handle);
        // One gone before it could be verified was never counted: nothing to
        // report.
        if (known || window == nullptr || !alive(taken.Handle)) {
            continue;
        }
        taken.ClassName = window->ClassName;
        const auto at = std::lower_bound(m_peers.begin(), m_peers.end(), taken,
                                         [](const PeerWindow& a, const PeerWindow& b) {
                                             return HandleLess(a.Handle, b.Handle);
                                         });
        // A copy: `found` may change the list.
        const PeerWindow added = *m_peers.insert(at, taken);
        found(added);
    }
    for (std::size_t i = 0; i < m_peers.size();) {
        const PeerWindow* window = find(m_peers[i].Handle);
        if (window != nullptr && window->ClassName == m_peers[i].ClassName &&
            alive(m_peers[i].Handle)) {
            ++i;
            continue;
        }
        const PeerWindow gone = m_peers[i];
        m_peers.erase(m_peers.begin() + static_cast<std::ptrdiff_t>(i));
        lost(gone);
    }
}

}  // namespace qvm
