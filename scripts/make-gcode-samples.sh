#!/usr/bin/env bash
# Makes the real slicer outputs under tests/data/gcode/ that the stand-in printer's motion tests and the
# time-left benchmark print: it writes three models as ASCII STL, slices them with Debian's prusa-slicer
# for a small printer like the stand-in's (120 x 120 mm bed, 0.4 mm nozzle, PLA) and keeps each G-code
# under 1 MB. The slicer is installed here, when the samples are remade, never by the build or the tests:
# the samples are committed.
#
#   scripts/make-gcode-samples.sh [output directory]     (default: tests/data/gcode)
#
# calibration-cube.gcode  a 20 mm cube: even layers; with the slicer's remaining-time markers (M73 P/R)
#                         and its "; estimated printing time" footer
# two-towers.gcode        two thin towers 90 mm apart: long travel on every layer; every time marker and
#                         time comment taken out, as from a slicer that writes none
# dense-top.gcode         a plain block carrying a grid of thin pins: long infill lines below, many
#                         small perimeters above; with the markers
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$here/tests/data/gcode}
mkdir -p "$out"

if ! command -v prusa-slicer >/dev/null 2>&1; then
    echo "make-gcode-samples: installing prusa-slicer"
    if [ "$(id -u)" = 0 ]; then
        as_root=(env)
    elif command -v sudo >/dev/null 2>&1; then
        as_root=(sudo env)
    else
        echo "make-gcode-samples: prusa-slicer is missing; run as root or install it: apt-get install prusa-slicer" >&2
        exit 1
    fi
    "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get update
    "${as_root[@]}" DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends prusa-slicer
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- models ------------------------------------------------------------------------------------------
# Facets wound counter-clockwise seen from outside; the slicer works out the normals.
facet() { # nine coordinates
    printf 'facet normal 0 0 0\nouter loop\nvertex %s %s %s\nvertex %s %s %s\nvertex %s %s %s\nendloop\nendfacet\n' "$@"
}
box() { # x0 y0 z0 x1 y1 z1
    local a=$1 b=$2 c=$3 x=$4 y=$5 z=$6
    facet "$a" "$b" "$c" "$a" "$y" "$c" "$x" "$y" "$c"
    facet "$a" "$b" "$c" "$x" "$y" "$c" "$x" "$b" "$c"
    facet "$a" "$b" "$z" "$x" "$b" "$z" "$x" "$y" "$z"
    facet "$a" "$b" "$z" "$x" "$y" "$z" "$a" "$y" "$z"
    facet "$a" "$b" "$c" "$x" "$b" "$c" "$x" "$b" "$z"
    facet "$a" "$b" "$c" "$x" "$b" "$z" "$a" "$b" "$z"
    facet "$x" "$b" "$c" "$x" "$y" "$c" "$x" "$y" "$z"
    facet "$x" "$b" "$c" "$x" "$y" "$z" "$x" "$b" "$z"
    facet "$x" "$y" "$c" "$a" "$y" "$c" "$a" "$y" "$z"
    facet "$x" "$y" "$c" "$a" "$y" "$z" "$x" "$y" "$z"
    facet "$a" "$y" "$c" "$a" "$b" "$c" "$a" "$b" "$z"
    facet "$a" "$y" "$c" "$a" "$b" "$z" "$a" "$y" "$z"
}
pin() { # centre x, centre y, z0, z1, radius, sides: a prism standing upright
    awk -v cx="$1" -v cy="$2" -v z0="$3" -v z1="$4" -v r="$5" -v n="$6" 'BEGIN {
        pi = atan2(0, -1)
        for (i = 0; i < n; i++) {
            a = 2 * pi * i / n; b = 2 * pi * (i + 1) / n
            x0 = cx + r * cos(a); y0 = cy + r * sin(a); x1 = cx + r * cos(b); y1 = cy + r * sin(b)
            f(cx, cy, z0, x1, y1, z0, x0, y0, z0)
            f(cx, cy, z1, x0, y0, z1, x1, y1, z1)
            f(x0, y0, z0, x1, y1, z0, x1, y1, z1)
            f(x0, y0, z0, x1, y1, z1, x0, y0, z1)
        }
    }
    function f(a, b, c, d, e, g, h, i, j) {
        printf "facet normal 0 0 0\nouter loop\n"
        printf "vertex %.4f %.4f %.4f\nvertex %.4f %.4f %.4f\nvertex %.4f %.4f %.4f\n", a, b, c, d, e, g, h, i, j
        printf "endloop\nendfacet\n"
    }'
}
solid() { # name, then the shapes' commands on standard input
    echo "solid $1"
    cat
    echo "endsolid $1"
}

