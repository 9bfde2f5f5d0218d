#pragma once

#include <QString>
#include <string>
#include <vector>

namespace qvm::test {

// One link of a chained Ogg stream: a tone of its own with its own comments.
struct OggLink {
    std::string title;
    std::string artist;
    double seconds = 4.0;
    double toneHz = 440.0;
};

// Writes a chained Ogg stream: each link encoded by the ffmpeg CLI on its own
// (`codec`: libvorbis, libopus or flac, 48 kHz mono, with its title and
// artist as comments) and the files put one after the other, the way a
// station's source starts a new logical stream for each piece. Returns the
// stream's bytes per second of audio (0 on failure, with `error`).
int WriteChainedOgg(const QString& path, const std::string& codec,
                    const std::vector<OggLink>& links, std::string& error);

}  // namespace qvm::test
