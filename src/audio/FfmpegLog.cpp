#include "audio/FfmpegLog.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "audio/Interrupter.h"
#include "audio/Resolver.h"

namespace qvm::audio {

namespace {

// The protocol a URLContext logs under (its item name), or empty.
const char* ProtocolOf(void* avcl) {
    const AVClass* cls = *static_cast<const AVClass* const*>(avcl);
    return cls != nullptr && cls->item_name != nullptr ? cls->item_name(avcl) : "";
}

// Runs on whichever thread FFmpeg logs from; must not block.
void LogCallback(void* avcl, int level, const char* fmt, va_list vl) {
    if (level <= AV_LOG_ERROR && avcl != nullptr && fmt != nullptr) {
        Interrupter::Reason refusal = Interrupter::Reason::None;
        // A protocol off the whitelist, or a local file the HLS demuxer
        // turned down by its name before it would have asked us.
        if (std::strstr(fmt, "not on whitelist") != nullptr ||
            std::strstr(fmt, "blocked for security reasons") != nullptr) {
            refusal = Interrupter::Reason::LocalInput;
        } else if (std::strstr(fmt, "certificate") != nullptr &&
                   std::strcmp(ProtocolOf(avcl), "tls") == 0) {
            refusal = Interrupter::Reason::Certificate;
        }
        if (refusal != Interrupter::Reason::None) {
            if (Interrupter* irq = CurrentLookupGuard()) {
                irq->refuse(refusal);
            }
        }
    }
    av_log_default_callback(avcl, level, fmt, vl);
}

}  // namespace

void WatchFfmpegRefusals() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&LogCallback); });
}

}  // namespace qvm::audio
