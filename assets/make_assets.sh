#!/usr/bin/env bash
# Regenerates the media files of assets/ from logo.svg, icon.svg and the tone recipes below.
# Needs sox, lame and rsvg-convert (librsvg2-bin). Output is deterministic for the same tools.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

rate=44100

# tone <out.wav> <freq> <start s> <length s> <gain dB>: a sine note with a soft attack and a
# bell-like decay, silent before <start>.
tone() {
  sox -R -n -r "$rate" -c 1 -b 16 "$1" synth "$4" sine "$2" \
    fade q 0.006 "$4" "$(awk "BEGIN { print $4 * 0.85 }")" gain "$5" pad "$3"
}

# mix <out.wav> <in.wav>...: sums notes of different lengths (sox -m pads the short ones).
mix() {
  local out="$1"
  shift
  if (($# == 1)); then cp "$1" "$out"; else sox -R -m "$@" "$out"; fi
}

# trim_to <in.wav> <out.wav> <seconds>: cuts or pads to an exact length with a short fade-out and
# brings the peak to -4 dBFS so that the five sounds play at a similar loudness.
trim_to() {
  sox -V1 -R "$1" "$2" pad 0 "$3" trim 0 "$3" fade t 0 "$3" 0.05 norm -4
}

mp3() {  # mp3 <in.wav> <out.mp3> <lame mode: m | j | s>
  lame --quiet --noreplaygain -q 2 -b 64 -m "$3" --resample 44.1 "$1" "$2"
}

# notification: two soft bell notes, E5 then A5 (mono, 1.4 s).
tone "$work/n1.wav" 659.25 0 0.9 -8
tone "$work/n2.wav" 880.00 0.16 1.1 -8
tone "$work/n3.wav" 1318.5 0.16 0.6 -20
mix "$work/n.wav" "$work/n1.wav" "$work/n2.wav" "$work/n3.wav"
trim_to "$work/n.wav" "$work/notification.wav" 1.4
mp3 "$work/notification.wav" sounds/notification.mp3 m

# pop: a quick falling blip with a little room (joint stereo, 1.1 s).
sox -R -n -r "$rate" -c 1 -b 16 "$work/p1.wav" synth 0.09 sine 880:260 fade q 0.002 0.09 0.07 gain -4
sox -R "$work/p1.wav" "$work/p2.wav" pad 0 1.1 channels 2 reverb 35 50 60 100
trim_to "$work/p2.wav" "$work/pop.wav" 1.1
mp3 "$work/pop.wav" sounds/pop.mp3 j

# chime: C6-E6-G6 arpeggio spread across the stereo field (stereo, 1.4 s).
tone "$work/c1.wav" 1046.5 0 1.0 -12
tone "$work/c2.wav" 1318.5 0.12 1.0 -12
tone "$work/c3.wav" 1568.0 0.24 1.1 -12
mix "$work/cl.wav" "$work/c1.wav" "$work/c2.wav"
mix "$work/cr.wav" "$work/c2.wav" "$work/c3.wav"
sox -R -M "$work/cl.wav" "$work/cr.wav" "$work/c.wav"
trim_to "$work/c.wav" "$work/chime.wav" 1.4
mp3 "$work/chime.wav" sounds/chime.mp3 s

# success: rising major arpeggio C5-E5-G5-C6 (mono, 1.9 s).
tone "$work/s1.wav" 523.25 0 0.8 -10
tone "$work/s2.wav" 659.25 0.12 0.8 -10
tone "$work/s3.wav" 783.99 0.24 0.9 -10
tone "$work/s4.wav" 1046.5 0.36 1.5 -9
mix "$work/s.wav" "$work/s1.wav" "$work/s2.wav" "$work/s3.wav" "$work/s4.wav"
trim_to "$work/s.wav" "$work/success.wav" 1.9
mp3 "$work/success.wav" sounds/success.mp3 m

# lock: two short low knocks, like a latch closing (stereo, 1.2 s).
sox -R -n -r "$rate" -c 1 -b 16 "$work/l1.wav" synth 0.07 sine 330:180 fade q 0.002 0.07 0.06 gain -3
sox -R -n -r "$rate" -c 1 -b 16 "$work/l2.wav" synth 0.11 sine 440:220 fade q 0.002 0.11 0.09 gain -3 pad 0.14 0
mix "$work/l.wav" "$work/l1.wav" "$work/l2.wav"
sox -R "$work/l.wav" "$work/l3.wav" pad 0 1.2 channels 2 reverb 25 50 40 100
trim_to "$work/l3.wav" "$work/lock.wav" 1.2
mp3 "$work/lock.wav" sounds/lock.mp3 s

# Images: 8-bit RGBA PNGs.
rsvg-convert -w 1312 -h 1310 logo.svg -o logo.png
rsvg-convert -w 512 -h 512 icon.svg -o icon.png
sed -e 's/#8B5CF6/#22D3EE/' -e 's/#4C1D95/#0E7490/' icon.svg >"$work/icon-cyan.svg"
rsvg-convert -w 1024 -h 1024 "$work/icon-cyan.svg" -o icon-cyan.png
mkdir -p icons
for size in 16 20 24 32 48 64; do
  rsvg-convert -w "$size" -h "$size" icon.svg -o "icons/icon-$size.png"
done
