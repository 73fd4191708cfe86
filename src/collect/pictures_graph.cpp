// `_collect_q` and `_collect_graph`: the pictures of the precision matrix and
// the graph file of a results folder.
#include "collect.hpp"

namespace travex::collect {

namespace {

py::object collect_q(Call &c) {
    py::object dir = join(c, c.arg("results_dir"), "Q");
    if (!is_dir(c, dir))
        return py::none();
    py::object read = c.ns(sym::_read_pbm_pixels);
    py::dict out;
    bool any = false;
    const char *pictures[][2] = {{"Q", "precision-matrix.pbm"},
                                 {"Q.reorder", "precision-matrix-reordered.pbm"},
                                 {"L", "precision-matrix_L.pbm"}};
    for (const auto &[key, file] : pictures) {
        py::object pixels = read(join(c, dir, file));
        any = any || !pixels.is_none();
        out[key] = pixels;
    }
    if (!any)
        return py::none();
    return out;
}

/// The text test of a graph file's first bytes: each byte but NUL is
/// printable ASCII, a tab, a line feed or a carriage return.
bool looks_like_text(const py::bytes &head) {
    const char *p = PyBytes_AS_STRING(head.ptr());
    const Py_ssize_t n = PyBytes_GET_SIZE(head.ptr());
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if (b != 0 && !(b >= 32 && b <= 126) && b != 9 && b != 10 && b != 13)
            return false;
    }
    return true;
}

py::object collect_graph(Call &c) {
    py::object path = join(c, c.arg("results_dir"), "graph.dat");
    py::object value = py::none();
    // A graph that cannot be opened or read is no graph; only what is no
    // ordinary error (an interrupt) passes.
    if (!path_missing(c, path))
        try_optional([&] {
            py::object f = py::module_::import("io").attr("open")(path, "rb");
            py::object head = closing(f, [&] { return f.attr("read")(16); });
            if (!PyBytes_Check(head.ptr()))
                raise(PyExc_TypeError, msg_expected("bytes", head.ptr()));
            if (looks_like_text(py::reinterpret_borrow<py::bytes>(head)))
                value = c.ns(sym::_read_lines)(path);
            else
                value = read_file_bytes(path);
        });
    py::dict out;
    out["graph"] = value;
    return out;
}

} // namespace

void register_pictures_graph(Table &t) {
    add_collectors(t, {{sym::_collect_q, "Optional[Dict[str, Any]]", collect_q},
                       {sym::_collect_graph, "Dict[str, Any]", collect_graph}});
}

} // namespace travex::collect
