#pragma once
// The recorder's view of a screen-cast PipeWire stream: its latest picture, cropped to a part
// of the picture given as fractions of its size, in the encoder's pixel formats.

#include "platform/linux/VideoFrameSource.h"
#include "screencast/PipeWireStream.h"

#include <QRectF>
#include <QString>

class PipeWireFrames final : public VideoFrameSource {
public:
    // Takes ownership of `pipeWireFd`. `crop` in fractions of the picture (0..1); empty: all.
    // Pictures come at most `framesPerSecond` a second. Throws std::runtime_error when
    // PipeWire cannot be reached.
    PipeWireFrames(int pipeWireFd, quint32 nodeId, const QRectF &crop, int framesPerSecond);

    bool waitForFirstPicture(int timeoutMilliseconds) override;
    bool latestPicture(VideoPicture &picture) override;
    bool readLatestPicture(const Reader &reader) override;
    // Why the stream ended or never started, for the log.
    QString failure() const;

private:
    PipeWireStream m_stream;
    ScreenPicture m_picture; // reused between frames; the recorder's thread only
};
