// Paths as the system stores and builds them, mapped to host paths.
//
// Stored paths come from ini files and from code written for Windows: they
// may use '\' or '/' as the separator and may begin with a drive letter.
// The helpers accept both separators and produce '/':
//   "C:\VQPC\dat"   -> <root>/drive_c/VQPC/dat   (any letter, lower-cased)
//   "c:dat\x"       -> <root>/drive_c/dat/x      (drive-relative: from its root)
//   "\dat\vqpc.log" -> <root>/drive_c/dat/vqpc.log (root of the current drive)
//   "/tmp/x"        -> /tmp/x                     (a host absolute path)
//   "dat\x", ".\x"  -> dat/x, ./x                 (relative to the working dir)
// Runs of separators collapse into one.
//
// Windows file names do not differ by case, and the code spells one file in
// several ways ("dat" and "DAT"). resolvepath() maps the path, then resolves
// each component: the exact spelling when it exists, otherwise an entry of
// its directory that equals it without regard to ASCII case (the first in
// byte order when several do). From the first component that exists in no
// spelling on, the given spelling is kept, so creating a file or directory
// uses the name as given. "." and ".." components are kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace vqplat {

// The host form of a stored path, without looking at the file system.
std::string hostpath(std::string_view stored);

// The host form of a stored path with each existing component in the
// spelling found on disk. Every file operation of the platform goes
// through this, so callers pass stored paths.
std::string resolvepath(std::string_view stored);

// The ASCII case-insensitive equality used for file names.
bool samefilename(std::string_view a, std::string_view b);

}  // namespace vqplat
