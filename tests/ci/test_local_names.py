"""The check of file-local names (.ci/check_local_names.py) on small trees of
sources compiled alone: each clash it must report, and the look-alikes it
must let through."""

import importlib.util
import shutil
import subprocess
import textwrap
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
_loader = importlib.util.spec_from_file_location(
    "check_local_names", ROOT / ".ci" / "check_local_names.py"
)
check = importlib.util.module_from_spec(_loader)
_loader.loader.exec_module(check)

pytestmark = pytest.mark.skipif(
    not all(shutil.which(t) for t in ("c++", "nm", "c++filt")),
    reason="needs a C++ compiler, nm and c++filt",
)

COMPILE = ["c++", "-std=c++20", "-O0", "-Wall", "-Werror"]


def clashes_of(tmp_path, monkeypatch, files):
    """The clash messages for `files` ({path under src/: text}), each .cpp
    compiled alone as the build compiles it."""
    # The sanitizer run preloads its runtime; the tools need none.
    monkeypatch.delenv("LD_PRELOAD", raising=False)
    src = tmp_path / "src"
    files = {"common/travex.hpp": "#pragma once\n", **files}
    objects = {}
    for name, text in files.items():
        path = src / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(text))
    for name in files:
        if name.endswith(".cpp"):
            module, source = name.split("/", 1)
            obj = tmp_path / "obj" / f"{name}.o"
            obj.parent.mkdir(parents=True, exist_ok=True)
            args = [*COMPILE, f"-I{src / 'common'}", "-c", str(src / name)]
            subprocess.run([*args, "-o", str(obj)], check=True)
            objects[module, source] = obj
    skip = check.header_symbols(
        [*COMPILE, f"-I{src / 'common'}"], tmp_path, src, tmp_path / "headers"
    )
    return check.clashes(objects, src, skip)


# Two sources of module m, each with one file-local definition.
def pair(a, b, use_a="0", use_b="0"):
    return {
        "m/a.cpp": f"namespace travex::m {{\n{a}\nint a() {{ return {use_a}; }}\n}}\n",
        "m/b.cpp": f"namespace travex::m {{\n{b}\nint b() {{ return {use_b}; }}\n}}\n",
    }


CLASHES = [
    pytest.param(
        pair(
            "namespace { int pick(int x) { return x; } }",
            "namespace { int pick(const char *) { return 2; } }",
            "pick(1)",
            'pick("")',
        ),
        ["m: `pick` is file-local in 2 sources: a.cpp, b.cpp"],
        id="unnamed-namespace overloads",
    ),
    pytest.param(
        pair(
            "static int helper() { return 1; }",
            "static int helper() { return 2; }",
            "helper()",
            "helper()",
        ),
        ["m: `helper` is file-local in 2 sources: a.cpp, b.cpp"],
        id="static functions",
    ),
    pytest.param(
        {
            "m/a.cpp": "static int shared_count() { return 1; }\n"
            "int a() { return shared_count(); }\n",
            "m/b.cpp": "static int shared_count() { return 2; }\n"
            "int b() { return shared_count(); }\n",
        },
        ["m: `shared_count` is file-local in 2 sources: a.cpp, b.cpp"],
        id="static functions in the global namespace",
    ),
    pytest.param(
        pair(
            'const char *const kDoc = "a";',
            'const char *const kDoc = "b";',
            "kDoc[0]",
            "kDoc[0]",
        ),
        ["m: `kDoc` is file-local in 2 sources: a.cpp, b.cpp"],
        id="namespace-scope constants",
    ),
    pytest.param(
        pair(
            "namespace {\nstruct Row {\n    int x;\n};\nusing Values = int;\n}",
            "namespace {\nstruct Row {\n    double y;\n};\nusing Values = int;\n}",
        ),
        [
            "m: `Row` is file-local in 2 sources: a.cpp, b.cpp",
            "m: `Values` is file-local in 2 sources: a.cpp, b.cpp",
        ],
        id="types without code",
    ),
    pytest.param(
        {
            "m/a.cpp": "namespace travex::m {\n"
            "namespace { class Settings { public: int get() const { return 1; } }; }\n"
            "int a() { return Settings().get(); }\n}\n",
            "m/sub/c.cpp": "namespace travex::m::sub {\n"
            "namespace { int Settings(int x) { return x; } }\n"
            "int c() { return Settings(3); }\n}\n",
        },
        ["m: `Settings` is file-local in 2 sources: a.cpp, sub/c.cpp"],
        id="a class and a function in a nested namespace",
    ),
    pytest.param(
        {
            "m/shared.hpp": "#pragma once\nnamespace travex::m { int rows_of(int n); }\n",
            "m/e.cpp": '#include "shared.hpp"\n'
            "namespace travex::m { int rows_of(int n) { return n; } }\n",
            "m/p.cpp": "namespace travex::m {\n"
            "namespace { long rows_of(long n) { return n + 1; } }\n"
            "long p() { return rows_of(2L); }\n}\n",
        },
        [
            "m: p.cpp's file-local `rows_of` hides travex::m::rows_of, defined in m/e.cpp"
        ],
        id="hides a function of the module",
    ),
    pytest.param(
        {
            "common/c.cpp": "namespace travex { int str_of(int x) { return x; } }\n",
            "m/a.cpp": "namespace travex::m {\n"
            "namespace { int str_of(double x) { return int(x); } }\n"
            "int a() { return str_of(1.5); }\n}\n",
        },
        [
            "m: a.cpp's file-local `str_of` hides travex::str_of, defined in common/c.cpp"
        ],
        id="hides a function of common",
    ),
]


