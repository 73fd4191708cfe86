# Entry points; the README lists them. Every target works on a fresh machine:
# it finds Python 3.12, makes .venv and installs what it needs from the index,
# at the exact versions pinned in constraints.txt (test-floors: its own venv,
# constraints-floors.txt).
SHELL := /bin/bash
VENV ?= .venv
CONSTRAINTS ?= constraints.txt
# scikit-build-core's build folder; empty keeps pyproject's build/<wheel tag>.
WHEEL_BUILD ?=
INSTALL_LOG ?= build/install.log
PY := $(VENV)/bin/python
PIP := $(PY) -m pip
BUILD ?= build/dev
# ON turns compiler warnings into errors (CI sets it).
TRAVEX_WERROR ?= OFF
# Sources per combined unit for the package build and the sanitizer build;
# empty keeps cmake/travex.cmake's 8. CI sets 0, one unit per module, which
# builds from scratch faster on 2 cores (the package build 64 s against 98 s,
# the sanitizer build 140 s against 190 s) but recompiles a whole module for
# any change, so the incremental builds keep 8.
UNITY_BATCH ?=
UNITY_DEFINE = $(if $(UNITY_BATCH),-DTRAVEX_UNITY_BATCH=$(UNITY_BATCH))

# A PYTHONPATH from the caller's shell would put other copies of travex or of
# its dependencies ahead of the venv's; the targets that need one set it.
unexport PYTHONPATH

.PHONY: venv deps install demo test test-floors check-pins dev check bench bench-full bench-smoke \
	clean lint format check-sources

# A Python 3.12 interpreter that really runs (a pyenv shim may exist and refuse).
PYTHON312 := $(shell for p in python3.12 "$$(pyenv root 2>/dev/null)"/versions/3.12*/bin/python3.12 /usr/bin/python3.12 /usr/local/bin/python3.12; do \
	"$$p" -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1 && { echo "$$p"; break; }; done)

$(PY):
	@test -n "$(PYTHON312)" || { echo "Python 3.12 not found" >&2; exit 1; }
	$(PYTHON312) -m venv $(VENV)
	$(PIP) install -q -c $(CONSTRAINTS) pip

venv: $(PY)

# Build, runtime and test requirements as pyproject.toml declares them, plus
# CMake and Ninja: the build runs without isolation inside the venv, so that
# the CMake cache in build/<wheel tag> stays valid from one install to the next;
# and pytest-xdist, which runs the suite in several processes for the make
# targets (the suite itself does not need it).
DEPS_STAMP := $(VENV)/.travex-deps
REQUIREMENTS = $(PY) -c 'import tomllib; p = tomllib.load(open("pyproject.toml", "rb")); \
	print(*p["build-system"]["requires"], *p["project"]["dependencies"], \
	*p["project"]["optional-dependencies"]["test"], "cmake", "ninja", "pytest-xdist", sep="\n")'

$(DEPS_STAMP): pyproject.toml $(CONSTRAINTS) | $(PY)
	$(PIP) install -q -c $(CONSTRAINTS) -r <($(REQUIREMENTS))
	touch $@

deps: $(DEPS_STAMP)

# Layout: the C++ sources against .clang-format, the Python files against
# pyproject's ruff settings (format and lint), with the pinned clang-format
# and ruff only (no build, so CI runs it first). `format` applies both
# formatters and sorts the imports.
LINT_STAMP := $(VENV)/.travex-lint
CXX_FILES = $(shell find src -name '*.cpp' -o -name '*.hpp' | sort)
PY_DIRS := python tests benchmarks fuzz examples .ci

$(LINT_STAMP): $(CONSTRAINTS) | $(PY)
	$(PIP) install -q -c $(CONSTRAINTS) clang-format ruff
	touch $@

lint: $(LINT_STAMP)
	@echo "clang-format --dry-run --Werror: $(words $(CXX_FILES)) files in src/"
	@$(VENV)/bin/clang-format --dry-run --Werror $(CXX_FILES)
	$(VENV)/bin/ruff format --check $(PY_DIRS)
	$(VENV)/bin/ruff check $(PY_DIRS)

format: $(LINT_STAMP)
	@echo "clang-format -i: $(words $(CXX_FILES)) files in src/"
	@$(VENV)/bin/clang-format -i $(CXX_FILES)
	$(VENV)/bin/ruff check --select I --fix $(PY_DIRS)
	$(VENV)/bin/ruff format $(PY_DIRS)

# The package is rebuilt only when a source, build file or pin changed since
# the last install into this venv, and then incrementally (scikit-build-core
# reuses build/<wheel tag>). The stamp records which checkout and options the
# venv's travex was built from: another checkout sharing the venv, or another
# TRAVEX_WERROR, forces a rebuild.
INSTALLED := $(VENV)/.travex-installed
INSTALL_ID := $(CURDIR) TRAVEX_WERROR=$(TRAVEX_WERROR) UNITY_BATCH=$(UNITY_BATCH)
PKG_SOURCES := $(shell find src python cmake -type f ! -name '*.so' ! -name '*.pyc' 2>/dev/null) \
	CMakeLists.txt pyproject.toml $(CONSTRAINTS)
