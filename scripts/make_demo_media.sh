#!/usr/bin/env bash
# Makes the demo's pictures, font, sound and movie assets (games/demo/s00_*,
# s18_*, s21_*, s22_*). The results are committed; run this only to change
# them. With "pictures" it makes only the pictures (the scenes' backgrounds,
# the message window, the name box and the choice bar, drawn by
# scripts/make_demo_pictures.py).
# Needs: python3 with PIL and fontTools, fonts-motoya-l-cedar, fonts-dejavu-core,
# sox, oggenc, ffmpeg, cjpeg.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
demo="$top/games/demo"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
py=/usr/bin/python3

# --- Pictures ---
# Drawn from shapes and seeded noise: the project's own work (s00_LICENSE.txt).
"$py" "$top/scripts/make_demo_pictures.py" "$demo"
if [ "${1:-}" = "pictures" ]; then exit 0; fi

# --- Fonts ---
# A font file that comes with the game: Motoya L Cedar (Apache License 2.0),
# cut down to the characters the scene writes.
cedar=/usr/share/fonts/truetype/motoya-l-cedar/MTLc3m.ttf
grep -v '^;' "$demo/s18_fonts.iet" | sed 's/\[[^]]*\]//g' > "$work/text.txt"
"$py" -m fontTools.subset "$cedar" --text-file="$work/text.txt" --output-file="$demo/s18_cedar.ttf" \
    --layout-features='*' --name-IDs='*' --notdef-outline
cp /usr/share/common-licenses/Apache-2.0 "$demo/s18_cedar_LICENSE.txt"
# A pre-rendered font (Shift_JIS index, grey PNG cells) for the ASCII it shows.
"$py" "$top/tests/data/fonts/make_rft.py" "$demo/s18_pixel_24.rft" rft1 \
    /usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf 24 \
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789:.,!-" > /dev/null

# --- Sounds ---
# Notes: NAME LENGTH; a soft plucked tone with a tail.
# Mellow: nothing above 1.3 kHz, where the chime and the voice are heard.
note() { sox -n -r 22050 -c 1 -b 16 "$work/$1.wav" synth "$2" pluck "$3" fade 0 "$2" "$(awk "BEGIN { print $2 * 0.6 }")" sinc -1300 vol 0.7; }
seq_notes() {  # OUT LENGTH NOTE...
    local out=$1 len=$2; shift 2
    local files=()
    local i=0
    for n in "$@"; do note "n$i" "$len" "$n"; files+=("$work/n$i.wav"); i=$((i + 1)); done
    sox "${files[@]}" "$out"
}
# The music: an intro that leads into a loop, then a second tune for the
# cross-fade.
seq_notes "$work/bgm_a.wav" 0.25 C4 E4 G4 C5
seq_notes "$work/bgm_b.wav" 0.25 E4 G4 B4 G4 D4 G4 B4 G4 C4 E4 G4 E4 D4 F4 A4 F4
seq_notes "$work/bgm2.wav" 0.3 A3 C4 E4 A4 G3 B3 D4 G4
oggenc -Q -q 0 -o "$demo/s21_bgm_a.ogg" "$work/bgm_a.wav"
oggenc -Q -q 0 -o "$demo/s21_bgm_b.ogg" "$work/bgm_b.wav"
oggenc -Q -q 0 -o "$demo/s21_bgm2.ogg" "$work/bgm2.wav"
# A chime (two bells, E7 and G7), as 8-bit WAVE.
sox -n -r 22050 -c 1 -b 16 "$work/c1.wav" synth 0.6 sine 2637 fade 0 0.6 0.55 vol 0.4
sox -n -r 22050 -c 1 -b 16 "$work/c2.wav" synth 0.6 sine 3136 fade 0 0.6 0.55 vol 0.4
sox "$work/c1.wav" "$work/c2.wav" -b 8 "$demo/s21_chime.wav" trim 0 0.9
# A "voice": a buzzing glide through two vowel-like bands, as Ogg.
sox -n -r 22050 -c 1 -b 16 "$work/voice.wav" synth 0.9 sawtooth 250-320 \
    sinc -n 255 300-3000 gain -10 equalizer 700 200q 12 equalizer 1200 300q 8 fade 0.05 0.9 0.2 gain -n -6
oggenc -Q -q 0 -o "$demo/s21_voice.ogg" "$work/voice.wav"

# --- Movies ---
# A Theora layer movie and its mask (a soft round window).
ffmpeg -nostdin -v error -y -f lavfi -i "mandelbrot=size=160x120:rate=15:end_pts=40" -t 1.6 \
    -c:v libtheora -q:v 2 -g 15 -pix_fmt yuv420p "$demo/s22_orbit.ogv"
ffmpeg -nostdin -v error -y -f lavfi -i "color=black:size=160x120:rate=15" -t 1.6 \
    -vf "geq=lum='clip(255*(1-hypot(X-W/2,Y-H/2)/(0.5*H))*2,0,255)':cb=128:cr=128" \
    -c:v libtheora -q:v 4 -g 15 -pix_fmt yuv420p "$demo/s22_orbit_m.ogv"
# A looping JPEG-frame movie with a grey alpha.
mkdir -p "$work/colour" "$work/alpha"
ffmpeg -nostdin -v error -y -f lavfi -i "life=size=96x96:rate=10:mold=10:life_color=#ffcc66:death_color=#224466:mold_color=#3366aa" \
    -frames:v 8 -q:v 14 "$work/colour/%03d.jpg"
for i in $(seq -f %03g 1 8); do
    "$py" - "$work/alpha/$i.pgm" "$i" <<'PY'
import sys
from PIL import Image, ImageDraw
size, step = 96, int(sys.argv[2])
image = Image.new("L", (size, size), 0)
r = 30 + (step % 6) * 3
ImageDraw.Draw(image).ellipse((48 - r, 48 - r, 48 + r, 48 + r), fill=255)
image.save(sys.argv[1])
PY
    cjpeg -grayscale -quality 50 "$work/alpha/$i.pgm" > "$work/alpha/$i.jpg"
    rm "$work/alpha/$i.pgm"
done
"$py" "$top/tests/data/video/make_mja.py" "$demo/s22_life.mja" 10 "$work/colour" "$work/alpha"
# A full-window movie without sound (its picture follows the engine's clock):
# 640 x 360, a quarter of the window, fine enough to be scaled up to it.
ffmpeg -nostdin -v error -y -f lavfi -i "gradients=size=640x360:rate=25:speed=0.05:nb_colors=3:c0=0x3a1448:c1=0x1c5a9a:c2=0xd06a50:x0=0:y0=0:x1=640:y1=360:seed=7" -t 2 \
    -vf "drawtext=fontfile=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf:text=Quenlow:fontsize=90:fontcolor=white:x=(w-tw)/2:y=(h-th)/2+50*sin(t*3)" \
    -c:v mpeg1video -q:v 4 "$demo/s22_full.mpg"
# Its last picture, which the scene keeps on the screen after the movie.
ffmpeg -nostdin -v error -y -sseof -0.5 -i "$demo/s22_full.mpg" -update 1 "$demo/s22_full_end.png"
ls -l "$demo"/s18_* "$demo"/s21_* "$demo"/s22_*