@pytest.mark.parametrize(("files", "expected"), CLASHES)
def test_reports_each_clash(tmp_path, monkeypatch, files, expected):
    assert clashes_of(tmp_path, monkeypatch, files) == expected


LOOK_ALIKES = {
    "common/limits.hpp": """\
        #pragma once
        namespace travex {
        constexpr int kLimit = 4;
        const char *const kName = "n";
        template <class T> int size_of();
        struct Shared {
            int line();
        };
        } // namespace travex
        """,
    "common/limits.cpp": """\
        #include "limits.hpp"
        namespace travex {
        int Shared::line() { return 1; }
        } // namespace travex
        """,
    # Overloads and a template's instances within one file, members named as
    # another file's helpers, the header's constants and explicit
    # specialisations of a shared template.
    "m/a.cpp": """\
        #include "limits.hpp"
        namespace travex::m {
        namespace {
        int f(int x) { return x; }
        int f(double x) { return int(x); }
        template <class T> int twice(T x) { return int(x + x); }
        struct Counter {
            int get() const { return kLimit; }
            int line() const { return 2; }
        };
        } // namespace
        int a() {
            static int calls = 0;
            auto add = [](int x) { return x + 1; };
            return add(f(1) + f(2.0) + twice(1) + twice(1.5) + Counter().get() +
                       Counter().line() + calls++ + kName[0]);
        }
        } // namespace travex::m
        namespace travex {
        template <> int size_of<int>() { return 4; }
        } // namespace travex
        """,
    "m/b.cpp": """\
        #include "limits.hpp"
        namespace travex::m {
        namespace {
        int get() { return kLimit; }
        int line() { return Shared().line(); }
        } // namespace
        int b() {
            static int calls = 0;
            auto add = [](int x) { return x + 1; };
            return add(get() + line() + calls++ + kName[0]);
        }
        } // namespace travex::m
        namespace travex {
        template <> int size_of<double>() { return 8; }
        } // namespace travex
        """,
    # The same helper in another module.
    "n/a.cpp": """\
        namespace travex::n {
        namespace {
        int f(int x) { return x; }
        } // namespace
        int a() { return f(1); }
        } // namespace travex::n
        """,
}


def test_lets_look_alikes_through(tmp_path, monkeypatch):
    assert clashes_of(tmp_path, monkeypatch, LOOK_ALIKES) == []
