#pragma once
// Library thumbnails: fetched from their address when a row first needs one, decoded and cut
// to the row's size off the main thread, and kept for the rows drawn next. A few load at once,
// the most recently asked first; one that fails is not asked again, and its row keeps the
// placeholder.

#include <QCache>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <optional>
#include <qcorotask.h>

class QNetworkAccessManager;

class ThumbnailCache final : public QObject {
    Q_OBJECT
public:
    ThumbnailCache(QNetworkAccessManager &network, QSize size, QObject *parent = nullptr);

    // The picture when loaded; otherwise nothing, and the load is started (http and https only).
    std::optional<QPixmap> thumbnail(const QString &url, qreal devicePixelRatio);
    bool hasFailed(const QString &url) const { return m_failed.contains(url); }

    static constexpr int parallelLoads = 4;
    static constexpr int queueLength = 48; // asked longer ago than this: scrolled past

signals:
    void loaded(const QString &url);

private:
    void startNext();
    QCoro::Task<> load(QString url, qreal devicePixelRatio);

    QNetworkAccessManager &m_network;
    QSize m_size;
    QCache<QString, QPixmap> m_pictures;
    QSet<QString> m_failed;
    QSet<QString> m_loading;
    QStringList m_queue; // newest first
    qreal m_queueRatio = 1.0;
    int m_running = 0;
};
