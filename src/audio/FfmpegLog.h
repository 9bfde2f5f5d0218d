#pragma once

namespace qvm::audio {

// FFmpeg tells some refusals only in its log, and as a plain I/O error to
// the caller: a certificate its TLS did not trust (or that names another
// host), a protocol outside the whitelist, a local file the HLS demuxer
// turned down by its name. The
// open or read that met one learns it through its Interrupter (the guard of
// the thread FFmpeg logs from), so that the channel can say what happened.
// Installs FFmpeg's log callback, which keeps FFmpeg's own printing; once per
// process, any thread.
void WatchFfmpegRefusals();

}  // namespace qvm::audio
