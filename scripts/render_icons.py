#!/usr/bin/python3
"""Renders the icon theme's PNGs from config/icons/*.svg at every size the hicolor theme has
(and its @2 scale), into config/icons/hicolor/<pixels>/. Run after changing an SVG; the PNGs are
kept in the repository so the build needs no SVG renderer. Uses GdkPixbuf's SVG loader (librsvg).
"""
import os

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "config", "icons")
THEME_SIZES = [16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512]
ICONS = {"logo.svg": "com.vornpos.hub.png", "attention.svg": "com.vornpos.hub-attention.png"}

for pixels in sorted({s * scale for s in THEME_SIZES for scale in (1, 2)}):
    out_dir = os.path.join(HERE, "hicolor", str(pixels))
    os.makedirs(out_dir, exist_ok=True)
    for svg, png in ICONS.items():
        pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(os.path.join(HERE, svg), pixels, pixels)
        pixbuf.savev(os.path.join(out_dir, png), "png", ["compression"], ["9"])
