#!/usr/bin/env python3
"""The shell's three descriptions agree: the manual page (docs/ztdb-shell.1), the shell's
own --help and the README give the same options, the same exit statuses and the same
environment variables, each read from its own table; and each names the forms of DATABASE
and the line format of load-file.

    check_shell_docs.py ZTDB-SHELL MANUAL-PAGE README
"""
import re
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z-]*|--)(?![\w-])")
VARIABLE = re.compile(r"\b[A-Z][A-Z0-9]*_[A-Z0-9_]*\b|\bHOME\b|\bPG[A-Z]+\b")


def roff_text(line):
    """A line of the manual page as it reads, without its macro and fonts: the words of an
    alternating-font macro (.BR, .IR, ...) run together, as groff prints them."""
    macro = re.match(r"^\.([A-Z]+)\s*", line)
    line = line[macro.end():] if macro else line
    line = re.sub(r"\\f[BIRP]", "", line).replace("\\-", "-")
    words = re.findall(r'"[^"]*"|\S+', line)
    words = [word.strip('"') for word in words]
    joined = macro and macro.group(1) in ("BR", "RB", "IR", "RI", "BI", "IB")
    return ("" if joined else " ").join(words).strip()


def man_sections(path):
    sections, name = {}, None
    for line in open(path, encoding="utf-8"):
        line = line.rstrip("\n")
        if line.startswith(".SH "):
            name = roff_text(line)
            sections[name] = []
        elif name:
            sections[name].append(line)
    return sections


def tagged(lines):
    """The tag lines of the .TP paragraphs."""
    return [roff_text(lines[i + 1]) for i, line in enumerate(lines[:-1]) if line == ".TP"]


def manual(path):
    sections = man_sections(path)
    options = {o for tag in tagged(sections["OPTIONS"]) for o in OPTION.findall(tag)}
    statuses = {re.sub(r"\s", "", tag) for tag in tagged(sections["EXIT STATUS"])}
    variables = {v for tag in tagged(sections["ENVIRONMENT"]) for v in VARIABLE.findall(tag)}
    text = "\n".join(roff_text(line) for section in sections.values() for line in section)
    return options, statuses, variables, text


def help_blocks(text):
    """The rows of each table of --help, by the first line of the paragraph that heads it."""
    blocks, heading, in_paragraph = {}, None, False
    for line in text.splitlines():
        if line and not line.startswith(" "):
            if not in_paragraph:
                heading = line
                blocks.setdefault(heading, [])
            in_paragraph = True
            continue
        in_paragraph = False
        if heading and line.startswith("  ") and not line.startswith("   "):
            blocks[heading].append(re.split(r"\s{2,}", line.strip())[0])
    return blocks


def shell_help(shell):
    text = subprocess.run([shell, "--help"], capture_output=True, text=True, check=True,
                          timeout=20).stdout
    blocks = help_blocks(text)
    options = {o for key in blocks["Options:"] for o in OPTION.findall(key)}
    statuses = {re.sub(r"\s", "", key) for heading, keys in blocks.items()
                if heading.startswith("Exit statuses") for key in keys}
    variables = {v for key in blocks["Environment:"] for v in VARIABLE.findall(key)}
    return options, statuses, variables, text


def table_after(lines, header):
    """The first cells of the markdown table whose header row is `header`."""
    start = lines.index(header)
    cells = []
    for line in lines[start + 2:]:
        if not line.startswith("|"):
            break
        cells.append(line.split("|")[1].strip())
    return cells


def readme(path):
    text = open(path, encoding="utf-8").read()
    lines = text.splitlines()
    usage = re.search(r"```\n(ztdb-shell \[DATABASE\].*?)```", text, re.S).group(1)
    options = set(OPTION.findall(usage))
    statuses = {re.sub(r"\s", "", c) for c in table_after(lines, "| status | when |")}
    variables = {v for c in table_after(lines, "| variable | what it does |")
                 for v in VARIABLE.findall(c)}
    return options, statuses, variables, text


def main():
    shell, man_path, readme_path = sys.argv[1:4]
    sources = {"the manual page": manual(man_path), "--help": shell_help(shell),
               "the README": readme(readme_path)}
    failures = []
    for index, what in enumerate(("options", "exit statuses", "environment variables")):
        sets = {name: found[index] for name, found in sources.items()}
        union = set().union(*sets.values())
        if not union:
            failures.append(f"no {what} found anywhere")
        for name, found in sets.items():
            if found != union:
                failures.append(f"{name} lacks the {what} {sorted(union - found)}")
    # Every one names the forms of DATABASE and the line format of load-file.
    for name, found in sources.items():
        for words in (":memory:", "sqlite:", "postgresql://", "postgres://", "keyword/value",
                      "ZTDB_ENGINES", "NAME<tab>TEXT", "~/.ztdb_history"):
            if words not in found[3]:
                failures.append(f"{name} does not say {words!r}")
    if "loads one table of entries" in sources["the manual page"][3]:
        failures.append("the manual page says the shell loads the table's entries")
    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    if not failures:
        print("ok: " + "; ".join(f"{len(sources['--help'][i])} {what}" for i, what in
                                 enumerate(("options", "exit statuses", "variables"))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
