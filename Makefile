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
