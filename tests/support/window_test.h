// What the window's tests share: each test in a fresh folder as the current
// directory, with a template file, and the form's components found by name.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <memory>

namespace movrel::testing {

template <typename Widget>
Widget& Child(QWidget& form, const char* name) {
    auto* widget = form.findChild<Widget*>(QLatin1String(name));
    if (widget == nullptr) qFatal("no %s in the form", name);
    return *widget;
}

// The base of a test class: its init() calls EnterFreshFolder and its
// cleanup() LeaveFolder. The writer's own template file is looked for in
// config/ of the fresh folder.
class WindowTest : public QObject {
  protected:
    void EnterFreshFolder(const QByteArray& templates) {
        previous_ = QDir::currentPath();
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(QDir::setCurrent(dir_->path()));
        // The writer's own template file would be there, were it made.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(Path(QStringLiteral("config"))));
        Write(QStringLiteral("movreld.txt"), templates);
    }

    void LeaveFolder() {
        QDir::setCurrent(previous_);
        dir_.reset();
    }

    QString Path(const QString& name) const { return dir_->filePath(name); }
    void Write(const QString& name, const QByteArray& bytes) const {
        QFile file(Path(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), bytes.size());
    }
    QByteArray Read(const QString& name) const {
        QFile file(Path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool Exists(const QString& name) const { return QFile::exists(Path(name)); }

    std::unique_ptr<QTemporaryDir> dir_;

  private:
    QString previous_;
};

}  // namespace movrel::testing
