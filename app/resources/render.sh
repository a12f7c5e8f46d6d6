#!/usr/bin/env bash
# Renders the window's pictures from their SVG sources: PNG for the Qt view, BMP and ICO for
# the Win32 view (win32_pictures.py). The build uses the committed files, so only someone
# changing a picture needs rsvg-convert (librsvg2-bin), ImageMagick (convert) and Python 3.
# Run from anywhere: app/resources/render.sh
set -euo pipefail
cd "$(dirname "$0")"

rsvg-convert -w 256 -h 40 logo.svg -o logo.png
rsvg-convert -w 64 -h 64 button.svg -o button.png
for size in 16 32 54; do
    rsvg-convert -w "$size" -h "$size" icon.svg -o "icon-$size.png"
done

# Strip time stamps so that re-rendering an unchanged picture changes no bytes.
for png in logo.png button.png icon-16.png icon-32.png icon-54.png; do
    convert "$png" -define png:exclude-chunks=date,time "$png"
done
# The Win32 view's logo and button picture (24-bit BMP) and its icon: 16 px in 8-bit colour,
# 32 and 54 px in 24-bit colour.
python3 win32_pictures.py
