// Reads job files' pictures on a pool of our own and hands them to the GUI thread.
#include "printers/OrraJobPictures.h"

#include "printers/OrraJobMetadata.h"

#include <QMetaObject>
#include <QPointer>
#include <QtConcurrent>

OrraJobPictures::OrraJobPictures(QObject* parent) : QObject(parent) {
    // One file at a time: a queue of large files must not take every core from the prints being sent.
    m_pool.setMaxThreadCount(1);
}

OrraJobPictures::~OrraJobPictures() {
    m_pool.clear();
    m_pool.waitForDone();
}

QImage OrraJobPictures::picture(const QString& path) {
    if (path.isEmpty())
        return QImage();
    const auto known = m_pictures.constFind(path);
    if (known != m_pictures.constEnd())
        return *known;
    if (m_reading.contains(path))
        return QImage();
    m_reading.insert(path);
    QPointer<OrraJobPictures> self(this);
    QtConcurrent::run(&m_pool, [self, path] {
        QImage picture = OrraJobMetadata::read(path)->picture;
        if (picture.width() > kSide || picture.height() > kSide)
            picture = picture.scaled(kSide, kSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // The object waits for this task before it goes, so self is still there to be posted to.
        QMetaObject::invokeMethod(
            self.data(),
            [self, path, picture] {
                if (!self)
                    return;
                self->m_reading.remove(path);
                self->m_pictures.insert(path, picture);
                emit self->ready(path);
            },
            Qt::QueuedConnection);
    });
    return QImage();
}
