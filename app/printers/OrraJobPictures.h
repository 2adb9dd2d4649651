// The part's picture of each job file, read off the GUI thread once per file and kept for lists to show.
#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

// A list asks for a file's picture as it paints a row: the first ask starts reading the file on a worker
// and answers with nothing; ready() says when the picture (or the lack of one) is known, and later asks
// answer from memory. Pictures are kept small (at most kSide on a side).
class OrraJobPictures : public QObject {
    Q_OBJECT
public:
    static constexpr int kSide = 96;

    explicit OrraJobPictures(QObject* parent = nullptr);
    // Waits for a reading under way: its result is not wanted, but its thread is ours.
    ~OrraJobPictures() override;

    // Null while the file is being read and for a file without a picture.
    QImage picture(const QString& path);

signals:
    void ready(const QString& path);

private:
    QThreadPool m_pool;
    QHash<QString, QImage> m_pictures;
    QSet<QString> m_reading;
};
