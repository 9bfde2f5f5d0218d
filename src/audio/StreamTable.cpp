/*
 * Looks up and removes streams by handle, each under the table's mutex. find leaves the entry in
 * place and shares the stream, while take removes the entry.
 */
#include "audio/StreamTable.h"

namespace qvm::audio {

std::shared_ptr<UrlStream> StreamTable::find(StreamHandle handle) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_streams.find(handle);
    return it == m_streams.end() ? nullptr : it->second;
}

std::shared_ptr<UrlStream> StreamTable::take(StreamHandle handle) {
    std::lock_guard lock(m_mutex);
    const auto it = m_streams.find(handle);
    if (it == m_streams.end()) {
        return nullptr;
    }
    // Moved out before erase, so the caller gets the table's reference.
    std::shared_ptr<UrlStream> stream = std::move(it->second);
    m_streams.erase(it);
    return stream;
}

}  // namespace qvm::audio
