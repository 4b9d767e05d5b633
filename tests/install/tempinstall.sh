# shellcheck shell=bash
# Shared by the installation tests: source it from bash, then
#
#   temp_install <build dir> <prefix> <scratch dir>
#                   cmake --install of the build into the prefix; sets
#                   VQ_UNITS to the directory the systemd units went to
#
# A unit directory configured as an absolute path (VQ_SYSTEMD_UNITDIR, say
# /etc/systemd/system) would take the units out of the temporary prefix:
# then the tree is installed under DESTDIR in the scratch directory and its
# prefix moved to the prefix given (the installed tree finds its libraries
# relative to itself), so that it is where the units' ExecStart names it,
# and VQ_UNITS is the unit directory under that DESTDIR.

temp_install() {
  local build=$1 prefix=$2 scratch=$3 unitdir
  unitdir=$(sed -n 's/^VQ_SYSTEMD_UNITDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
  if [ "${unitdir:0:1}" = / ]; then
    DESTDIR=$scratch/destdir cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" ||
      { cat "$scratch/install.log"; return 1; }
    mkdir -p "$(dirname "$prefix")"
    mv "$scratch/destdir$prefix" "$prefix"
    VQ_UNITS=$scratch/destdir$unitdir
  else
    cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; return 1; }
    VQ_UNITS=$prefix/${unitdir:-lib/systemd/system}
  fi
}
