/*
 * Receives a screencast from PipeWire on PipeWire's own thread loop and keeps only the newest
 * picture, which a reader on another thread crops and reads on demand. The constructor builds the
 * loop, context, core and stream, registers listeners that forward PipeWire's callbacks to the
 * shared State, and connects with the formats, sizes and rates it accepts. The callbacks run on
 * PipeWire's thread and the public methods on the reader's, and the two meet under State's mutex.
 * The stream ends with a stored reason on a stream or core error, or when it drops back to
 * unconnected.
 */
#include "screencast/PipeWireStream.h"

#include <QRect>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

// The SPA builder macros are C: compound literals and designated initialisers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/debug/types.h>
#pragma GCC diagnostic pop

namespace {

// Only the eight 32-bit layouts offered in the constructor map to a format; anything else gives
// none, and then onProcess hands every buffer back.
ScreenPicture::Format pixelFormatOf(uint32_t spaFormat)
{
    using Format = ScreenPicture::Format;
    switch (spaFormat) {
    case SPA_VIDEO_FORMAT_BGRx: return Format::bgrx;
    case SPA_VIDEO_FORMAT_BGRA: return Format::bgra;
    case SPA_VIDEO_FORMAT_RGBx: return Format::rgbx;
    case SPA_VIDEO_FORMAT_RGBA: return Format::rgba;
    case SPA_VIDEO_FORMAT_xRGB: return Format::xrgb;
    case SPA_VIDEO_FORMAT_xBGR: return Format::xbgr;
    case SPA_VIDEO_FORMAT_ARGB: return Format::argb;
    case SPA_VIDEO_FORMAT_ABGR: return Format::abgr;
    default: return Format::none;
    }
}

} // namespace

// Held behind a unique_ptr, so the address given to PipeWire as the listeners' data does not move
// while the stream lives.
struct PipeWireStream::State {
    pw_thread_loop *loop = nullptr;
    pw_context *context = nullptr;
    pw_core *core = nullptr;
    pw_stream *stream = nullptr;
    spa_hook streamListener{};
    spa_hook coreListener{};

    // Where a picture lies in a buffer PipeWire handed us.
    struct Held {
        // Non-null while a buffer is kept from the producer; it is handed back in onProcess when a
        // newer one arrives, or dropped in onRemoveBuffer.
        pw_buffer *buffer = nullptr;
        const uint8_t *origin = nullptr;
        int stride = 0;
        qint64 available = 0; // bytes from origin
        QSize size;
        ScreenPicture::Format format = ScreenPicture::Format::none;
    };

    // PipeWire's thread writes these (the crop: the owner), the reader reads them. The newest
    // picture stays in PipeWire's buffer, kept from the producer until a newer one arrives, and
    // is copied (cropped) only when the reader asks: a desktop sending 60 pictures a second to
    // a 30 fps recording costs no copies of the ones nobody reads.
    std::mutex lock;
    std::condition_variable arrived;
    // In fractions of the picture, 0 to 1; an empty rectangle means the whole picture.
    QRectF crop;
    Held held;
    // The last picture, cropped, when PipeWire took its buffer back (the stream renegotiating).
    ScreenPicture kept;
    // Counts the pictures that have arrived, so a reader can tell whether anything new has come
    // since its last read.
    quint64 serial = 0;
    bool closing = false;
    // True from the first picture until a held buffer is removed without its crop being copied
    // into kept.
    bool hasPicture = false;
    bool ended = false;
    QString failure;
    // The size from the last format, read by the reader under the lock; `size` below is the copy
    // PipeWire's thread uses without locking.
    QSize negotiated;
    // Negotiated, PipeWire's thread only.
    QSize size;
    ScreenPicture::Format format = ScreenPicture::Format::none;

    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    // Also tears down what a failed constructor left half built.
    ~State()
    {
        // The loop thread stops first so no callback runs during the teardown. Setting closing
        // then keeps onRemoveBuffer, which destroying the stream calls, from copying.
        if (loop)
            pw_thread_loop_stop(loop);
        {
            std::lock_guard guard(lock);
            closing = true;
        }
        // Each part is destroyed only if it was made, in reverse order of creation, so this also
        // cleans up after a constructor that threw.
        if (stream)
            pw_stream_destroy(stream);
        if (core)
            pw_core_disconnect(core);
        if (context)
            pw_context_destroy(context);
        if (loop)
            pw_thread_loop_destroy(loop);
    }

