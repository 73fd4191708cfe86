import numpy
import pandas


def pytest_report_header(config):
    try:
        import scipy

        scipy_version = scipy.__version__
    except ImportError:
        scipy_version = "absent"
    return f"numpy {numpy.__version__}, pandas {pandas.__version__}, scipy {scipy_version}"
