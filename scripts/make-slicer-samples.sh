#!/usr/bin/env bash
# Makes the real slicer outputs under tests/data/slicers/ whose comments the metadata tests read: a small box
# sliced by Debian's prusa-slicer and by Debian's cura-engine, each with pictures of the part in the blocks
# those slicers write. The tools are installed here, when the samples are remade, never by the build or the
# tests: the samples are committed.
#
#   scripts/make-slicer-samples.sh [output directory]     (default: tests/data/slicers)
#
# prusaslicer-png.gcode  PrusaSlicer with 32x32 and 220x124 PNG pictures
# prusaslicer-jpg.gcode  PrusaSlicer with a 220x124 JPG picture ("; thumbnail_JPG begin")
# cura.gcode             CuraEngine with the header Cura's front end writes in place of the engine's
#                        placeholders (the engine prints it when it is done) and a 300x300 PNG picture where
#                        Cura's thumbnail script puts it
#
# PrusaSlicer renders its pictures with OpenGL, which its command line does not do, and CuraEngine renders
# none; so the pictures are drawn with ImageMagick and put where the slicers put theirs. CuraEngine needs
# Cura's printer definitions, which only the cura package ships: its archive is fetched with apt and
# unpacked into a temporary folder, not installed.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/tests/data/slicers}
mkdir -p "$out"