    void end(const QString &why)
    {
        {
            std::lock_guard guard(lock);
            // Only the first reason is kept.
            if (!ended && failure.isEmpty())
                failure = why;
            ended = true;
        }
        // Wakes waitForFirstPicture so it returns false at once instead of waiting out its
        // timeout.
        arrived.notify_all();
    }

    void onParamChanged(uint32_t id, const spa_pod *param)
    {
        // Only a Format param counts; a null param, as when the format is cleared, is ignored.
        if (!param || id != SPA_PARAM_Format)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0)
            return;
        size = QSize(int(info.size.width), int(info.size.height));
        format = pixelFormatOf(info.format);
        {
            std::lock_guard guard(lock);
            negotiated = size;
        }

        // Shared memory only: we offer no DMA-BUF modifiers, so the compositor maps for us.
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod *params[1];
        // Answers the new format with a Buffers param that accepts only memfd or plain-pointer
        // memory, so data.data can be read directly in onProcess.
        params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        pw_stream_update_params(stream, params, 1);
    }

    // The pixels of `from` the crop asks for; empty when they are not all there.
    static QRect cropRect(const Held &from, const QRectF &crop)
    {
        const QRect whole(QPoint(0, 0), from.size);
        QRect wanted = whole;
        if (!crop.isEmpty()) {
            // Example: crop (0.25, 0.5, 0.5, 0.5) on 1920 × 1080 gives x 480 and y 540 at 960 ×
            // 540. Width and height are at least 1 pixel, and the result is clipped to the
            // picture.
            wanted = QRect(int(std::lround(crop.x() * whole.width())), int(std::lround(crop.y() * whole.height())),
                           std::max(1, int(std::lround(crop.width() * whole.width()))),
                           std::max(1, int(std::lround(crop.height() * whole.height()))))
                         .intersected(whole);
        }
        // The rows up to the bottom of the crop must fit in the buffer: at stride 7680 with bottom
        // 1080, 8,294,400 bytes must be available.
        if (wanted.isEmpty() || qint64(from.stride) * (wanted.y() + wanted.height()) > from.available)
            return {};
        return wanted;
    }

    // The part of `from` the crop asks for, copied into `to`; false when it is not all there.
    static bool copyCrop(const Held &from, const QRectF &crop, ScreenPicture &to)
    {
        const QRect wanted = cropRect(from, crop);
        if (wanted.isEmpty())
            return false;
        to.size = wanted.size();
        to.format = from.format;
        // Rows are packed at 4 bytes per pixel, whatever the source stride.
        to.stride = wanted.width() * 4;
        to.pixels.resize(size_t(to.stride) * size_t(wanted.height()));
        for (int row = 0; row < wanted.height(); ++row)
            std::memcpy(to.pixels.data() + size_t(row) * size_t(to.stride),
                        from.origin + qint64(wanted.y() + row) * from.stride + wanted.x() * 4, size_t(to.stride));
        return true;
    }

    void onProcess()
    {
        // Only the newest picture matters: older ones still waiting go straight back.
        pw_buffer *buffer = nullptr;
        // Dequeues until nothing is left, handing each older buffer back as soon as a newer one
        // comes out.
        while (pw_buffer *next = pw_stream_dequeue_buffer(stream)) {
            if (buffer)
                pw_stream_queue_buffer(stream, buffer);
            buffer = next;
        }
        if (!buffer)
            return;
        const spa_data &data = buffer->buffer->datas[0];
        const bool corrupted = data.chunk && (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED);
        // A buffer is handed back unread when it is empty, marked corrupted, arrives before a
        // format is known, or claims rows that do not fit in maxsize after its offset.
        if (!data.data || !data.chunk || data.chunk->size == 0 || corrupted || format == ScreenPicture::Format::none
            || size.isEmpty() || data.chunk->offset > data.maxsize
            || qint64(data.chunk->stride > 0 ? data.chunk->stride : size.width() * 4) * size.height()
                > qint64(data.maxsize) - data.chunk->offset) {
            pw_stream_queue_buffer(stream, buffer);
            return;
        }
        Held arrivedPicture;
        arrivedPicture.buffer = buffer;
        // A stride of zero or less is taken as packed rows of width × 4 bytes.
        arrivedPicture.stride = data.chunk->stride > 0 ? data.chunk->stride : size.width() * 4;
        arrivedPicture.origin = static_cast<const uint8_t *>(data.data) + data.chunk->offset;
        arrivedPicture.available = qint64(data.maxsize) - data.chunk->offset;
        arrivedPicture.size = size;
        arrivedPicture.format = format;
        pw_buffer *previous = nullptr;
        {
            std::lock_guard guard(lock);
            // The swap happens under the lock, but the previous buffer is queued back only after
            // unlocking; by then no reader can be using it, since readers read under the same
            // lock.
            previous = held.buffer;
            held = arrivedPicture;
            ++serial;
            hasPicture = true;
        }
        arrived.notify_all();
        if (previous)
            pw_stream_queue_buffer(stream, previous);
    }

    void onRemoveBuffer(pw_buffer *buffer)
    {
        std::lock_guard guard(lock);
        // Only the held buffer is referenced here; the removal of any other buffer needs nothing.
        if (held.buffer != buffer)
            return;
        // Before PipeWire takes the held buffer back, its crop is copied into kept so readers
        // still get the last picture. When closing, or when the crop does not fit, there is no
        // picture until the next one arrives.
        if (!closing && copyCrop(held, crop, kept))
            kept.serial = serial;
        else
            hasPicture = false;
        held = Held();
    }

    void onStateChanged(pw_stream_state old, pw_stream_state state, const char *error)
    {
        if (state == PW_STREAM_STATE_ERROR)
            end(QStringLiteral("the PipeWire stream failed: %1").arg(QString::fromUtf8(error ? error : "unknown")));
        else if (state == PW_STREAM_STATE_UNCONNECTED && old != PW_STREAM_STATE_UNCONNECTED)
            end(QStringLiteral("the PipeWire stream ended"));
    }
};

