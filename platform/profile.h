// Private-profile (ini) files, read and written the way Windows does.
//
// `file` is a stored path (paths.h); a bare file name ("VQPC.INI", no
// separator and no drive) means a file of the Windows directory.
//
// Reading:
// - Section and key names compare without regard to ASCII case; the first
//   section of a name and its first key of a name count. Lines whose first
//   non-blank character is ';' are comments. CR LF and LF line ends are
//   both read.
// - A missing file, section or key gives the caller's default, unchanged (a
//   default of " " stays " "); a null section or key reads as missing.
// - A value found is trimmed of blanks and tabs, then of one pair of
//   enclosing quotes ("..." or '...').
// - Every read sees what another process wrote a moment before: the file is
//   parsed again whenever its size, modification time or identity changed.
//
// Writing (a read-modify-write under an exclusive lock on the file, written
// to a temporary file in the same directory and renamed over the original,
// so that a reader never sees half a file and two writers lose nothing):
// - An existing key has its value replaced in place; every other line keeps
//   its place and its text (comments, blank lines, line ends).
// - A missing key goes after the last key of its section, a missing section
//   at the end of the file (with the key).
// - A null value deletes the key; a null key deletes the section with all
//   its lines. Deleting what is not there succeeds and creates nothing.
// - A section, key or value containing CR or LF is refused; so is a null
//   section. New lines take the line end of the file's first line (CR LF in
//   a new file). The directory must exist.
#pragma once

#include <cstdint>

namespace vqplat {

// Copies the value (or the default) into out, cut to size - 1 characters
// and NUL-terminated; returns the number of characters copied, without the
// NUL. Nothing is written when out is null or size is 0. A null default
// reads as "".
uint32_t getprivateprofilestring(const char* section, const char* key, const char* defaultvalue, char* out,
                                 uint32_t size, const char* file);

// The leading decimal number of the value (an optional sign, then digits;
// limited to the int32 range), 0 when the value does not begin with one,
// the default when the key is missing.
int32_t getprivateprofileint(const char* section, const char* key, int32_t defaultvalue, const char* file);

// Sets, or with a null value deletes, a key; with a null key deletes the
// section. True when the file holds the change (or needed none).
[[nodiscard]] bool writeprivateprofilestring(const char* section, const char* key, const char* value, const char* file);

}  // namespace vqplat
