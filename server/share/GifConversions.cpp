/*
 * A single worker thread takes conversion jobs from a queue. convert() hands out one shared future
 * per source key, so repeated requests wait on the same job. A failed result drops its key so the
 * conversion can be asked for again. The destructor raises m_stopping, which makes the worker fail
 * every job still queued, and then joins the thread.
 */
#include "server/share/GifConversions.h"

#include "server/Crypto.h"
#include "server/share/MediaTools.h"

#include <QFile>
#include <QFileInfo>

// The worker thread starts during construction. This relies on m_worker being declared last, after
// every member that work() uses.
GifConversions::GifConversions(BlobStore &blobs, const StopSignal &stop)
    : m_blobs(blobs)
    , m_stop(stop)
    , m_worker([this] { work(); })
{
}

GifConversions::~GifConversions()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

std::shared_future<GifConversions::Outcome> GifConversions::convert(const BlobRecord &source)
{
    // The same name with other bytes (a repeated upload) is another conversion.
    const QString key = source.name + QLatin1Char(':') + QString::number(source.sizeBytes.value_or(0));
    // The key is the name plus the size, and a missing size counts as 0. A successful result stays
    // in m_results, so later calls get it at once without converting again.
    std::lock_guard lock(m_mutex);
    if (const auto found = m_results.find(key); found != m_results.end())
        return found->second;
    Job job{source, key, {}};
    std::shared_future<Outcome> result = job.promise.get_future().share();
    m_results.emplace(key, result);
    m_queue.push_back(std::move(job));
    m_wake.notify_one();
    return result;
}

void GifConversions::work()
{
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_stopping) {
            // Jobs still in the queue get a failed outcome, so nobody waiting on them blocks
            // forever. The job being converted has already left the queue.
            for (Job &job : m_queue)
                job.promise.set_value({std::nullopt, QStringLiteral("The service is stopping.")});
            return;
        }
        Job job = std::move(m_queue.front());
        m_queue.pop_front();
        // The lock is released during the conversion, so convert() can queue new jobs or share
        // existing ones in the meantime.
        lock.unlock();

        Outcome outcome;
        try {
            outcome = run(job.source);
        } catch (const std::exception &error) {
            outcome.problem = QStringLiteral("The GIF conversion failed: %1").arg(QString::fromUtf8(error.what()));
        }
        lock.lock();
        // A failed conversion may be asked for again.
        if (!outcome.gifBlobName)
            m_results.erase(job.key);
        lock.unlock();
        // The value is set only after a failed key has been erased. A waiter that retries after a
        // failure therefore starts a new conversion instead of getting this one again.
        job.promise.set_value(std::move(outcome));
    }
}

GifConversions::Outcome GifConversions::run(const BlobRecord &source)
{
    const QString made = m_blobs.incomingFolder() + QStringLiteral("/gif-") + Crypto::randomToken(9) + QStringLiteral(".gif");
    const QString problem = MediaTools::makeGif(m_blobs.path(source.name), made, m_stop);
    if (!problem.isEmpty())
        return {std::nullopt, QStringLiteral("The video could not be converted to a GIF: %1").arg(problem)};
    const QString name = m_blobs.create(source.ownerId, QStringLiteral("image/gif"), source.name);
    // The GIF is built outside the store and moved to the new blob's path only once it is
    // complete.
    if (!QFile::rename(made, m_blobs.path(name))) {
        QFile::remove(made);
        return {std::nullopt, QStringLiteral("The converted GIF could not be stored.")};
    }
    // The blob is marked uploaded with the size read from disk after the move.
    m_blobs.markUploaded(name, QFileInfo(m_blobs.path(name)).size());
    return {name, QString()};
}
