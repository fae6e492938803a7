#!/usr/bin/env python3
"""Every relative link of the README and docs/*.md resolves.

    scripts/check_links.py [FILE.md]...

A link [text](target) or an image ![text](target) whose target is no URL
must name a file or folder of the tree, relative to the page; a #anchor
(alone, or after a .md file) must be a heading of that page, made into an
anchor as GitHub makes it. Code blocks and code spans are skipped. Prints
each link that does not resolve, with its page and line; exits 1 when there
is one. Without arguments it checks README.md and docs/*.md.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(([^()\s]+)(?:\s+\"[^\"]*\")?\)")


def prose_lines(path):
    """(number, line) of each line outside code blocks, code spans blanked."""
    fence = None
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        stripped = line.lstrip()
        if fence is None and stripped.startswith(("```", "~~~")):
            fence = stripped[:3]
            continue
        if fence is not None:
            if stripped.startswith(fence):
                fence = None
            continue
        yield number, re.sub(r"`[^`]*`", "``", line)


def anchor(heading):
    """A heading's anchor as GitHub makes it: lower case, punctuation out, spaces to hyphens."""
    text = re.sub(r"`", "", heading.strip()).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        found, seen = set(), {}
        for _, line in prose_lines(path):
            match = re.match(r"#{1,6} +(.*?) *#*$", line)
            if match:
                name = anchor(match.group(1))
                n = seen.get(name, 0)
                found.add(name if n == 0 else f"{name}-{n}")
                seen[name] = n + 1
        cache[path] = found
    return cache[path]


def broken(page):
    for number, line in prose_lines(page):
        for match in LINK.finditer(line):
            target = match.group(1)
            if re.match(r"[a-z][a-z0-9+.-]*:", target, re.I):
                continue  # a URL (https:, mailto:)
            file_part, _, fragment = target.partition("#")
            linked = (page.parent / file_part).resolve() if file_part else page
            if not linked.exists():
                yield number, target, "no such file"
            elif fragment and linked.suffix == ".md" and fragment not in anchors(linked):
                yield number, target, "no such heading"


def main(arguments):
    pages = [pathlib.Path(a).resolve() for a in arguments] or [ROOT / "README.md", *sorted((ROOT / "docs").glob("*.md"))]
    failures = 0
    for page in pages:
        for number, target, why in broken(page):
            print(f"{page.relative_to(ROOT)}:{number}: {target}: {why}")
            failures += 1
    links = "every relative link resolves" if failures == 0 else f"{failures} links do not resolve"
    print(f"check_links: {len(pages)} pages, {links}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
