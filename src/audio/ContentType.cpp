/*
 * Maps HTTP Content-Type values onto FFmpeg demuxer names and tells audio types from others, both
 * ignoring case.
 */
#include "audio/ContentType.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace qvm::audio {

const char* FormatForContentType(const std::string& contentType) {
    // Parameters after ';' are cut off and spaces removed, so "Audio/MPEG ; charset=x" matches
    // "audio/mpeg".
    std::string t = contentType.substr(0, contentType.find(';'));
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
    // Opus goes to the ogg demuxer and webm to matroska; a type not listed gets null, and the
    // format is left to probing.
    static const std::pair<const char*, const char*> kMap[] = {
        {"audio/mpeg", "mp3"},    {"audio/mp3", "mp3"},       {"audio/mpeg3", "mp3"},
        {"audio/x-mpeg", "mp3"},  {"audio/aac", "aac"},       {"audio/aacp", "aac"},
        {"audio/x-aac", "aac"},   {"application/ogg", "ogg"}, {"audio/ogg", "ogg"},
        {"audio/x-ogg", "ogg"},   {"audio/opus", "ogg"},      {"audio/flac", "flac"},
        {"audio/x-flac", "flac"}, {"video/mp2t", "mpegts"},   {"audio/wav", "wav"},
        {"audio/x-wav", "wav"},   {"audio/wave", "wav"},      {"audio/webm", "matroska"},
    };
    for (const auto& [type, format] : kMap) {
        if (t == type) {
            return format;
        }
    }
    return nullptr;
}

bool LooksLikeAudioType(const std::string& contentType) {
    std::string t = contentType;
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Prefix test on the whole value, parameters included, so any audio/ subtype counts, listed in
    // kMap or not.
    return t.starts_with("audio/") || t.starts_with("application/ogg") ||
           t.starts_with("video/mp2t");
}

}  // namespace qvm::audio
