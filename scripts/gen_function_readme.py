#!/usr/bin/env python3
"""Writes the table of worksheet functions into README.md, between the lines
<!-- functions:begin --> and <!-- functions:end -->: every function of the
built-in table (formula/XlsFormulaMessages.cpp) and every add-in function the
family tables (functions/UXlsFn*.cpp, listed in functions/UXlsFnRegistry.cpp)
hold, with the family that computes it, or "not built".
Run after a family gains functions: python3 scripts/gen_function_readme.py"""
import os
import re
import sys

root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")


def read(path):
    with open(os.path.join(root, path), encoding="utf-8") as f:
        return f.read()


builtins = {}
for m in re.finditer(r'\{(\d+), u"([A-Z0-9.]+)", \d+, \d+, (true|false)', read("formula/XlsFormulaMessages.cpp")):
    if not m.group(2).startswith("NotAFunction"):
        builtins[int(m.group(1))] = m.group(2)

# The families in the registry's order, and the rows of their tables that have a function.
families = re.findall(r'\{u"(\w+)", XlsFn(\w+)\}', read("functions/UXlsFnRegistry.cpp"))
row = re.compile(r'\{\s*(-?\d+),\s*u"([A-Z0-9._]*)",\s*(-?\d+),\s*(-?\d+),\s*([A-Za-z_][\w<>:]*)')
built, addins = {}, {}
for label, unit in families:
    for m in row.finditer(read("functions/UXlsFn%s.cpp" % unit)):
        number, addin, fn = int(m.group(1)), m.group(2), m.group(5)
        if fn == "nullptr":
            continue
        if number >= 0:
            built.setdefault(number, label)
        elif addin:
            addins.setdefault(addin, label)

lines = ["| Function | Kind | State |", "| --- | --- | --- |"]
entries = [(name, "built-in", built.get(n)) for n, name in builtins.items()]
entries += [(name, "add-in", fam) for name, fam in addins.items()]
for name, kind, fam in sorted(entries):
    lines.append("| %s | %s | %s |" % (name, kind, fam if fam else "not built"))
done = sum(1 for e in entries if e[2])
table = ("%d functions are built: %d of the %d built-in functions and %d add-in functions.\n\n"
         % (done, sum(1 for n in builtins if n in built), len(builtins), len(addins))) + "\n".join(lines) + "\n"

readme = read("README.md")
begin, end = "<!-- functions:begin -->\n", "<!-- functions:end -->"
i, j = readme.find(begin), readme.find(end)
if i < 0 or j < 0:
    sys.exit("README.md has no functions table markers")
with open(os.path.join(root, "README.md"), "w", encoding="utf-8") as f:
    f.write(readme[: i + len(begin)] + table + readme[j:])
print("%d of %d functions built" % (done, len(entries)))
