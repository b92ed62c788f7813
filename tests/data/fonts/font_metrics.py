"""Prints the metrics of a font file that the installed-font source scales:
unitsPerEm usWinAscent usWinDescent yStrikeoutSize yStrikeoutPosition
underlinePosition underlineThickness spaceAdvance

usage: font_metrics.py FONT
"""
import sys
from fontTools.ttLib import TTFont

font = TTFont(sys.argv[1], fontNumber=0)
os2 = font["OS/2"]
post = font["post"]
space = font.getBestCmap()[32]
print(font["head"].unitsPerEm, os2.usWinAscent, os2.usWinDescent, os2.yStrikeoutSize, os2.yStrikeoutPosition,
      post.underlinePosition, post.underlineThickness, font["hmtx"][space][0])
