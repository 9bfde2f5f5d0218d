/*
 * Keeps each thread's last engine error and turns FFmpeg errors and Interrupter outcomes into the
 * engine's error codes. OpenError checks a recorded refusal first, then a deadline or abort, and
 * only then falls back to ErrorFromAv, so a refusal wins even when FFmpeg reports an error of its
 * own.
 */
#include "audio/AudioError.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

#include "audio/AudioEngine.h"

namespace qvm::audio {

namespace {
// Per thread, so one thread's failure never overwrites the code another thread is about to read
// through ErrorGetCode.
thread_local std::int32_t t_lastError = kErrOk;
}

void SetLastError(std::int32_t code) {
    t_lastError = code;
}

std::int32_t LastError() {
    return t_lastError;
}

std::int32_t ErrorFromAv(int averror) {
    switch (averror) {
        case 0:
            return kErrOk;
        case AVERROR(ETIMEDOUT):
            return kErrTimeout;
        case AVERROR(ENOMEM):
            return kErrMemory;
        case AVERROR_INVALIDDATA:
        case AVERROR_EOF:
        case AVERROR_STREAM_NOT_FOUND:
        case AVERROR_DEMUXER_NOT_FOUND:
            // The server answered, but with nothing we can play.
            return kErrFileForm;
        case AVERROR_DECODER_NOT_FOUND:
        case AVERROR_PATCHWELCOME:
            return kErrCodec;
        default:
            // Refused, unknown host, HTTP error statuses, resets, unknown
            // protocols: the stream cannot be opened.
            return kErrFileOpen;
    }
}

std::int32_t RefusalError(Interrupter::Reason refusal) {
    switch (refusal) {
        case Interrupter::Reason::Flood:
            return kErrHeaderSize;
        case Interrupter::Reason::OwnAddress:
            return kErrOwnAddress;
        case Interrupter::Reason::LocalInput:
            return kErrLocalInput;
        case Interrupter::Reason::PlaylistSize:
            return kErrPlaylistSize;
        case Interrupter::Reason::Certificate:
            return kErrCertificate;
        // Any other reason, deadline and abort included, is no refusal: kErrOk, which OpenError
        // reads as false and passes over.
        default:
            return kErrOk;
    }
}

std::int32_t OpenError(const Interrupter& interrupter, int averror) {
    if (const std::int32_t refused = RefusalError(interrupter.refusal())) {
        return refused;
    }
    // Example: an open cut off by its deadline reports kErrTimeout, whatever averror FFmpeg
    // returned for it.
    switch (interrupter.reason()) {
        case Interrupter::Reason::Deadline:
            return kErrTimeout;
        case Interrupter::Reason::Abort:
            return kErrFileOpen;
        default:
            break;
    }
    return ErrorFromAv(averror);
}

}  // namespace qvm::audio
