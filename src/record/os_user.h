#pragma once
// The operating system's account the program runs as: who the record names.
// An environment variable can be set to anything and proves nothing; the
// account of the effective user is the system's own word. One file per
// platform (os_user_posix.cpp here).

#include <QString>

namespace record {

// The effective user's account name; its number when the account has no
// name in the user database.
QString OperatingSystemUser();

} // namespace record
