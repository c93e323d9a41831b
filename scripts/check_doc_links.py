#!/usr/bin/env python3
"""Checks the relative links of the project's Markdown documents.

    scripts/check_doc_links.py [REPOSITORY]

Every link of README.md and docs/*.md that is not a URL must name a file or folder of the
repository, and a "#section" after a Markdown file (or alone, for the same file) must be one
of that file's headings as GitHub names them. Prints one line per dead link and exits 1 when
there is one, 0 otherwise.
"""

import functools
import re
import sys
import unicodedata
from pathlib import Path

# [text](target) and ![alt](target); the target ends at a blank or the closing bracket.
LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
HEADING = re.compile(r"^ {0,3}#{1,6}\s+(.*?)\s*#*\s*$")


def prose_lines(text):
    """The lines outside fenced code blocks, with code spans blanked, and their numbers."""
    fenced = None
    for number, line in enumerate(text.splitlines(), 1):
        fence = FENCE.match(line)
        if fence:
            if fenced is None:
                fenced = fence.group(1)
            elif fence.group(1) == fenced:
                fenced = None
            continue
        if fenced is None:
            yield number, CODE_SPAN.sub(lambda span: " " * len(span.group(0)), line)


def slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped, blanks to '-'."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    kept = "".join(
        c for c in text if c in " -_" or unicodedata.category(c)[0] in "LNM"
    )
    return kept.replace(" ", "-")


@functools.lru_cache(maxsize=None)
def anchors(path):
    """Every heading anchor of a Markdown file, repeated headings numbered as GitHub does."""
    seen = {}
    names = set()
    fenced = None
    for line in path.read_text(encoding="utf-8").splitlines():
        fence = FENCE.match(line)
        if fence:
            fenced = fence.group(1) if fenced is None else (None if fence.group(1) == fenced else fenced)
            continue
        heading = HEADING.match(line) if fenced is None else None
        if heading:
            name = slug(CODE_SPAN.sub(lambda s: s.group(0).strip("`"), heading.group(1)))
            count = seen.get(name, 0)
            seen[name] = count + 1
            names.add(name if count == 0 else f"{name}-{count}")
    return names


def dead_links(repository):
    documents = [repository / "README.md"] + sorted((repository / "docs").glob("*.md"))
    for document in documents:
        for number, line in prose_lines(document.read_text(encoding="utf-8")):
            for match in LINK.finditer(line):
                target = match.group(1)
                if not target or re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):
                    continue  # a URL or mailto: is not the repository's to check
                file_part, _, anchor = target.partition("#")
                linked = (document.parent / file_part).resolve() if file_part else document
                where = f"{document.relative_to(repository)}:{number}: {target}"
                if repository.resolve() not in [linked, *linked.parents]:
                    yield f"{where}: outside the repository"
                elif not linked.exists():
                    yield f"{where}: no such file"
                elif anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                    yield f"{where}: no heading with that anchor"


def main():
    repository = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent)
    dead = list(dead_links(repository.resolve()))
    for line in dead:
        print(line)
    return 1 if dead else 0


if __name__ == "__main__":
    sys.exit(main())
