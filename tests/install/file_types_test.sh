#!/usr/bin/env bash
# A file manager's "Open with" reaches the program with G-code files: the desktop entry is valid, takes
# files (%F) and names the G-code types, and every name slicers give such files resolves, in Debian's
# shared MIME database plus the one the program installs, to a type the entry names.
# Usage: file_types_test.sh <source dir>
set -euo pipefail
source=$1
entry=$source/packaging/vantixtool.desktop
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "file types test: $*" >&2; exit 1; }

desktop-file-validate "$entry" || fail "the desktop entry does not validate"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[[ "$exec_line" == *" %F" ]] || fail "the entry does not hand the program its files: Exec=$exec_line"
types=$(sed -n 's/^MimeType=//p' "$entry")
[[ ";$types" == *";text/x-gcode;"* ]] || fail "the entry does not name text/x-gcode: MimeType=$types"

mkdir -p "$work/share/mime/packages" "$work/files"
cp /usr/share/mime/packages/freedesktop.org.xml "$source/packaging/vantixtool-mime.xml" "$work/share/mime/packages/"
update-mime-database "$work/share/mime" >"$work/mime.log" 2>&1 || fail "the program's MIME information does not load"
for name in part.gcode part.gco part.g PART.GCODE Part.GCO; do
    printf 'G28\nG1 X10 Y10 F3000\n' >"$work/files/$name"
    type=$(XDG_DATA_HOME=$work/none XDG_DATA_DIRS=$work/share gio info -a standard::content-type "$work/files/$name" |
        sed -n 's/^ *standard::content-type: //p')
    [[ ";$types" == *";$type;"* ]] || fail "$name is $type, which the entry does not name (MimeType=$types)"
done
echo "file types test: passed"
