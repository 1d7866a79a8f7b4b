/*
 * Builds a throwaway certificate authority with the openssl command-line tool, then serves HTTP or
 * HTTPS on the loopback address from a route table keyed by request path, recording each parsed
 * request so tests can check its headers afterwards. TestPki::make must succeed before its
 * certificates and keys go to TestServer::listen. Tests fill the public routes field before the
 * client runs and read requests after it. Answers are sent from timers owned by each socket, so
 * nothing goes out until control returns to the event loop that the test and the server share.
 */
#pragma once
// A real HTTPS update server on 127.0.0.1 for the update tests: a test CA and server certificates
// made with openssl, an in-process QSslServer (or a plain QTcpServer) answering from a route table,
// and a record of every request it got.
#include "store/UpdateConfig.h"

#include <QFile>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

namespace updatetest {

// Certificates for one test run: a CA and a server certificate for 127.0.0.1 signed by it, and
// a self-signed one that nobody trusts.
class TestPki {
public:
    // The && chain runs each step only if the one before succeeded, and the first failure leaves
    // its message in m_error. The CA signs itself with CA:TRUE and keyCertSign. The server
    // certificate is signed by that CA with server.ext as its extensions. The rogue certificate is
    // self-signed with the same name and address but chains to nothing the client is given.
    bool make()
    {
        // An invalid temporary folder would make every path() below meaningless, so stop before
        // writing anything.
        if (!m_dir.isValid()) return fail("no temporary folder");
        QFile ext(path("server.ext"));
        if (!ext.open(QIODevice::WriteOnly)) return fail("cannot write server.ext");
        ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n"
                  "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
        ext.close();
        // Options shared by every req call: a fresh P-256 key, left unencrypted by -nodes so
        // load() can read it without a passphrase.
        const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
        return openssl(QStringList{"req", "-x509"} + ec + QStringList{"-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2",
                                   "-subj", "/CN=KDR update test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                                   "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
               openssl(QStringList{"req"} + ec + QStringList{"-keyout", path("server.key"), "-out", path("server.csr"), "-subj", "/CN=127.0.0.1"}) &&
               openssl({"x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
                        "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext")}) &&
               openssl(QStringList{"req", "-x509"} + ec + QStringList{"-keyout", path("rogue.key"), "-out", path("rogue.pem"), "-days", "2",
                                   "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}) &&
               load();
    }
    QString error() const { return m_error; }
    QString caFile() const { return path("ca.pem"); }
    QList<QSslCertificate> ca() const { return m_ca; }
    // Public so tests can pass them to TestServer::listen; null until load() succeeds.
    QSslCertificate serverCert, rogueCert;
    QSslKey serverKey, rogueKey;

private:
    QString path(const QString &name) const { return m_dir.filePath(name); }
    bool fail(const QString &e)
    {
        m_error = e;
        return false;
    }
    // Runs openssl as found on PATH and waits up to 30 s. A timeout, a crash or a nonzero exit all
    // count as failure, and the message names the subcommand (args.first()) followed by openssl's
    // standard error.
    bool openssl(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("openssl"), args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            return fail(QStringLiteral("openssl %1 failed: %2").arg(args.first(), QString::fromLocal8Bit(p.readAllStandardError())));
        return true;
    }
    // An unreadable file gives an empty array, which load() then sees as a null certificate or
    // key.
    static QByteArray read(const QString &p)
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // All five results are checked together, so any missing or unparsable file fails with one
    // message.
    bool load()
    {
        m_ca = QSslCertificate::fromPath(caFile());
        serverCert = QSslCertificate(read(path("server.pem")));
        serverKey = QSslKey(read(path("server.key")), QSsl::Ec);
        rogueCert = QSslCertificate(read(path("rogue.pem")));
        rogueKey = QSslKey(read(path("rogue.key")), QSsl::Ec);
        if (m_ca.isEmpty() || serverCert.isNull() || serverKey.isNull() || rogueCert.isNull() || rogueKey.isNull())
            return fail(QStringLiteral("cannot load the generated certificates"));
        return true;
    }
    QTemporaryDir m_dir;
    QList<QSslCertificate> m_ca;
    QString m_error;
};

// One canned answer; a default Route is a 200 with an empty body and no extra headers.
struct Route {
    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    bool hangUp = false; // close the connection without an answer
    int delayMs = 0;     // answer after this long
};

struct Request {
    QByteArray method, path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
};

// Serves one request per connection from `routes` (by path); anything else gets 404.
class TestServer {
public:
    // With a certificate: HTTPS; without: plain HTTP.
    bool listen(const QSslCertificate &cert = QSslCertificate(), const QSslKey &key = QSslKey())
    {
        // A null certificate selects plain TCP. Otherwise QSslServer presents the certificate and
        // key and does not ask the client for a certificate.
        if (!cert.isNull()) {
            auto *ssl = new QSslServer;
            QSslConfiguration c = QSslConfiguration::defaultConfiguration();
            c.setLocalCertificate(cert);
            c.setPrivateKey(key);
            c.setPeerVerifyMode(QSslSocket::VerifyNone);
            ssl->setSslConfiguration(c);
            // reset also drops any server left from an earlier listen call on this object.
            m_server.reset(ssl);
            m_scheme = QStringLiteral("https");
        } else {
            m_server = std::make_unique<QTcpServer>();
            m_scheme = QStringLiteral("http");
        }
        // The loop drains every queued connection, because one emission can stand for several
        // waiting connections.
        QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
            while (m_server->hasPendingConnections()) serve(m_server->nextPendingConnection());
        });
        // No port is given, so the OS picks a free one; base() reads it back.
        return m_server->listen(QHostAddress::LocalHost);
    }
    // Only meaningful after listen succeeded; before that m_server is null.
    QString base() const { return QStringLiteral("%1://127.0.0.1:%2").arg(m_scheme).arg(m_server->serverPort()); }
    QHash<QByteArray, Route> routes;
    QList<Request> requests;

    // The version file and, when not null, the program file.
    void offer(const QByteArray &version, const QByteArray &program = QByteArray(), int programDelayMs = 0)
    {
        // QHash::insert replaces any earlier route for the same path. A null program leaves the
        // program route as it was, while an empty non-null array adds one with an empty body.
        Route v;
        v.body = version;
        routes.insert(versionPath(), v);
        if (program.isNull()) return;
        Route p;
        p.body = program;
        p.delayMs = programDelayMs;
        routes.insert(programPath(), p);
    }

    static QByteArray versionPath() { return kdr::kVersionFilePath.toUtf8(); }
    static QByteArray programPath() { return kdr::kProgramFilePath.toUtf8(); }

private:
    // Codes not listed still get a phrase, so the status line stays well formed: 304 gives "304
    // Status".
    static QByteArray reason(int status)
    {
        switch (status) {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 401: return "Unauthorized";
        case 404: return "Not Found";
        default: return "Status";
        }
    }
    // Per-connection state sits in a shared_ptr captured by the readyRead lambda, so each socket
    // keeps its own buffer for as long as the lambda lives.
    void serve(QTcpSocket *s)
    {
        struct Pending {
            QByteArray data;
            bool done = false; // one request per connection
        };
        auto in = std::make_shared<Pending>();
        // The socket is the context object of both lambdas, so once deleteLater frees it they can
        // no longer run.
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, in] {
            // Bytes are read even after the request is complete so they do not pile up in the
            // socket, then ignored.
            const QByteArray data = s->readAll();
            if (in->done) return;
            in->data += data;
            // Only the header block up to the blank line is parsed, and a request body is never
            // read. Until that line arrives, the partial data waits for the next readyRead.
            const qsizetype end = in->data.indexOf("\r\n\r\n");
            if (end < 0) return;
            in->done = true;
            // Splitting on \n and trimming accepts both CRLF and bare LF. "GET /x HTTP/1.1" gives
            // method GET and path /x. The whole request target is the routes key.
            const QList<QByteArray> lines = in->data.left(end).split('\n');
            Request r;
            const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
            r.method = first.value(0);
            r.path = first.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                // colon > 0 skips lines with no name. Names are lowercased, so tests look up
                // "authorization" whatever casing the client used. A repeated header keeps its
                // last value.
                if (colon > 0) r.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
            // Recorded before answering, so a request counts even when the route hangs up or is
            // never answered in time.
            requests.append(r);
            // Any path with no route falls back to this 404 with an empty body.
            Route route;
            route.status = 404;
            route = routes.value(r.path, route);
            // The timer is owned by the socket, so a delayed answer is dropped if the connection
            // goes first. A delay of 0 still answers on a later pass of the event loop.
            QTimer::singleShot(route.delayMs, s, [s, route] {
                if (route.hangUp) {
                    s->disconnectFromHost();
                    return;
                }
                QByteArray out = "HTTP/1.1 " + QByteArray::number(route.status) + ' ' + reason(route.status) + "\r\n";
                // Content-Length and Connection: close tell the client where the body ends.
                // disconnectFromHost lets the written bytes go out before closing.
                out += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\nConnection: close\r\n";
                for (const auto &h : route.headers) out += h.first + ": " + h.second + "\r\n";
                s->write(out + "\r\n" + route.body);
                s->disconnectFromHost();
            });
        });
    }
    std::unique_ptr<QTcpServer> m_server;
    QString m_scheme;
};

// A stand-in for the new program: a shell script of exactly `size` bytes that leaves the file
// "started" beside itself when it runs.
inline QByteArray markerScript(int size)
{
    // The header is 43 bytes and the padding fills the final comment line, so header, padding and
    // newline add up to size. For 1234 the padding is 1234 − 43 − 1 = 1190 bytes. Any size below
    // 44 still gives 44 bytes.
    QByteArray s = "#!/bin/sh\ntouch \"$(dirname \"$0\")/started\"\n#";
    s += QByteArray(qMax(0, size - int(s.size()) - 1), 'x');
    s += '\n';
    return s;
}

} // namespace updatetest
