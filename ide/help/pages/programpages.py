#!/usr/bin/env python3
"""Writes the help's program pages from the README, so the help says what
the README says: one UTF-8 page per "### program" section under "Using the
programs", the page "programs.html" listing them, and the book file with a
"Programs" book of them.

    programpages.py README.md morrow.xml.in OUTPUT_FOLDER

The book file is morrow.xml.in with the line holding @PROGRAMS@ replaced by
one page entry per program.  Pages go to OUTPUT_FOLDER/html/programs/.
"""
import html
import os
import re
import sys


def sections(readme):
    """(title, lines) of every ### section under "## Using the programs"."""
    inside = False
    current = None
    for line in readme.splitlines():
        if line.startswith("## "):
            if current:
                yield current
                current = None
            inside = line.strip() == "## Using the programs"
            continue
        if not inside:
            continue
        if line.startswith("### "):
            if current:
                yield current
            current = (line[4:].strip(), [])
        elif current:
            current[1].append(line)
    if current:
        yield current


def inline(text):
    """Escapes a line of prose and marks up its `code` spans."""
    parts = re.split(r"`([^`]*)`", text)
    out = []
    for i, part in enumerate(parts):
        out.append(("<code>%s</code>" if i % 2 else "%s") % html.escape(part, quote=False))
    return "".join(out)


def body(lines):
    """Paragraphs, indented blocks as preformatted text, lists, #### heads."""
    out = []
    paragraph = []
    block = []
    items = []

    def flush():
        if paragraph:
            out.append("<p>%s</p>" % inline(" ".join(paragraph)))
            paragraph.clear()
        if block:
            while block and not block[-1].strip():
                block.pop()
            out.append("<pre>%s</pre>" % html.escape("\n".join(block), quote=False))
            block.clear()
        if items:
            out.append("<ul>%s</ul>" % "".join("<li>%s</li>" % inline(i) for i in items))
            items.clear()

    for line in lines:
        if line.startswith("    ") and not paragraph and not items:
            block.append(line[4:])
        elif not line.strip():
            if block:
                block.append("")
            else:
                flush()
        elif line.startswith("#### "):
            flush()
            out.append("<h3>%s</h3>" % inline(line[5:].strip()))
        elif line.startswith("- "):
            if block or paragraph:
                flush()
            items.append(line[2:].strip())
        elif items and line.startswith("  "):
            items[-1] += " " + line.strip()
        else:
            if block:
                flush()
            paragraph.append(line.strip())
    flush()
    return "\n".join(out)


def first_sentence(lines):
    prose = " ".join(l.strip() for l in lines if l.strip() and not l.startswith("    "))
    prose = re.sub(r"`", "", prose)
    end = prose.find(". ")
    return prose[: end + 1] if end >= 0 else prose


def slug(title):
    return re.sub(r"[^a-z0-9]+", "-", title.lower()).strip("-")


def main():
    readme_path, book_in, out_folder = sys.argv[1:4]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    pages_folder = os.path.join(out_folder, "html", "programs")
    os.makedirs(pages_folder, exist_ok=True)
    entries = []
    for title, lines in sections(readme):
        name = slug(title) + ".html"
        page = (
            "<html><head><meta charset=\"utf-8\"><title>%s</title>\n"
            "<meta name=\"description\" content=\"%s\">\n"
            "<link rel=\"stylesheet\" href=\"../help.css\"></head><body>\n"
            "<h1>%s</h1>\n%s\n"
            "<p class=\"nav\"><a href=\"../programs.html\">All programs</a> | <a href=\"../index.html\">Home</a></p>\n"
            "</body></html>\n"
            % (html.escape(title), html.escape(first_sentence(lines)), html.escape(title), body(lines))
        )
        with open(os.path.join(pages_folder, name), "w", encoding="utf-8") as f:
            f.write(page)
        entries.append((title, "html/programs/" + name))

    listing = "".join('<li><a href="%s">%s</a></li>\n' % (path[len("html/"):], html.escape(title))
                      for title, path in entries)
    with open(os.path.join(out_folder, "html", "programs.html"), "w", encoding="utf-8") as f:
        f.write("<html><head><meta charset=\"utf-8\"><title>Programs</title>\n"
                "<meta name=\"description\" content=\"Every program of the suite with its usage line.\">\n"
                "<link rel=\"stylesheet\" href=\"help.css\"></head><body>\n<h1>Programs</h1>\n"
                "<p>The programs of the suite, with their command lines and examples. The examples run with "
                "the installation's <code>bin</code> folder on the path and write into the scratch folder "
                "<code>/tmp/zyk</code>.</p>\n<ul>\n%s</ul>\n"
                "<p class=\"nav\"><a href=\"index.html\">Home</a></p>\n</body></html>\n" % listing)

    with open(book_in, encoding="utf-8") as f:
        template = f.read().splitlines(keepends=True)
    with open(os.path.join(out_folder, "morrow.xml"), "w", encoding="utf-8") as f:
        for line in template:
            if "@PROGRAMS@" in line:
                indent = line[: len(line) - len(line.lstrip())]
                for title, path in entries:
                    f.write('%s<page name="%s" path="%s"/>\n' % (indent, html.escape(title), path))
            else:
                f.write(line)


if __name__ == "__main__":
    main()
