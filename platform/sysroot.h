// The machine root: where everything that Windows keeps machine-wide lives.
//
// VQ_SYSROOT names the root (default /var/lib/vq); it is read on every call,
// so a process sees the value of its environment at the time of the call.
// Below the root:
//   windows/          the Windows directory (VQPC.INI, WIN.INI); VQ_WINDIR
//                     overrides it
//   drive_c/ ...      drive letters of stored paths, letter in lower case
//                     ("C:\VQPC" is <root>/drive_c/VQPC); a path that starts
//                     with a single backslash is on the current drive, c.
// Neither result ends with a '/'. Nothing here creates a directory.
#pragma once

#include <string>

namespace vqplat {

// The machine root (VQ_SYSROOT, or /var/lib/vq when unset or empty).
std::string sysroot();

// The Windows directory (VQ_WINDIR, or <root>/windows).
std::string windowsdir();

// The directory that stands for drive letter `letter` (any case):
// <root>/drive_<lower-case letter>.
std::string drivedir(char letter);

}  // namespace vqplat
