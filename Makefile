# Entry points; the README lists them. Every target works on a fresh machine:
# it finds Python 3.12, makes .venv and installs what it needs from the index.
SHELL := /bin/bash
VENV ?= .venv
PY := $(VENV)/bin/python
BUILD ?= build/dev

.PHONY: venv install demo test dev check bench clean

# A Python 3.12 interpreter that really runs (a pyenv shim may exist and refuse).
PYTHON312 := $(shell for p in python3.12 "$$(pyenv root 2>/dev/null)"/versions/3.12*/bin/python3.12 /usr/bin/python3.12 /usr/local/bin/python3.12; do \
	"$$p" -c 'import sys; assert sys.version_info[:2] == (3, 12)' >/dev/null 2>&1 && { echo "$$p"; break; }; done)

$(PY):
	@test -n "$(PYTHON312)" || { echo "Python 3.12 not found" >&2; exit 1; }
	$(PYTHON312) -m venv $(VENV)
	$(PY) -m pip install -q --upgrade pip

venv: $(PY)

# Build and install the package into the venv with its test dependencies.
install: $(PY)
	$(PY) -m pip install -q ".[test]"

demo: install
	$(PY) examples/demo.py

test: install
	$(PY) -m pytest -q -p no:cacheprovider $(ARGS)

# Developer loop: incremental CMake build, extension modules copied next to
# the Python sources, tests run against python/ (no reinstall).
dev: $(PY)
	$(PY) -m pip install -q numpy pandas scipy Pillow pytest pybind11 "cmake>=3.18" ninja
	$(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DPython_EXECUTABLE=$(abspath $(PY)) \
		-Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	$(VENV)/bin/cmake --build $(BUILD)
	cp $(BUILD)/src/*/*.so python/travex/

check: dev
	PYTHONPATH=python $(PY) -m pytest -q $(ARGS)

bench: install
	for b in benchmarks/bench_*.py; do $(PY) $$b || exit 1; done

clean:
	rm -rf build python/travex/*.so

# ---- reliability: sanitizer run and fuzzing (both against build/sanitize) ----

.PHONY: sanitize fuzz

# The modules built with AddressSanitizer and UndefinedBehaviorSanitizer and
# the whole suite run against them. The interpreter is not instrumented: the
# ASan runtime is preloaded so it comes first (with the C++ runtime, whose
# exceptions it must intercept from the start), and leak reports are off
# (they would list the interpreter's own allocations).
SAN_BUILD ?= build/sanitize
SAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
SAN_ENV = LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
	ASAN_OPTIONS=detect_leaks=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 PYTHONPATH=$(SAN_BUILD)/pkg

$(SAN_BUILD)/pkg: $(PY) FORCE
	$(PY) -m pip install -q numpy pandas scipy Pillow pytest hypothesis pybind11 "cmake>=3.18" ninja
	$(VENV)/bin/cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_CXX_FLAGS="$(SAN_FLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(SAN_FLAGS)" \
		-DPython_EXECUTABLE=$(abspath $(PY)) \
		-Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir) >/dev/null
	$(VENV)/bin/cmake --build $(SAN_BUILD)
	rm -rf $@ && mkdir -p $@/travex
	cp python/travex/*.py $(SAN_BUILD)/src/*/*.so $@/travex/

sanitize: $(SAN_BUILD)/pkg
	$(SAN_ENV) $(PY) -m pytest -q -p no:cacheprovider $(ARGS)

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
	$(PY) -m pip install -q atheris
	for t in $(FUZZ_TARGET); do \
		echo "== $$t"; \
		$(FUZZ_ENV) $(PY) $$t -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=4096 \
			-artifact_prefix=$(SAN_BUILD)/ || exit 1; \
	done

FORCE:
