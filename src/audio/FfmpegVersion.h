#pragma once

#include <string>

namespace qvm::audio {

// Empty when the FFmpeg libraries loaded at run time have the major versions
// the engine was built against; otherwise the name of the first one that
// differs (for example "libavcodec.so.59"). Any thread.
std::string FfmpegVersionMismatch();

}  // namespace qvm::audio
