"""Renders glyphs with libfreetype6 through ctypes, the way the engine's
font-file source asks for them, and prints one line per request:

    left top cellWidth cellHeight width rows hex-of-rows

Requests come from a file of lines "FONT SIZE CODE" (FONT an index into the
font paths given on the command line); faces are shared by path and the size
is requested only when it changed, so alternating sizes re-request.

usage: freetype_oracle.py REQUESTS FONT...
"""
import ctypes
import ctypes.util
import sys

ft = ctypes.CDLL(ctypes.util.find_library("freetype") or "libfreetype.so.6")

FT_Long = ctypes.c_long
FT_Pos = ctypes.c_long
FT_Fixed = ctypes.c_long


class Generic(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("finalizer", ctypes.c_void_p)]


class BBox(ctypes.Structure):
    _fields_ = [("xMin", FT_Pos), ("yMin", FT_Pos), ("xMax", FT_Pos), ("yMax", FT_Pos)]


class Vector(ctypes.Structure):
    _fields_ = [("x", FT_Pos), ("y", FT_Pos)]


class Bitmap(ctypes.Structure):
    _fields_ = [("rows", ctypes.c_uint), ("width", ctypes.c_uint), ("pitch", ctypes.c_int),
                ("buffer", ctypes.POINTER(ctypes.c_ubyte)), ("num_grays", ctypes.c_ushort),
                ("pixel_mode", ctypes.c_ubyte), ("palette_mode", ctypes.c_ubyte), ("palette", ctypes.c_void_p)]


class GlyphMetrics(ctypes.Structure):
    _fields_ = [(n, FT_Pos) for n in ("width", "height", "horiBearingX", "horiBearingY", "horiAdvance",
                                      "vertBearingX", "vertBearingY", "vertAdvance")]


class GlyphSlot(ctypes.Structure):
    _fields_ = [("library", ctypes.c_void_p), ("face", ctypes.c_void_p), ("next", ctypes.c_void_p),
                ("glyph_index", ctypes.c_uint), ("generic", Generic), ("metrics", GlyphMetrics),
                ("linearHoriAdvance", FT_Fixed), ("linearVertAdvance", FT_Fixed), ("advance", Vector),
                ("format", ctypes.c_uint), ("bitmap", Bitmap), ("bitmap_left", ctypes.c_int),
                ("bitmap_top", ctypes.c_int)]


class SizeMetrics(ctypes.Structure):
    _fields_ = [("x_ppem", ctypes.c_ushort), ("y_ppem", ctypes.c_ushort), ("x_scale", FT_Fixed),
                ("y_scale", FT_Fixed), ("ascender", FT_Pos), ("descender", FT_Pos), ("height", FT_Pos),
                ("max_advance", FT_Pos)]


class Size(ctypes.Structure):
    _fields_ = [("face", ctypes.c_void_p), ("generic", Generic), ("metrics", SizeMetrics)]


class Face(ctypes.Structure):
    _fields_ = [("num_faces", FT_Long), ("face_index", FT_Long), ("face_flags", FT_Long),
                ("style_flags", FT_Long), ("num_glyphs", FT_Long), ("family_name", ctypes.c_char_p),
                ("style_name", ctypes.c_char_p), ("num_fixed_sizes", ctypes.c_int),
                ("available_sizes", ctypes.c_void_p), ("num_charmaps", ctypes.c_int),
                ("charmaps", ctypes.c_void_p), ("generic", Generic), ("bbox", BBox),
                ("units_per_EM", ctypes.c_ushort), ("ascender", ctypes.c_short), ("descender", ctypes.c_short),
                ("height", ctypes.c_short), ("max_advance_width", ctypes.c_short),
                ("max_advance_height", ctypes.c_short), ("underline_position", ctypes.c_short),
                ("underline_thickness", ctypes.c_short), ("glyph", ctypes.POINTER(GlyphSlot)),
                ("size", ctypes.POINTER(Size)), ("charmap", ctypes.c_void_p)]


class SizeRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("width", FT_Long), ("height", FT_Long),
                ("horiResolution", ctypes.c_uint), ("vertResolution", ctypes.c_uint)]


FT_SIZE_REQUEST_TYPE_CELL = 3
FT_LOAD_NO_HINTING_RENDER = 6

ft.FT_New_Memory_Face.argtypes = [ctypes.c_void_p, ctypes.c_char_p, FT_Long, FT_Long,
                                  ctypes.POINTER(ctypes.POINTER(Face))]
ft.FT_Request_Size.argtypes = [ctypes.POINTER(Face), ctypes.POINTER(SizeRequest)]
ft.FT_Get_Char_Index.argtypes = [ctypes.POINTER(Face), ctypes.c_ulong]
ft.FT_Get_Char_Index.restype = ctypes.c_uint
ft.FT_Load_Glyph.argtypes = [ctypes.POINTER(Face), ctypes.c_uint, ctypes.c_int32]


def main():
    requests, paths = sys.argv[1], sys.argv[2:]
    faces = []
    keep = []
    for path in paths:
        library = ctypes.c_void_p()
        assert ft.FT_Init_FreeType(ctypes.byref(library)) == 0
        data = open(path, "rb").read()
        keep.append(data)
        face = ctypes.POINTER(Face)()
        assert ft.FT_New_Memory_Face(library, data, len(data), 0, ctypes.byref(face)) == 0
        faces.append([face, 0])
    out = []
    for line in open(requests):
        font, size, code = (int(v, 0) for v in line.split())
        face, current = faces[font]
        f = face.contents
        if current != size:
            request = SizeRequest(FT_SIZE_REQUEST_TYPE_CELL, 0, size * 64, 0, 0)
            assert ft.FT_Request_Size(face, ctypes.byref(request)) == 0
            faces[font][1] = size
        ascent = int(f.ascender * f.size.contents.metrics.y_ppem / f.units_per_EM)
        index = ft.FT_Get_Char_Index(face, code) if f.charmap else code
        ft.FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING_RENDER)
        slot = f.glyph.contents
        bm = slot.bitmap
        left = max(slot.bitmap_left, 0)
        top = max(ascent - slot.bitmap_top, 0)
        cell_width = max(slot.advance.x >> 6, left + bm.width)
        cell_height = max(size, top + bm.rows)
        rows = []
        for y in range(bm.rows):
            rows.append(bytes(bm.buffer[y * bm.pitch + x] for x in range(bm.width)).hex())
        out.append("%d %d %d %d %d %d %s" % (left, top, cell_width, cell_height, bm.width, bm.rows, "".join(rows) or "-"))
    sys.stdout.write("\n".join(out) + "\n")


main()