namespace {

// Static callback tables: each lambda casts the data pointer back to the State that was registered
// with the listener.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events events{};
    events.version = PW_VERSION_STREAM_EVENTS;
    events.state_changed = [](void *data, pw_stream_state old, pw_stream_state state, const char *error) {
        static_cast<PipeWireStream::State *>(data)->onStateChanged(old, state, error);
    };
    events.param_changed = [](void *data, uint32_t id, const spa_pod *param) {
        static_cast<PipeWireStream::State *>(data)->onParamChanged(id, param);
    };
    events.process = [](void *data) { static_cast<PipeWireStream::State *>(data)->onProcess(); };
    events.remove_buffer = [](void *data, pw_buffer *buffer) { static_cast<PipeWireStream::State *>(data)->onRemoveBuffer(buffer); };
    return events;
}();

const pw_core_events kCoreEvents = [] {
    pw_core_events events{};
    events.version = PW_VERSION_CORE_EVENTS;
    events.error = [](void *data, uint32_t id, int, int result, const char *message) {
        // Only errors on the core object itself end the stream. result is a negative errno, hence
        // the minus in strerror(-result).
        if (id == PW_ID_CORE)
            static_cast<PipeWireStream::State *>(data)->end(
                QStringLiteral("PipeWire: %1 (%2)").arg(QString::fromUtf8(message ? message : ""), QString::fromUtf8(strerror(-result))));
    };
    return events;
}();

} // namespace

PipeWireStream::PipeWireStream(int pipeWireFd, quint32 nodeId, const QRectF &crop, int framesPerSecond)
    : m_state(std::make_unique<State>())
{
    static std::once_flag initialised;
    // pw_init runs once per process, whichever stream is created first.
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
    State &s = *m_state;
    s.crop = crop;
    s.loop = pw_thread_loop_new("tovrika-screencast", nullptr);
    if (!s.loop) {
        ::close(pipeWireFd);
        throw std::runtime_error("no PipeWire loop");
    }
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (!s.context || pw_thread_loop_start(s.loop) < 0) {
        ::close(pipeWireFd);
        throw std::runtime_error("no PipeWire context");
    }
    // The loop thread is already running, so the objects it uses are created with the loop locked,
    // and every exit below unlocks it first.
    pw_thread_loop_lock(s.loop);
    s.core = pw_context_connect_fd(s.context, pipeWireFd, nullptr, 0);
    if (!s.core) {
        pw_thread_loop_unlock(s.loop);
        // The throw leaves the parts already made to ~State, which runs as m_state is destroyed.
        throw std::runtime_error("cannot connect to PipeWire");
    }
    pw_core_add_listener(s.core, &s.coreListener, &kCoreEvents, &s);
    s.stream = pw_stream_new(s.core, "Tovrika screen",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                               PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!s.stream) {
        pw_thread_loop_unlock(s.loop);
        throw std::runtime_error("cannot create a PipeWire stream");
    }
    pw_stream_add_listener(s.stream, &s.streamListener, &kStreamEvents, &s);

    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    // The offer: sizes from 1 × 1 to 16384 × 16384 with 1920 × 1080 preferred, and rates from 0 to
    // 240 with 30 preferred.
    const spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
    const spa_rectangle minimumSize = SPA_RECTANGLE(1, 1);
    const spa_rectangle maximumSize = SPA_RECTANGLE(16384, 16384);
    const spa_fraction defaultRate = SPA_FRACTION(30, 1);
    const spa_fraction minimumRate = SPA_FRACTION(0, 1);
    const spa_fraction maximumRate = SPA_FRACTION(240, 1);
    // No more pictures than the reader takes: the desktop reads the screen that much less.
    const spa_fraction wantedRate = SPA_FRACTION(uint32_t(std::clamp(framesPerSecond, 1, 240)), 1);
    const spa_pod *params[1];
    params[0] = static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ARGB,
                               SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minimumSize, &maximumSize),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minimumRate, &maximumRate),
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&wantedRate, &minimumRate, &wantedRate)));
    // AUTOCONNECT links to nodeId, and MAP_BUFFERS has PipeWire map memfd buffers, so data.data is
    // usable.
    const int status = pw_stream_connect(s.stream, PW_DIRECTION_INPUT, nodeId,
                                         pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    pw_thread_loop_unlock(s.loop);
    if (status < 0)
        throw std::runtime_error(std::string("cannot connect the PipeWire stream: ") + strerror(-status));
}

