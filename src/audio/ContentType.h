#pragma once

#include <string>

namespace qvm::audio {

// The demuxer to use for a Content-Type ("audio/mpeg; charset=…", any case),
// so that no probing delays the open; null for a type of no known demuxer.
const char* FormatForContentType(const std::string& contentType);

// Whether a Content-Type says audio (or a container of it), of a known
// demuxer or not: such a body is no document to sniff by its URL.
bool LooksLikeAudioType(const std::string& contentType);

}  // namespace qvm::audio
