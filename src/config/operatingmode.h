#pragma once
// Operating modes. The factory mode opens the manufacturer-only fields; it is
// chosen at start when the "User" value of the configuration file is the
// factory access code. The code is a build setting kept only as a salted
// SHA-256 hash ("salt:hex", see src/config/CMakeLists.txt), never in clear text.

#include <QString>

enum class OperatingMode { Normal, Factory };

// The factory access code of this build as "salt:sha256hex(salt + code)".
QString BuiltInFactoryCodeHash();

// "salt:sha256hex(salt + code)" for a code; how a new setting is produced.
QString SaltedCodeHash(const QString &salt, const QString &code);

// Factory mode when the User value, with a-z turned into A-Z and nothing else
// changed, is the code behind `saltedHash`; normal mode otherwise (an empty
// value and a malformed setting included).
OperatingMode OperatingModeFor(const QString &userSetting,
                                const QString &saltedHash = BuiltInFactoryCodeHash());
