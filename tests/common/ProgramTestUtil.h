#pragma once
// For tests that run the whole program: a program folder whose update server does not answer, and
// a helper that answers the modal dialogs as they come up.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace testutil {

// Writes the settings file of a program folder in `dir` whose update server is a closed local port,
// plus `more` (ini lines, "\r\n" each; %1 is the folder). Returns the folder with a trailing slash,
// or an empty text when the file cannot be written.
inline QString writeProgramIni(const QTemporaryDir &dir, const QString &more)
{
    quint16 closed;
    {
        QTcpServer s;
        s.listen(QHostAddress::LocalHost);
        closed = s.serverPort();
    }
    const QString folder = QDir(dir.path()).absolutePath() + QLatin1Char('/');
    QFile ini(folder + QStringLiteral("KDR02.x64.ini"));
    if (!ini.open(QIODevice::WriteOnly)) return QString();
    const QString text = QStringLiteral("[ProgSett]\r\naUpdateServer=https://127.0.0.1:%1\r\n").arg(closed) + QString(more).replace(QStringLiteral("%1"), folder);
    if (ini.write(text.toUtf8()) < 0) return QString();
    return folder;
}

// Answers every modal dialog that comes up with `answer`, once each.
class Answerer : public QObject {
public:
    explicit Answerer(std::function<void(QWidget *)> answer) : m_answer(std::move(answer))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || w == m_last) return;
            m_last = w;
            m_answer(w);
        });
        m_poll.start(30);
    }

private:
    std::function<void(QWidget *)> m_answer;
    QPointer<QWidget> m_last;
    QTimer m_poll;
};

} // namespace testutil
