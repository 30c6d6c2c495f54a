#!/usr/bin/env python3
"""Checks README.md and docs/*.md: every relative link reaches a file, and a heading where it
names one (GitHub's anchors); every docs page is linked from README.md; no sentence outside a table or code runs past 80 words; no
parenthesis opens inside another.

  check_docs.py ROOT         check the repository at ROOT
  check_docs.py --self-test  show that each check catches what it is for
"""
import os
import re
import sys
import tempfile

MAX_WORDS = 80
LINK = re.compile(r"(?<!!)\[(?:[^\]\\]|\\.)*\]\(([^()\s]*)\)")
CODE_SPAN = re.compile(r"`+[^`]*`+")
# Abbreviations whose full stop does not end a sentence.
NOT_AN_END = re.compile(r"\b(?:e\.g|i\.e|etc|vs|cf|approx)\.$")


def markdown_files(root):
    files = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    if os.path.isdir(docs):
        files += sorted(os.path.join(docs, n) for n in os.listdir(docs) if n.endswith(".md"))
    return files


def prose_blocks(text):
    """Yields (line number, text) per paragraph, list item or heading, without code or tables."""
    block, start, fenced = [], 0, False
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if stripped.startswith("```"):
            fenced = not fenced
            if block:
                yield start, " ".join(block)
            block = []
            continue
        if fenced or stripped.startswith("|") or not stripped:
            if block:
                yield start, " ".join(block)
            block = []
            continue
        if re.match(r"(#+\s|[-*+]\s|\d+\.\s)", stripped) and block:
            yield start, " ".join(block)
            block = []
        if not block:
            start = number
        block.append(stripped)
    if block:
        yield start, " ".join(block)


def anchor(heading, seen):
    """GitHub's anchor for a heading: its text lower-cased, punctuation dropped, blanks to
    hyphens; a repeated one gets -1, -2, ..."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)
    text = text.replace("`", "").strip().lower()
    slug = re.sub(r"[^\w\- ]", "", text).replace(" ", "-")
    count = seen.get(slug, 0)
    seen[slug] = count + 1
    return slug if count == 0 else f"{slug}-{count}"


def anchors_of(path, cache):
    if path not in cache:
        seen, found, fenced = {}, set(), False
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.strip().startswith("```"):
                    fenced = not fenced
                m = None if fenced else re.match(r"#{1,6}\s+(.*?)\s*#*\s*$", line)
                if m:
                    found.add(anchor(m.group(1), seen))
        cache[path] = found
    return cache[path]


def sentences(block):
    """Splits a block of prose into sentences, code spans taken as one word each."""
    words = CODE_SPAN.sub("CODE", block).split()
    sentence = []
    for word in words:
        sentence.append(word)
        bare = word.rstrip("\"')]*_")
        if bare.endswith((".", "?", "!")) and not NOT_AN_END.search(bare):
            yield sentence
            sentence = []
    if sentence:
        yield sentence


def nested_parenthesis(block):
    depth = 0
    for ch in CODE_SPAN.sub("CODE", LINK.sub("LINK", block)):
        if ch == "(":
            depth += 1
            if depth > 1:
                return True
        elif ch == ")":
            depth = max(0, depth - 1)
    return False


def check_file(path, root, cache):
    problems = []
    rel = os.path.relpath(path, root)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for line_no, block in prose_blocks(text):
        for target in LINK.findall(CODE_SPAN.sub("", block)):
            if re.match(r"[a-z][a-z0-9+.-]*:", target):
                continue  # https:, mailto: and the like are not files of this repository
            file_part, _, fragment = target.partition("#")
            dest = os.path.normpath(os.path.join(os.path.dirname(path), file_part)) \
                if file_part else path
            if not os.path.exists(dest):
                problems.append(f"{rel}:{line_no}: link to a missing file: {target}")
            elif fragment and (not dest.endswith(".md")
                               or fragment not in anchors_of(dest, cache)):
                problems.append(f"{rel}:{line_no}: link to a missing heading: {target}")
        for sentence in sentences(block):
            if len(sentence) > MAX_WORDS:
                problems.append(f"{rel}:{line_no}: a sentence of {len(sentence)} words: "
                                f"{' '.join(sentence[:8])} …")
        if nested_parenthesis(block):
            problems.append(f"{rel}:{line_no}: a parenthesis inside a parenthesis")
    return problems


def unlinked_pages(root):
    """The docs pages README.md does not link to."""
    with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
        text = f.read()
    linked = {os.path.normpath(os.path.join(root, t.partition("#")[0]))
              for _, block in prose_blocks(text) for t in LINK.findall(CODE_SPAN.sub("", block))}
    return [os.path.relpath(p, root) for p in markdown_files(root)[1:]
            if os.path.normpath(p) not in linked]


def check(root):
    cache, problems = {}, []
    for path in markdown_files(root):
        if os.path.exists(path):
            problems += check_file(path, root, cache)
        else:
            problems.append(f"{os.path.relpath(path, root)}: missing")
    if os.path.exists(os.path.join(root, "README.md")):
        problems += [f"README.md: no link to {page}" for page in unlinked_pages(root)]
    return problems


def self_test():
    """Each check on a small repository that breaks it once, and on one that breaks nothing."""
    long_sentence = " ".join(["word"] * (MAX_WORDS + 1)) + "."
    cases = [
        ("sound", "[a](docs/a.md#two-words) [b](#top) [c](https://x.invalid/y) `[d](nowhere)`\n"
                  "| [e](nowhere) | " + long_sentence + " |\n", []),
        ("missing file", "[a](docs/a.md) [b](docs/b.md)\n", ["missing file"]),
        ("page not linked", "no link\n", ["no link to docs/a.md"]),
        ("missing heading", "[a](docs/a.md#three)\n", ["missing heading"]),
        ("heading of a file that is not markdown", "[a](docs/a.md) [b](tests/x.py#top)\n", ["missing heading"]),
        ("own missing heading", "[a](docs/a.md) [b](#nowhere)\n", ["missing heading"]),
        ("long sentence", "[a](docs/a.md)\n\n" + long_sentence + "\n", ["a sentence of 81 words"]),
        ("long sentence over lines",
         "[a](docs/a.md)\n\n" + long_sentence.replace("word word", "word\nword", 5) + "\n",
         ["a sentence of 81 words"]),
        ("nested parenthesis", "[a](docs/a.md) a (b (c) d) e.\n", ["inside a parenthesis"]),
    ]
    failures = 0
    for name, readme, expected in cases:
        with tempfile.TemporaryDirectory() as root:
            os.makedirs(os.path.join(root, "docs"))
            os.makedirs(os.path.join(root, "tests"))
            with open(os.path.join(root, "docs", "a.md"), "w") as f:
                f.write("# Top\n\n## Two `words`\n")
            open(os.path.join(root, "tests", "x.py"), "w").close()
            with open(os.path.join(root, "README.md"), "w") as f:
                f.write("# Top\n\n" + readme)
            found = check(root)
        ok = len(found) == len(expected) and all(e in p for e, p in zip(expected, found))
        if not ok:
            failures += 1
            print(f"self-test {name}: expected {expected}, found {found}")
    print(f"self-test: {len(cases) - failures} of {len(cases)} cases as expected")
    return 1 if failures else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    problems = check(argv[1])
    for p in problems:
        print(p)
    print(f"{len(problems)} problem(s) in {len(markdown_files(argv[1]))} file(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
