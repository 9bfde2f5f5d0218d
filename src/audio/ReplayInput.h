#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

struct AVIOContext;

namespace qvm::audio {

class ReadPacer;

// What the demuxer of an HTTP stream reads through (its custom I/O): the
// bytes sniffed from the HTTP body are handed to the demuxer again ahead of
// the rest of the connection; with a pacer installed, the reads of the body
// after it are paced by the reader. Used by the thread that reads the stream.
struct ReplayInput {
    AVIOContext* inner = nullptr;
    std::string prefix;
    std::size_t pos = 0;
    ReadPacer* pacer = nullptr;
    bool waited = false;                  // the last read from the network waited for data
    std::atomic<std::uint64_t> bytes{0};  // read from the network

    // FFmpeg's read_packet callback; `opaque` is the ReplayInput.
    static int read(void* opaque, std::uint8_t* buf, int size);
};

}  // namespace qvm::audio
