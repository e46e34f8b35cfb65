#pragma once
// For tests of file and device permissions: a test process running as root
// gives up, for good, the capabilities that let it read and write any file
// regardless of its mode, so that the modes apply as they do for the users
// of the program. Call once at the start (initTestCase); a process that is
// not root is left as it is.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

inline bool DropFileCapabilities()
{
    if (geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, caps) != 0)
        return false;
    const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    caps[0].effective &= ~dropped;
    caps[0].permitted &= ~dropped;
    caps[0].inheritable &= ~dropped;
    return syscall(SYS_capset, &header, caps) == 0;
}
