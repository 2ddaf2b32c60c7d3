#!/usr/bin/env python3
"""Draws the tool-bar pictures of uiconfig.xml, the editor margin's markers,
the workspace tree's pictures and the project templates' icons as PNG files.

Run it in this folder to make them again: python3 make-icons.py
Each picture is a few filled shapes, sampled 4 by 4 per pixel.
"""
import math
import struct
import zlib

SIZE = 16
SUB = 4


class Canvas:
    def __init__(self, size=SIZE):
        self.size = size
        self.px = [[(0, 0, 0, 0) for _ in range(size)] for _ in range(size)]

    def cover(self, inside, colour):
        r, g, b = colour
        for y in range(self.size):
            for x in range(self.size):
                hits = 0
                for sy in range(SUB):
                    for sx in range(SUB):
                        if inside(x + (sx + 0.5) / SUB, y + (sy + 0.5) / SUB):
                            hits += 1
                if not hits:
                    continue
                a = hits / (SUB * SUB)
                pr, pg, pb, pa = self.px[y][x]
                pa /= 255
                oa = a + pa * (1 - a)
                mix = lambda c, p: int(round((c * a + p * pa * (1 - a)) / oa))
                self.px[y][x] = (mix(r, pr), mix(g, pg), mix(b, pb), int(round(oa * 255)))

    def rect(self, x0, y0, x1, y1, colour):
        self.cover(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1, colour)

    def frame(self, x0, y0, x1, y1, colour, fill=None, w=1):
        if fill:
            self.rect(x0, y0, x1, y1, fill)
        self.cover(lambda x, y: x0 <= x <= x1 and y0 <= y <= y1 and not (
            x0 + w <= x <= x1 - w and y0 + w <= y <= y1 - w), colour)

    def poly(self, points, colour):
        def inside(x, y):
            c = False
            n = len(points)
            for i in range(n):
                ax, ay = points[i]
                bx, by = points[(i + 1) % n]
                if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                    c = not c
            return c
        self.cover(inside, colour)

    def circle(self, cx, cy, r, colour, ring=None):
        if ring:
            self.cover(lambda x, y: r - ring <= math.hypot(x - cx, y - cy) <= r, colour)
        else:
            self.cover(lambda x, y: math.hypot(x - cx, y - cy) <= r, colour)

    def line(self, x0, y0, x1, y1, colour, w=1.2):
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy) or 1
        nx, ny = -dy / length * w / 2, dx / length * w / 2
        self.poly([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)], colour)

    def arrow(self, x0, y0, x1, y1, colour, head=3.5, w=1.6):
        dx, dy = x1 - x0, y1 - y0
        length = math.hypot(dx, dy)
        ux, uy = dx / length, dy / length
        bx, by = x1 - ux * head, y1 - uy * head
        self.line(x0, y0, bx, by, colour, w)
        self.poly([(x1, y1), (bx - uy * head * 0.8, by + ux * head * 0.8), (bx + uy * head * 0.8, by - ux * head * 0.8)], colour)

    def png(self, path):
        raw = b"".join(b"\0" + b"".join(struct.pack("4B", *p) for p in row) for row in self.px)
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.size, self.size, 8, 6, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
            f.write(chunk(b"IEND", b""))


INK = (40, 44, 52)
PAPER = (250, 250, 250)
BLUE = (40, 100, 200)
GREEN = (40, 150, 60)
RED = (200, 40, 40)
YELLOW = (235, 185, 50)
GREY = (130, 130, 130)


def page(c, x=3, y=1, w=10, h=14):
    c.poly([(x, y), (x + w - 3, y), (x + w, y + 3), (x + w, y + h), (x, y + h)], INK)
    c.poly([(x + 1, y + 1), (x + w - 3.4, y + 1), (x + w - 1, y + 3.4), (x + w - 1, y + h - 1), (x + 1, y + h - 1)], PAPER)


def text_lines(c, x, y, n, w=6):
    for i in range(n):
        c.rect(x, y + 2 * i, x + w, y + 2 * i + 0.9, GREY)


def disk(c, x=1.5, y=1.5, s=13):
    c.frame(x, y, x + s, y + s, INK, fill=BLUE)
    c.rect(x + 3, y + 1, x + s - 3, y + 5, PAPER)
    c.rect(x + 3, y + 8, x + s - 3, y + s - 1, (200, 210, 230))


