# SPDX-License-Identifier: MIT
"""Prints width and height of each named file with the imagesize package."""
import sys

import imagesize

for name in sys.argv[1:]:
    width, height = imagesize.get(name)
    print(width, height)
