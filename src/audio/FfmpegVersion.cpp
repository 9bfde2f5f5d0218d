/*
 * Compares each FFmpeg library's major version found at run time with the major it was compiled
 * against, in a fixed order. It returns the first mismatch as a library file name with the built
 * major appended, or an empty string.
 */
#include "audio/FfmpegVersion.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}

namespace qvm::audio {

std::string FfmpegVersionMismatch() {
    const struct {
        unsigned runtime;
        unsigned built;
        const char* name;
    } libs[] = {
        {avcodec_version(), LIBAVCODEC_VERSION_MAJOR, "libavcodec.so."},
        {avformat_version(), LIBAVFORMAT_VERSION_MAJOR, "libavformat.so."},
        {avutil_version(), LIBAVUTIL_VERSION_MAJOR, "libavutil.so."},
        {swresample_version(), LIBSWRESAMPLE_VERSION_MAJOR, "libswresample.so."},
    };
    for (const auto& lib : libs) {
        // AV_VERSION_MAJOR extracts the major from the packed run-time number, so minor and micro
        // differences pass.
        if (AV_VERSION_MAJOR(lib.runtime) != lib.built) {
            return lib.name + std::to_string(lib.built);
        }
    }
    return {};
}

}  // namespace qvm::audio
