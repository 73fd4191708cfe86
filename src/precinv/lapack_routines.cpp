// LAPACK and BLAS from scipy's tables of exported functions (Fortran
// convention: every argument by pointer, column-major).
#include "precinv.hpp"

#include "lapack.hpp"

#include <string_view>

namespace travex::precinv {

namespace {

constexpr std::string_view kCholeskySig =
    "void (char *, int *, double *, int *, int *)";
constexpr std::string_view kTriangularInverseSig =
    "void (char *, char *, int *, double *, int *, int *)";
constexpr std::string_view kSyrkSig = "void (char *, char *, int *, int *, double *, "
                                      "double *, int *, double *, double *, int *)";
constexpr std::string_view kTriangularSolveSig =
    "void (char *, char *, char *, char *, int *, int *, double *, double *, int *, "
    "double *, "
    "int *)";
constexpr std::string_view kSymvSig = "void (char *, int *, double *, double *, int *, "
                                      "double *, int *, double *, double *, int *)";
constexpr std::string_view kSyr2Sig =
    "void (char *, int *, double *, double *, int *, double *, int *, double *, int *)";
constexpr std::string_view kQrSig =
    "void (int *, int *, double *, int *, double *, double *, int *, int *)";
constexpr std::string_view kApplyQSig = "void (char *, char *, int *, int *, int *, "
                                        "double *, int *, double *, double *, int *, "
                                        "double *, int *, int *)";

// The exported-function table of one of scipy's compiled modules, or null.
py::object table_of(const char *module) {
    py::object mod = try_import(module);
    if (!mod)
        return {};
    py::object capi = attr_or(mod, "__pyx_capi__", py::none());
    if (!PyDict_Check(capi.ptr()))
        return {};
    return capi;
}

// Sets `fn` to the function `name` of `capi` when the signature the table
// declares is the one called here (the tables spell double through a
// typedef); true when found.
template <class Fn>
bool take(const py::object &capi, const char *name, std::string_view signature,
          Fn &fn) {
    PyObject *capsule = PyDict_GetItemString(capi.ptr(), name); // borrowed
    if (!capsule || !PyCapsule_CheckExact(capsule))
        return false;
    const char *declared = PyCapsule_GetName(capsule);
    if (!declared) {
        if (PyErr_Occurred())
            clear_error_of();
        return false;
    }
    std::string text(declared);
    for (std::string_view real : {"__pyx_t_5scipy_6linalg_13cython_lapack_d",
                                  "__pyx_t_5scipy_6linalg_11cython_blas_d"})
        for (size_t at; (at = text.find(real)) != std::string::npos;)
            text.replace(at, real.size(), "double");
    if (text != signature)
        return false;
    void *address = PyCapsule_GetPointer(capsule, declared);
    if (!address) {
        clear_error_of();
        return false;
    }
    fn = reinterpret_cast<Fn>(address);
    return true;
}

} // namespace

// Loaded on first use and kept (scipy's libraries stay loaded with their
// modules); a failed look-up is tried again on the next call, as optional
// imports are.
const Routines *routines() {
    static Routines table;
    static bool ready = false;
    if (ready)
        return &table;
    py::object lp = table_of("scipy.linalg.cython_lapack");
    py::object bl = lp ? table_of("scipy.linalg.cython_blas") : py::object();
    if (!bl)
        return nullptr;
    Routines found;
    if (!take(lp, "dpotf2", kCholeskySig, found.potf2) ||
        !take(lp, "dlauu2", kCholeskySig, found.lauu2) ||
        !take(lp, "dtrti2", kTriangularInverseSig, found.trti2) ||
        !take(lp, "dgeqrf", kQrSig, found.geqrf) ||
        !take(lp, "dormqr", kApplyQSig, found.ormqr) ||
        !take(bl, "dsyrk", kSyrkSig, found.syrk) ||
        !take(bl, "dtrsm", kTriangularSolveSig, found.trsm) ||
        !take(bl, "dtrmm", kTriangularSolveSig, found.trmm) ||
        !take(bl, "dsymv", kSymvSig, found.symv) ||
        !take(bl, "dsyr2", kSyr2Sig, found.syr2))
        return nullptr;
    table = found;
    lp.release(); // the tables hold the capsules the pointers came from
    bl.release();
    ready = true;
    return &table;
}

void check_arguments(const char *routine, int info) {
    if (info < 0)
        raise_format(PyExc_SystemError, "precinv: %s refused argument %d", routine,
                     -info);
}

} // namespace travex::precinv