def icons():
    out = {}

    c = Canvas(); page(c); text_lines(c, 5, 6, 4, 5); c.circle(12, 4, 3, YELLOW); out["filenew.png"] = c
    c = Canvas()
    c.poly([(1, 4), (6, 4), (7, 5.5), (14, 5.5), (14, 14), (1, 14)], INK)
    c.poly([(2, 5), (5.6, 5), (6.6, 6.5), (13, 6.5), (13, 13), (2, 13)], YELLOW)
    c.poly([(3.5, 8), (15.5, 8), (13, 14), (1, 14)], (250, 215, 110)); out["fileopen.png"] = c
    c = Canvas(); disk(c); out["filesave.png"] = c
    c = Canvas(); disk(c, 4, 0.5, 11); disk(c, 0.5, 4, 11); out["filesaveall.png"] = c
    c = Canvas()
    c.line(4, 1, 10.5, 10, INK, 1.4); c.line(12, 1, 5.5, 10, INK, 1.4)
    c.circle(4, 12.5, 2.6, RED, ring=1.3); c.circle(12, 12.5, 2.6, RED, ring=1.3); out["editcut.png"] = c
    c = Canvas(); page(c, 1, 1, 9, 11); text_lines(c, 3, 4, 3, 4); page(c, 6, 4, 9, 11); text_lines(c, 8, 7, 3, 4); out["editcopy.png"] = c
    c = Canvas()
    c.frame(1.5, 2.5, 11.5, 15, INK, fill=(190, 140, 80)); c.rect(4, 1, 9, 4, GREY)
    page(c, 6, 6, 9, 9.5); text_lines(c, 8, 9, 3, 4); out["editpaste.png"] = c
    c = Canvas()
    c.cover(lambda x, y: 3.2 <= math.hypot(x - 8, y - 9) <= 5 and not (x < 8 and y < 9), BLUE)
    c.poly([(1, 9), (7, 4), (8.5, 11)], BLUE); out["editundo.png"] = c
    c = Canvas()
    c.cover(lambda x, y: 3.2 <= math.hypot(x - 8, y - 9) <= 5 and not (x > 8 and y < 9), BLUE)
    c.poly([(15, 9), (9, 4), (7.5, 11)], BLUE); out["editredo.png"] = c
    c = Canvas(); c.circle(6.5, 6.5, 5, INK, ring=1.6); c.circle(6.5, 6.5, 3.4, (200, 225, 250))
    c.line(10, 10, 14.5, 14.5, INK, 2.4); out["editfind.png"] = c
    c = Canvas(); page(c); text_lines(c, 5, 4, 2, 5); c.arrow(4, 12, 12, 12, GREEN, 3, 1.8); out["buildcompile.png"] = c
    c = Canvas()
    for i, (x, y) in enumerate([(1, 9), (8, 9), (4.5, 3)]):
        c.frame(x, y, x + 6.5, y + 6, INK, fill=[(200, 120, 60), (60, 120, 200), (60, 170, 90)][i])
    out["buildbuild.png"] = c
    c = Canvas()
    c.poly([(5, 1), (11, 1), (15, 5), (15, 11), (11, 15), (5, 15), (1, 11), (1, 5)], RED)
    c.rect(4, 7, 12, 9, PAPER); out["buildstop.png"] = c
    c = Canvas(); c.poly([(4, 2), (14, 8), (4, 14)], GREEN); out["debugrun.png"] = c
    c = Canvas(); c.rect(3, 2, 6.5, 14, BLUE); c.rect(9.5, 2, 13, 14, BLUE); out["debugpause.png"] = c
    c = Canvas(); c.rect(3, 3, 13, 13, RED); out["debugstop.png"] = c
    c = Canvas()
    c.cover(lambda x, y: 3.4 <= math.hypot(x - 8, y - 8) <= 5.6 and not (x > 8 and y < 8), GREEN)
    c.poly([(8, 0.5), (14, 2.5), (9, 7)], GREEN); out["debugrestart.png"] = c
    c = Canvas()
    c.cover(lambda x, y: 3.6 <= math.hypot(x - 8, y - 9) <= 5.2 and y < 9, BLUE)
    c.poly([(15, 8), (9.5, 8), (13.5, 12.5)], BLUE)
    c.rect(2, 13, 14, 14.5, INK); out["debugstepover.png"] = c
    c = Canvas(); c.arrow(8, 1, 8, 11, BLUE, 4, 1.8); c.rect(2, 13, 14, 14.5, INK); out["debugstepinto.png"] = c
    c = Canvas(); page(c); text_lines(c, 5, 4, 1, 5); text_lines(c, 5, 10, 1, 5)
    c.arrow(1, 7.5, 11, 7.5, RED, 3.5, 1.8); out["debugruntocursor.png"] = c
    c = Canvas(); c.circle(8, 8, 6, RED); c.circle(6, 6, 2, (240, 140, 140)); out["debugbreakpoint.png"] = c
    c = Canvas()
    c.poly([(8, 1), (15, 7.5), (13, 7.5), (13, 14), (3, 14), (3, 7.5), (1, 7.5)], INK)
    c.poly([(8, 2.6), (12, 6.3), (12, 13), (4, 13), (4, 6.3)], PAPER); c.rect(7, 9, 9.5, 13, (190, 140, 80))
    out["helphome.png"] = c
    c = Canvas(); c.arrow(14, 8, 2, 8, BLUE, 5, 2.6); out["helpback.png"] = c
    c = Canvas(); c.arrow(2, 8, 14, 8, BLUE, 5, 2.6); out["helpforward.png"] = c
    c = Canvas()
    c.poly([(1, 1), (1, 12), (3.8, 9.5), (6, 14), (7.8, 13.2), (5.6, 8.8), (9, 8.8)], INK)
    c.cover(lambda x, y: 1.8 <= math.hypot(x - 12, y - 4.5) <= 3 and not (x < 12 and y > 4.5), BLUE)
    c.rect(11.2, 7, 12.6, 9.6, BLUE); c.rect(11.2, 11, 12.6, 12.5, BLUE); out["whatsthis.png"] = c

    big = Canvas(32)
    big.circle(16, 16, 15, (30, 58, 104))
    big.poly([(6, 22), (12, 9), (16, 17), (20, 9), (26, 22)], (250, 250, 250))
    big.poly([(9, 22), (12, 15), (16, 22)], (30, 58, 104))
    big.poly([(16, 22), (20, 15), (23, 22)], (30, 58, 104))
    out["appicon.png"] = big
    # The document types: a page with a coloured corner mark.
    for name, mark in (("textfile.png", None), ("csourcefile.png", BLUE), ("headerfile.png", GREEN),
                       ("pythonsourcefile.png", YELLOW)):
        c = Canvas(); page(c); text_lines(c, 5, 5, 5, 5)
        if mark:
            c.rect(8, 9, 14, 15, mark)
        out[name] = c
    # A file shown read-only: the text page with a grey lock.
    c = Canvas(); page(c); text_lines(c, 5, 5, 5, 5)
    c.frame(8.5, 11, 14.5, 15.5, INK, fill=GREY); c.frame(9.8, 8, 13.2, 11, INK)
    out["readonlytextfile.png"] = c
    # The editor margin's markers: breakpoint states in two sets (the second,
    # in purple, for breakpoints of other projects than the active one) and
    # the program locations.
    for suffix, fill, light in (("", RED, (240, 140, 140)), ("2", (130, 60, 170), (200, 160, 225))):
        c = Canvas(); c.circle(8, 8, 6, fill); c.circle(6, 6, 2, light)
        out["markerenabledbreak%s.png" % suffix] = c
        c = Canvas(); c.circle(8, 8, 6, fill, ring=1.6)
        out["markerdisabledbreak%s.png" % suffix] = c
        c = Canvas(); c.circle(10, 10, 5, fill); c.circle(6, 6, 5, PAPER); c.circle(6, 6, 5, fill, ring=1.4)
        c.circle(6, 6, 3.6, fill)
        out["markermultiplebreak%s.png" % suffix] = c
        c = Canvas(); c.circle(8, 8, 6, fill); c.rect(5, 7, 11, 9, PAPER)
        out["markerpendingenabledbreak%s.png" % suffix] = c
        c = Canvas(); c.circle(8, 8, 6, fill, ring=1.6); c.rect(5, 7, 11, 9, fill)
        out["markerpendingdisabledbreak%s.png" % suffix] = c
        c = Canvas(); c.circle(8, 8, 6, fill, ring=1.6); c.line(4, 12, 12, 4, fill, 1.6)
        out["markerpendingremovedbreak%s.png" % suffix] = c
    for name, colour in (("markercurrent.png", YELLOW), ("markerlookup.png", GREEN), ("markercallstack.png", BLUE)):
        c = Canvas(); c.poly([(2, 5), (8, 5), (8, 2), (14, 8), (8, 14), (8, 11), (2, 11)], INK)
        c.poly([(3, 6), (9, 6), (9, 4.4), (12.6, 8), (9, 11.6), (9, 10), (3, 10)], colour)
        out[name] = c
    # The workspace tree: workspace, projects (active and not), folders
    # (closed and open) and files.
    c = Canvas()
    c.frame(1, 6, 15, 15, INK, fill=(200, 210, 230))
    for x in (3, 6.5, 10):
        c.frame(x, 1.5 + (x - 3) / 3.5, x + 3.5, 11, INK, fill=PAPER)
    out["treeworkspace.png"] = c
    for name, colour in (("treeproject.png", BLUE), ("treeprojectinactive.png", GREY)):
        c = Canvas()
        c.frame(1.5, 3, 14.5, 14, INK, fill=colour)
        c.rect(3.5, 5, 12.5, 7, PAPER); c.rect(3.5, 9, 9, 10.5, PAPER); c.rect(3.5, 12, 11, 12.8, PAPER)
        out[name] = c
    c = Canvas()
    c.poly([(1, 3), (6, 3), (7, 4.5), (15, 4.5), (15, 14), (1, 14)], INK)
    c.poly([(2, 4), (5.6, 4), (6.6, 5.5), (14, 5.5), (14, 13), (2, 13)], YELLOW)
    out["treefolder.png"] = c
    c = Canvas()
    c.poly([(1, 3), (6, 3), (7, 4.5), (14, 4.5), (14, 14), (1, 14)], INK)
    c.poly([(2, 4), (5.6, 4), (6.6, 5.5), (13, 5.5), (13, 13), (2, 13)], YELLOW)
    c.poly([(3.5, 7.5), (15.5, 7.5), (13, 14), (1, 14)], (250, 215, 110))
    out["treefolderopen.png"] = c
    c = Canvas(); page(c); text_lines(c, 5, 5, 5, 5); out["treesourcefile.png"] = c
    # The help contents: a closed and an open book, a page, and the macro
    # buttons' arrow.
    c = Canvas()
    c.frame(2.5, 1.5, 13.5, 14.5, INK, BLUE)
    c.rect(4, 1.5, 5, 14.5, (20, 60, 140))
    out["treebook.png"] = c
    c = Canvas()
    c.poly([(0.5, 3), (7.5, 4.5), (7.5, 14), (0.5, 12.5)], INK)
    c.poly([(1.5, 4), (7, 5.3), (7, 12.8), (1.5, 11.7)], PAPER)
    c.poly([(15.5, 3), (8.5, 4.5), (8.5, 14), (15.5, 12.5)], INK)
    c.poly([(14.5, 4), (9, 5.3), (9, 12.8), (14.5, 11.7)], PAPER)
    out["treebookopen.png"] = c
    c = Canvas(); page(c); text_lines(c, 5, 4, 6, 5); out["treepage.png"] = c
    c = Canvas(); c.poly([(5, 3), (12, 8), (5, 13)], INK); out["rightarrow.png"] = c
    # A new project from a template: a page with a star, large.
    c = Canvas(32); page(c, 6, 2, 20, 28); text_lines(c, 9, 9, 6, 12)
    star(c, 23, 8, 6, YELLOW); out["projecttemplate.png"] = c
    return out


