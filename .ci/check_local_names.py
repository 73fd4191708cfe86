#!/usr/bin/env python3
"""Fails when a file-local name could change meaning in a combined unit.

A module's sources are compiled several to a unit (cmake/travex.cmake), so the
file-local names of one source (in an unnamed namespace, `static`, or a
namespace-scope const) meet those of the sources before it. This script reads
the object files of a build that compiled every source alone (-DTRAVEX_UNITY=OFF
at -O0, so that no function is inlined away, with compile_commands.json) and
reports, for each module (src/<module>/, common included):

- a file-local name that two sources define: they may be combined in either
  order, and one then redefines, overloads or hides the other;
- a file-local name equal to a shared function or variable of its module or
  of common, in its namespace or one around it: in a combined unit it hides
  that one from the sources that follow.

The names come from the symbols (`nm`): functions and variables with internal
linkage, and every `(anonymous namespace)::X` a symbol mentions, which gives
the classes whose members or uses produce code. Types that produce none (plain
structs, enums, aliases) are read from the sources: a type or alias declared at
namespace scope (column 0, as clang-format lays them out) of a .cpp file.
Internal names that a header defines are in every source that includes it and
are left out: the headers are compiled together once and their symbols
subtracted.

Usage: check_local_names.py BUILD_DIR [SRC_DIR]   (exit 1 on a clash)
"""

import json
import re
import shlex
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

# A name directly in an unnamed namespace, with the namespace around it.
ANON = re.compile(r"(?<![\w:])((?:\w+::)*)\(anonymous namespace\)::([A-Za-z_]\w*)")
NAMESPACE_EDGE = re.compile(r"^namespace ([\w:]*) ?\{|^\} // namespace\b", re.M)
TYPE_DECL = re.compile(
    r"^(?:struct|class|union|enum(?: class| struct)?) ([A-Za-z_]\w*)"
    r"(?=\s*(?:\{|:(?!:)|final\b))"
    r"|^using ([A-Za-z_]\w*) =",
    re.M,
)
# One identifier of a mangled name, after the mark of internal linkage if any.
LENGTH = re.compile(r"(L?)(\d+)")
# The mangled names worth demangling or parsing: an unnamed namespace's, ours,
# and global-namespace names with internal linkage. The rest (pybind11's and
# the standard library's, most of the symbols) is dropped first.
ANON_MANGLED = "_GLOBAL__N_"
OURS = ("_ZN6travex", "_ZL")
# nm's letters for symbols defined with internal and with external binding.
LOCAL_KINDS = set("tdbrs")
GLOBAL_KINDS = set("TDBRVWiu")


def plain_name(mangled):
    """(scope components, name, internal) of a mangled name made of plain
    identifiers: `_ZN` and <length><identifier>... closed by `E`, or by `I`
    opening a template's arguments; or `_Z` and one identifier (the global
    namespace). `internal` is the mark `L` of internal linkage. None for
    anything else: const member functions, entities local to a function,
    operators, constructors, vtables and the other special names."""
    if mangled.startswith("_ZN"):
        i, nested = 3, True
    elif mangled.startswith("_Z"):
        i, nested = 2, False
    else:
        return None
    parts, internal = [], False
    while m := LENGTH.match(mangled, i):
        start = m.end()
        i = start + int(m.group(2))
        parts.append(mangled[start:i])
        internal = m.group(1) == "L"
        if not nested:
            break
    if not parts or nested and mangled[i : i + 1] not in ("E", "I"):
        return None
    return parts[:-1], parts[-1], internal


def read_symbols(objects):
    """{object: [(kind, mangled, demangled or "")]} of the symbols worth
    reading, through one nm and one c++filt for all objects."""
    out = subprocess.run(
        ["nm", "--defined-only", "-P", "-A", *map(str, objects)],
        check=True,
        capture_output=True,
        text=True,
    ).stdout
    rows = []
    for line in out.splitlines():
        head, _, rest = line.rpartition(": ")
        name, kind = rest.split()[:2]
        if ANON_MANGLED in name or name.startswith(OURS):
            rows.append((Path(head), kind, name))
    anon = sorted({name for _, _, name in rows if ANON_MANGLED in name})
    plain = subprocess.run(
        ["c++filt"], input="\n".join(anon), check=True, capture_output=True, text=True
    ).stdout.splitlines()
    demangled = dict(zip(anon, plain))
    table = defaultdict(list)
    for obj, kind, name in rows:
        table[obj].append((kind, name, demangled.get(name, "")))
    return table


def ours(outer, name, text):
    """True for a name of this project: in namespace travex, or in the global
    namespace and spelt in the source `text` (a library's header defines the
    others)."""
    if outer:
        return outer == "travex" or outer.startswith("travex::")
    return re.search(rf"\b{re.escape(name)}\b", text) is not None


def local_names(symbols, skip, text):
    """{(namespace, name)} of the file-local names the symbols of one source
    show, but those in `skip` (the mangled names the headers define); `text`
    is the source."""
    names = set()
    for kind, mangled, demangled in symbols:
        if mangled in skip:
            continue
        for outer, name in ANON.findall(demangled):
            if name != "operator" and ours(outer[:-2], name, text):
                names.add((outer[:-2], name))
        parsed = plain_name(mangled) if kind in LOCAL_KINDS else None
        if parsed and parsed[2]:
            outer, name = "::".join(parsed[0]), parsed[1]
            if ours(outer, name, text):
                names.add((outer, name))
    return names


