/*
 * Turns titles carried inside a stream into StreamTitle='…'; strings. InbandTitles is first
 * attached to a demuxer context and the audio stream index. It then reads titles from timed ID3
 * streams that share a program with the audio, and, when the input format is ogg, from comments:
 * those of the headers through initial, and updates as packets arrive through take. It keeps the
 * last artist and title seen, so that the values a chained link appends yield only the new part.
 * TitleQueue holds at most kMax titles keyed by byte position and hands out the newest one whose
 * position has been read.
 */
#include "audio/InbandTitles.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "audio/Id3Frames.h"

namespace qvm::audio {

namespace {

constexpr std::string_view kTitleOpen = "StreamTitle='";
constexpr std::string_view kTitleClose = "';";
constexpr std::string_view kApostrophe = "\xE2\x80\x99";

// What the metadata reader takes for the start of the next field: letters,
// then "=".
bool StartsWithField(std::string_view text) {
    std::size_t n = 0;
    while (n < text.size() &&
           ((text[n] >= 'A' && text[n] <= 'Z') || (text[n] >= 'a' && text[n] <= 'z'))) {
        ++n;
    }
    // There must be at least one letter and then '=': "StreamUrl=" matches, while "=x" and "Title"
    // do not.
    return n > 0 && n < text.size() && text[n] == '=';
}

// Gives an empty view when the key is missing or has no value; otherwise the view points into the
// dictionary's entry.
std::string_view DictValue(const AVDictionary* dict, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(dict, key, nullptr, 0);
    return entry != nullptr && entry->value != nullptr ? std::string_view(entry->value)
                                                       : std::string_view();
}

// True when either key is present, even with an empty value; fromStream uses this to prefer the
// stream's tags over the container's.
bool HasTitle(const AVDictionary* dict) {
    return av_dict_get(dict, "title", nullptr, 0) != nullptr ||
           av_dict_get(dict, "artist", nullptr, 0) != nullptr;
}

std::string TitleOf(const AVDictionary* dict) {
    return JoinArtistTitle(DictValue(dict, "artist"), DictValue(dict, "title"));
}

bool InProgram(const AVProgram* program, int index) {
    for (unsigned i = 0; i < program->nb_stream_indexes; ++i) {
        if (program->stream_index[i] == static_cast<unsigned>(index)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// "A" and "B" give "A - B"; with one side empty only the other is returned, and two empty sides
// give an empty string.
std::string JoinArtistTitle(std::string_view artist, std::string_view title) {
    if (artist.empty()) {
        return std::string(title);
    }
    if (title.empty()) {
        return std::string(artist);
    }
    std::string out(artist);
    out += " - ";
    out += title;
    return out;
}

std::string StreamTitleText(std::string_view title, std::size_t maxBytes) {
    if (title.size() > maxBytes) {
        // Backing up over continuation bytes keeps only whole characters: if title[maxBytes] is
        // the second byte of a two-byte character, cut moves back one and that character is
        // dropped.
        std::size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) {
            --cut;  // not inside a UTF-8 character
        }
        title = title.substr(0, cut);
    }
    std::string out(kTitleOpen);
    out.reserve(kTitleOpen.size() + title.size() + kTitleClose.size());
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto c = static_cast<unsigned char>(title[i]);
        // Control bytes, newlines and tabs among them, become spaces, so the result stays on one
        // line.
        if (c < 0x20 || c == 0x7F) {
            out.push_back(' ');
        } else if (c == '\'' && i + 1 < title.size() && title[i + 1] == ';' &&
                   StartsWithField(title.substr(i + 2))) {
            out += kApostrophe;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out += kTitleClose;
    return out;
}

// Every timed ID3 stream is kept when the file has no programs. Otherwise a stream is kept only
// when some program lists it together with the audio stream, so ID3 that goes with another program
// is ignored.
std::vector<int> InbandTitles::Id3Streams(const AVFormatContext* fmt, int audioIndex) {
    std::vector<int> out;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (fmt->streams[i]->codecpar->codec_id != AV_CODEC_ID_TIMED_ID3) {
            continue;
        }
        const int index = static_cast<int>(i);
        bool withAudio = fmt->nb_programs == 0;
        for (unsigned p = 0; p < fmt->nb_programs && !withAudio; ++p) {
            withAudio =
                InProgram(fmt->programs[p], index) && InProgram(fmt->programs[p], audioIndex);
        }
        if (withAudio) {
            out.push_back(index);
        }
    }
    return out;
}

// Until this has run, m_format is null and initial and take return nothing; comments are read only
// when the demuxer is ogg.
void InbandTitles::attach(AVFormatContext* fmt, int audioIndex) {
    m_format = fmt;
    m_audio = audioIndex;
    m_comments = fmt->iformat != nullptr && std::strcmp(fmt->iformat->name, "ogg") == 0;
    m_id3 = Id3Streams(fmt, audioIndex);
}

// Takes the audio stream's tags when they have a title or artist, else the container's. Each part
// goes through newPart, so an unchanged part is empty and the join shows only the changed one.
std::string InbandTitles::fromStream() {
    const AVDictionary* stream = m_format->streams[m_audio]->metadata;
    const AVDictionary* dict = HasTitle(stream) ? stream : m_format->metadata;
    return JoinArtistTitle(newPart(m_artist, DictValue(dict, "artist")),
                           newPart(m_title, DictValue(dict, "title")));
}

std::string InbandTitles::newPart(std::string& seen, std::string_view now) {
    // A new Opus link's comments are added to the old ones, each value after
    // the last with a ";" between (FFmpeg 5.1): what is new is what follows
    // the value seen before. A value that did not change is not in the new
    // link at all.
    std::string_view part = now;
    // On the header read (m_first), the whole value is taken.
    if (!m_first) {
        if (now == seen) {
            part = {};
        } else if (!seen.empty() && now.size() > seen.size() && now.starts_with(seen) &&
                   now[seen.size()] == ';') {
            part = now.substr(seen.size() + 1);
        }
    }
    // seen always becomes the full current value, and the next comparison is made against it.
    seen.assign(now);
    return std::string(part);
}

std::string InbandTitles::initial() {
    if (m_format == nullptr || !m_comments) {
        return {};
    }
    // What the headers said is read here: the flags they left are done with.
    m_format->streams[m_audio]->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    m_format->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    // m_first makes newPart return whole values for the header read while still recording them as
    // seen.
    m_first = true;
    const std::string title = fromStream();
    m_first = false;
    // An empty title gives an empty string, not StreamTitle='';.
    return title.empty() ? std::string() : StreamTitleText(title);
}

std::string InbandTitles::take(const AVPacket* packet) {
    if (m_format == nullptr || packet == nullptr) {
        return {};
    }
    const int index = packet->stream_index;
    // Packets of the chosen ID3 streams are parsed on their own, and a tag with a title or artist
    // replaces the title whole, without going through newPart.
    if (std::find(m_id3.begin(), m_id3.end(), index) != m_id3.end()) {
        if (packet->data == nullptr || packet->size <= 0) {
            return {};
        }
        const std::optional<Id3Text> tag = ParseTimedId3(
            std::span<const std::uint8_t>(packet->data, static_cast<std::size_t>(packet->size)));
        if (!tag) {
            return {};  // timestamps or pictures only: the title stays
        }
        return StreamTitleText(JoinArtistTitle(tag->artist.value_or(std::string()),
                                               tag->title.value_or(std::string())));
    }
    // Apart from ID3, only audio packets of an ogg input carry comment updates.
    if (!m_comments || index != m_audio) {
        return {};
    }
    // A new link of a chained stream, or a comment packet in the middle of
    // one: the demuxer hands the new comments with the packet, or at least
    // flags the stream's metadata as new.
    std::size_t sideSize = 0;
    const std::uint8_t* side =
        av_packet_get_side_data(packet, AV_PKT_DATA_METADATA_UPDATE, &sideSize);
    AVStream* stream = m_format->streams[m_audio];
    const bool flagged = (stream->event_flags & AVSTREAM_EVENT_FLAG_METADATA_UPDATED) != 0 ||
                         (m_format->event_flags & AVFMT_EVENT_FLAG_METADATA_UPDATED) != 0;
    // Both flags are cleared on each audio packet, so that one update is reported only once.
    stream->event_flags &= ~AVSTREAM_EVENT_FLAG_METADATA_UPDATED;
    m_format->event_flags &= ~AVFMT_EVENT_FLAG_METADATA_UPDATED;
    if (side != nullptr) {
        AVDictionary* dict = nullptr;
        if (av_packet_unpack_dictionary(side, sideSize, &dict) >= 0) {
            // The whole of the new comments: the stream's own are replaced too.
            const std::string title = TitleOf(dict);
            av_dict_free(&dict);
            const AVDictionary* now = stream->metadata;
            // The seen values are reset from the stream's metadata rather than from the side data,
            // so the next flagged update is compared against what the stream now holds.
            m_artist = DictValue(now, "artist");
            m_title = DictValue(now, "title");
            return StreamTitleText(title);
        }
        av_dict_free(&dict);
    }
    // Without side data, a title is made only when a flag was raised, and it then comes from the
    // stream's metadata through newPart.
    return flagged ? StreamTitleText(fromStream()) : std::string();
}

void TitleQueue::push(std::uint64_t atByte, std::string text) {
    // When the queue is full, the oldest waiting title is dropped, so at most kMax titles ever
    // wait.
    if (m_waiting.size() == kMax) {
        m_waiting.pop_front();
    }
    m_waiting.push_back({atByte, std::move(text)});
}

// Pops every title whose byte position has been read and returns the last of them, so titles at
// 100 and 200 with 250 bytes read give the second one, and nothing due gives an empty string.
// Scanning stops at the first title not yet reached, so a title pushed out of byte order waits
// behind it.
std::string TitleQueue::due(std::uint64_t readBytes) {
    std::string text;
    while (!m_waiting.empty() && m_waiting.front().at <= readBytes) {
        text = std::move(m_waiting.front().text);
        m_waiting.pop_front();
    }
    return text;
}

// Hands out every waiting title in queue order, whether it is due or not, and leaves the queue
// empty.
std::vector<std::string> TitleQueue::takeAll() {
    std::vector<std::string> out;
    for (Waiting& w : m_waiting) {
        out.push_back(std::move(w.text));
    }
    m_waiting.clear();
    return out;
}

}  // namespace qvm::audio
