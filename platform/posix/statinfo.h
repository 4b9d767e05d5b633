// The facts of platform/file.h's fileinfo taken from a stat record: one
// reading for the file layer and for the registry store, which stats its
// own host paths.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/file.h"

namespace vqplat {

inline void fillinfo(const struct stat& st, fileinfo& info) {
  info.isdirectory = S_ISDIR(st.st_mode);
  info.size = st.st_size;
  info.mtimens = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  info.device = st.st_dev;
  info.inode = st.st_ino;
  info.permissions = st.st_mode & 07777;
}

}  // namespace vqplat
