// `_get_num_threads`: the worker count of the prior's grid.
#include "areaprior.hpp"

namespace travex::areaprior {

namespace {

// Worker count for the prior's grid: an explicit setting wins (no upper
// bound), else the processor count clamped to 1..8. The environment is read
// on every call.
py::object get_num_threads(Call &c) {
    py::object os = c.ns(sym::os);
    py::object environ = os.attr("environ");
    py::object setting = environ.attr("get")("TRAVEX_NUM_THREADS");
    if (setting.is_none() || !truth(setting))
        setting = environ.attr("get")("OMP_NUM_THREADS");
    if (!setting.is_none() && truth(setting)) {
        PyObject *v = PyLong_FromUnicodeObject(expect_str(setting).ptr(), 10);
        if (v) {
            py::int_ n = py::reinterpret_steal<py::int_>(v);
            return n < py::int_(1) ? py::int_(1) : n;
        }
        clear_error_of(PyExc_ValueError);
    }
    long n = 1;
    try_optional([&] {
        py::object cpus = os.attr("cpu_count")();
        n = cpus.is_none() ? 1 : cpus.cast<long>();
    });
    return py::int_(std::min(std::max(n, 1L), 8L));
}

} // namespace

void register_threads(Table &t) {
    t.add(
        Def{.name = sym::_get_num_threads, .returns = "int", .body = get_num_threads});
}

} // namespace travex::areaprior
