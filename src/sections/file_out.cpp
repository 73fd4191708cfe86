#include "sections.hpp"

#include <cerrno>
#include <fcntl.h>
#include <cstdio>
#include <random>
#include <unistd.h>

namespace travex::sections {

namespace {

/// The path in the filesystem encoding, as open() takes it.
std::string fs_path(const py::handle &path) {
    py::object name = steal(PyUnicode_EncodeFSDefault(path.ptr()));
    std::string p(PyBytes_AS_STRING(name.ptr()),
                  static_cast<size_t>(PyBytes_GET_SIZE(name.ptr())));
    if (p.find('\0') != std::string::npos)
        raise(PyExc_ValueError, "embedded null byte");
    return p;
}

int open_retrying(const std::string &path, int flags) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

} // namespace

OutFile::OutFile(const py::handle &path, bool append)
    : path_(py::reinterpret_borrow<py::object>(path)) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    fd_ = open_retrying(fs_path(path), flags);
    if (fd_ < 0)
        raise_os_error(errno, path_);
}

OutFile::~OutFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

void OutFile::write(const void *data, size_t size) { write_all(fd_, data, size, path_); }

void OutFile::close() {
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR)
        raise_os_error(errno, path_);
}

void write_whole_file(const py::handle &path, const void *data, size_t size) {
    ReplacingFile f(path);
    f.write(data, size);
    f.commit();
}

void to_little_endian(std::vector<int32_t> &v) {
    if (!host_little_endian())
        byteswap4(v.data(), v.size());
}

py::array contiguous(const Call &c, const py::handle &arr, const char *dtype) {
    py::object r = c.ns("np").attr("ascontiguousarray")(arr, py::arg("dtype") = dtype);
    const py::dtype want(dtype);
    if (!py::isinstance<py::array>(r) ||
        !py::reinterpret_borrow<py::array>(r).dtype().equal(want) ||
        !(py::reinterpret_borrow<py::array>(r).flags() & py::array::c_style))
        raise_format(PyExc_TypeError,
                     "np.ascontiguousarray gave %R, not a C-contiguous array of dtype %R",
                     Py_TYPE(r.ptr()), want.ptr());
    return py::reinterpret_borrow<py::array>(r);
}

namespace {

/// Index array `a` of a COO form checked: one dimension, `count` entries,
/// each in 0..limit-1.
void check_indices(const py::array &a, const char *name, py::ssize_t count, long long limit,
                   const char *who) {
    const std::string what = std::string(who) + ": COO " + name + " array";
    expect_shape(a, {count}, what.c_str());
    const auto *v = static_cast<const int64_t *>(a.data());
    for (py::ssize_t k = 0; k < count; ++k)
        if (v[k] < 0 || v[k] >= limit)
            raise(PyExc_ValueError, what + " holds " + std::to_string(v[k]) + ", outside 0.." +
                                        std::to_string(limit - 1) + ".");
}

} // namespace

CooEntries coo_entries(const Call &c, const py::handle &coo, long long nrow, long long ncol,
                       const char *who) {
    CooEntries e;
    e.row = contiguous(c, coo.attr("row"), "int64");
    e.col = contiguous(c, coo.attr("col"), "int64");
    e.count = e.row.size();
    check_indices(e.row, "row", e.count, nrow, who);
    check_indices(e.col, "col", e.count, ncol, who);
    return e;
}

} // namespace travex::sections
