/*
 * Finds LADSPA libraries in the search folders, lists the plug-ins they hold as "file:label"
 * names, and loads one by such a name into a LadspaEffect. Create sorts the descriptor's ports
 * into audio inputs, audio outputs and control inputs, and gives each control a range and default
 * from its hints. The UI thread writes control values into atomics through setValue, and Process
 * copies them into the ports before each run. Process turns interleaved 16-bit samples into
 * floats, runs the plug-in through one instance kept per stream format, and writes the result back
 * in place.
 */
#include "dsp/Ladspa.h"

#include <dlfcn.h>
#include <ladspa.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <mutex>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "base/Helpers.h"
#include "dsp/LastDlError.h"

namespace qvm {
namespace {

// Instances kept per plug-in: the streams that take the air in turn rarely
// have more than two formats between them.
constexpr std::size_t kKeptInstances = 4;
// Range of a side the plug-in leaves unbounded, and the rate that scales
// bounds given as fractions of the sample rate (the values the dialog shows).
constexpr float kUnbounded = 10000.0f;
constexpr float kNominalRate = 48000.0f;

// Blends the two ends by `highShare`; on a logarithmic scale the blend is geometric, so 20 and
// 20000 at 0.5 give about 632 rather than 10010. A range with an end at or below zero falls back
// to the linear blend, so 0 and 10 at 0.25 give 2.5.
float Mix(float low, float high, float highShare, bool logarithmic) {
    if (logarithmic && low > 0.0f && high > 0.0f) {
        return std::exp(std::log(low) * (1.0f - highShare) + std::log(high) * highShare);
    }
    return low * (1.0f - highShare) + high * highShare;
}

LadspaControl DescribeControl(const LADSPA_Descriptor& d, unsigned long port) {
    const LADSPA_PortRangeHint& hint = d.PortRangeHints[port];
    const LADSPA_PortRangeHintDescriptor h = hint.HintDescriptor;
    LadspaControl c;
    c.name = QString::fromUtf8(d.PortNames[port]).trimmed();
    c.toggled = LADSPA_IS_HINT_TOGGLED(h);
    c.integer = LADSPA_IS_HINT_INTEGER(h);
    c.logarithmic = LADSPA_IS_HINT_LOGARITHMIC(h);
    // A bound hinted as a fraction of the sample rate is scaled by the nominal rate, so an upper
    // bound of 0.5 becomes 24000.
    const float scale = LADSPA_IS_HINT_SAMPLE_RATE(h) ? kNominalRate : 1.0f;
    const bool below = LADSPA_IS_HINT_BOUNDED_BELOW(h);
    const bool above = LADSPA_IS_HINT_BOUNDED_ABOVE(h);
    c.minimum = below ? hint.LowerBound * scale : -kUnbounded;
    c.maximum = above ? hint.UpperBound * scale : kUnbounded;
    if (c.toggled) {
        c.minimum = 0.0f;
        c.maximum = 1.0f;
    }
    // Bounds given in reverse order are swapped so that the clamps below always get minimum <=
    // maximum.
    if (c.maximum < c.minimum) {
        std::swap(c.minimum, c.maximum);
    }
    // With no default hint the default is the lower bound if there is one, else the upper bound,
    // else 0.
    float def = below ? c.minimum : (above ? c.maximum : 0.0f);
    switch (h & LADSPA_HINT_DEFAULT_MASK) {
        case LADSPA_HINT_DEFAULT_MINIMUM:
            def = c.minimum;
            break;
        case LADSPA_HINT_DEFAULT_LOW:
            def = Mix(c.minimum, c.maximum, 0.25f, c.logarithmic);
            break;
        case LADSPA_HINT_DEFAULT_MIDDLE:
            def = Mix(c.minimum, c.maximum, 0.5f, c.logarithmic);
            break;
        case LADSPA_HINT_DEFAULT_HIGH:
            def = Mix(c.minimum, c.maximum, 0.75f, c.logarithmic);
            break;
        case LADSPA_HINT_DEFAULT_MAXIMUM:
            def = c.maximum;
            break;
        case LADSPA_HINT_DEFAULT_0:
            def = 0.0f;
            break;
        case LADSPA_HINT_DEFAULT_1:
            def = 1.0f;
            break;
        case LADSPA_HINT_DEFAULT_100:
            def = 100.0f;
            break;
        case LADSPA_HINT_DEFAULT_440:
            def = 440.0f;
            break;
        default:
            break;
    }
    if (c.integer || c.toggled) {
        def = std::round(def);
    }
    // A fixed default outside the range is pulled into it: DEFAULT_440 on a control with maximum
    // 100 gives 100.
    c.defaultValue = std::clamp(def, c.minimum, c.maximum);
    return c;
}

// Filters ringing out into silence reach denormal floats, which cost some
// processors a hundredfold per operation: flushed to zero while a plug-in runs.
class FlushDenormals {
  public:
#if defined(__SSE__)
    // Saves the control register and sets the flush bits; the destructor puts the saved value
    // back, so the change lasts only for the scope of one Process call. Without SSE the class is
    // empty and changes nothing.
    FlushDenormals() : m_saved(_mm_getcsr()) {
        _mm_setcsr(m_saved | 0x8040);
    }
    ~FlushDenormals() {
        _mm_setcsr(m_saved);
    }

