#include "app/WindowIcon.h"

#include <QDir>
#include <QIconEngine>
#include <QImageReader>
#include <QPixmap>

namespace {

constexpr int kLargestWindowIcon = 64;

class LazyImagesEngine : public QIconEngine {
public:
    // The size of each image is in its name, zuxfiler-<size>.png: listing
    // them opens none.
    LazyImagesEngine() {
        for (const QString& name : QDir(QStringLiteral(":/icon")).entryList(QDir::Files)) {
            const int size = name.section(u'-', 1).section(u'.', 0, 0).toInt();
            if (size > 0 && size <= kLargestWindowIcon) {
                files_.append(QStringLiteral(":/icon/") + name);
                sizes_.append(QSize(size, size));
            }
        }
    }

    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return mode == QIcon::Normal && state == QIcon::Off ? sizes_ : QList<QSize>();
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return images().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return images().pixmap(size, mode, state);
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        images().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QIconEngine* clone() const override { return new LazyImagesEngine(*this); }

private:
    const QIcon& images() {
        if (images_.isNull()) {
            for (const QString& file : files_) {
                // PNG and nothing else: a reader left to guess loads every
                // image plugin Qt has, to ask each whether the file is its kind.
                QImageReader reader(file, "png");
                reader.setAutoDetectImageFormat(false);
                images_.addPixmap(QPixmap::fromImage(reader.read()));
            }
        }
        return images_;
    }

    QStringList files_;
    QList<QSize> sizes_;
    QIcon images_;
};

}  // namespace

QIcon WindowIcon() { return QIcon(new LazyImagesEngine); }
