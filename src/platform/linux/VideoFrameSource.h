#pragma once
// Pictures handed to the recorder by something other than x11grab (a PipeWire stream): the
// source keeps its latest picture, the recorder takes a copy whenever a frame is due, so a
// desktop that only sends changed pictures still gives a steady frame rate.

#include <QSize>
#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
}

struct VideoPicture {
    std::vector<uint8_t> pixels;
    int stride = 0;
    QSize size;
    AVPixelFormat format = AV_PIX_FMT_NONE;
};

class VideoFrameSource {
public:
    virtual ~VideoFrameSource() = default;
    // Blocks until the first picture is there; false when none came within the time or the
    // stream failed.
    virtual bool waitForFirstPicture(int timeoutMilliseconds) = 0;
    // Copies the latest picture into `picture`; false once the stream has ended.
    virtual bool latestPicture(VideoPicture &picture) = 0;
    // Hands the latest picture to `reader` where it lies, valid during the call only; false
    // once the stream has ended. Spares the copy of a picture that is converted at once.
    using Reader = std::function<void(const uint8_t *pixels, int stride, QSize size, AVPixelFormat format)>;
    virtual bool readLatestPicture(const Reader &reader) = 0;
};