  private:
    unsigned int m_saved;
#endif
};

std::int16_t ToSample(float v) {
    // A NaN compares unequal to itself.
    if (!(v == v)) {  // NaN: a plug-in gone wrong plays silence, not noise
        return 0;
    }
    // Full scale maps to the 16-bit range: 1.0 scales to 32768 and is clamped to 32767, -1.0 gives
    // -32768, and anything beyond is clamped as well.
    const float scaled = v * 32768.0f;
    return static_cast<std::int16_t>(std::lrint(std::clamp(scaled, -32768.0f, 32767.0f)));
}

}  // namespace

QStringList LadspaFolders() {
    // LADSPA_PATH, when set, replaces the default folders entirely; its empty entries are skipped.
    const QString path = qEnvironmentVariable("LADSPA_PATH");
    if (!path.isEmpty()) {
        return path.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    }
    return {QStringLiteral("/usr/local/lib/ladspa"), QStringLiteral("/usr/lib/ladspa"),
            QStringLiteral("/usr/lib/x86_64-linux-gnu/ladspa")};
}

bool IsLadspaName(const QString& name) {
    // Valid only with a non-empty file part and a non-empty label after the last colon:
    // "amp.so:amp" passes, while ":amp" and "amp.so:" fail.
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    return colon > 0 && colon + 1 < name.size();
}

namespace {

// The labels a library holds, by loading it: what a station's folders hold
// is read once per file and version, since loading every library of a
// system's plug-in packages takes tens of milliseconds of the UI thread.
QStringList LabelsOf(const QFileInfo& file) {
    // A size of -1 never matches a real file, so the first lookup of a path always loads the
    // library.
    struct Known {
        qint64 size = -1;
        QDateTime modified;
        QStringList labels;
    };
    static std::mutex mutex;
    static QHash<QString, Known> known;
    const QString path = file.absoluteFilePath();
    std::lock_guard lock(mutex);
    Known& entry = known[path];
    // The cached labels are reused only while both the file's size and its modification time are
    // unchanged.
    if (entry.size == file.size() && entry.modified == file.lastModified()) {
        return entry.labels;
    }
    // The entry is reset before loading, so a library that fails to open is remembered with no
    // labels and is not retried until the file changes.
    entry = {file.size(), file.lastModified(), {}};
    void* library = dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return {};
    }
    if (auto* get =
            reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"))) {
        // Descriptor indices are read from 0 up until the library returns null.
        for (unsigned long i = 0;; ++i) {
            const LADSPA_Descriptor* d = get(i);
            if (d == nullptr) {
                break;
            }
            if (d->Label != nullptr) {
                entry.labels.append(file.fileName() + QLatin1Char(':') +
                                    QString::fromUtf8(d->Label));
            }
        }
    }
    // Only the labels are needed, and they were copied into QStrings first, so the library is
    // closed at once.
    dlclose(library);
    return entry.labels;
}

}  // namespace

