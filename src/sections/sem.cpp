// The SEM block of the likelihood section and its matrix file.
#include "sections.hpp"

namespace travex::sections {

namespace {

const char *const kNotSquare = "SEM: A and B must be square and same size.";

/// The text of the SEM matrix file: n, then per cell in column-major order its
/// coefficient and its variable name, one value per line. Built whole before
/// the file is touched; a name holding a line break would shift every value
/// after it, so it is refused. `n` receives the matrix size.
std::string sem_text(const Call &c, const py::object &parsed, py::ssize_t &n) {
    py::object np = c.ns(sym::np);
    py::array A = contiguous(c, parsed[py::str("A")], "f8");
    py::array B = np.attr("asarray")(parsed[py::str("B")],
                                     py::arg("dtype") = type_object(PyBaseObject_Type));
    if (A.ndim() != 2 || B.ndim() != 2 || A.shape(0) != A.shape(1) ||
        B.shape(0) != A.shape(0) || B.shape(1) != A.shape(1))
        raise(PyExc_ValueError, kNotSquare);
    n = A.shape(0);
    py::list names = B.attr("ravel")().attr("tolist")();
    const double *a = static_cast<const double *>(A.data());
    std::string text = std::to_string(n) + "\n";
    for (py::ssize_t j = 0; j < n; ++j) {
        for (py::ssize_t i = 0; i < n; ++i) {
            py::str name = str_of(names[static_cast<size_t>(i * n + j)]);
            refuse_line_break(name, "SEM variable name");
            text += float_repr(a[i * n + j]) + "\n" + to_std(name) + "\n";
        }
    }
    return text;
}

} // namespace

void write_sem_block(const LikelihoodSection &s) {
    if (!s.is("sem"))
        return;
    const Call &c = s.c;
    py::object settings = alt_key(s.control, "control.sem", "control_sem", py::dict());
    if (!truth(settings) || !contains(settings, "B"))
        raise(PyExc_ValueError, "control.sem$B must be provided for 'sem'.");
    py::object parsed = c.ns(sym::omba_parse_Bmatrix)(settings[py::str("B")]);
    py::ssize_t n = 0;
    const std::string text = sem_text(c, parsed, n);

    const DataFile data = fresh_data_file(c, s.data_dir);
    const py::str line = data.line("control.sem.b");
    write_whole_file(data.path, text.data(), text.size());
    c.ns(sym::_writeln)(s.file, line);

    py::object idx = int_of(settings.attr("get")("idx", 1));
    const long long k = clamped_ll(idx);
    if (k <= 0 || k > n)
        raise(PyExc_ValueError, "control.sem$idx out of bounds.");
    s.line("control.sem.idx", py::str(std::to_string(k - 1)));
}

} // namespace travex::sections