def type_names(text):
    """{(namespace, name)} of the types and aliases declared at namespace scope
    of a source (they produce no symbol of their own)."""
    found = set()
    for m in TYPE_DECL.finditer(text):
        stack = []
        for edge in NAMESPACE_EDGE.finditer(text, 0, m.start()):
            if edge.group(0).startswith("namespace"):
                stack.append(edge.group(1))
            elif stack:
                stack.pop()
        found.add(("::".join(ns for ns in stack if ns), m.group(1) or m.group(2)))
    return found


def shared_names(symbols):
    """{(scope, name)} of the functions and variables with external linkage.
    The scope of a class member is its class, never a namespace around a
    file-local name, so members are never taken for what such a name hides."""
    shared = set()
    for kind, mangled, _ in symbols:
        parsed = plain_name(mangled) if kind in GLOBAL_KINDS else None
        if parsed and not parsed[2]:
            shared.add(("::".join(parsed[0]), parsed[1]))
    return shared


def header_symbols(compile_args, cwd, src, out_dir):
    """The mangled internal names that src/'s headers define: all headers
    compiled in one unit with `compile_args` (compiler, flags, include
    directories), every inline function kept."""
    out_dir.mkdir(parents=True, exist_ok=True)
    unit, obj = out_dir / "headers.cpp", out_dir / "headers.o"
    headers = sorted(src.rglob("*.hpp"))
    unit.write_text("".join(f'#include "{h}"\n' for h in headers))
    cmd = [*compile_args, "-fkeep-inline-functions", "-c", str(unit), "-o", str(obj)]
    if subprocess.run(cmd, cwd=cwd).returncode:
        raise SystemExit(
            f"the headers of {src} do not compile together ({unit}, above)"
        )
    return {name for kind, name, _ in read_symbols([obj])[obj] if kind in LOCAL_KINDS}


def enclosing(ns):
    """`ns` and the namespaces around it, innermost first."""
    parts = ns.split("::") if ns else []
    return ["::".join(parts[:k]) for k in range(len(parts), -1, -1)]


def clashes(objects, src, skip):
    """The clash messages (none when there is none). `objects` maps (module,
    source path within the module) to the source's object file."""
    table = read_symbols(objects.values())
    defined = defaultdict(lambda: defaultdict(dict))  # module: name: {source: ns}
    shared = defaultdict(lambda: defaultdict(set))  # module: (ns, name): sources
    for (module, source), obj in sorted(objects.items()):
        text = (src / module / source).read_text()
        for ns, name in local_names(table[obj], skip, text) | type_names(text):
            defined[module][name].setdefault(source, ns)
        for key in shared_names(table[obj]):
            shared[module][key].add(source)

    problems = []
    for module in sorted(defined):
        for name, where in sorted(defined[module].items()):
            if len(where) > 1:
                problems.append(
                    f"{module}: `{name}` is file-local in {len(where)} sources: "
                    + ", ".join(sorted(where))
                )
            for source, ns in sorted(where.items()):
                for outer in enclosing(ns):
                    owners = [
                        f"{m}/{s}"
                        for m in dict.fromkeys((module, "common"))
                        for s in sorted(shared[m].get((outer, name), ()))
                    ]
                    if owners:
                        more = f" and {len(owners) - 3} more" if len(owners) > 3 else ""
                        problems.append(
                            f"{module}: {source}'s file-local `{name}` hides "
                            f"{outer}::{name}, defined in "
                            + ", ".join(owners[:3])
                            + more
                        )
                        break
    return problems


def objects_of(build, src):
    """{(module, source): object file} of a build that compiled every source
    of src/ alone; raises SystemExit naming the sources without one."""
    objects = {}
    for obj in build.glob("src/*/CMakeFiles/*.dir/**/*.o"):
        target = next(p for p in obj.parents if p.name.endswith(".dir"))
        objects[target.parent.parent.name, str(obj.relative_to(target))[:-2]] = obj
    sources = set()
    for path in src.rglob("*.cpp"):
        module, *rest = path.relative_to(src).parts
        sources.add((module, "/".join(rest)))
    missing = sorted(f"{m}/{s}" for m, s in sources - objects.keys())
    if missing:
        raise SystemExit(
            f"no object file in {build} of {', '.join(missing)}: the build must "
            "compile every source alone (-DTRAVEX_UNITY=OFF) and be complete"
        )
    # Objects of sources since removed stay in the build folder.
    return {key: obj for key, obj in objects.items() if key in sources}


def common_compile_args(build, src):
    """The compile command of a common source without its source and output
    (compile_commands.json), and the folder it runs in."""
    commands = json.loads((build / "compile_commands.json").read_text())
    entry = next(e for e in commands if Path(e["file"]).parent == src / "common")
    args = entry.get("arguments") or shlex.split(entry["command"])
    kept, drop = [], False
    for a in args:
        if not drop and a not in ("-o", "-c", entry["file"]):
            kept.append(a)
        drop = a == "-o"
    return kept, entry["directory"]


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.rsplit("\n\n", 1)[-1], file=sys.stderr)
        return 2
    build = Path(argv[1]).resolve()
    src = Path(argv[2] if len(argv) == 3 else "src").resolve()
    objects = objects_of(build, src)
    args, cwd = common_compile_args(build, src)
    skip = header_symbols(args, cwd, src, build / "local_names")
    problems = clashes(objects, src, skip)
    for p in problems:
        print(p, file=sys.stderr)
    if problems:
        print(
            f"{len(problems)} file-local name(s) would clash in combined units: give "
            "each a name of its own, or make one shared helper in the module's "
            "helper file (src/README.md)",
            file=sys.stderr,
        )
        return 1
    print(f"file-local names: no clash among the {len(objects)} sources")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
