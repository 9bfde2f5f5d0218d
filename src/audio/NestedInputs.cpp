#include "audio/NestedInputs.h"

#include <strings.h>
#include <cstring>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
}

#include "audio/Interrupter.h"

namespace qvm::audio {

namespace {

constexpr int kBufferBytes = 32768;

// One input opened for a demuxer: reads pass through, and a playlist's
// bytes and entries are counted on the way.
struct Bounded {
    AVIOContext* inner = nullptr;
    Interrupter* irq = nullptr;
    std::string head;       // the first bytes, until it is known what this is
    bool decided = false;   // whether head told
    bool playlist = false;  // it starts with #EXTM3U
    std::size_t bytes = 0;
    std::uint32_t entries = 0;
    bool lineStart = true;

    // False once the playlist is beyond its bounds.
    bool take(const std::uint8_t* data, std::size_t size) {
        if (!decided) {
            head.append(reinterpret_cast<const char*>(data), size);
            if (head.size() < 7) {
                return true;
            }
            decided = true;
            playlist = head.compare(0, 7, "#EXTM3U") == 0;
            const std::string seen = std::move(head);
            head.clear();
            return !playlist ||
                   count(reinterpret_cast<const std::uint8_t*>(seen.data()), seen.size());
        }
        return !playlist || count(data, size);
    }

    // An entry is a line that is neither a tag (#…) nor blank: a segment or
    // a variant playlist, each of which FFmpeg keeps.
    bool count(const std::uint8_t* data, std::size_t size) {
        bytes += size;
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t c = data[i];
            if (c == '\n' || c == '\r') {
                lineStart = true;
            } else if (lineStart) {
                lineStart = false;
                if (c != '#' && c != ' ' && c != '\t') {
                    ++entries;
                }
            }
        }
        return bytes <= NestedInputs::kMaxPlaylistBytes &&
               entries <= NestedInputs::kMaxPlaylistEntries;
    }
};

int BoundedRead(void* opaque, std::uint8_t* buf, int size) {
    auto* b = static_cast<Bounded*>(opaque);
    const int got = avio_read_partial(b->inner, buf, size);
    if (got == 0) {
        return AVERROR_EOF;
    }
    if (got > 0 && !b->take(buf, static_cast<std::size_t>(got))) {
        b->irq->refuse(Interrupter::Reason::PlaylistSize);
        return AVERROR(EFBIG);
    }
    return got;
}

std::int64_t BoundedSeek(void* opaque, std::int64_t offset, int whence) {
    auto* b = static_cast<Bounded*>(opaque);
    if ((whence & AVSEEK_SIZE) != 0) {
        return avio_size(b->inner);
    }
    return avio_seek(b->inner, offset, whence & ~AVSEEK_FORCE);
}

// Options asked of the outer context (the HLS demuxer copies the user agent
// and cookies the stream's connection used) are answered by the connection.
void* BoundedChild(void* obj, void* prev) {
    return prev != nullptr ? nullptr
                           : static_cast<Bounded*>(static_cast<AVIOContext*>(obj)->opaque)->inner;
}

const AVClass* BoundedClass() {
    static const AVClass kClass = [] {
        AVClass c{};
        c.class_name = "NestedInput";
        c.item_name = av_default_item_name;
        c.version = LIBAVUTIL_VERSION_INT;
        c.child_next = &BoundedChild;
        return c;
    }();
    return &kClass;
}

bool IsBounded(const AVIOContext* pb) {
    return pb != nullptr && pb->read_packet == &BoundedRead;
}

}  // namespace

bool NetworkUrl(const char* url) {
    if (url == nullptr) {
        return false;
    }
    const char* rest = url;
    // FFmpeg's HLS demuxer decrypts segments as "crypto+http://…" or
    // "crypto:http://…".
    if (strncasecmp(rest, "crypto", 6) == 0 && (rest[6] == '+' || rest[6] == ':')) {
        rest += 7;
    }
    return strncasecmp(rest, "http://", 7) == 0 || strncasecmp(rest, "https://", 8) == 0;
}

NestedInputs::NestedInputs(Interrupter& interrupter, const AVDictionary* defaults)
    : m_irq(interrupter) {
    av_dict_copy(&m_defaults, defaults, 0);
}

NestedInputs::~NestedInputs() {
    av_dict_free(&m_defaults);
}

void NestedInputs::install(AVFormatContext* fmt) {
    m_close = fmt->io_close2;
    fmt->opaque = this;
    fmt->io_open = &NestedInputs::ioOpen;
    fmt->io_close2 = &NestedInputs::ioClose;
}

int NestedInputs::openInput(AVFormatContext* fmt, AVIOContext** pb, const char* url,
                            AVDictionary** options) {
    *pb = nullptr;
    if (!NetworkUrl(url)) {
        m_irq.refuse(Interrupter::Reason::LocalInput);
        return AVERROR(EPERM);
    }
    AVDictionary* local = nullptr;
    AVDictionary** opts = options != nullptr ? options : &local;
    av_dict_copy(opts, m_defaults, AV_DICT_DONT_OVERWRITE);
    // Not FFmpeg's io_open of the context: the top input is opened before the
    // context knows its URL.
    AVIOContext* inner = nullptr;
    const int rc = avio_open2(&inner, url, AVIO_FLAG_READ, &fmt->interrupt_callback, opts);
    av_dict_free(&local);
    if (rc < 0) {
        return rc;
    }
    auto* state = new Bounded;
    state->inner = inner;
    state->irq = &m_irq;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kBufferBytes));
    AVIOContext* outer = buffer != nullptr ? avio_alloc_context(buffer, kBufferBytes, 0, state,
                                                                &BoundedRead, nullptr, &BoundedSeek)
                                           : nullptr;
    if (outer == nullptr) {
        av_free(buffer);
        avio_close(inner);
        delete state;
        return AVERROR(ENOMEM);
    }
    outer->seekable = inner->seekable;
    outer->av_class = BoundedClass();
    *pb = outer;
    return 0;
}

void NestedInputs::closeInput(AVIOContext** pb) {
    if (pb == nullptr || *pb == nullptr) {
        return;
    }
    auto* state = static_cast<Bounded*>((*pb)->opaque);
    av_freep(&(*pb)->buffer);
    avio_context_free(pb);
    avio_close(state->inner);
    delete state;
}

int NestedInputs::ioOpen(AVFormatContext* fmt, AVIOContext** pb, const char* url, int flags,
                         AVDictionary** options) {
    auto* self = static_cast<NestedInputs*>(fmt->opaque);
    if ((flags & AVIO_FLAG_WRITE) != 0) {
        return AVERROR(EPERM);  // a demuxer has nothing to write
    }
    return self->openInput(fmt, pb, url, options);
}

int NestedInputs::ioClose(AVFormatContext* fmt, AVIOContext* pb) {
    if (IsBounded(pb)) {
        closeInput(&pb);
        return 0;
    }
    return static_cast<NestedInputs*>(fmt->opaque)->m_close(fmt, pb);
}

}  // namespace qvm::audio
