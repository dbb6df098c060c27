#pragma once
// Reads a screen-cast PipeWire stream (shared memory buffers) on PipeWire's own thread and
// keeps its latest picture, cropped to a part of the picture given as fractions of its size,
// so the crop holds whatever pixel size the compositor hands out (scaled outputs).

#include "platform/linux/VideoFrameSource.h"

#include <QRectF>
#include <QString>
#include <memory>

class PipeWireFrames final : public VideoFrameSource {
public:
    // Takes ownership of `pipeWireFd`. `crop` in fractions of the picture (0..1); empty: all.
    // Throws std::runtime_error when PipeWire cannot be reached.
    PipeWireFrames(int pipeWireFd, quint32 nodeId, const QRectF &crop);
    ~PipeWireFrames() override;

    bool waitForFirstPicture(int timeoutMilliseconds) override;
    bool latestPicture(VideoPicture &picture) override;
    // Why the stream ended or never started, for the log.
    QString failure() const;

    struct State;

private:
    std::unique_ptr<State> m_state;
};