ifneq ($(shell cat $(INSTALLED) 2>/dev/null),$(INSTALL_ID))
.PHONY: $(INSTALLED)
endif
# Progress from the full build log: CMake's steps and one line per compiled file.
PROGRESS := ^ *(\*\*\* |\[[0-9]+/[0-9]+\] |CMake (Warning|Error))|warning:|error:|Successfully installed

$(INSTALLED): $(DEPS_STAMP) $(PKG_SOURCES)
	@mkdir -p build
	@echo "building travex (log: $(INSTALL_LOG))"
	@set -o pipefail; \
	if ! $(PIP) install -v --no-build-isolation -c $(CONSTRAINTS) \
		-C cmake.define.TRAVEX_WERROR=$(TRAVEX_WERROR) \
		$(if $(UNITY_BATCH),-C cmake.define.TRAVEX_UNITY_BATCH=$(UNITY_BATCH)) \
		$(if $(WHEEL_BUILD),-C build-dir=$(WHEEL_BUILD)) ".[test]" 2>&1 \
		| tee $(INSTALL_LOG) | { grep -E --line-buffered '$(PROGRESS)' || true; }; then \
		tail -n 40 $(INSTALL_LOG); echo "build failed; full log: $(INSTALL_LOG)" >&2; exit 1; \
	fi
	@echo "$(INSTALL_ID)" > $@

install: $(INSTALLED)

demo: install
	$(PY) examples/demo.py

# `make test` and `make sanitize` spread the suite over one worker process per
# core this process may run on (pytest-xdist; TEST_WORKERS=0 runs it in this
# process). On 2 cores of a loaded machine the suite took 111 s in one process
# and 83 s in two (5785 and 5942 tests).
# ARGS that name test files (a word ending in .py, or a node id with ::) run
# in this process: the workers' start-up costs more than a file's tests gain
# (tests/binary/test_vector_blocks.py on 2 cores: 4.5-5.3 s in one process,
# 6.6-9.6 s in two workers). A folder or the whole suite still uses workers.
ARGS_NAME_FILES = $(strip $(foreach a,$(ARGS),$(if $(or $(filter %.py,$(a)),$(findstring ::,$(a))),$(a))))
TEST_WORKERS ?= $(if $(ARGS_NAME_FILES),0,$(shell nproc))
PYTEST := $(PY) -m pytest -q -p no:cacheprovider -n $(TEST_WORKERS)

test: install
	$(PYTEST) $(ARGS)

# The venv's interpreter and pybind11, for the CMake builds below.
CMAKE_PYTHON = -DPython_EXECUTABLE=$(abspath $(PY)) -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)

