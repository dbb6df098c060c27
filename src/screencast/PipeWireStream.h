#pragma once
// Reads a screen-cast PipeWire stream (shared-memory buffers) on PipeWire's own thread and
// keeps its latest picture, cropped to a part of the picture given as fractions of its size,
// so the crop holds whatever pixel size the compositor hands out (scaled outputs). The crop
// may change while the stream runs.

#include <QRectF>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct ScreenPicture {
    // Byte order in memory, 4 bytes a pixel.
    enum class Format { none, bgrx, bgra, rgbx, rgba, xrgb, xbgr, argb, abgr };

    std::vector<uint8_t> pixels;
    int stride = 0;
    QSize size;
    Format format = Format::none;
    // Counts the pictures the stream delivered; equal serials are the same picture.
    quint64 serial = 0;
};

class PipeWireStream {
public:
    // Takes ownership of `pipeWireFd`. `crop` in fractions of the picture (0..1); empty: all.
    // The desktop is asked for at most `framesPerSecond` pictures a second. Throws
    // std::runtime_error when PipeWire cannot be reached.
    PipeWireStream(int pipeWireFd, quint32 nodeId, const QRectF &crop, int framesPerSecond);
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream &) = delete;
    PipeWireStream &operator=(const PipeWireStream &) = delete;

    // From the next picture on.
    void setCrop(const QRectF &crop);
    // Blocks until the first picture is there; false when none came within the time or the
    // stream failed.
    bool waitForFirstPicture(int timeoutMilliseconds);
    // Copies the latest picture into `picture` (its buffer is reused); false once the stream
    // has ended or before the first picture.
    bool latestPicture(ScreenPicture &picture);
    // Hands the latest picture, cropped, to `reader` where it lies, without a copy: the pixels
    // are valid during the call only, and no newer picture replaces them meanwhile. False like
    // latestPicture, without calling `reader`.
    using Reader = std::function<void(const uint8_t *pixels, int stride, QSize size, ScreenPicture::Format format)>;
    bool readLatestPicture(const Reader &reader);
    // The serial of the newest picture (0 before the first).
    quint64 serial() const;
    // The whole picture's size in pixels as negotiated (empty before).
    QSize streamSize() const;
    // The stream failed or the desktop ended it.
    bool hasEnded() const;
    // Why the stream ended or never started, for the log.
    QString failure() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
