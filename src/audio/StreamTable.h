#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "audio/AudioEngine.h"
#include "audio/UrlStream.h"

namespace qvm::audio {

// The engine's open streams by handle. Any thread. Its lock is taken alone or
// inside the engine's device lock, never together with the mix lock; under it
// only the table is read or changed, and a new stream made and its reader
// started.
class StreamTable {
  public:
    // Makes the stream for a new handle with `make(handle)` and starts its
    // reader, unless `open` is false by then: checked under the table's
    // lock, so that a stream never comes in after the engine has collected
    // the handles of all to free them. 0 when it was not open.
    template <typename Make>
    StreamHandle add(const std::atomic<bool>& open, Make&& make) {
        std::lock_guard lock(m_mutex);
        if (!open.load()) {
            return 0;
        }
        StreamHandle handle = 0;
        do {
            handle = m_nextHandle++;
        } while (handle == 0 || m_streams.count(handle) != 0);
        std::shared_ptr<UrlStream> stream = make(handle);
        stream->startReader();
        m_streams.emplace(handle, std::move(stream));
        return handle;
    }

    std::shared_ptr<UrlStream> find(StreamHandle handle) const;
    // Takes the stream out; null when there is none.
    std::shared_ptr<UrlStream> take(StreamHandle handle);
    // The handles of the streams for which `which(stream)` holds, asked under
    // the table's lock.
    template <typename Which>
    std::vector<StreamHandle> handles(Which&& which) const {
        std::vector<StreamHandle> out;
        std::lock_guard lock(m_mutex);
        for (const auto& [handle, stream] : m_streams) {
            if (which(*stream)) {
                out.push_back(handle);
            }
        }
        return out;
    }

  private:
    mutable std::mutex m_mutex;
    std::unordered_map<StreamHandle, std::shared_ptr<UrlStream>> m_streams;  // m_mutex
    StreamHandle m_nextHandle = 1;                                           // m_mutex
};

}  // namespace qvm::audio