box 0 0 0 20 20 20 | solid calibration-cube >"$work/calibration-cube.stl"
{ box 0 0 0 8 8 20; box 90 0 0 98 8 20; } | solid two-towers >"$work/two-towers.stl"
{
    box 0 0 0 30 30 8
    # Sunk a little into the block, so the pins and the block make one solid.
    for x in 4 11.333 18.667 26; do
        for y in 4 11.333 18.667 26; do
            pin "$x" "$y" 7.8 16 1.3 24
        done
    done
} | solid dense-top >"$work/dense-top.stl"

# --- the printer ------------------------------------------------------------------------------------
# Its limits go into the G-code (M201, M203, M204, M205), so the printer and the slicer's estimate
# move by the same numbers.
cat >"$work/printer.ini" <<'EOF'
bed_shape = 0x0,120x0,120x120,0x120
max_print_height = 120
nozzle_diameter = 0.4
filament_diameter = 1.75
gcode_flavor = marlin2
machine_limits_usage = emit_to_gcode
silent_mode = 0
machine_max_acceleration_x = 1000
machine_max_acceleration_y = 1000
machine_max_acceleration_z = 100
machine_max_acceleration_e = 2000
machine_max_acceleration_extruding = 1000
machine_max_acceleration_retracting = 1500
machine_max_acceleration_travel = 1000
machine_max_feedrate_x = 200
machine_max_feedrate_y = 200
machine_max_feedrate_z = 12
machine_max_feedrate_e = 80
machine_max_jerk_x = 10
machine_max_jerk_y = 10
machine_max_jerk_z = 0.4
machine_max_jerk_e = 5
temperature = 210
first_layer_temperature = 210
bed_temperature = 60
first_layer_bed_temperature = 60
layer_height = 0.2
first_layer_height = 0.2
perimeters = 2
top_solid_layers = 4
bottom_solid_layers = 3
fill_density = 15%
fill_pattern = grid
skirts = 1
skirt_distance = 4
perimeter_speed = 40
external_perimeter_speed = 30
small_perimeter_speed = 20
infill_speed = 60
solid_infill_speed = 40
top_solid_infill_speed = 30
travel_speed = 150
first_layer_speed = 20
retract_length = 1
retract_speed = 35
slowdown_below_layer_time = 8
min_print_speed = 10
fan_always_on = 1
start_gcode = G28 ; home all axes\nG1 Z5 F3000 ; lift nozzle
end_gcode = G1 Z{max_layer_z + 10} F600\nG1 X0 Y110 F6000\nM104 S0\nM140 S0\nM84
EOF

slice() { # name, markers (1 or 0)
    local name=$1 markers=$2
    local flags=()
    [ "$markers" = 1 ] && flags+=(--remaining-times)
    prusa-slicer --export-gcode --load "$work/printer.ini" "${flags[@]}" --center 60,60 \
        -o "$work/$name.gcode" "$work/$name.stl" >"$work/$name.log" 2>&1 ||
        { cat "$work/$name.log" >&2; exit 1; }
    local estimate
    estimate=$(sed -n 's/^; estimated printing time (normal mode) = //p' "$work/$name.gcode")
    if [ "$markers" = 1 ]; then
        cp "$work/$name.gcode" "$out/$name.gcode"
    else
        # As from a slicer that writes no timing at all.
        grep -v -e '^M73 ' -e '^; estimated printing time' "$work/$name.gcode" >"$out/$name.gcode"
    fi
    local size
    size=$(stat -c %s "$out/$name.gcode")
    if [ "$size" -ge 1048576 ]; then
        echo "make-gcode-samples: $name.gcode is $size bytes, over 1 MB" >&2
        exit 1
    fi
    echo "$name.gcode: $size bytes, the slicer's estimate $estimate$([ "$markers" = 1 ] || echo ' (taken out of the file)')"
}

slice calibration-cube 1
slice two-towers 0
slice dense-top 1
