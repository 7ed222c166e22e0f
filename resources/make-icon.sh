#!/usr/bin/env bash
# Draws the launcher's icon (a blue rounded tile with a white upward arrow over a bar) and packs
# it into AutoUpdater.ico at 16, 32, 48 and 256 pixels. Needs ImageMagick.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 256x256 xc:none \
  -fill '#4078FF' -draw 'roundrectangle 8,8 247,247 48,48' \
  -fill white -draw 'polygon 128,40 204,124 156,124 156,176 100,176 100,124 52,124' \
  -fill white -draw 'roundrectangle 60,196 196,216 8,8' \
  -depth 8 "PNG32:$work/icon-256.png"
for size in 16 32 48; do
  convert "$work/icon-256.png" -resize ${size}x${size} -depth 8 "PNG32:$work/icon-${size}.png"
done
convert "$work/icon-16.png" "$work/icon-32.png" "$work/icon-48.png" "$work/icon-256.png" -depth 8 AutoUpdater.ico
