import os

import numpy
import pandas
from hypothesis import settings

# CI: the same examples on every run, a bounded number of them, no
# timing (a loaded or sanitizer-instrumented machine is slow).
settings.register_profile(
    "ci",
    derandomize=True,
    max_examples=60,
    deadline=None,
    database=None,
    print_blob=True,
)
settings.register_profile("dev", max_examples=100, deadline=None)
settings.load_profile("ci" if os.environ.get("CI") == "true" else "dev")


def pytest_report_header(config):
    try:
        import scipy

        scipy_version = scipy.__version__
    except ImportError:
        scipy_version = "absent"
    return (
        f"numpy {numpy.__version__}, pandas {pandas.__version__}, scipy {scipy_version}"
    )
