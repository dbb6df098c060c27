/*
 * Adapts a PipeWireStream to the recorder's VideoFrameSource. Waits and failures pass straight
 * through, and each ScreenPicture layout is translated to the matching FFmpeg pixel format.
 */
#include "platform/linux/PipeWireFrames.h"

namespace {

AVPixelFormat pixelFormatOf(ScreenPicture::Format format)
{
    using Format = ScreenPicture::Format;
    switch (format) {
    case Format::bgrx: return AV_PIX_FMT_BGR0;
    case Format::bgra: return AV_PIX_FMT_BGRA;
    case Format::rgbx: return AV_PIX_FMT_RGB0;
    case Format::rgba: return AV_PIX_FMT_RGBA;
    case Format::xrgb: return AV_PIX_FMT_0RGB;
    case Format::xbgr: return AV_PIX_FMT_0BGR;
    case Format::argb: return AV_PIX_FMT_ARGB;
    case Format::abgr: return AV_PIX_FMT_ABGR;
    case Format::none: break;
    }
    // Format::none, and any value the switch does not list, gives AV_PIX_FMT_NONE.
    return AV_PIX_FMT_NONE;
}

} // namespace

PipeWireFrames::PipeWireFrames(int pipeWireFd, quint32 nodeId, const QRectF &crop, int framesPerSecond)
    : m_stream(pipeWireFd, nodeId, crop, framesPerSecond)
{
}

bool PipeWireFrames::waitForFirstPicture(int timeoutMilliseconds)
{
    return m_stream.waitForFirstPicture(timeoutMilliseconds);
}

bool PipeWireFrames::latestPicture(VideoPicture &picture)
{
    if (!m_stream.latestPicture(m_picture))
        return false;
    picture.size = m_picture.size;
    picture.stride = m_picture.stride;
    picture.format = pixelFormatOf(m_picture.format);
    // Swapping instead of copying hands over the pixels and leaves the caller's former buffer in
    // m_picture, where the next call refills it.
    picture.pixels.swap(m_picture.pixels);
    return true;
}

bool PipeWireFrames::readLatestPicture(const Reader &reader)
{
    // The reader is captured by reference, so the stream has to call it before readLatestPicture
    // returns.
    return m_stream.readLatestPicture([&reader](const uint8_t *pixels, int stride, QSize size, ScreenPicture::Format format) {
        reader(pixels, stride, size, pixelFormatOf(format));
    });
}

QString PipeWireFrames::failure() const
{
    return m_stream.failure();
}
