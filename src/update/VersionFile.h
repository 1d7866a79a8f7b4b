#pragma once
// The update server's version file, the version order and the log lines of failed transfers.
#include <QByteArray>
#include <QNetworkReply>
#include <QString>

namespace kdr {

// A version text as a number: its first "." removed, the rest read as a decimal integer
// ("3.0" -> 30, "3.10" -> 310). Anything else (a second ".", a sign, blanks, a byte-order mark)
// fails with `error` set.
struct VersionNumber {
    bool ok = false;
    qint64 value = 0;
    QString error;
};
VersionNumber versionNumber(const QString &text);

// Fields 1 (newest version) and 3 (size of the program file in bytes, compared as text) of the
// version file, decoded as UTF-8 with a leading byte-order mark kept.
struct VersionFileFields {
    QString version;
    QString size;
};
VersionFileFields parseVersionFile(const QByteArray &body);

// The most bytes a download may bring when the version file announces `sizeField`: its leading
// decimal digits (so "1234\r\n" still stops at 1234 bytes); 0 without any; -1 for a number too
// large to handle.
qint64 announcedSizeCap(const QString &sizeField);

// The log line for a failed transfer: by the HTTP status when the server answered with a status
// other than success (`httpStatus` 0: no answer),
// otherwise by the kind of network error. `text` has the credentials taken out.
QString transferErrorLine(QNetworkReply::NetworkError error, int httpStatus, const QString &text);

// `text` with the update server's password and the basic-auth token blanked out.
QString withoutCredentials(QString text);
// The value of the Authorization header sent to the update server.
QByteArray basicAuthorization();

} // namespace kdr
