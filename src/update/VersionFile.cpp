#include "update/VersionFile.h"

#include "store/TextFields.h"
#include "store/UpdateConfig.h"

#include <QStringDecoder>

namespace kdr {

namespace {
const QString kSep = QStringLiteral(";");

// Shows characters that would be invisible in the log (a byte-order mark, control characters).
QString visible(const QString &s)
{
    QString out;
    for (const QChar c : s) {
        if (c.isPrint() && c != QChar(0xFEFF))
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}
} // namespace

VersionNumber versionNumber(const QString &text)
{
    QString digits = text;
    const qsizetype dot = digits.indexOf(QLatin1Char('.'));
    if (dot >= 0) digits.remove(dot, 1);
    VersionNumber r;
    bool allDigits = !digits.isEmpty() && digits.size() <= 18;
    for (const QChar c : digits) allDigits = allDigits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!allDigits) {
        r.error = QStringLiteral("'%1' is not a valid integer value").arg(visible(digits));
        return r;
    }
    r.ok = true;
    r.value = digits.toLongLong();
    return r;
}

VersionFileFields parseVersionFile(const QByteArray &body)
{
    // The byte-order mark stays a character of field 1, which then fails its conversion.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    const QString text = utf8(body);
    return {GetDelimitedField(text, kSep, 1), GetDelimitedField(text, kSep, 3)};
}

qint64 announcedSizeCap(const QString &sizeField)
{
    qsizetype n = 0;
    while (n < sizeField.size() && sizeField.at(n) >= QLatin1Char('0') && sizeField.at(n) <= QLatin1Char('9')) ++n;
    if (n == 0) return 0;
    if (n > 15) return -1; // no program file is that large
    return sizeField.left(n).toLongLong();
}

QString transferErrorLine(QNetworkReply::NetworkError error, int httpStatus, const QString &text)
{
    const QString t = withoutCredentials(text);
    // Any status other than success that ended the transfer (redirects are followed before this).
    if (httpStatus > 0 && (httpStatus < 200 || httpStatus > 299)) return QStringLiteral("> IError protocol: %1; HTTP code: %2").arg(t).arg(httpStatus);
    switch (error) {
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("> IError: connection was closed gracefully!");
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
        return QStringLiteral("> Socket IError: ") + t;
    default:
        break;
    }
    if (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError)
        return QStringLiteral("> Socket IError: ") + t;
    // TLS failures, refused redirects, protocol errors: errors of the HTTP client itself.
    return QStringLiteral("General IError: ") + t;
}

QByteArray basicAuthorization()
{
    return "Basic " + (kUpdateUser + QLatin1Char(':') + kUpdatePassword).toUtf8().toBase64();
}

QString withoutCredentials(QString text)
{
    const QString token = QString::fromLatin1(basicAuthorization().mid(6));
    text.replace(token, QStringLiteral("***"));
    text.replace(kUpdatePassword, QStringLiteral("***"));
    return text;
}

} // namespace kdr