// Folders are searched in order and files by name; a file name already found in an earlier folder
// hides same-named files in later ones.
QStringList ListLadspaPlugins(const QStringList& folders) {
    QStringList out;
    QSet<QString> seen;
    for (const QString& folder : folders) {
        const QFileInfoList files = QDir(folder).entryInfoList(
            {QStringLiteral("*.so")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QFileInfo& file : files) {
            if (seen.contains(file.fileName())) {
                continue;
            }
            seen.insert(file.fileName());
            out.append(LabelsOf(file));
        }
    }
    return out;
}

LadspaLoad LoadLadspaPlugin(const QString& name) {
    LadspaLoad load;
    // The name is split at its last colon, so a label containing colons would be cut short while
    // the file part keeps any earlier colons.
    const qsizetype colon = name.lastIndexOf(QLatin1Char(':'));
    const QString file = name.left(colon);
    const QByteArray label = name.mid(colon + 1).toUtf8();
    QString path;
    // The first folder holding the file wins, the same precedence that ListLadspaPlugins uses.
    for (const QString& folder : LadspaFolders()) {
        const QString candidate = AddTrailingBackslash(folder) + file;
        if (QFileInfo(candidate).isFile()) {
            path = candidate;
            break;
        }
    }
    // A file part containing a slash is refused even when it was found, so that only a bare file
    // name inside one of the folders loads.
    if (path.isEmpty() || file.contains(QLatin1Char('/'))) {
        load.error = QStringLiteral("no LADSPA library %1 in %2")
                         .arg(file, LadspaFolders().join(QLatin1Char(':')));
        return load;
    }
    void* library = dlopen(path.toUtf8().constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        load.error = LastDlError();
        return load;
    }
    const LADSPA_Descriptor* descriptor = nullptr;
    if (auto* get =
            reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"))) {
        for (unsigned long i = 0; const LADSPA_Descriptor* d = get(i); ++i) {
            if (d->Label != nullptr && label == d->Label) {
                descriptor = d;
                break;
            }
        }
    }
    if (descriptor == nullptr) {
        load.error =
            QStringLiteral("%1 has no LADSPA plug-in %2").arg(file, QString::fromUtf8(label));
    } else {
        load.effect = LadspaEffect::Create(descriptor, &load.error);
    }
    // On every failure the library is closed again; on success its handle goes into the result,
    // because the effect's descriptor points into the library and stays valid only while it is
    // open.
    if (!load.effect) {
        dlclose(library);
        return load;
    }
    load.library = library;
    return load;
}

LadspaEffect::LadspaEffect(const LADSPA_Descriptor* descriptor) : m_descriptor(descriptor) {}

std::shared_ptr<LadspaEffect> LadspaEffect::Create(const LADSPA_Descriptor* d, QString* why) {
    // The instantiate, connect_port, run and cleanup callbacks are required; activate and
    // deactivate may be missing and are then skipped.
    if (d == nullptr || d->instantiate == nullptr || d->connect_port == nullptr ||
        d->run == nullptr || d->cleanup == nullptr) {
        *why = QStringLiteral("not a usable LADSPA descriptor");
        return nullptr;
    }
    std::shared_ptr<LadspaEffect> effect(new LadspaEffect(d));
    for (unsigned long port = 0; port < d->PortCount; ++port) {
        const LADSPA_PortDescriptor p = d->PortDescriptors[port];
        if (LADSPA_IS_PORT_AUDIO(p)) {
            (LADSPA_IS_PORT_INPUT(p) ? effect->m_audioIn : effect->m_audioOut).push_back(port);
        } else if (LADSPA_IS_PORT_CONTROL(p) && LADSPA_IS_PORT_INPUT(p)) {
            effect->m_controlIn.push_back(port);
            effect->m_controls.push_back(DescribeControl(*d, port));
        }
    }
    const std::size_t ins = effect->m_audioIn.size();
    // A plug-in with one audio input and one output runs once per channel; one with two and two
    // runs once per block as a stereo pair. Any other layout is refused.
    if ((ins != 1 && ins != 2) || effect->m_audioOut.size() != ins) {
        *why = QStringLiteral(
                   "has %1 audio inputs and %2 outputs; one and one or two and two "
                   "can run")
                   .arg(ins)
                   .arg(effect->m_audioOut.size());
        return nullptr;
    }
    // One float per port, control ports included; every instance connects its control ports here,
    // so all instances share the same values.
    effect->m_portValues = std::make_unique<float[]>(d->PortCount);
    effect->m_values = std::make_unique<std::atomic<float>[]>(effect->m_controls.size());
    for (std::size_t i = 0; i < effect->m_controls.size(); ++i) {
        effect->m_values[i].store(effect->m_controls[i].defaultValue, std::memory_order_relaxed);
    }
    return effect;
}

LadspaEffect::~LadspaEffect() {
    for (Instance& instance : m_instances) {
        destroy(instance);
    }
}

QString LadspaEffect::title() const {
    return QString::fromUtf8(m_descriptor->Name != nullptr ? m_descriptor->Name
                                                           : m_descriptor->Label);
}

float LadspaEffect::value(std::size_t control) const {
    // An index out of range reads as 0.
    return control < m_controls.size() ? m_values[control].load(std::memory_order_relaxed) : 0.0f;
}

void LadspaEffect::setValue(std::size_t control, float value) {
    // A NaN is ignored and the old value kept; other values are clamped into the range, and
    // rounded for integer and toggled controls.
    if (control >= m_controls.size() || !(value == value)) {
        return;
    }
    const LadspaControl& c = m_controls[control];
    float v = std::clamp(value, c.minimum, c.maximum);
    if (c.integer || c.toggled) {
        v = std::round(v);
    }
    m_values[control].store(v, std::memory_order_relaxed);
}

void LadspaEffect::destroy(Instance& instance) {
    for (void* handle : instance.handles) {
        if (m_descriptor->deactivate != nullptr) {
            m_descriptor->deactivate(handle);
        }
        m_descriptor->cleanup(handle);
    }
    instance.handles.clear();
}

// Instances are kept most recently used first: a hit is rotated to the front, and a miss builds a
// new instance there and drops the last one once four are kept.
LadspaEffect::Instance* LadspaEffect::instanceFor(std::uint32_t rate, std::uint32_t chans) {
    const auto found = std::find_if(m_instances.begin(), m_instances.end(), [&](const Instance& i) {
        return i.rate == rate && i.chans == chans;
    });
    if (found != m_instances.end()) {
        std::rotate(m_instances.begin(), found, found + 1);
        return &m_instances.front();
    }
    // A new format on air: instantiating allocates, but only at a switch to a
    // stream of a rate or channel count not heard before.
    Instance made;
    made.rate = rate;
    made.chans = chans;
    // A mono plug-in needs one handle per channel so that each channel keeps its own filter state;
    // a stereo plug-in needs a single handle.
    const std::uint32_t count = m_audioIn.size() == 1 ? chans : 1;
    for (std::uint32_t i = 0; i < count; ++i) {
        void* handle = m_descriptor->instantiate(m_descriptor, rate);
        if (handle == nullptr) {
            // The handles already made are cleaned up, and Process then leaves the block
            // untouched.
            destroy(made);
            return nullptr;
        }
        for (unsigned long port = 0; port < m_descriptor->PortCount; ++port) {
            if (LADSPA_IS_PORT_CONTROL(m_descriptor->PortDescriptors[port])) {
                m_descriptor->connect_port(handle, port, &m_portValues[port]);
            }
        }
        if (m_descriptor->activate != nullptr) {
            m_descriptor->activate(handle);
        }
        made.handles.push_back(handle);
    }
    if (m_instances.size() >= kKeptInstances) {
        destroy(m_instances.back());
        m_instances.pop_back();
    }
    m_instances.insert(m_instances.begin(), std::move(made));
    return &m_instances.front();
}

void LadspaEffect::Process(std::int16_t* samples, std::uint32_t frames, std::uint32_t rate,
                           std::uint32_t chans) {
    // Without an instance the samples pass through unchanged.
    Instance* instance = instanceFor(rate, chans);
    if (instance == nullptr) {
        return;
    }
    // The atomic values are copied into the port values before each run, so a change from the UI
    // thread takes effect from the next block.
    for (std::size_t i = 0; i < m_controlIn.size(); ++i) {
        m_portValues[m_controlIn[i]] = m_values[i].load(std::memory_order_relaxed);
    }
    const std::size_t count = std::size_t{frames} * chans;
    // Buffers only grow, so they allocate only when a block larger than any earlier one arrives.
    for (auto* buffers : {m_in, m_out}) {
        for (int b = 0; b < 2; ++b) {
            if (buffers[b].size() < frames) {
                buffers[b].resize(frames);
            }
        }
    }
    if (m_work.size() < count) {
        m_work.resize(count);
    }
    constexpr float kScale = 1.0f / 32768.0f;
    const LADSPA_Descriptor& d = *m_descriptor;
    const FlushDenormals flush;
    if (m_audioIn.size() == 1) {
        for (std::uint32_t c = 0; c < chans; ++c) {
            for (std::uint32_t f = 0; f < frames; ++f) {
                m_in[0][f] = samples[f * chans + c] * kScale;
            }
            void* handle = instance->handles[c];
            d.connect_port(handle, m_audioIn[0], m_in[0].data());
            d.connect_port(handle, m_audioOut[0], m_out[0].data());
            d.run(handle, frames);
            for (std::uint32_t f = 0; f < frames; ++f) {
                m_work[f * chans + c] = m_out[0][f];
            }
        }
    } else {
        // A mono stream feeds its one channel to both inputs and gets the average of both outputs
        // back.
        const std::uint32_t right = chans > 1 ? 1 : 0;
        // All channels are scaled into the work buffer first, so with more than two channels the
        // ones past the second pass through unchanged.
        for (std::size_t i = 0; i < count; ++i) {
            m_work[i] = samples[i] * kScale;
        }
        for (std::uint32_t f = 0; f < frames; ++f) {
            m_in[0][f] = m_work[std::size_t{f} * chans];
            m_in[1][f] = m_work[std::size_t{f} * chans + right];
        }
        void* handle = instance->handles[0];
        for (int b = 0; b < 2; ++b) {
            d.connect_port(handle, m_audioIn[b], m_in[b].data());
            d.connect_port(handle, m_audioOut[b], m_out[b].data());
        }
        d.run(handle, frames);
        for (std::uint32_t f = 0; f < frames; ++f) {
            if (chans == 1) {
                m_work[f] = 0.5f * (m_out[0][f] + m_out[1][f]);
            } else {
                m_work[std::size_t{f} * chans] = m_out[0][f];
                m_work[std::size_t{f} * chans + 1] = m_out[1][f];
            }
        }
    }
    // Every sample is rewritten, and NaNs from the plug-in become silence.
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = ToSample(m_work[i]);
    }
}

}  // namespace qvm
