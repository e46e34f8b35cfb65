#include "operatingmode.h"

#include "factorycode.h"

#include <QCryptographicHash>

namespace {

QString UpperAsciiLetters(QString text)
{
    for (QChar &c : text)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - (u'a' - u'A'));
    return text;
}

} // namespace

QString BuiltInFactoryCodeHash()
{
    return QStringLiteral(QZR_FACTORY_CODE_HASH);
}

QString SaltedCodeHash(const QString &salt, const QString &code)
{
    const QByteArray digest =
        QCryptographicHash::hash((salt + code).toUtf8(), QCryptographicHash::Sha256);
    return salt + u':' + QString::fromLatin1(digest.toHex());
}

OperatingMode OperatingModeFor(const QString &userSetting, const QString &saltedHash)
{
    const qsizetype colon = saltedHash.indexOf(u':');
    if (colon < 0 || userSetting.isEmpty())
        return OperatingMode::Normal;
    const QString salt = saltedHash.left(colon);
    return SaltedCodeHash(salt, UpperAsciiLetters(userSetting)) == saltedHash ? OperatingMode::Factory
                                                                              : OperatingMode::Normal;
}