missing=()
command -v prusa-slicer >/dev/null 2>&1 || missing+=(prusa-slicer)
command -v CuraEngine >/dev/null 2>&1 || missing+=(cura-engine)
command -v convert >/dev/null 2>&1 || missing+=(imagemagick)
if [ ${#missing[@]} -gt 0 ]; then
    echo "make-slicer-samples: installing ${missing[*]}"
    if [ "$(id -u)" = 0 ]; then
        as_root=(env)
    elif command -v sudo >/dev/null 2>&1; then
        as_root=(sudo env)
    else
        echo "make-slicer-samples: ${missing[*]} missing; run as root or install: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get update
    "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- the model: a 12 x 12 x 4 mm box, facets wound counter-clockwise seen from outside ---------------------
facet() {
    printf 'facet normal 0 0 0\nouter loop\nvertex %s %s %s\nvertex %s %s %s\nvertex %s %s %s\nendloop\nendfacet\n' "$@"
}
{
    echo "solid box"
    a=0 b=0 c=0 x=12 y=12 z=4
    facet $a $b $c $a $y $c $x $y $c
    facet $a $b $c $x $y $c $x $b $c
    facet $a $b $z $x $b $z $x $y $z
    facet $a $b $z $x $y $z $a $y $z
    facet $a $b $c $x $b $c $x $b $z
    facet $a $b $c $x $b $z $a $b $z
    facet $x $b $c $x $y $c $x $y $z
    facet $x $b $c $x $y $z $x $b $z
    facet $x $y $c $a $y $c $a $y $z
    facet $x $y $c $a $y $z $x $y $z
    facet $a $y $c $a $b $c $a $b $z
    facet $a $y $c $a $b $z $a $y $z
    echo "endsolid box"
} >"$work/box.stl"

# --- pictures: the box seen from above at an angle, on a dark plate ------------------------------------------
picture() { # width height file
    local w=$1 h=$2
    convert -size "${w}x${h}" xc:'#1e2328' -fill '#29b2b2' -stroke '#1b7a7a' -strokewidth 1 \
        -draw "polygon $((w * 30 / 100)),$((h * 45 / 100)) $((w * 55 / 100)),$((h * 30 / 100)) $((w * 80 / 100)),$((h * 45 / 100)) $((w * 55 / 100)),$((h * 60 / 100))" \
        -fill '#1f8f8f' \
        -draw "polygon $((w * 30 / 100)),$((h * 45 / 100)) $((w * 55 / 100)),$((h * 60 / 100)) $((w * 55 / 100)),$((h * 75 / 100)) $((w * 30 / 100)),$((h * 60 / 100))" \
        -fill '#187070' \
        -draw "polygon $((w * 55 / 100)),$((h * 60 / 100)) $((w * 80 / 100)),$((h * 45 / 100)) $((w * 80 / 100)),$((h * 60 / 100)) $((w * 55 / 100)),$((h * 75 / 100))" \
        -strip "$3"
}
# A picture block: "; <tag> begin WxH LEN", the base64 text in lines of 78 characters, "; <tag> end".
block() { # tag width height file
    local text
    text=$(base64 -w0 "$4")
    printf '; %s begin %sx%s %s\n' "$1" "$2" "$3" "${#text}"
    printf '%s\n' "$text" | fold -w 78 | sed 's/^/; /'
    printf '; %s end\n' "$1"
}
picture 32 32 "$work/32.png"
picture 220 124 "$work/220.png"
picture 220 124 "$work/220.jpg"
picture 300 300 "$work/300.png"

# --- PrusaSlicer ----------------------------------------------------------------------------------------------
cat >"$work/prusa.ini" <<'EOF'
bed_shape = 0x0,120x0,120x120,0x120
max_print_height = 120
nozzle_diameter = 0.4
filament_diameter = 1.75
filament_density = 1.24
filament_type = PETG
gcode_flavor = marlin2
temperature = 235
first_layer_temperature = 240
bed_temperature = 80
first_layer_bed_temperature = 85
layer_height = 0.2
first_layer_height = 0.2
perimeters = 2
fill_density = 15%
skirts = 1
start_gcode = G28 ; home all axes\nG1 Z5 F3000 ; lift nozzle
end_gcode = G1 Z{max_layer_z + 10} F600\nM104 S0\nM140 S0\nM84
EOF

prusa() { # name, picture format, then the pictures as "tag width height file"
    local name=$1 format=$2
    shift 2
    prusa-slicer --export-gcode --load "$work/prusa.ini" --thumbnails-format "$format" --center 60,60 \
        -o "$work/$name.gcode" "$work/box.stl" >"$work/$name.log" 2>&1 || { cat "$work/$name.log" >&2; exit 1; }
    # PrusaSlicer writes its pictures after the first line and a blank one, each followed by ";" and a blank.
    {
        sed -n 1,2p "$work/$name.gcode"
        while [ $# -gt 0 ]; do
            block $1
            printf ';\n\n'
            shift
        done
        sed -n '3,$p' "$work/$name.gcode"
    } >"$out/$name.gcode"
}
prusa prusaslicer-png PNG "thumbnail 32 32 $work/32.png" "thumbnail 220 124 $work/220.png"
prusa prusaslicer-jpg JPG "thumbnail_JPG 220 124 $work/220.jpg"

# --- Cura -----------------------------------------------------------------------------------------------------
(cd "$work" && apt-get download cura >/dev/null && dpkg-deb -x cura_*.deb cura)
definitions=$work/cura/usr/share/cura/resources/definitions
CuraEngine slice -v -j "$definitions/fdmprinter.def.json" \
    -s machine_width=120 -s machine_depth=120 -s machine_height=120 -s machine_heated_bed=true \
    -s material_diameter=1.75 -s layer_height=0.2 -s layer_height_0=0.2 \
    -s material_print_temperature=205 -s material_print_temperature_layer_0=210 \
    -s material_bed_temperature=55 -s material_bed_temperature_layer_0=60 \
    -e0 -l "$work/box.stl" -o "$work/cura.gcode" >"$work/cura.log" 2>&1 || { tail -20 "$work/cura.log" >&2; exit 1; }
# The engine writes placeholders (";TIME:6666", ";Filament used: 0m") and, when done, the header Cura puts in
# their place.
sed -n '/^Gcode header after slicing:/,/^End of gcode header\./p' "$work/cura.log" | sed '1d;$d' >"$work/header"
grep -q '^;TIME:' "$work/header" || { echo "make-slicer-samples: CuraEngine printed no header" >&2; exit 1; }
{
    cat "$work/header"
    # Cura's thumbnail script puts the picture after the engine's name.
    sed -n '/^;Generated with/,$p' "$work/cura.gcode" | sed -n 1p
    printf ';\n'
    block thumbnail 300 300 "$work/300.png"
    printf ';\n'
    sed -n '/^;Generated with/,$p' "$work/cura.gcode" | sed 1d
} >"$out/cura.gcode"

for name in prusaslicer-png prusaslicer-jpg cura; do
    echo "$name.gcode: $(stat -c %s "$out/$name.gcode") bytes"
done