// Defined here, where State is complete, so the unique_ptr can delete it.
PipeWireStream::~PipeWireStream() = default;

void PipeWireStream::setCrop(const QRectF &crop)
{
    std::lock_guard guard(m_state->lock);
    // Applies from the next read: a held picture is cropped again, while a kept picture stays as
    // it was cropped.
    m_state->crop = crop;
}

// The reader runs under the lock with a pointer into PipeWire's buffer, so it must not keep that
// pointer. Until it returns, onProcess cannot swap the buffer out and hand it back.
bool PipeWireStream::readLatestPicture(const Reader &reader)
{
    State &s = *m_state;
    std::lock_guard guard(s.lock);
    if (s.ended || !s.hasPicture)
        return false;
    if (s.held.buffer) {
        const QRect wanted = State::cropRect(s.held, s.crop);
        // A crop that does not fit gives false while hasPicture stays true.
        if (wanted.isEmpty())
            return false;
        reader(s.held.origin + qint64(wanted.y()) * s.held.stride + wanted.x() * 4, s.held.stride, wanted.size(), s.held.format);
        return true;
    }
    // Without a held buffer, the kept copy, already cropped, is read as it is.
    reader(s.kept.pixels.data(), s.kept.stride, s.kept.size, s.kept.format);
    return true;
}

quint64 PipeWireStream::serial() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->serial;
}

QSize PipeWireStream::streamSize() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->negotiated;
}

bool PipeWireStream::waitForFirstPicture(int timeoutMilliseconds)
{
    std::unique_lock guard(m_state->lock);
    // Returns early on the first picture or on the end; a timeout with neither gives false.
    m_state->arrived.wait_for(guard, std::chrono::milliseconds(timeoutMilliseconds),
                              [this] { return m_state->hasPicture || m_state->ended; });
    return m_state->hasPicture && !m_state->ended;
}

bool PipeWireStream::latestPicture(ScreenPicture &picture)
{
    State &s = *m_state;
    std::lock_guard guard(s.lock);
    if (s.ended || !s.hasPicture)
        return false;
    if (s.held.buffer) {
        // Copies the current crop of the held buffer; a crop that does not fit gives false.
        if (!State::copyCrop(s.held, s.crop, picture))
            return false;
        picture.serial = s.serial;
        return true;
    }
    picture.size = s.kept.size;
    picture.format = s.kept.format;
    picture.stride = s.kept.stride;
    picture.serial = s.kept.serial;
    // The kept picture is already cropped, so it is copied whole with its own serial.
    picture.pixels.assign(s.kept.pixels.begin(), s.kept.pixels.end());
    return true;
}

bool PipeWireStream::hasEnded() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->ended;
}

QString PipeWireStream::failure() const
{
    std::lock_guard guard(m_state->lock);
    if (!m_state->failure.isEmpty())
        return m_state->failure;
    // With no recorded reason, a stream that never sent a picture still reports one; a stream that
    // has sent pictures gives an empty string.
    return m_state->hasPicture ? QString() : QStringLiteral("the PipeWire stream sent no picture");
}
