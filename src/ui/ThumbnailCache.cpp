/*
 * Hands out thumbnails by address, loading missing ones in the background. thumbnail answers from
 * the cache or queues the address; startNext then runs up to parallelLoads load coroutines from
 * the front of the queue. Each load downloads, decodes and crops on a worker thread, then stores
 * the picture and emits loaded, or marks the address failed. The counter m_running, the m_loading
 * set and the queue are shared by these three steps, and each finished load calls startNext again.
 */
#include "ui/ThumbnailCache.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPointer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>
#include <qcoronetworkreply.h>

namespace {
constexpr int kTimeoutMs = 30000;
// A download that passes this many bytes is aborted and counts as failed.
constexpr qint64 kMaxBytes = 8 * 1024 * 1024;

// The picture scaled to cover `target` and cut to it around its centre. Large pictures are
// scaled while being decoded.
QImage coverImage(const QByteArray &data, QSize target)
{
    QBuffer buffer;
    buffer.setData(data);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        // Example: a 4000x3000 picture for a 200x100 target covers it at 200x150, so it is decoded
        // at that size. It is then cropped at 0,25 to 200x100.
        const QSize covering = size.scaled(target, Qt::KeepAspectRatioByExpanding);
        // Only shrinks while decoding; smaller pictures are decoded whole and scaled up below.
        if (covering.width() < size.width())
            reader.setScaledSize(covering);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image = image.scaled(target, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QRect centre(QPoint((image.width() - target.width()) / 2, (image.height() - target.height()) / 2), target);
    return image.copy(centre);
}
} // namespace

// The cache holds at most 400 pictures, each inserted with the default cost of one.
ThumbnailCache::ThumbnailCache(QNetworkAccessManager &network, QSize size, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_size(size)
    , m_pictures(400)
{
}

std::optional<QPixmap> ThumbnailCache::thumbnail(const QString &url, qreal devicePixelRatio)
{
    if (const QPixmap *picture = m_pictures.object(url))
        return *picture;
    // A failed address is never tried again, and one already loading is not queued twice.
    if (m_failed.contains(url) || m_loading.contains(url))
        return std::nullopt;
    const QUrl address(url, QUrl::StrictMode);
    if (!address.isValid() || (address.scheme() != QLatin1String("https") && address.scheme() != QLatin1String("http"))) {
        m_failed.insert(url);
        return std::nullopt;
    }
    // Moves the address to the front, as the newest request. The oldest beyond queueLength are
    // dropped and will be queued again if asked for later.
    m_queue.removeOne(url);
    m_queue.prepend(url);
    while (m_queue.size() > queueLength)
        m_queue.removeLast();
    // One ratio serves the whole queue: loads started from now on use the ratio of the latest
    // request.
    m_queueRatio = devicePixelRatio;
    startNext();
    return std::nullopt;
}

void ThumbnailCache::startNext()
{
    while (m_running < parallelLoads && !m_queue.isEmpty()) {
        const QString url = m_queue.takeFirst();
        m_loading.insert(url);
        ++m_running;
        load(url, m_queueRatio);
    }
}

QCoro::Task<> ThumbnailCache::load(QString url, qreal devicePixelRatio)
{
    QPointer<ThumbnailCache> self(this);
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(kTimeoutMs);
    request.setMaximumRedirectsAllowed(3);
    QNetworkReply *reply = m_network.get(request);
    // Aborting ends the reply with an error, so the address is marked failed.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > kMaxBytes)
            reply->abort();
    });
    co_await reply;
    // The cache may have been destroyed while the reply was pending; then no member is touched.
    if (!self) {
        reply->deleteLater();
        co_return;
    }
    const bool ok = reply->error() == QNetworkReply::NoError;
    const QByteArray data = ok ? reply->readAll() : QByteArray();
    reply->deleteLater();

    QImage image;
    if (ok && !data.isEmpty()) {
        // The target is in device pixels; 160x90 at ratio 2 becomes 320x180.
        const QSize target = m_size * devicePixelRatio;
        image = co_await QtConcurrent::run([data, target] { return coverImage(data, target); });
    }
    // Checked again, because the cache may be gone once the worker thread finishes.
    if (!self)
        co_return;
    --m_running;
    m_loading.remove(url);
    if (image.isNull()) {
        m_failed.insert(url);
    } else {
        auto *picture = new QPixmap(QPixmap::fromImage(image));
        // With the ratio set, the pixmap is drawn at the logical size m_size.
        picture->setDevicePixelRatio(devicePixelRatio);
        m_pictures.insert(url, picture);
        emit loaded(url);
    }
    startNext();
}