def star(c, cx, cy, r, colour):
    c.poly([(cx + (r if i % 2 == 0 else r * 0.45) * math.cos(-math.pi / 2 + i * math.pi / 5),
             cy + (r if i % 2 == 0 else r * 0.45) * math.sin(-math.pi / 2 + i * math.pi / 5)) for i in range(10)],
           colour)


def template_icons():
    """The icons of the installed project templates, by path from here."""
    out = {}
    base = "../../templates/Tarnkit/"
    c = Canvas(32)
    c.frame(3, 5, 29, 27, INK, fill=(30, 58, 104))
    c.rect(6, 9, 26, 10.5, GREEN); c.rect(6, 13, 20, 14.5, GREEN); c.rect(6, 17, 23, 18.5, GREEN)
    c.rect(6, 21, 14, 22.5, GREEN)
    out[base + "VekApplication/vekapplication.png"] = c
    c = Canvas(32)
    c.frame(3, 5, 29, 27, INK, fill=(30, 58, 104))
    wave = [(6 + i, 16 - 7 * math.sin(i / 20 * 2 * math.pi)) for i in range(21)]
    for (x0, y0), (x1, y1) in zip(wave, wave[1:]):
        c.line(x0, y0, x1, y1, YELLOW, 1.6)
    out[base + "DspApplication/dspapplication.png"] = c
    return out


if __name__ == "__main__":
    for name, canvas in icons().items():
        canvas.png(name)
    for path, canvas in template_icons().items():
        canvas.png(path)