# Developer loop: incremental CMake build, extension modules copied next to
# the Python sources, tests run against python/ (no reinstall).
dev: $(DEPS_STAMP)
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DTRAVEX_WERROR=$(TRAVEX_WERROR) $(CMAKE_PYTHON) >/dev/null
	$(VENV)/bin/cmake --build $(BUILD)
	cp $(BUILD)/src/*/*.so python/travex/

check: dev
	PYTHONPATH=python $(PY) -m pytest -q $(ARGS)

# Every source compiled alone, without the combined units: a source that
# needs an include its combined unit happened to supply fails here. The
# objects' symbols are then read for file-local names that two sources of a
# module define, or that hide a shared function of the module or of common
# (.ci/check_local_names.py): either makes the build depend on which sources
# share a unit. Objects at -O0 without debug information, where no function is
# inlined away, the headers from outside the project precompiled
# (cmake/travex.cmake): 5 min 32 s on 2 cores of a loaded machine, against
# 7 min 37 s without the precompiled header in the same conditions
# (-fsyntax-only, which leaves no symbols to read, took 3 min 47 s on a quiet
# machine without it; the sanitizer build without combined units 25 min).
ALONE_BUILD ?= build/alone
ALONE_FAILED := check-sources: a source does not compile alone (above): it must include what it uses

check-sources: $(DEPS_STAMP)
	$(VENV)/bin/cmake -S . -B $(ALONE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug \
		-DCMAKE_CXX_FLAGS_DEBUG=-O0 -DTRAVEX_UNITY=OFF -DTRAVEX_WERROR=$(TRAVEX_WERROR) \
		-DCMAKE_EXPORT_COMPILE_COMMANDS=ON $(CMAKE_PYTHON) >/dev/null
	@$(VENV)/bin/cmake --build $(ALONE_BUILD) || { echo "$(ALONE_FAILED)" >&2; exit 1; }
	$(PY) .ci/check_local_names.py $(ALONE_BUILD) src

# The whole suite against the oldest releases pyproject.toml allows
# (constraints-floors.txt), in a venv and build folder of its own. Before the
# tests, check-pins fails if the venv holds a package the file does not pin,
# or at another version than it pins: its release would be whichever the
# index offered that day, or whatever was put there by hand.
FLOORS := VENV=.venv-floors CONSTRAINTS=constraints-floors.txt \
	WHEEL_BUILD=build/floors INSTALL_LOG=build/install-floors.log

test-floors:
	$(MAKE) check-pins $(FLOORS)
	$(MAKE) test $(FLOORS)

# Every package in $(VENV) but travex itself must be pinned in $(CONSTRAINTS),
# at the version installed. pip list's freeze format gives name==version for
# an editable install too (pip freeze writes `-e <path>`). Names are compared
# lower-case with runs of -, _ and . as one - (Pillow and pillow,
# scikit_build_core and scikit-build-core are one package).
PINS = awk -F'==' '/^[A-Za-z0-9]/ { name = tolower($$1); gsub(/[-_.]+/, "-", name); \
	split($$2, version, /[[:space:];\#]/); print name "==" version[1] }' 
UNPINNED := check-pins: $(VENV) holds packages at versions that $(CONSTRAINTS) does not pin:

check-pins: install
	@set -o pipefail; \
	installed=$$($(PIP) list --format=freeze --exclude travex | $(PINS) | sort -u) || exit 1; \
	unpinned=$$(comm -23 <(echo "$$installed") <($(PINS) $(CONSTRAINTS) | sort -u)); \
	test -z "$$unpinned" || { echo "$(UNPINNED)" $$unpinned >&2; exit 1; }
	@echo "check-pins: every package in $(VENV) is pinned in $(CONSTRAINTS) at its version"

# Quick sizes by default (a few minutes for the set); bench-full runs the
# large sizes the targets were set at; bench-smoke runs every case once at a
# tiny size, checking ours against the plain versions and printing the ratios
# without judging them (seconds; CI runs it, so the benchmarks keep working).
bench: install
	for b in benchmarks/bench_*.py; do echo "== $$b"; $(PY) $$b || exit 1; done

bench-full: export TRAVEX_BENCH_FULL = 1
bench-full: bench

bench-smoke: export TRAVEX_BENCH_SMOKE = 1
bench-smoke: bench

clean:
	rm -rf build python/travex/*.so $(INSTALLED)

# ---- reliability: sanitizer run and fuzzing (both against build/sanitize) ----

.PHONY: sanitize fuzz

# The modules built with AddressSanitizer and UndefinedBehaviorSanitizer and
# the whole suite run against them. The interpreter is not instrumented: the
# ASan runtime is preloaded so it comes first (with the C++ runtime, whose
# exceptions it must intercept from the start), and leak reports are off
# (they would list the interpreter's own allocations). PYTHONMALLOC=malloc
# sends every Python object to the sanitizer's allocator: in Python's own
# pools a freed list's storage or item stays mapped, and a read of it goes
# unseen. It makes the suite about 30% slower, spread over all tests, most in
# those that start a child interpreter (one that imports pandas and the
# modules starts in 1.7 s instead of 1.3 s).
# Built at -O1 with line tables only (-g1): reports still name each frame's
# file and line, inlined ones too, and the build costs about 60% of the
# compile time of -O2 -g.
SAN_BUILD ?= build/sanitize
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SAN_ENV = LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 PYTHONMALLOC=malloc \
	PYTHONPATH=$(SAN_BUILD)/pkg

$(SAN_BUILD)/pkg: $(DEPS_STAMP) FORCE
	$(VENV)/bin/cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTRAVEX_WERROR=$(TRAVEX_WERROR) \
		$(UNITY_DEFINE) \
		-DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(SAN_FLAGS)" \
		$(CMAKE_PYTHON) >/dev/null
	$(VENV)/bin/cmake --build $(SAN_BUILD)
	rm -rf $@ && mkdir -p $@/travex
	cp python/travex/*.py $(SAN_BUILD)/src/*/*.so $@/travex/

sanitize: $(SAN_BUILD)/pkg
	$(SAN_ENV) $(PYTEST) $(ARGS)

# Fuzzing of the readers and decoders with atheris (not part of CI): every
# target in fuzz/ runs for FUZZ_SECONDS, or only FUZZ_TARGET, against the
# sanitizer build, comparing with the reference readers; inputs that fail
# are kept in $(SAN_BUILD)/. Under the preloaded ASan runtime libFuzzer gets
# no coverage feedback (its coverage hooks resolve to the sanitizer's), so
# the inputs are mutated blindly; FUZZ_ENV=PYTHONPATH=python fuzzes the
# `make dev` build instead, guided by the coverage of the Python side.
# Native coverage would need a clang build with -fsanitize=fuzzer-no-link
# and atheris's combined ASan runtime.
FUZZ_SECONDS ?= 60
FUZZ_TARGET ?= $(wildcard fuzz/fuzz_*.py)
FUZZ_ENV ?= $(SAN_ENV)

fuzz: $(SAN_BUILD)/pkg
	$(PIP) install -q -c $(CONSTRAINTS) atheris
	for t in $(FUZZ_TARGET); do \
		echo "== $$t"; \
		$(FUZZ_ENV) $(PY) $$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
			-artifact_prefix=$(SAN_BUILD)/ || exit 1; \
	done

FORCE:
